#!/usr/bin/env python3
"""Speed of mirel.distributed on a LocalCluster of worker processes.

1. Fingerprinting: AUDIO_HOURS of 44.1 kHz stereo FLAC files (made here, 150 s
   each) with 1, 2, 4 and 8 single-threaded workers (as far as the cores
   allow); the best of three runs of fingerprint_files(...).compute(), and the
   parallel efficiency T1 / (n x Tn).
2. Sharded identification: a catalog of CATALOG_HOURS hours (20 real
   fingerprints of music made here, the other tracks each one of them XOR-ed
   with a mask of its own with exactly 4 bits set in every byte, so that no
   two tracks agree at any shift) and the same tracks in SHARDS shards; a
   batch of QUERIES noisy 10 s clips identified by the whole catalog in this
   process and by the shards on SHARDS workers, with the matches of both
   compared and the latency of each.

    PYTHONPATH=build/python/site /usr/bin/python3 bench/python/distributed_bench.py \\
        --dir /tmp/mirel-bench [--audio-hours 2] [--catalog-hours 1000] [--shards 4]

Files are made once under DIR and reused.
"""

import argparse
import logging
import os
import shutil
import subprocess
import time
import wave

import distributed
import numpy as np

import mirel
import mirel.distributed

RATE = 44100
FILE_SECONDS = 150
TRACK_SECONDS = 180
REAL_TRACKS = 20
CLIP_SECONDS = 10


def music(seconds, rate, seed):
    """Stereo notes with harmonics, a beat and some noise; int16 frames."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * rate)) / rate
    notes = 220 * 2 ** (rng.integers(0, 24, int(seconds * 4) + 1) / 12)
    pitch = notes[(t * 4).astype(int)]
    phase = 2 * np.pi * np.cumsum(pitch) / rate
    tone = sum(np.sin(k * phase) / k for k in (1, 2, 3, 5))
    beat = np.exp(-((t * 2) % 1) * 12) * rng.normal(0, 0.4, t.size)
    left = tone + beat + rng.normal(0, 0.05, t.size)
    right = 0.8 * tone - beat + rng.normal(0, 0.05, t.size)
    frames = np.stack([left, right], axis=1) * 6000
    return np.clip(frames, -32767, 32767).astype("<i2")


def write_wav(path, frames, rate):
    with wave.open(path, "wb") as out:
        out.setnchannels(frames.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames.tobytes())


def make_audio(folder, hours):
    """FLAC files (WAV where sox is missing) of FILE_SECONDS each, hours in all."""
    os.makedirs(folder, exist_ok=True)
    sox = shutil.which("sox")
    paths = []
    for index in range(int(round(hours * 3600 / FILE_SECONDS))):
        path = os.path.join(folder, f"piece{index:03d}." + ("flac" if sox else "wav"))
        if not os.path.exists(path):
            wav = path if not sox else path + ".wav"
            write_wav(wav, music(FILE_SECONDS, RATE, seed=index), RATE)
            if sox:
                subprocess.run([sox, wav, path], check=True)
                os.remove(wav)
        paths.append(path)
    return paths


def start_cluster(workers):
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       silence_logs=logging.ERROR)
    client = distributed.Client(cluster)
    client.wait_for_workers(workers, timeout=120)
    client.run(lambda: __import__("mirel.distributed"))
    return cluster, client


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def bench_fingerprinting(paths, worker_counts, runs):
    print(f"fingerprinting {len(paths)} files, {len(paths) * FILE_SECONDS / 3600:.2f} h of "
          f"{RATE} Hz stereo, best of {runs}")
    print("| workers | seconds | x real time | parallel efficiency |")
    print("|---|---|---|---|")
    single = None
    for workers in worker_counts:
        cluster, client = start_cluster(workers)
        try:
            seconds = best_of(runs, lambda: client.compute(
                mirel.distributed.fingerprint_files(paths, client)).result())
        finally:
            client.close()
            cluster.close()
        single = single or seconds * workers
        audio = len(paths) * FILE_SECONDS
        print(f"| {workers} | {seconds:.2f} | {audio / seconds:.0f} | "
              f"{single / (workers * seconds):.2f} |", flush=True)


def masks(count, seed):
    """Per-track masks: 4 bits set in each byte of every word."""
    rng = np.random.default_rng(seed)
    bits = np.zeros((count, 8, 8), dtype=bool)
    for byte in range(8):
        chosen = np.argsort(rng.random((count, 8)), axis=1)[:, :4]
        np.put_along_axis(bits[:, byte], chosen, True, axis=1)
    return np.packbits(bits.reshape(count, 64), axis=1, bitorder="little").view("<u8").ravel()


def real_prints(folder):
    prints = []
    for index in range(REAL_TRACKS):
        path = os.path.join(folder, f"real{index:02d}.wav")
        if not os.path.exists(path):
            write_wav(path, music(TRACK_SECONDS, 22050, seed=1000 + index), 22050)
        prints.append(mirel.fingerprint_file(path))
    return prints


def track_blocks(prints, index, track_masks):
    return prints[index % REAL_TRACKS] ^ track_masks[index]


def build_catalogs(folder, hours, shard_count):
    """The whole catalog and its shards (track i in shard i % shard_count)."""
    os.makedirs(folder, exist_ok=True)
    tracks = int(round(hours * 3600 / TRACK_SECONDS))
    whole = os.path.join(folder, f"whole-{hours:g}h.db")
    shards = [os.path.join(folder, f"shard-{hours:g}h-{i}-of-{shard_count}.db")
              for i in range(shard_count)]
    prints = real_prints(folder)
    track_masks = masks(tracks, seed=7)
    track_masks[:REAL_TRACKS] = 0
    done = whole + ".done"
    if not os.path.exists(done):
        for path in [whole] + shards:
            for leftover in (path, path + ".index", path + "-wal", path + "-shm"):
                if os.path.exists(leftover):
                    os.remove(leftover)
        start = time.perf_counter()
        with mirel.Catalog(whole) as catalog:
            opened = [mirel.Catalog(path) for path in shards]
            for index in range(tracks):
                blocks = track_blocks(prints, index, track_masks)
                catalog.add(f"track{index:05d}", blocks)
                opened[index % shard_count].add(f"track{index:05d}", blocks)
            for shard in opened:
                shard.close()
        open(done, "w").close()
        print(f"built {tracks} tracks ({hours:g} h) and {shard_count} shards in "
              f"{time.perf_counter() - start:.0f} s", flush=True)
    return whole, shards, prints, track_masks, tracks


def queries(prints, track_masks, tracks, count, seed=3):
    """Noisy 10 s clips (10 % of the bits flipped) of random tracks."""
    rng = np.random.default_rng(seed)
    clips, truth = [], []
    for _ in range(count):
        index = int(rng.integers(tracks))
        blocks = track_blocks(prints, index, track_masks)
        start = int(rng.integers(blocks.size - CLIP_SECONDS * 16))
        clip = blocks[start:start + CLIP_SECONDS * 16].copy()
        flips = np.packbits(rng.random((clip.size, 64)) < 0.10, axis=1, bitorder="little")
        clips.append(clip ^ flips.view("<u8").ravel())
        truth.append((f"track{index:05d}", start))
    return clips, truth


def summary(matches):
    return [[(m["track"], m["offset_blocks"], m["score"]) for m in found] for found in matches]


def bench_sharding(folder, hours, shard_count, query_count, runs):
    whole, shards, prints, track_masks, tracks = build_catalogs(folder, hours, shard_count)
    clips, truth = queries(prints, track_masks, tracks, query_count)
    start = time.perf_counter()
    catalog = mirel.Catalog(whole, "r")
    opened = time.perf_counter() - start
    answer = None

    def unsharded():
        nonlocal answer
        answer = [catalog.identify(clip) for clip in clips]

    whole_seconds = best_of(runs, unsharded)
    catalog.close()
    cluster, client = start_cluster(shard_count)
    try:
        start = time.perf_counter()
        sharded = mirel.distributed.ShardedCatalog(client, shards)
        shard_open = time.perf_counter() - start
        spread = None

        def fanned_out():
            nonlocal spread
            spread = sharded.identify(clips)

        shard_seconds = best_of(runs, fanned_out)
        single = best_of(runs, lambda: [sharded.identify([clip]) for clip in clips[:20]]) / 20
        sharded.close()
    finally:
        client.close()
        cluster.close()
    right = sum(1 for found, (name, start) in zip(answer, truth)
                if found and found[0]["track"] == name and found[0]["offset_blocks"] == start)
    same = summary(answer) == summary(spread)
    print(f"identification: {query_count} noisy 10 s clips, {tracks} tracks ({hours:g} h), "
          f"{shard_count} shards on {shard_count} workers, best of {runs}")
    print("| catalog | open | batch of clips | per clip | right |")
    print("|---|---|---|---|---|")
    print(f"| whole, this process, one thread | {opened:.2f} s | {whole_seconds:.3f} s | "
          f"{1000 * whole_seconds / query_count:.2f} ms | {right} of {query_count} |")
    print(f"| {shard_count} shards on {shard_count} workers | {shard_open:.2f} s | "
          f"{shard_seconds:.3f} s | {1000 * shard_seconds / query_count:.2f} ms "
          f"(one clip alone: {1000 * single:.1f} ms) | same matches: {same} |", flush=True)
    if not same:
        raise SystemExit("the shards answered differently from the whole catalog")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--audio-hours", type=float, default=2.0)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--catalog-hours", type=float, default=1000)
    parser.add_argument("--shards", type=int, default=4)
    parser.add_argument("--queries", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip", choices=["fingerprinting", "sharding"], action="append",
                        default=[])
    options = parser.parse_args()
    print(f"nproc {os.cpu_count()}, load average {os.getloadavg()[0]:.1f}")
    if "fingerprinting" not in options.skip:
        counts = [n for n in map(int, options.workers.split(",")) if n <= os.cpu_count()]
        paths = make_audio(os.path.join(options.dir, "audio"), options.audio_hours)
        bench_fingerprinting(paths, counts, options.runs)
    if "sharding" not in options.skip:
        bench_sharding(os.path.join(options.dir, "catalogs"), options.catalog_hours,
                       options.shards, options.queries, options.runs)


if __name__ == "__main__":
    main()
