"""The identification evaluation set and how it is measured: free music from
Debian packages, a catalog of most of it, 10 s clips cut at seeded random
offsets and degraded with ffmpeg and sox, `mirel identify` runs over them,
and the scoring of its answers against where each clip really came from.

Used by scripts/evaluate-identification.py and
scripts/benchmark-catalog-scale.py; everything generated lives in one work
directory (decoded clips, hash files, catalogs, results).

Reproducible: every random choice comes from a generator seeded with the
run's seed, sox runs in repeatable mode (-R, fixed dither), noise is made
here from seeded generators, and ffmpeg's encoders are deterministic.
"""
import concurrent.futures
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
import wave

import numpy as np

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(SCRIPTS)
PACKAGE_LIST = os.path.join(SCRIPTS, "evaluation-packages.txt")

# Packages whose files under a "music" folder are the tracks, with the short
# prefix that keeps track names unique across packages.
MUSIC_PACKAGES = [
    ("supertux-data", "supertux"),
    ("hedgewars-data", "hedgewars"),
    ("wesnoth-1.16-music", "wesnoth"),
]

CLIP_RATE = 22050          # clips are mono 16-bit WAV at this rate
CLIP_SECONDS = 10.0
SHORT_SECONDS = 3.0        # the short clips are the first seconds of the long ones
MIN_TRACK_SECONDS = 30.0   # shorter files are jingles and stingers
MIN_CLIP_DBFS = -40.0      # offsets whose clip is quieter are drawn again
BLOCKS_PER_SECOND = 16
OFFSET_TOLERANCE = 0.25    # seconds
SAME_AUDIO_BER = 0.30    # two stretches of fingerprint closer than this hold the same audio

# Right track first for at least this share of clips of each degradation
# (10 s clips); 3 s clips: SHORT_GOAL over all degradations together.
DEGRADATIONS = [
    ("clean", 99.0),
    ("gain-12dB", 99.0),
    ("mp3-32k", 99.0),
    ("gsm", 97.0),
    ("phone", 99.0),
    ("pink-5dB", 97.0),
    ("pink-0dB", 93.0),
    ("speed+2%", 99.0),
    ("speed-3%", 99.0),
    ("room-phone", 97.0),
]
SHORT_GOAL = 97.0


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def default_jobs():
    return min(8, os.cpu_count() or 2)


# ---------------------------------------------------------------- packages

def listed_packages(path=PACKAGE_LIST):
    with open(path) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def is_installed(package):
    run = subprocess.run(["dpkg", "-s", package], capture_output=True, text=True)
    return "Status: install ok installed" in run.stdout


def ensure_packages(packages=None):
    """Installs the missing evaluation packages (by default those of
    evaluation-packages.txt) as root; names them otherwise."""
    if shutil.which("dpkg") is None:
        return
    missing = [p for p in (packages or listed_packages()) if not is_installed(p)]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("missing Debian packages (run as root to install): " + " ".join(missing))
    log("installing", " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update"], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing],
                   check=True, env=env, stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------- running

def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def parallel(function, items, jobs):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(function, items))


def timed(args, memory=False):
    """Runs a command; answers (seconds of wall time, completed process,
    peak resident kB or None). With memory, runs it under /usr/bin/time -v."""
    prefix = ["/usr/bin/time", "-v"] if memory else []
    start = time.perf_counter()
    done = subprocess.run(prefix + list(args), capture_output=True)
    seconds = time.perf_counter() - start
    peak = None
    if memory:
        for line in done.stderr.decode(errors="replace").splitlines():
            if "Maximum resident set size" in line:
                peak = int(line.split(":")[1])
    return seconds, done, peak


# ---------------------------------------------------------------- music

def find_music(min_seconds=MIN_TRACK_SECONDS):
    """Every Ogg file of at least min_seconds under a music folder of the
    music packages, with a unique name: the package's prefix and the path
    below the folder."""
    tracks = []
    for package, prefix in MUSIC_PACKAGES:
        files = run(["dpkg", "-L", package], text=True).stdout.split()
        for path in sorted(files):
            lower = path.lower()
            if not lower.endswith(".ogg") or "/music/" not in lower:
                continue
            below = path[lower.rindex("/music/") + len("/music/"):]
            name = prefix + "-" + below[:-len(".ogg")].replace("/", "-")
            tracks.append({"name": name, "path": path})
    names = [t["name"] for t in tracks]
    if len(set(names)) != len(names):
        raise RuntimeError("two music files share a name")

    def seconds(track):
        return float(run(["soxi", "-D", track["path"]], text=True).stdout)

    for track, length in zip(tracks, parallel(seconds, tracks, default_jobs())):
        track["seconds"] = length
    return [t for t in tracks if t["seconds"] >= min_seconds]


def decode_mono(path, rate=CLIP_RATE):
    pcm = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path,
               "-ac", "1", "-ar", str(rate), "-f", "s16le", "-"]).stdout
    return np.frombuffer(pcm, dtype="<i2")


def write_wav(path, samples, rate=CLIP_RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise RuntimeError(path + ": expected mono 16-bit WAV")
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2"), w.getframerate()


def dbfs(samples):
    x = samples.astype(np.float64)
    power = float(np.mean(x * x)) if len(x) else 0.0
    return 10 * np.log10(power / 32768.0 ** 2) if power > 0 else -200.0


# ---------------------------------------------------------------- degradations

def pink_noise(count, rng):
    """Gaussian noise whose power falls by 3 dB an octave, unit deviation."""
    spectrum = np.fft.rfft(rng.standard_normal(count))
    bins = np.arange(len(spectrum), dtype=np.float64)
    bins[0] = 1.0
    spectrum /= np.sqrt(bins)
    spectrum[0] = 0.0
    noise = np.fft.irfft(spectrum, count)
    return noise / noise.std()


def mix_noise(clean, out, snr_db, rng):
    samples, rate = read_wav(clean)
    x = samples.astype(np.float64)
    signal_power = float(np.mean(x * x))
    noise = pink_noise(len(x), rng) * np.sqrt(signal_power / 10 ** (snr_db / 10))
    mixed = x + noise
    peak = float(np.max(np.abs(mixed)))
    if peak > 32767:
        mixed *= 32767 / peak      # one gain for both keeps the ratio
    write_wav(out, np.round(mixed), rate)


def sox(*args):
    run(["sox", "-R", *args])


def ffmpeg(*args):
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args])


def degrade(name, clean, out, rng):
    """Writes the clip `clean` degraded by `name` to `out` (WAV)."""
    if name == "clean":
        shutil.copyfile(clean, out)
    elif name == "gain-12dB":
        sox(clean, out, "vol", "-12dB")
    elif name == "mp3-32k":
        mp3 = out + ".mp3"
        ffmpeg("-i", clean, "-c:a", "libmp3lame", "-b:a", "32k", mp3)
        ffmpeg("-i", mp3, out)
        os.remove(mp3)
    elif name == "gsm":
        gsm = out + ".gsm"
        sox(clean, "-r", "8000", "-c", "1", "-t", "gsm", gsm)
        sox("-t", "gsm", "-r", "8000", "-c", "1", gsm, "-e", "signed-integer", "-b", "16", out)
        os.remove(gsm)
    elif name == "phone":
        sox(clean, out, "sinc", "300-3400", "rate", "8000")
    elif name == "pink-5dB":
        mix_noise(clean, out, 5.0, rng)
    elif name == "pink-0dB":
        mix_noise(clean, out, 0.0, rng)
    elif name == "speed+2%":
        sox(clean, out, "speed", "1.02", "rate", str(CLIP_RATE))
    elif name == "speed-3%":
        sox(clean, out, "speed", "0.97", "rate", str(CLIP_RATE))
    elif name == "room-phone":
        # A mid-sized room (reverberance 50 %, damping 50 %, room scale 80 %,
        # 20 ms pre-delay) picked up by a telephone.
        sox(clean, out, "reverb", "50", "50", "80", "100", "20", "sinc", "300-3400", "rate", "8000")
    else:
        raise ValueError(name)


def clip_path(work, clip, degradation, short=False):
    return os.path.join(work, "clips", "%04d" % clip["index"],
                        degradation + ("-3s" if short else "") + ".wav")


# ---------------------------------------------------------------- the set

def split_tracks(tracks, seed, held_out_share):
    """Seeded choice of the tracks left out of the catalog."""
    order = sorted(tracks, key=lambda t: t["name"])
    random.Random(seed).shuffle(order)
    count = max(1, round(len(order) * held_out_share))
    held = {t["name"] for t in order[:count]}
    for t in tracks:
        t["held_out"] = t["name"] in held
    return tracks


def plan_clips(track, samples, count, rng):
    """Seeded clip starts (in samples) inside the track, none quieter than
    MIN_CLIP_DBFS unless the track has nothing louder."""
    length = int(CLIP_SECONDS * CLIP_RATE)
    last = len(samples) - length
    starts = []
    for _ in range(count):
        for attempt in range(50):
            start = rng.randrange(0, max(1, last))
            if dbfs(samples[start:start + length]) >= MIN_CLIP_DBFS or attempt == 49:
                break
        starts.append(start)
    return starts


def prepare_set(work, seed=1, clips_per_track=3, held_out_clips=4, held_out_share=0.15,
                jobs=None):
    """Finds the music, links each track under its unique name, chooses the
    held-out tracks and the clips, and writes every clip in every degradation
    (10 s and 3 s). Work already done with the same parameters is kept."""
    jobs = jobs or default_jobs()
    params = {"seed": seed, "clips_per_track": clips_per_track,
              "held_out_clips": held_out_clips, "held_out_share": held_out_share,
              "degradations": [d for d, _ in DEGRADATIONS], "version": 2}
    manifest_path = os.path.join(work, "manifest.json")
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
        if manifest["params"] == params and manifest.get("complete"):
            return manifest
        shutil.rmtree(os.path.join(work, "clips"), ignore_errors=True)

    os.makedirs(os.path.join(work, "tracks"), exist_ok=True)
    tracks = split_tracks(find_music(), seed, held_out_share)
    log(f"music: {len(tracks)} tracks, {sum(t['seconds'] for t in tracks) / 3600:.2f} h, "
        f"{sum(t['held_out'] for t in tracks)} held out")
    for t in tracks:
        link = os.path.join(work, "tracks", t["name"] + ".ogg")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(t["path"], link)
        t["file"] = link

    counts = [held_out_clips if t["held_out"] else clips_per_track for t in tracks]
    first_index = [sum(counts[:i]) for i in range(len(tracks))]
    length = int(CLIP_SECONDS * CLIP_RATE)

    def cut_clips(track_index):
        """Writes the clean clips of one track (source.wav in each clip's folder)."""
        track = tracks[track_index]
        samples = decode_mono(track["path"])
        rng = random.Random(f"{seed}:{track['name']}")
        made = []
        for n, start in enumerate(plan_clips(track, samples, counts[track_index], rng)):
            clip = {"index": first_index[track_index] + n, "track": track["name"], "start": start,
                    "offset": start / CLIP_RATE, "held_out": track["held_out"]}
            folder = os.path.join(work, "clips", "%04d" % clip["index"])
            os.makedirs(folder, exist_ok=True)
            write_wav(os.path.join(folder, "source.wav"), samples[start:start + length])
            made.append(clip)
        return made

    log("cutting clips")
    clips = [clip for made in parallel(cut_clips, range(len(tracks)), jobs) for clip in made]
    manifest = {"params": params, "tracks": tracks, "clips": clips}

    def make_clip(clip):
        clean = os.path.join(work, "clips", "%04d" % clip["index"], "source.wav")
        for code, (degradation, _) in enumerate(DEGRADATIONS):
            rng = np.random.default_rng([seed, clip["index"], code])
            out = clip_path(work, clip, degradation)
            degrade(degradation, clean, out, rng)
            sox(out, clip_path(work, clip, degradation, short=True), "trim", "0", str(SHORT_SECONDS))
        os.remove(clean)

    log(f"degrading {len(clips)} clips in {len(DEGRADATIONS)} ways")
    parallel(make_clip, clips, jobs)
    manifest["complete"] = True
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def fingerprint_tracks(mirel, work, manifest, jobs=None):
    """Hash files of every track (catalog and held out) in work/prints, made
    anew by the tool under test on every run, so that the catalog and the
    queries always come from the same decoding and fingerprinting."""
    prints = os.path.join(work, "prints")
    shutil.rmtree(prints, ignore_errors=True)
    os.makedirs(prints)
    log(f"fingerprinting {len(manifest['tracks'])} tracks")
    # --allow-partial: a few packaged files end in a packet that does not
    # decode (supertux's christmas_theme.ogg, its last 20 ms); such a track is
    # used as far as it decodes.
    run([mirel, "fingerprint", "-q", "--allow-partial", "--out-dir", prints,
         "-j", str(jobs or default_jobs()), *[t["file"] for t in manifest["tracks"]]])
    return {t["name"]: os.path.join(prints, t["name"] + ".mra1") for t in manifest["tracks"]}


# ---------------------------------------------------------------- hash files

def read_blocks(path):
    """The 8-byte blocks of a hash file as an (n, 8) array of bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"HASH" or data[60:64] != b"data":
        raise RuntimeError(path + ": not a hash file")
    length = struct.unpack_from("<I", data, 64)[0]
    payload = np.frombuffer(data, dtype=np.uint8, count=length, offset=68)
    return payload[:length // 8 * 8].reshape(-1, 8)


def write_hash_file(path, header, blocks):
    """A hash file of `blocks` ((n, 8) bytes) with the header of another."""
    payload = np.ascontiguousarray(blocks, dtype=np.uint8).tobytes()
    head = bytearray(header[:68])
    struct.pack_into("<I", head, 4, 60 + len(payload))
    struct.pack_into("<I", head, 64, len(payload))
    with open(path, "wb") as f:
        f.write(head)
        f.write(payload)


def bit_error_rate(a, a_start, b, b_start, count):
    """Bit error rate between count blocks of a from a_start and of b from
    b_start, over the part both hold (0.5 when that is under a second)."""
    if a_start < 0:
        b_start -= a_start
        count += a_start
        a_start = 0
    if b_start < 0:
        a_start -= b_start
        count += b_start
        b_start = 0
    count = min(count, len(a) - a_start, len(b) - b_start)
    if count < BLOCKS_PER_SECOND:
        return 0.5
    diff = np.bitwise_xor(a[a_start:a_start + count], b[b_start:b_start + count])
    return float(np.unpackbits(diff).sum()) / (64.0 * count)


class Truth:
    """Where each clip came from, and whether an answer's audio is the same."""

    def __init__(self, prints):
        self.blocks = {name: read_blocks(path) for name, path in prints.items()}

    def same_audio(self, track, offset, other, other_offset, seconds=CLIP_SECONDS):
        """Whether `other` at `other_offset` holds what `track` holds at `offset`."""
        if track not in self.blocks or other not in self.blocks:
            return False
        count = int(seconds * BLOCKS_PER_SECOND)
        start = round(offset * BLOCKS_PER_SECOND)
        other_start = round(other_offset * BLOCKS_PER_SECOND)
        # Two blocks either way: an offset rounds to a block, and a block
        # of one framing falls between two of another.
        return min(bit_error_rate(self.blocks[track], start, self.blocks[other], other_start + shift, count)
                   for shift in range(-2, 3)) < SAME_AUDIO_BER


# ---------------------------------------------------------------- identify

def identify(mirel, catalog, queries, jobs=1, top=None, min_score=None, min_evidence=None,
             max_speed=None):
    """`mirel identify --json` over the queries: (answers in query order, seconds)."""
    args = [mirel, "identify", catalog, *queries, "--json", "-j", str(jobs)]
    if max_speed is not None:
        args += ["--max-speed", str(max_speed)]
    if top is not None:
        args += ["--top", str(top)]
    if min_score is not None:
        args += ["--min-score", str(min_score)]
    if min_evidence is not None:
        args += ["--min-evidence", str(min_evidence)]
    start = time.perf_counter()
    done = subprocess.run(args, capture_output=True)
    seconds = time.perf_counter() - start
    try:
        answers = json.loads(done.stdout)
    except ValueError:
        answers = None
    if not isinstance(answers, list) or len(answers) != len(queries):
        raise RuntimeError("mirel identify failed (exit %d): %s" % (
            done.returncode, done.stderr.decode(errors="replace").strip()[:2000]))
    return answers, seconds


def query_sets(work, manifest):
    """(degradation, short, clips, paths) for every degradation and length."""
    for degradation, _ in DEGRADATIONS:
        for short in (False, True):
            clips = manifest["clips"]
            yield degradation, short, clips, [clip_path(work, c, degradation, short) for c in clips]


def identify_all(mirel, catalog, work, manifest, jobs, top=None, min_score=None, min_evidence=None):
    """Answers for every query, keyed by (degradation, short): a list parallel
    to manifest["clips"]; and the wall time of each batch."""
    answers, seconds = {}, {}
    for degradation, short, clips, paths in query_sets(work, manifest):
        key = (degradation, short)
        answers[key], seconds[key] = identify(mirel, catalog, paths, jobs, top, min_score, min_evidence)
        log(f"  {degradation}{' 3 s' if short else ''}: {len(paths)} queries in {seconds[key]:.1f} s")
    return answers, seconds


# ---------------------------------------------------------------- scoring

def clip_seconds(short):
    return SHORT_SECONDS if short else CLIP_SECONDS


def judge(clip, answer, truth, seconds=CLIP_SECONDS, tolerance=OFFSET_TOLERANCE):
    """The verdict on one answer: status ('right', 'wrong', 'miss', 'error'
    for catalog clips; 'false', 'none', 'shared', 'error' for held-out ones)
    and, for right ones, whether the offset is right."""
    verdict = {"status": None, "alias": False, "offset_ok": False, "repeated": False}
    if "error" in answer or "matches" not in answer:
        verdict["status"] = "error"
        return verdict
    matches = answer["matches"]
    if not matches:
        verdict["status"] = "none" if clip["held_out"] else "miss"
        return verdict
    first = matches[0]
    same = first["track"] == clip["track"]
    alias = not same and truth.same_audio(clip["track"], clip["offset"], first["track"], first["offset"],
                                          seconds)
    if clip["held_out"]:
        verdict["status"] = "shared" if alias else "false"
        return verdict
    if not (same or alias):
        verdict["status"] = "wrong"
        return verdict
    verdict["status"] = "right"
    verdict["alias"] = alias
    if same:
        verdict["offset_ok"] = abs(first["offset"] - clip["offset"]) <= tolerance
        if not verdict["offset_ok"]:
            verdict["repeated"] = truth.same_audio(clip["track"], clip["offset"],
                                                   clip["track"], first["offset"], seconds)
    else:
        verdict["offset_ok"] = True   # judged by the audio being the same at that offset
    return verdict


def summarize(manifest, answers, truth):
    """Counts per (degradation, short)."""
    table = {}
    for key, batch in answers.items():
        row = {k: 0 for k in ("clips", "right", "wrong", "miss", "error", "alias", "offset_ok",
                              "repeated", "held_out", "false", "shared", "held_error")}
        failures = []
        for clip, answer in zip(manifest["clips"], batch):
            v = judge(clip, answer, truth, clip_seconds(key[1]))
            if clip["held_out"]:
                row["held_out"] += 1
                if v["status"] == "false":
                    row["false"] += 1
                    failures.append(("false", clip, answer))
                elif v["status"] == "shared":
                    row["shared"] += 1
                elif v["status"] == "error":
                    row["held_error"] += 1
                continue
            row["clips"] += 1
            row[v["status"]] += 1
            if v["status"] != "right":
                failures.append((v["status"], clip, answer))
            else:
                row["alias"] += v["alias"]
                row["offset_ok"] += v["offset_ok"]
                row["repeated"] += v["repeated"]
                if not (v["offset_ok"] or v["repeated"]):
                    failures.append(("offset", clip, answer))
        row["failures"] = failures
        table[key] = row
    return table


def percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


def short_totals(table):
    total = {"clips": 0, "right": 0, "false": 0, "held_out": 0}
    for (degradation, short), row in table.items():
        if short:
            for k in total:
                total[k] += row[k]
    return total


def report(table, timing=None, out=sys.stdout):
    """Markdown tables per length, then the goals with their figures."""
    for short in (False, True):
        length = "3 s" if short else "10 s"
        print(f"\n{length} clips\n", file=out)
        head = ("| degradation | clips | right first | wrong | miss | offset ok | held out | false "
                "| query ms median | p99 |")
        print(head, file=out)
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|", file=out)
        for degradation, _ in DEGRADATIONS:
            row = table[(degradation, short)]
            times = (timing or {}).get((degradation, short))
            median = f"{times['median_ms']:.1f}" if times else "-"
            p99 = f"{times['p99_ms']:.1f}" if times else "-"
            miss = row["miss"] + row["error"]
            offset = f"{percent(row['offset_ok'] + row['repeated'], row['right']):.1f} %"
            print(f"| {degradation} | {row['clips']} | {percent(row['right'], row['clips']):.1f} % "
                  f"| {row['wrong']} | {miss} | {offset} | {row['held_out']} | {row['false']} "
                  f"| {median} | {p99} |", file=out)
    print("", file=out)
    for note in notes(table):
        print(note, file=out)


def notes(table):
    lines = []
    aliases = sum(r["alias"] for r in table.values())
    repeated = sum(r["repeated"] for r in table.values())
    shared = sum(r["shared"] for r in table.values())
    errors = sum(r["error"] + r["held_error"] for r in table.values())
    if aliases:
        lines.append(f"right first includes {aliases} answers naming another track that holds the same audio")
    if repeated:
        lines.append(f"offset ok includes {repeated} answers at another place where the passage repeats")
    if shared:
        lines.append(f"{shared} held-out answers name a catalog track holding the same audio (not false)")
    if errors:
        lines.append(f"{errors} queries answered with an error (counted as misses)")
    return lines


def goals(table):
    """(description, measured, met) for every quality goal."""
    checks = []
    for degradation, goal in DEGRADATIONS:
        row = table[(degradation, False)]
        share = percent(row["right"], row["clips"])
        checks.append((f"10 s {degradation}: right first >= {goal:g} %", f"{share:.1f} %", share >= goal))
    total = short_totals(table)
    share = percent(total["right"], total["clips"])
    checks.append((f"3 s, all degradations: right first >= {SHORT_GOAL:g} %", f"{share:.1f} %",
                   share >= SHORT_GOAL))
    false = sum(r["false"] for r in table.values())
    held = sum(r["held_out"] for r in table.values())
    checks.append(("no false match on held-out clips", f"{false} of {held}", false == 0))
    off = sum(r["right"] - r["offset_ok"] - r["repeated"] for r in table.values())
    right = sum(r["right"] for r in table.values())
    checks.append(("offset within 0.25 s (passage not repeated)", f"{right - off} of {right}", off == 0))
    return checks


def print_goals(table, out=sys.stdout):
    print("\n| goal | measured | met |\n|---|---:|---|", file=out)
    for description, measured, met in goals(table):
        print(f"| {description} | {measured} | {'yes' if met else 'NO'} |", file=out)


def compare_with_track(mirel, track_print, query):
    """`mirel compare` of a query with the track it was cut from: what the
    best alignment against the right track gives (score, offset, bit error rate)."""
    done = subprocess.run([mirel, "compare", "--json", "-q", track_print, query], capture_output=True)
    try:
        return json.loads(done.stdout)
    except ValueError:
        return None


def print_failures(table, limit, mirel, work, prints, out=sys.stdout):
    """The first `limit` failures of each kind (false match, wrong track,
    wrong offset, miss), each with what `mirel compare` finds against the
    clip's own track: a failure that compare finds well is the search's to
    mend; one that it does not is beyond the fingerprint."""
    for wanted in ("false", "wrong", "offset", "miss", "error"):
        shown = total = 0
        for (degradation, short), row in table.items():
            for kind, clip, answer in row["failures"]:
                if kind != wanted:
                    continue
                total += 1
                if shown >= limit:
                    continue
                shown += 1
                first = (answer.get("matches") or [None])[0]
                said = (f"{first['track']} at {first['offset']:.2f} s score {first['score']}"
                        if first else answer.get("error", "no match"))
                line = (f"  {kind:6} {degradation}{' 3s' if short else ''} clip {clip['index']} "
                        f"({clip['track']} at {clip['offset']:.2f} s): {said}")
                if not clip["held_out"]:
                    pair = compare_with_track(mirel, prints[clip["track"]],
                                              clip_path(work, clip, degradation, short))
                    if pair:
                        line += (f"; compare with its track: score {pair['score']} at {pair['offset']:.2f} s, "
                                 f"ber {pair['bit_error_rate']:.3f}")
                print(line, file=out)
        if total > shown:
            print(f"  ... {total - shown} more of kind {wanted}", file=out)


def ceiling(mirel, work, manifest, prints, truth, jobs, out=sys.stdout):
    """Per degradation and length, what `mirel compare` finds between each
    catalog clip and its own track: the share at the right offset and the
    bit error rates there. No catalog can do better than the fingerprint."""
    clips = [c for c in manifest["clips"] if not c["held_out"]]
    print("\n`mirel compare` of each clip with its own track (the fingerprint's ceiling)\n", file=out)
    print("| length | degradation | right offset or a repeat | ber median | p95 | max | score min |", file=out)
    print("|---|---|---:|---:|---:|---:|---:|", file=out)
    figures = {}
    for short in (False, True):
        for degradation, _ in DEGRADATIONS:
            pairs = parallel(lambda c: compare_with_track(mirel, prints[c["track"]],
                                                          clip_path(work, c, degradation, short)), clips, jobs)
            found = sum(1 for c, p in zip(clips, pairs)
                        if p and (abs(p["offset"] - c["offset"]) <= OFFSET_TOLERANCE or truth.same_audio(
                            c["track"], c["offset"], c["track"], p["offset"], clip_seconds(short))))
            bers = [p["bit_error_rate"] for p in pairs if p]
            q = quantiles(bers, (50, 95, 100))
            low = min((p["score"] for p in pairs if p), default="-")
            figures[(degradation, short)] = {"offset_found": found, "clips": len(clips), "ber": q}
            print(f"| {'3 s' if short else '10 s'} | {degradation} | {percent(found, len(clips)):.1f} % "
                  f"| {q[0]:.3f} | {q[1]:.3f} | {q[2]:.3f} | {low} |", file=out)
    return figures


# ---------------------------------------------------------------- calibration

def candidates(manifest, answers, truth):
    """Every candidate of every answer as (key, true?, rank, match): true
    when it names the clip's track (at any offset: a repeat is still the
    right track) or a track holding the same audio at its offset."""
    for key, batch in answers.items():
        for clip, answer in zip(manifest["clips"], batch):
            for rank, match in enumerate(answer.get("matches") or []):
                true = (not clip["held_out"] and match["track"] == clip["track"]) or truth.same_audio(
                    clip["track"], clip["offset"], match["track"], match["offset"], clip_seconds(key[1]))
                yield key, true, rank, match


def quantiles(values, points=(0, 1, 5, 50, 95, 99, 100)):
    if not values:
        return ["-"] * len(points)
    ordered = sorted(values)
    return [ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))] for p in points]


def calibrate(manifest, answers, truth, field="score", out=sys.stdout):
    """Distributions of `field` (a match's score, or its evidence where the
    answers carry one) over true and false candidates, per length and
    degradation; answers the highest false value."""
    true_values, false_values = {}, {}
    false_all = []
    for (degradation, short), true, rank, match in candidates(manifest, answers, truth):
        (true_values if true else false_values).setdefault((degradation, short), []).append(match[field])
        if not true:
            false_all.append((match[field], degradation, short, match))
    print(f"\n| length | degradation | true {field}: min | p1 | p5 | median | false: n | median | p99 | max |",
          file=out)
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|", file=out)
    show = (lambda v: f"{v:.1f}" if isinstance(v, float) else str(v))
    for short in (False, True):
        for degradation, _ in DEGRADATIONS:
            t = [show(v) for v in quantiles(true_values.get((degradation, short), []))]
            f = false_values.get((degradation, short), [])
            fq = [show(v) for v in quantiles(f)]
            print(f"| {'3 s' if short else '10 s'} | {degradation} | {t[0]} | {t[1]} | {t[2]} | {t[3]} "
                  f"| {len(f)} | {fq[3]} | {fq[5]} | {fq[6]} |", file=out)
    highest = max((v for v, *_ in false_all), default=None)
    print(f"\nhighest false candidate {field}: {show(highest) if highest is not None else '-'}", file=out)
    for value, degradation, short, match in sorted(false_all, key=lambda x: -x[0])[:5]:
        print(f"  {show(value)} ({degradation}{' 3 s' if short else ''}: {match['track']} score {match['score']} "
              f"ber {match['bit_error_rate']:.3f} over {match['duration']:.2f} s)", file=out)
    return highest


def share_right_at(manifest, answers, truth, threshold, field="score"):
    """Right-first share per (degradation, short), and false matches, if
    only candidates whose `field` reaches `threshold` counted (from
    --min-score 0 answers)."""
    shares = {}
    for key, batch in answers.items():
        right = clips = false = 0
        for clip, answer in zip(manifest["clips"], batch):
            kept = [m for m in answer.get("matches") or [] if m[field] >= threshold]
            view = dict(answer, matches=kept) if "matches" in answer else answer
            status = judge(clip, view, truth, clip_seconds(key[1]))["status"]
            if clip["held_out"]:
                false += status == "false"
            else:
                clips += 1
                right += status == "right"
                false += status == "wrong"
        shares[key] = (percent(right, clips), false)
    return shares


def print_threshold(manifest, answers, truth, field, threshold, out=sys.stdout):
    shares = share_right_at(manifest, answers, truth, threshold, field)
    print(f"\nwith {field} >= {threshold:g} (above every false candidate):", file=out)
    print("\n| degradation | right first 10 s | right first 3 s |\n|---|---:|---:|", file=out)
    for degradation, _ in DEGRADATIONS:
        print(f"| {degradation} | {shares[(degradation, False)][0]:.1f} % "
              f"| {shares[(degradation, True)][0]:.1f} % |", file=out)


# ---------------------------------------------------------------- timing

def per_query_times(mirel, catalog, queries, repeats=11):
    """In-process time of each query on one thread: the query alone and
    repeated `repeats` times in one run, the difference over the extra runs
    (start-up and catalog opening cancel out). Also the one-shot wall time."""
    inside, oneshot = [], []
    for query in queries:
        once, _, _ = timed([mirel, "identify", catalog, query, "--json", "-j", "1"])
        many, _, _ = timed([mirel, "identify", catalog, *([query] * repeats), "--json", "-j", "1"])
        inside.append(max(0.0, (many - once) / (repeats - 1)))
        oneshot.append(once)
    return inside, oneshot


def time_summary(seconds):
    ordered = sorted(seconds)
    return {"median_ms": 1000 * statistics.median(ordered),
            "p99_ms": 1000 * ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))],
            "count": len(ordered)}


def time_queries(mirel, catalog, work, manifest, per_set, seed=1, repeats=11):
    """Per (degradation, short): in-process query time (median, p99) over a
    seeded sample of `per_set` clips, catalog and held-out alike."""
    rng = random.Random(seed)
    sample = rng.sample(manifest["clips"], min(per_set, len(manifest["clips"])))
    timing, oneshots = {}, []
    for degradation, short, _, _ in query_sets(work, manifest):
        paths = [clip_path(work, c, degradation, short) for c in sample]
        inside, oneshot = per_query_times(mirel, catalog, paths, repeats)
        timing[(degradation, short)] = time_summary(inside)
        oneshots += oneshot
    return timing, time_summary(oneshots)


def remove_catalog(path):
    """The catalog file and whatever its store keeps beside it (journal,
    write-ahead log, index files named after it)."""
    folder = os.path.dirname(os.path.abspath(path))
    base = os.path.basename(path)
    if not os.path.isdir(folder):
        return
    for name in os.listdir(folder):
        if name == base or name.startswith(base + "-") or name.startswith(base + "."):
            full = os.path.join(folder, name)
            if os.path.isdir(full):
                shutil.rmtree(full)
            else:
                os.remove(full)


def catalog_bytes(path):
    """Bytes on disk of the catalog and the files beside it that it keeps."""
    folder = os.path.dirname(os.path.abspath(path))
    base = os.path.basename(path)
    total = 0
    for name in os.listdir(folder):
        if name == base or name.startswith(base + "-") or name.startswith(base + "."):
            full = os.path.join(folder, name)
            if os.path.isfile(full):
                total += os.path.getsize(full)
            else:
                for dirpath, _, files in os.walk(full):
                    total += sum(os.path.getsize(os.path.join(dirpath, f)) for f in files)
    return total


def build_catalog(mirel, catalog, hash_files, jobs):
    """A new catalog of the hash files (`catalog add --list`), timed, with
    its peak memory: (seconds, peak kB)."""
    remove_catalog(catalog)
    listing = os.path.join(os.path.dirname(os.path.abspath(catalog)),
                           "." + os.path.basename(catalog) + ".inputs")
    with open(listing, "w") as f:
        f.write("".join(p + "\n" for p in hash_files))
    seconds, done, peak = timed([mirel, "catalog", "add", catalog, "--list", listing, "-j", str(jobs), "-q"],
                                memory=True)
    os.remove(listing)
    if done.returncode != 0:
        raise RuntimeError("mirel catalog add failed (exit %d): %s" % (
            done.returncode, done.stderr.decode(errors="replace").strip()[-2000:]))
    return seconds, peak


def catalog_stats(mirel, catalog):
    done = run([mirel, "catalog", "stats", catalog, "--json"])
    return json.loads(done.stdout)


# ---------------------------------------------------------------- a whole run

def evaluate(mirel, catalog, work, manifest, truth, prints, jobs, timing_sample=20, repeats=11,
             calibration=False, failures=0, out=sys.stdout):
    """Identifies every query against the catalog, prints the tables and the
    goals, and answers the figures as a dictionary."""
    log("identifying")
    answers, batch_seconds = identify_all(mirel, catalog, work, manifest, jobs)
    table = summarize(manifest, answers, truth)
    timing, oneshot = {}, None
    if timing_sample:
        log(f"timing {timing_sample} queries of each set on one thread")
        timing, oneshot = time_queries(mirel, catalog, work, manifest, timing_sample, repeats=repeats)
    report(table, timing, out)
    print_goals(table, out)
    if oneshot:
        print(f"\none-shot `mirel identify CATALOG clip.wav` wall time: median {oneshot['median_ms']:.0f} ms, "
              f"p99 {oneshot['p99_ms']:.0f} ms ({oneshot['count']} runs)", file=out)
    if failures:
        print("\nfailures:", file=out)
        print_failures(table, failures, mirel, work, prints, out)
    results = {
        "table": {f"{d}{' 3s' if s else ''}": {k: v for k, v in row.items() if k != "failures"}
                  for (d, s), row in table.items()},
        "timing": {f"{d}{' 3s' if s else ''}": t for (d, s), t in timing.items()},
        "oneshot": oneshot,
        "batch_seconds": {f"{d}{' 3s' if s else ''}": t for (d, s), t in batch_seconds.items()},
        "goals": [{"goal": g, "measured": m, "met": ok} for g, m, ok in goals(table)],
    }
    if calibration:
        log("identifying with --top 5 --min-score 0 --min-evidence 0")
        loose, _ = identify_all(mirel, catalog, work, manifest, jobs, top=5, min_score=0, min_evidence=0)
        print("\nscore distribution of true and false candidates (--top 5 --min-score 0 --min-evidence 0)",
              file=out)
        fields = ["score"]
        if any("evidence" in m for batch in loose.values() for a in batch for m in a.get("matches") or []):
            fields.append("evidence")
        results["highest_false"] = {}
        for field in fields:
            highest = calibrate(manifest, loose, truth, field, out)
            results["highest_false"][field] = highest
            if highest is not None:
                step = 1 if field == "score" else 0.1
                print_threshold(manifest, loose, truth, field, round(highest + step, 1), out)
    return results


# ---------------------------------------------------------------- chance

def alignment_error(mirel, a, b):
    """Bit error rate over the whole overlap at the best alignment `mirel
    compare` finds between a and b (every offset searched)."""
    pair = compare_with_track(mirel, a, b)
    return pair["alignment"]["bit_error_rate"] if pair else 0.5


def chance(mirel, work, manifest, prints, truth, jobs, out=sys.stdout):
    """How close chance comes: each held-out clip's best alignment anywhere in
    the catalog's tracks (all of them end to end in one hash file, every
    offset searched), against each catalog clip's best alignment with its own
    track. A search that accepts alignments below the held-out lowest and
    nothing above lets through every true clip below it and nothing by chance."""
    names = [t["name"] for t in manifest["tracks"] if not t["held_out"]]
    joined = os.path.join(work, "catalog-tracks.mra1")
    with open(prints[names[0]], "rb") as f:
        header = f.read(68)
    write_hash_file(joined, header, np.concatenate([truth.blocks[n] for n in names]))
    held = [c for c in manifest["clips"] if c["held_out"]]
    own = [c for c in manifest["clips"] if not c["held_out"]]
    print("\nbest alignment (bit error rate over the whole clip): each held-out clip anywhere in the "
          "catalog's tracks, each catalog clip with its own track\n", file=out)
    print("| length | degradation | held out: lowest | p1 | median | catalog clips: median | p95 | max "
          "| catalog clips below the held-out lowest |", file=out)
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|", file=out)
    figures = {}
    for short in (False, True):
        for degradation, _ in DEGRADATIONS:
            lowest = parallel(lambda c: alignment_error(mirel, joined, clip_path(work, c, degradation, short)),
                              held, jobs)
            true = parallel(lambda c: alignment_error(mirel, prints[c["track"]],
                                                      clip_path(work, c, degradation, short)), own, jobs)
            lq = quantiles(lowest, (0, 1, 50))
            tq = quantiles(true, (50, 95, 100))
            below = percent(sum(b < lq[0] for b in true), len(true))
            figures[(degradation, short)] = {"held_out": lq, "catalog": tq, "below": below}
            print(f"| {'3 s' if short else '10 s'} | {degradation} | {lq[0]:.3f} | {lq[1]:.3f} | {lq[2]:.3f} "
                  f"| {tq[0]:.3f} | {tq[1]:.3f} | {tq[2]:.3f} | {below:.1f} % |", file=out)
    os.remove(joined)
    return figures
