#!/usr/bin/python3
"""Evaluates `mirel monitor` on a long stream against a catalog of free music.

The music is the Ogg soundtracks of Debian's supertux-data, hedgewars-data
and wesnoth-1.16-music; a seeded share of the tracks is held out of the
catalog. The stream is stitched from excerpts of catalog tracks (20-90 s
each, joined by cuts or short crossfades), excerpts of held-out tracks,
synthetic speech (espeak-ng) and pink noise, and then degraded: clean,
MP3 at 32 kbit/s, telephone band (300-3400 Hz at 8 kHz) and pink noise at
5 dB SNR. Every random choice is seeded.

For each degradation it runs `mirel monitor --json CATALOG stream.wav` and
reports: catalog excerpts of 8 s or more found exactly once, and of those
with start and end within 1.5 s; segments over material not in the catalog;
segments naming the wrong track; the processing speed (seconds of stream
per second of CPU, decoding included) and the peak memory.

    scripts/evaluate-monitoring.py [--work DIR] [--pieces N] [--seed S] [--mirel PATH] [--dj]

With --dj it also monitors a DJ-style mix: excerpts played at tempo and
speed changes of up to 6 %, with EQ, joined by 8 s crossfades (segments
right when found once with start and end within 2 s), and reports how far
each segment's speed lies from the factor its piece was played at. With
--dj-live it also plays that mix live: into a FIFO at exactly real time,
watched by `mirel monitor --streams`, scored the same way, with how long
after each piece's start its start event came.

Needs ffmpeg, sox, espeak-ng, python3-numpy and the three music packages
(installed when run as root).
"""
import argparse
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import wave

import numpy as np

from identification_set import ensure_packages, find_music, log, pink_noise, run

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(SCRIPTS)
PACKAGES = ["supertux-data", "hedgewars-data", "wesnoth-1.16-music", "ffmpeg", "sox",
            "espeak-ng", "python3-numpy", "time"]
RATE = 22050
MIN_TRACK_SECONDS = 60.0
HELD_OUT_SHARE = 0.15
MIN_EXCERPT = 8.0       # excerpts at least this long must be found
TOLERANCE = 1.5         # seconds, for a segment's start and end
DEGRADATIONS = ["clean", "mp3-32k", "phone", "pink-5dB"]
SENTENCES = [
    "Good evening, here are the news of the hour.",
    "The weather stays dry with a light wind from the west.",
    "Traffic is heavy on the ring road after an accident near the bridge.",
    "Our next guest has written three books about the sea.",
    "Stay with us, the programme continues after a short break.",
    "Tickets for the concert on Saturday are still available at the door.",
    "In sport, the home team won by two goals in the second half.",
    "Thank you for listening, and have a pleasant night.",
]


def decode(path):
    pcm = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-ac", "1",
               "-ar", str(RATE), "-f", "s16le", "-"]).stdout
    return np.frombuffer(pcm, dtype="<i2").astype(np.float64)


def write_wav(path, samples, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(samples), -32768, 32767).astype("<i2").tobytes())


def read_wav(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def rms(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def speech(work, rng, seconds):
    """Sentences spoken by espeak-ng until `seconds` are filled."""
    out = np.zeros(0)
    n = 0
    while len(out) < seconds * RATE:
        path = os.path.join(work, "speech-%d.wav" % n)
        text = rng.choice(SENTENCES)
        run(["espeak-ng", "-s", str(rng.randint(140, 180)), "-w", path, text])
        run(["sox", "-R", path, "-r", str(RATE), "-c", "1", "-b", "16", path + ".wav"])
        out = np.concatenate([out, read_wav(path + ".wav"), np.zeros(int(0.3 * RATE))])
        os.remove(path)
        os.remove(path + ".wav")
        n += 1
    return out[:int(seconds * RATE)]


def build_catalog(mirel, work, catalog_tracks):
    catalog = os.path.join(work, "catalog.mcat")
    listing = os.path.join(work, "catalog-tracks.txt")
    wanted = "\n".join(t["name"] for t in catalog_tracks)
    if os.path.exists(catalog) and os.path.exists(listing) and open(listing).read() == wanted:
        return catalog
    for suffix in ("", "-wal", "-shm", ".index"):
        if os.path.exists(catalog + suffix):
            os.remove(catalog + suffix)
    links = os.path.join(work, "tracks")
    shutil.rmtree(links, ignore_errors=True)
    os.makedirs(links)
    paths = []
    for t in catalog_tracks:
        link = os.path.join(links, t["name"] + ".ogg")
        os.symlink(t["path"], link)
        paths.append(link)
    log(f"catalog: adding {len(paths)} tracks")
    run([mirel, "catalog", "add", "-q", catalog, *paths])
    with open(listing, "w") as f:
        f.write(wanted)
    return catalog


def build_stream(work, tracks, catalog_tracks, held_out, pieces, seed):
    """The stitched stream (clean) and what it holds, piece by piece."""
    rng = random.Random(seed)
    nrng = np.random.default_rng(seed)
    cache = {}

    def samples_of(track):
        if track["name"] not in cache:
            cache[track["name"]] = decode(track["path"])
        return cache[track["name"]]

    stream = np.zeros(0)
    truth = []
    level = 3000.0
    for n in range(pieces):
        kind = "catalog" if n % 3 != 2 else rng.choice(["held-out", "speech", "noise"])
        fade = rng.choice([0.0, 0.0, 0.0, 0.5, 1.0, 2.0])
        if kind in ("catalog", "held-out"):
            track = rng.choice(catalog_tracks if kind == "catalog" else held_out)
            audio = samples_of(track)
            seconds = min(rng.uniform(20.0, 90.0), len(audio) / RATE - 1.0)
            start = rng.uniform(0.0, len(audio) / RATE - seconds)
            piece = audio[int(start * RATE):int(start * RATE) + int(seconds * RATE)]
            if rms(piece) < 100:  # a silent stretch of the track: skip it
                continue
            level = rms(piece)
        elif kind == "speech":
            seconds, start, track = rng.uniform(10.0, 30.0), 0.0, None
            piece = speech(work, rng, seconds)
            piece *= level / max(rms(piece), 1.0)
        else:
            seconds, start, track = rng.uniform(10.0, 30.0), 0.0, None
            piece = pink_noise(int(seconds * RATE), nrng) * level * 0.7
        f = min(int(fade * RATE), len(stream), len(piece) // 2)
        at = len(stream) - f
        if f > 0:
            ramp = np.linspace(0.0, 1.0, f, endpoint=False)
            stream[at:] *= 1.0 - ramp
            stream[at:] += piece[:f] * ramp
            stream = np.concatenate([stream, piece[f:]])
        else:
            stream = np.concatenate([stream, piece])
        # A crossfade's middle is where one piece gives way to the next.
        begin = (at + f / 2) / RATE
        if truth:
            truth[-1]["end"] = min(truth[-1]["end"], begin)
        truth.append({"kind": kind, "track": track["name"] if track else None,
                      "start": begin, "end": len(stream) / RATE,
                      "offset": start + f / 2 / RATE})
    peak = float(np.max(np.abs(stream)))
    if peak > 32767:
        stream *= 32767 / peak
    return stream, truth


DJ_TOLERANCE = 2.0      # seconds, for a segment's start and end in the DJ-style mix
DJ_FADE = 8.0           # seconds of every crossfade of the DJ-style mix
DJ_MOST = 0.06          # the largest tempo or speed change of its pieces


def build_dj_stream(work, catalog_tracks, held_out, pieces, seed):
    """A DJ-style mix: excerpts of catalog tracks (and, one in four, of
    held-out ones), each played at a seeded tempo (pitch kept, sox tempo
    -m) or speed (resampled, sox speed) up to DJ_MOST off, or as it is, with
    seeded bass and treble of up to 6 dB either way, joined by crossfades
    of DJ_FADE seconds. Answers the stream and what it holds, each piece
    with the factor its track plays at."""
    rng = random.Random(seed)
    cache = {}
    stream = np.zeros(0)
    truth = []
    piece_path = os.path.join(work, "dj-piece.wav")
    played_path = os.path.join(work, "dj-played.wav")
    for n in range(pieces):
        kind = "held-out" if n % 4 == 3 else "catalog"
        track = rng.choice(catalog_tracks if kind == "catalog" else held_out)
        if track["name"] not in cache:
            cache[track["name"]] = decode(track["path"])
        audio = cache[track["name"]]
        how = rng.choice(["tempo", "speed", "as it is"])
        factor = 1.0 if how == "as it is" else round(rng.uniform(1 - DJ_MOST, 1 + DJ_MOST), 3)
        seconds = min(rng.uniform(30.0, 90.0), len(audio) / RATE / factor - 1.0)
        start = rng.uniform(0.0, len(audio) / RATE - seconds * factor)
        piece = audio[int(start * RATE):int(start * RATE) + int(seconds * factor * RATE)]
        if rms(piece) < 100:
            continue
        write_wav(piece_path, piece)
        change = {"tempo": ["tempo", "-m", str(factor)], "speed": ["speed", str(factor)],
                  "as it is": []}[how]
        bass, treble = rng.uniform(-6, 6), rng.uniform(-6, 6)
        run(["sox", "-R", "-G", piece_path, played_path, *change, "bass", f"{bass:+.1f}",
             "treble", f"{treble:+.1f}", "rate", str(RATE)])
        played = read_wav(played_path) * (3000.0 / max(rms(piece), 1.0))
        f = min(int(DJ_FADE * RATE), len(stream), len(played) // 2)
        at = len(stream) - f
        if f > 0:
            ramp = np.linspace(0.0, 1.0, f, endpoint=False)
            stream[at:] *= 1.0 - ramp
            stream[at:] += played[:f] * ramp
            stream = np.concatenate([stream, played[f:]])
        else:
            stream = np.concatenate([stream, played])
        begin = (at + f / 2) / RATE
        if truth:
            truth[-1]["end"] = min(truth[-1]["end"], begin)
        truth.append({"kind": kind, "track": track["name"], "start": begin, "end": len(stream) / RATE,
                      "offset": start + f / 2 / RATE * factor, "how": how, "factor": factor})
    for path in (piece_path, played_path):
        if os.path.exists(path):
            os.remove(path)
    peak = float(np.max(np.abs(stream)))
    if peak > 32767:
        stream *= 32767 / peak
    return stream, truth


def speeds_found(segments, truth):
    """(how, factor, reported speed) of each catalog piece found once."""
    found = []
    for t in truth:
        if t["kind"] != "catalog" or t["end"] - t["start"] < MIN_EXCERPT:
            continue
        hits = [s for s in segments if s["track"] == t["track"]
                and overlap(s["start"], s["end"], t["start"], t["end"]) > 0]
        if len(hits) == 1:
            found.append((t["how"], t["factor"], hits[0].get("speed")))
    return found


def degrade(name, clean, out, seed):
    if name == "clean":
        shutil.copyfile(clean, out)
    elif name == "mp3-32k":
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clean, "-c:a", "libmp3lame",
             "-b:a", "32k", out + ".mp3"])
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", out + ".mp3", out])
        os.remove(out + ".mp3")
    elif name == "phone":
        run(["sox", "-R", clean, out, "sinc", "300-3400", "rate", "8000"])
    elif name == "pink-5dB":
        x = read_wav(clean)
        noise = pink_noise(len(x), np.random.default_rng(seed + 5))
        mixed = x + noise * rms(x) / 10 ** (5.0 / 20)
        peak = float(np.max(np.abs(mixed)))
        write_wav(out, mixed * (32767 / peak if peak > 32767 else 1.0))
    else:
        raise ValueError(name)


def monitor(mirel, catalog, stream):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", mirel, "monitor", "--json", catalog, stream],
                          capture_output=True, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise RuntimeError("mirel monitor failed: " + done.stderr)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    peak_kb = int(done.stderr.strip().splitlines()[-1])
    events = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    return [e for e in events if e["event"] == "end"], events, cpu, wall, peak_kb


def monitor_live(mirel, catalog, stream_path, seconds):
    """Plays the first SECONDS of the WAV file at STREAM_PATH into a FIFO at
    exactly real time (a tenth of a second at a time) for `mirel monitor
    --streams`. Answers the end events and, for each start event, the
    track, its start and how long after that start (by the clock of the
    feed) it came."""
    with wave.open(stream_path) as w:
        frame_bytes = w.getsampwidth() * w.getnchannels()
        per_second = w.getframerate() * frame_bytes
        header = os.path.getsize(stream_path) - w.getnframes() * frame_bytes
    data = open(stream_path, "rb").read()[:header + int(seconds * per_second) // frame_bytes * frame_bytes]
    work = tempfile.mkdtemp(prefix="mirel-dj-live-")
    fifo = os.path.join(work, "dj.fifo")
    os.mkfifo(fifo)
    listing = os.path.join(work, "streams.txt")
    with open(listing, "w") as out:
        out.write(f"dj {fifo}\n")
    began = {}

    def feed():
        with open(fifo, "wb", buffering=0) as out:
            began["at"] = time.time()
            sent = 0
            while sent < len(data):
                due = min(len(data), header + int((time.time() - began["at"]) * per_second))
                if due > sent:
                    out.write(data[sent:due])
                    sent = due
                time.sleep(0.1)
    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    process = subprocess.Popen([mirel, "monitor", "--json", "--streams", listing, catalog],
                               stdout=subprocess.PIPE, text=True)
    ends, starts = [], []
    for line in process.stdout:
        event = json.loads(line)
        if event.get("event") == "end" and "track" in event:
            ends.append(event)
        elif event.get("event") == "start" and "track" in event:
            starts.append((event["track"], event["start"], time.time() - began["at"]))
    process.wait()
    feeder.join()
    shutil.rmtree(work)
    return ends, starts


def overlap(a0, a1, b0, b1):
    return max(0.0, min(a1, b1) - max(a0, b0))


def score(segments, truth, tolerance=TOLERANCE):
    excerpts = [t for t in truth if t["kind"] == "catalog" and t["end"] - t["start"] >= MIN_EXCERPT]
    once = timed = 0
    misses = []
    for e in excerpts:
        hits = [s for s in segments if s["track"] == e["track"]
                and overlap(s["start"], s["end"], e["start"], e["end"]) > 0]
        if len(hits) == 1:
            once += 1
            s = hits[0]
            if abs(s["start"] - e["start"]) <= tolerance and abs(s["end"] - e["end"]) <= tolerance:
                timed += 1
            else:
                misses.append(f"{e['track']} {e['start']:.1f}-{e['end']:.1f}: "
                              f"found {s['start']:.1f}-{s['end']:.1f}")
        else:
            misses.append(f"{e['track']} {e['start']:.1f}-{e['end']:.1f}: {len(hits)} segments")
    outside = wrong = 0
    for s in segments:
        length = max(s["end"] - s["start"], 1e-9)
        right = sum(overlap(s["start"], s["end"], t["start"], t["end"]) for t in truth
                    if t["kind"] == "catalog" and t["track"] == s["track"])
        if right >= 0.5 * length:
            continue
        other = sum(overlap(s["start"], s["end"], t["start"], t["end"]) for t in truth
                    if t["kind"] != "catalog")
        if other >= 0.5 * length:
            outside += 1
            misses.append(f"segment over {'/'.join(sorted({t['kind'] for t in truth if t['kind'] != 'catalog' and overlap(s['start'], s['end'], t['start'], t['end']) > 0}))}: "
                          f"{s['track']} {s['start']:.1f}-{s['end']:.1f}")
        else:
            wrong += 1
            misses.append(f"wrong track: {s['track']} {s['start']:.1f}-{s['end']:.1f}")
    return len(excerpts), once, timed, outside, wrong, misses


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "evaluate-monitoring"))
    parser.add_argument("--pieces", type=int, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--mirel", default=os.path.join(ROOT, "build", "release", "tools", "mirel"))
    parser.add_argument("--degradations", default=",".join(DEGRADATIONS))
    parser.add_argument("--dj", action="store_true",
                        help="also a DJ-style mix: tempo and speed changes up to 6 %%, "
                        "8 s crossfades, EQ")
    parser.add_argument("--dj-pieces", type=int, default=40)
    parser.add_argument("--dj-live", action="store_true",
                        help="also play the DJ-style mix live, into a FIFO at real time")
    parser.add_argument("--dj-live-minutes", type=float,
                        help="play only this much of the mix live (default: all of it)")
    args = parser.parse_args()
    ensure_packages(PACKAGES)
    os.makedirs(args.work, exist_ok=True)

    tracks = sorted(find_music(MIN_TRACK_SECONDS), key=lambda t: t["name"])
    order = list(tracks)
    random.Random(args.seed).shuffle(order)
    held = order[:max(1, round(len(order) * HELD_OUT_SHARE))]
    held_names = {t["name"] for t in held}
    catalog_tracks = [t for t in tracks if t["name"] not in held_names]
    log(f"music: {len(tracks)} tracks, {sum(t['seconds'] for t in tracks) / 3600:.2f} h; "
        f"{len(held)} held out of the catalog")
    catalog = build_catalog(args.mirel, args.work, catalog_tracks)

    clean = os.path.join(args.work, "stream-clean.wav")
    truth_path = os.path.join(args.work, "stream-truth.json")
    key = {"seed": args.seed, "pieces": args.pieces}
    if not (os.path.exists(truth_path) and json.load(open(truth_path))["key"] == key):
        stream, truth = build_stream(args.work, tracks, catalog_tracks, held, args.pieces, args.seed)
        write_wav(clean, stream)
        json.dump({"key": key, "truth": truth}, open(truth_path, "w"), indent=1)
    truth = json.load(open(truth_path))["truth"]
    seconds = truth[-1]["end"]
    kinds = {}
    for t in truth:
        kinds[t["kind"]] = kinds.get(t["kind"], 0) + t["end"] - t["start"]
    log(f"stream: {seconds / 60:.1f} min; " +
        ", ".join(f"{k} {v / 60:.1f} min" for k, v in sorted(kinds.items())))

    print(f"{'degradation':12} {'excerpts':>8} {'found once':>10} {'timed ±1.5 s':>12} "
          f"{'over other':>10} {'wrong':>5} {'x realtime':>10} {'peak MB':>7}")
    results = {}
    for name in args.degradations.split(","):
        path = os.path.join(args.work, f"stream-{name}.wav")
        if not os.path.exists(path):
            degrade(name, clean, path, args.seed)
        segments, events, cpu, wall, peak = monitor(args.mirel, catalog, path)
        total, once, timed, outside, wrong, misses = score(segments, truth)
        print(f"{name:12} {total:8d} {once:10d} {timed:12d} {outside:10d} {wrong:5d} "
              f"{seconds / cpu:10.0f} {peak / 1024:7.1f}", flush=True)
        for line in misses:
            log("   ", name + ":", line)
        results[name] = {"excerpts": total, "found_once": once, "timed": timed,
                         "over_other_material": outside, "wrong_track": wrong,
                         "realtime": seconds / cpu, "wall_seconds": wall, "peak_kb": peak,
                         "notes": misses}
    if args.dj:
        dj_path = os.path.join(args.work, "stream-dj.wav")
        dj_truth_path = os.path.join(args.work, "stream-dj-truth.json")
        dj_key = {"seed": args.seed, "pieces": args.dj_pieces, "fade": DJ_FADE, "most": DJ_MOST}
        if not (os.path.exists(dj_truth_path) and json.load(open(dj_truth_path))["key"] == dj_key):
            stream, dj_truth = build_dj_stream(args.work, catalog_tracks, held, args.dj_pieces, args.seed)
            write_wav(dj_path, stream)
            json.dump({"key": dj_key, "truth": dj_truth}, open(dj_truth_path, "w"), indent=1)
        dj_truth = json.load(open(dj_truth_path))["truth"]
        dj_seconds = dj_truth[-1]["end"]
        segments, events, cpu, wall, peak = monitor(args.mirel, catalog, dj_path)
        total, once, timed, outside, wrong, misses = score(segments, dj_truth, DJ_TOLERANCE)
        print(f"{'dj-mix':12} {total:8d} {once:10d} {timed:12d} {outside:10d} {wrong:5d} "
              f"{dj_seconds / cpu:10.0f} {peak / 1024:7.1f}   (start and end within "
              f"{DJ_TOLERANCE:g} s)", flush=True)
        found = speeds_found(segments, dj_truth)
        for how in ("as it is", "tempo", "speed"):
            pieces = [t for t in dj_truth if t["kind"] == "catalog" and t["how"] == how
                      and t["end"] - t["start"] >= MIN_EXCERPT]
            hits = [f for f in found if f[0] == how]
            errors = sorted(abs(f[2] - f[1]) for f in hits if f[2] is not None)
            median = f"{errors[len(errors) // 2]:.3f}" if errors else "-"
            print(f"  {how:9}: {len(hits)} of {len(pieces)} found once; speed error median {median}")
        for line in misses:
            log("    dj-mix:", line)
        results["dj-mix"] = {"excerpts": total, "found_once": once, "timed": timed,
                             "over_other_material": outside, "wrong_track": wrong,
                             "realtime": dj_seconds / cpu, "peak_kb": peak, "notes": misses,
                             "speeds": found}
        if args.dj_live:
            seconds = min(dj_seconds, 60.0 * args.dj_live_minutes) if args.dj_live_minutes else dj_seconds
            log(f"playing {seconds:.0f} s of the DJ-style mix live")
            ends, starts = monitor_live(args.mirel, catalog, dj_path, seconds)
            played = [dict(t, end=min(t["end"], seconds)) for t in dj_truth if t["start"] < seconds - MIN_EXCERPT]
            total, once, timed, outside, wrong, misses = score(ends, played, DJ_TOLERANCE)
            delays = []
            for t in played:
                if t["kind"] != "catalog" or t["end"] - t["start"] < MIN_EXCERPT:
                    continue
                came = [at for track, start, at in starts if track == t["track"]
                        and overlap(start, t["end"], t["start"], t["end"]) > 0 and abs(start - t["start"]) < 10.0]
                if came:
                    delays.append(min(came) - t["start"])
            print(f"{'dj-mix live':12} {total:8d} {once:10d} {timed:12d} {outside:10d} {wrong:5d}   "
                  f"(start and end within {DJ_TOLERANCE:g} s; start reported after the piece's start: "
                  f"median {statistics.median(delays):.2f} s, longest {max(delays):.2f} s)", flush=True)
            for line in misses:
                log("    dj-mix live:", line)
            results["dj-mix-live"] = {"seconds": seconds, "excerpts": total, "found_once": once, "timed": timed,
                                      "over_other_material": outside, "wrong_track": wrong,
                                      "start_delays": delays, "notes": misses}
    json.dump(results, open(os.path.join(args.work, "results.json"), "w"), indent=1)


if __name__ == "__main__":
    main()
