#!/usr/bin/python3
"""Benchmarks `mirel monitor` on many simultaneous real-time streams.

N streams play at once, each at exactly real time, over HTTP from a feeder
in this process: MP3 (128 kbit/s CBR, 44.1 kHz stereo, as stations send)
encoded beforehand, so the feeder only paces bytes and costs next to
nothing. The programmes are stitched from excerpts (20-60 s) of the
evaluation music in the catalog and of the held-out music outside it, cut
into one another as a station plays them; each stream starts at another
excerpt of one of K programmes. One `mirel monitor --streams FILE
--reconnect --json` watches them all against the catalog (a scale catalog
built from the hash-file list when missing).

Reported: catalog excerpts found (a segment of the right track with start
and end within 1.5 s), excerpts missed, segments over music outside the
catalog or of the wrong track; how long after an excerpt began its start
event came (median, p95, max); the monitor's CPU as a share of the
machine (all cores), with the feeder's apart; its resident memory over the
run (sampled every 10 s after the first minute).

    scripts/benchmark-broadcast.py --data build/scale --hours 1000 --streams 200 --minutes 10

Needs ffmpeg and python3-numpy. A catalog of 1,000 hours takes 2 GB of
page cache and about as much resident memory.
"""
import argparse
import asyncio
import bisect
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

import numpy as np

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(SCRIPTS)
RATE = 44100
CHANNELS = 2
BITRATE = 128000
FRAME_SAMPLES = 1152      # an MPEG-1 layer III frame
TOLERANCE = 1.5           # seconds, for a segment's start and end
MIN_EXCERPT = 8.0
PIECE_SECONDS = (20.0, 60.0)
OUTSIDE_SHARE = 0.3       # of the excerpts, music outside the catalog
WARM_UP = 60.0            # memory is compared from here on


def log(text):
    print(text, file=sys.stderr, flush=True)


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--data", default=os.path.join(ROOT, "build", "scale"),
                   help="the scale data (scripts/make-scale-set.py)")
    p.add_argument("--hours", type=int, default=1000, help="the catalog's size (a list in DATA/lists)")
    p.add_argument("--catalog", help="the catalog (default WORK/catalog-HOURSh.mcat, built when missing)")
    p.add_argument("--streams", type=int, default=200)
    p.add_argument("--minutes", type=float, default=10.0, help="how long every stream plays")
    p.add_argument("--programmes", type=int, default=10, help="distinct programmes the streams share")
    p.add_argument("--programme-minutes", type=float, default=12.0)
    p.add_argument("--work", default=os.path.join(ROOT, "build", "broadcast-bench"))
    p.add_argument("--mirel", default=os.path.join(ROOT, "build", "release", "tools", "mirel"))
    p.add_argument("--jobs", type=int, help="mirel monitor -j (default: one per core)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--results", help="also write the figures as JSON here")
    p.add_argument("--drop", type=int, default=0,
                   help="cut this many streams halfway through and refuse them for --drop-seconds")
    p.add_argument("--drop-seconds", type=float, default=10.0)
    p.add_argument("--prepare", action="store_true",
                   help="only make the programmes (no catalog is opened)")
    return p.parse_args()


# --- programmes ---------------------------------------------------------------

def decode_piece(path, start, seconds):
    done = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", f"{start:.3f}", "-t", f"{seconds:.3f}",
                           "-i", path, "-ac", str(CHANNELS), "-ar", str(RATE), "-f", "s16le", "-"],
                          check=True, stdout=subprocess.PIPE)
    return np.frombuffer(done.stdout, dtype=np.int16).reshape(-1, CHANNELS)


def make_programme(path, inside, outside, minutes, rng):
    """An MP3 programme at PATH and its pieces: kind, track, start, end
    (seconds in the programme), offset (seconds into the track)."""
    pieces, audio, at = [], [], 0
    target = minutes * 60.0 * RATE
    while at < target:
        kind = "outside" if rng.random() < OUTSIDE_SHARE else "catalog"
        track = rng.choice(inside if kind == "catalog" else outside)
        seconds = min(rng.uniform(*PIECE_SECONDS), track["seconds"] - 2.0)
        offset = rng.uniform(0.0, track["seconds"] - seconds - 1.0)
        samples = decode_piece(track["file"], offset, seconds)
        if len(samples) < RATE * 5 or np.sqrt(np.mean(samples.astype(np.float64) ** 2)) < 100:
            continue  # a silent stretch: a station would not play it
        pieces.append({"kind": kind, "track": track["name"], "start": at / RATE,
                       "end": (at + len(samples)) / RATE, "offset": offset})
        audio.append(samples)
        at += len(samples)
    pcm = np.concatenate(audio).tobytes()
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", str(RATE), "-ac", str(CHANNELS),
                    "-i", "-", "-c:a", "libmp3lame", "-b:a", str(BITRATE), "-write_xing", "0",
                    "-id3v2_version", "0", path], input=pcm, check=True)
    return pieces


def frame_offsets(data):
    """Byte offset and start time of every MP3 frame."""
    bitrates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    rates = [44100, 48000, 32000]
    frames, at, t = [], 0, 0.0
    while at + 4 <= len(data):
        if data[at] != 0xFF or (data[at + 1] & 0xE0) != 0xE0:
            at += 1
            continue
        bitrate = bitrates[data[at + 2] >> 4] * 1000
        rate = rates[(data[at + 2] >> 2) & 3]
        padding = (data[at + 2] >> 1) & 1
        length = 144 * bitrate // rate + padding
        frames.append((at, t))
        at += length
        t += FRAME_SAMPLES / rate
    return frames


def prepare_programmes(args, work):
    manifest = json.load(open(os.path.join(args.data, "evaluation", "manifest.json")))
    listed = {os.path.basename(line.strip())[:-len(".mra1")]
              for line in open(catalog_list(args)) if "/real/" in line}
    inside = [t for t in manifest["tracks"] if t["name"] in listed and t["seconds"] > 30]
    outside = [t for t in manifest["tracks"] if t["held_out"] and t["name"] not in listed and t["seconds"] > 30]
    for t in inside + outside:
        t["file"] = os.path.join(args.data, "evaluation", "tracks", os.path.basename(t["file"]))
    plan = os.path.join(work, "programmes.json")
    wanted = {"seed": args.seed, "count": args.programmes, "minutes": args.programme_minutes}
    if os.path.exists(plan):
        made = json.load(open(plan))
        if made["wanted"] == wanted:
            return made["programmes"]
    rng = random.Random(args.seed)
    programmes = []
    for k in range(args.programmes):
        path = os.path.join(work, f"programme-{k}.mp3")
        log(f"programme {k + 1} of {args.programmes}")
        programmes.append({"path": path, "pieces": make_programme(path, inside, outside,
                                                                  args.programme_minutes, rng)})
    json.dump({"wanted": wanted, "programmes": programmes}, open(plan, "w"))
    return programmes


# --- the feeder ---------------------------------------------------------------

class Feeder:
    """Serves /NAME as an endless MP3 stream at exactly its bit rate: the
    programme from the frame where the stream starts, a tenth of a second of
    bytes at a time. Records when each stream's first byte went out.

    A stream may be cut: its connection is closed and requests for it are
    refused (404, as Icecast answers for a mount without a source) until
    the source is back; it then goes on where the live programme is by
    then, and the time of the first request taken after that is kept."""

    def __init__(self, streams, minutes):
        self.streams = streams          # name -> (bytes, first byte offset, frame byte offsets)
        self.seconds = minutes * 60.0
        self.started = {}
        self.down = {}                  # name -> (cut at, back at)
        self.back = {}                  # name -> first request served after it was back
        self.port = None
        self.ready = threading.Event()
        self.stop = None

    def cut(self, names, seconds):
        now = time.time()
        for name in names:
            self.down[name] = (now, now + seconds)

    async def serve(self, reader, writer):
        request = await reader.readline()
        while (await reader.readline()) not in (b"\r\n", b"\n", b""):
            pass
        name = request.split()[1].decode().lstrip("/") if len(request.split()) > 1 else ""
        if name not in self.streams:
            writer.write(b"HTTP/1.0 404 Not Found\r\n\r\n")
            await writer.drain()
            writer.close()
            return
        data, first, frames = self.streams[name]
        now = time.time()
        cut = self.down.get(name)
        if cut and now < cut[1]:
            writer.write(b"HTTP/1.0 404 Not Found\r\n\r\n")
            await writer.drain()
            writer.close()
            return
        writer.write(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nCache-Control: no-cache\r\n\r\n")
        per_second = BITRATE / 8
        sent = 0
        if name in self.started:
            if cut:
                self.back.setdefault(name, now)
            # The live programme went on meanwhile: from its next frame.
            target = first + int((now - self.started[name]) * per_second)
            loop, at = divmod(target, len(data))
            j = bisect.bisect_left(frames, at)
            sent = (loop + 1) * len(data) + frames[0] - first if j == len(frames) else loop * len(data) + frames[j] - first
        begun = self.started.setdefault(name, now)
        try:
            while not self.stop.is_set():
                if name in self.down and self.down[name][0] <= time.time() < self.down[name][1]:
                    break
                due = int((time.time() - begun) * per_second)
                if due > sent:
                    writer.write(cyclic(data, first + sent, first + due))
                    sent = due
                    await writer.drain()
                await asyncio.sleep(0.1)
        except (ConnectionError, asyncio.CancelledError):
            pass
        writer.close()

    def run(self):
        async def main():
            self.stop = asyncio.Event()
            server = await asyncio.start_server(self.serve, "127.0.0.1", 0, backlog=1024)
            self.port = server.sockets[0].getsockname()[1]
            self.loop = asyncio.get_running_loop()
            self.ready.set()
            await self.stop.wait()
            server.close()
        asyncio.run(main())

    def start(self):
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        self.ready.wait()

    def finish(self):
        self.loop.call_soon_threadsafe(self.stop.set)
        self.thread.join(5)


def cyclic(data, begin, end):
    """Bytes [begin, end) of the programme played over and over."""
    parts = []
    while begin < end:
        at = begin % len(data)
        count = min(end - begin, len(data) - at)
        parts.append(data[at:at + count])
        begin += count
    return b"".join(parts)


# --- measuring ----------------------------------------------------------------

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_mb(pid):
    """Resident memory in MB: all of it, and the part that is no file (the
    catalog's index file is mapped, and its pages count as resident once
    read)."""
    fields = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon"):
            fields[key] = int(value.split()[0]) / 1024
    return fields.get("VmRSS", 0.0), fields.get("RssAnon", 0.0)


def overlap(a0, a1, b0, b1):
    return max(0.0, min(a1, b1) - max(a0, b0))


def score(streams, events, feeder, played):
    """Excerpts found, missed; false segments; start latencies."""
    found, missed, false, latencies, misses = 0, 0, 0, [], []
    for name, stream in streams.items():
        first = stream["first_time"]
        horizon = played - 5.0  # what has had time to end and be reported
        truth = [dict(p, start=p["start"] - first, end=p["end"] - first) for p in stream["pieces"]
                 if p["end"] > first and p["start"] - first < horizon]
        segments = [e for e in events if e["stream"] == name and e["event"] == "end"]
        starts = [e for e in events if e["stream"] == name and e["event"] == "start"]
        gap = None
        if name in feeder.down:
            cut, back = feeder.down[name]
            gap = (cut - feeder.started[name] - 1.0, feeder.back.get(name, back) - feeder.started[name] + 1.0)
        for t in truth:
            if t["kind"] != "catalog" or t["end"] - t["start"] < MIN_EXCERPT or t["end"] > horizon:
                continue
            if gap and overlap(t["start"], t["end"], *gap) > 0:
                continue  # cut by the outage: its two parts are not one excerpt
            hit = [s for s in segments if s["track"] == t["track"]
                   and abs(s["start"] - t["start"]) <= TOLERANCE and abs(s["end"] - t["end"]) <= TOLERANCE]
            if hit:
                found += 1
                began = feeder.started[name] + t["start"]
                reported = [s["_at"] for s in starts if s["track"] == t["track"]
                            and abs(s["start"] - t["start"]) <= TOLERANCE]
                if reported:
                    latencies.append(min(reported) - began)
            else:
                missed += 1
                near = [f"{s['track']} {s['start']:.1f}-{s['end']:.1f}" for s in segments
                        if overlap(s["start"], s["end"], t["start"], t["end"]) > 0]
                misses.append(f"{name}: {t['track']} {t['start']:.1f}-{t['end']:.1f} missed; "
                              f"there: {', '.join(near) or 'nothing'}")
        for s in segments:
            if s["start"] >= horizon:
                continue  # begun in the last seconds, over music not scored
            length = max(s["end"] - s["start"], 1e-9)
            right = sum(overlap(s["start"], s["end"], t["start"], t["end"]) for t in truth
                        if t["kind"] == "catalog" and t["track"] == s["track"])
            if right < 0.5 * length:
                false += 1
                misses.append(f"{name}: segment {s['track']} {s['start']:.1f}-{s['end']:.1f} "
                              f"over {', '.join(t['kind'] + ' ' + t['track'] for t in truth if overlap(s['start'], s['end'], t['start'], t['end']) > 0)}")
    return found, missed, false, latencies, misses


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


# --- the run ------------------------------------------------------------------

def catalog_list(args):
    return os.path.join(args.data, "lists", f"catalog-{args.hours}h.txt")


def ensure_catalog(args, work):
    path = args.catalog or os.path.join(work, f"catalog-{args.hours}h.mcat")
    if not os.path.exists(path):
        log(f"building {path} from {catalog_list(args)}")
        subprocess.run([args.mirel, "catalog", "add", "-q", path, "--list", catalog_list(args)], check=True)
    return path


def main():
    args = arguments()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    if not shutil.which("ffmpeg"):
        sys.exit("benchmark-broadcast: ffmpeg is needed (scripts/setup.sh)")
    programmes = prepare_programmes(args, work)
    if args.prepare:
        return
    catalog = ensure_catalog(args, work)
    rng = random.Random(args.seed + 1)
    bytes_of = [open(p["path"], "rb").read() for p in programmes]
    frames_of = [frame_offsets(b) for b in bytes_of]
    streams, served = {}, {}
    for i in range(args.streams):
        k = i % len(programmes)
        pieces = programmes[k]["pieces"]
        begin = rng.choice(pieces)["start"]
        frame = next(f for f in frames_of[k] if f[1] >= begin)
        name = f"s{i:03d}"
        # A programme shorter than the run plays again from its start.
        length = len(frames_of[k]) * FRAME_SAMPLES / RATE
        loops = int((frame[1] + args.minutes * 60.0) / length) + 2
        played = [dict(p, start=p["start"] + n * length, end=p["end"] + n * length)
                  for n in range(loops) for p in pieces]
        streams[name] = {"pieces": played, "first_time": frame[1]}
        served[name] = (bytes_of[k], frame[0], [f[0] for f in frames_of[k]])
    feeder = Feeder(served, args.minutes)
    feeder.start()
    listing = os.path.join(work, "streams.txt")
    with open(listing, "w") as out:
        for name in streams:
            out.write(f"{name} http://127.0.0.1:{feeder.port}/{name}\n")
    command = [args.mirel, "monitor", "--json", "--reconnect", "--streams", listing, catalog]
    if args.jobs:
        command[2:2] = ["-j", str(args.jobs)]
    log("running: " + " ".join(command))
    feeder_cpu0 = time.process_time()
    began = time.time()
    monitor = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    events = []

    def collect():
        for line in monitor.stdout:
            event = json.loads(line)
            event["_at"] = time.time()
            events.append(event)
    reader = threading.Thread(target=collect, daemon=True)
    reader.start()
    memory = []
    cpu_start = None
    dropped = list(streams)[:args.drop]
    while time.time() - began < args.minutes * 60.0 + 5.0:
        time.sleep(10.0)
        now = time.time() - began
        if dropped and not feeder.down and now >= args.minutes * 30.0:
            log(f"cutting {len(dropped)} streams for {args.drop_seconds:g} s")
            feeder.cut(dropped, args.drop_seconds)
        if monitor.poll() is not None:
            break
        if now >= WARM_UP:
            memory.append((now, resident_mb(monitor.pid)))
            if cpu_start is None:
                cpu_start = (time.time(), cpu_seconds(monitor.pid))
    cpu_end = (time.time(), cpu_seconds(monitor.pid))
    total_cpu = cpu_end[1]
    played = time.time() - began
    monitor.terminate()
    monitor.wait(60)
    reader.join(10)
    feeder.finish()
    feeder_cpu = time.process_time() - feeder_cpu0
    cores = os.cpu_count()
    share = (cpu_end[1] - cpu_start[1]) / (cpu_end[0] - cpu_start[0]) / cores if cpu_start else float("nan")
    share_all = total_cpu / played / cores
    with open(os.path.join(work, "events.jsonl"), "w") as out:
        for event in events:
            out.write(json.dumps(event) + "\n")
    found, missed, false, latencies, misses = score(streams, events, feeder, played - 2.0)
    outages = sum(1 for e in events if e["event"] == "outage")
    returns = [feeder.back[name] - feeder.down[name][1] for name in dropped if name in feeder.back]
    result = {
        "hours": args.hours, "streams": args.streams, "minutes": args.minutes, "nproc": cores,
        "excerpts_found": found, "excerpts_missed": missed, "false_segments": false,
        "latency_median_s": statistics.median(latencies) if latencies else None,
        "latency_p95_s": percentile(latencies, 0.95), "latency_max_s": max(latencies) if latencies else None,
        "cpu_share_after_warm_up": share, "cpu_share_whole_run": share_all,
        "cpu_cores_after_warm_up": share * cores,
        "feeder_cpu_share": feeder_cpu / played / cores,
        "memory_mb": memory, "outage_events": outages,
        "dropped_streams": len(dropped), "dropped_streams_back": len(returns),
        "back_after_source_median_s": statistics.median(returns) if returns else None,
        "back_after_source_max_s": max(returns) if returns else None,
        "command": " ".join(sys.argv),
    }
    print(json.dumps({k: v for k, v in result.items() if k != "memory_mb"}, indent=1))
    if memory:
        (t0, (all0, anon0)), (t1, (all1, anon1)) = memory[0], memory[-1]
        print(f"resident memory (all / not file-backed): {all0:.0f} / {anon0:.0f} MB at {t0:.0f} s, "
              f"{all1:.0f} / {anon1:.0f} MB at {t1:.0f} s, "
              f"peak {max(m[0] for _, m in memory):.0f} / {max(m[1] for _, m in memory):.0f} MB")
    for line in misses[:40]:
        print("  " + line)
    if args.results:
        json.dump(dict(result, misses=misses), open(args.results, "w"), indent=1)


if __name__ == "__main__":
    main()
