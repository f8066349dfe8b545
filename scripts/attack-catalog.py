#!/usr/bin/python3
"""Tries to break a catalog the way careless and hostile use does, and counts
what each attempt got. Outside `make test`: run it by hand, ideally with the
`mirel` of the ASan/UBSan build, so that a memory fault stops the run and is
counted.

Attacks (each with a fixed seed, so a run repeats exactly):

  corrupt   copies of a catalog with bytes flipped, ranges overwritten or the
            file cut at random offsets (of the catalog, or of its index file),
            each then listed and asked for a clip of a known track
  kill      `mirel catalog add` of many tracks into a new catalog, killed
            (SIGKILL) at a random moment of creating, adding or writing the
            index; then listed, asked for the last track listed, added to
            again and searched for leaked temporaries
  readonly  a catalog on a read-only mount: list, stats and identify
  full      a small filesystem filled to a level, then tracks added until
            the disk is full; every track reported added must be listed and
            found, and nothing may be left behind once there is room again
  long      recordings of 5 minutes up to hours, with and without a catalog
            track inside (time, peak memory, answer)
  long-real (only when named) real music: the held-out tracks of the scale
            data's evaluation one after the other (about 49 minutes, in no
            catalog) against its 10-hour catalog, alone and with 2 minutes
            of a catalog track inside

The read-only and full attacks mount a 20 MB tmpfs and need root; they are
skipped otherwise.

Every outcome is one of: right (the expected answer), refused (a clean error
with exit status 3 or 4 and a message), missed (no match where a track was
expected, on a damaged catalog: the catalog promises an error instead),
wrong (a track or offset that is not the expected one, or no match where
nothing was damaged), crash (a signal, a sanitizer report or an exit status
the tool does not document). The run ends with a table of counts per attack
and exits 1 when any attempt missed, was wrong or crashed.

    scripts/attack-catalog.py [--mirel build/asan/tools/mirel] [--work DIR]
        [--attacks corrupt,kill,readonly,full,long] [--copies 400]
        [--kills 200] [--long-minutes 5,20,40,180,240] [--scale build/scale]
"""
import argparse
import collections
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import long_query_audio as audio  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer")
DOCUMENTED_EXITS = (0, 1, 2, 3, 4)

counts = collections.defaultdict(collections.Counter)
notes = collections.defaultdict(list)


def run(mirel, *args, timeout=600):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    return subprocess.run([mirel] + list(args), capture_output=True, text=True,
                          errors="replace", timeout=timeout, env=env)


def crashed(result):
    return result.returncode not in DOCUMENTED_EXITS or any(
        mark in result.stderr for mark in SANITIZER_MARKS)


def record(attack, outcome, detail=""):
    counts[attack][outcome] += 1
    if outcome in ("missed", "wrong", "crash") and len(notes[attack]) < 20:
        notes[attack].append(detail)


def answer_of(result):
    try:
        matches = json.loads(result.stdout)[0].get("matches", [])
    except (ValueError, IndexError):
        return None
    return matches[0] if matches else None


def judge_identify(attack, result, track, offset, damage_may_hit=True):
    if crashed(result):
        record(attack, "crash", result.stderr[-2000:])
        return
    if result.returncode in (3, 4):
        record(attack, "refused")
        return
    match = answer_of(result)
    if match is None:
        record(attack, "missed" if damage_may_hit else "wrong",
               "no match for %s" % track)
        return
    if match["track"] == track and abs(match["offset"] - offset) < 1.1:
        record(attack, "right")
    else:
        record(attack, "wrong", "%s at %s for %s at %s" % (match["track"], match["offset"], track, offset))


class Setup:
    def __init__(self, args):
        self.mirel = args.mirel
        self.work = args.work
        os.makedirs(self.work, exist_ok=True)
        self.tracks_dir = os.path.join(self.work, "tracks")
        self.catalog = os.path.join(self.work, "base", "catalog.mcat")
        os.makedirs(os.path.dirname(self.catalog), exist_ok=True)
        if not os.path.exists(self.catalog):
            release = os.path.join(ROOT, "build", "release", "tools", "mirel")
            audio.make_catalog(release if os.path.exists(release) else self.mirel,
                               self.tracks_dir, self.catalog)
            run(self.mirel, "catalog", "stats", self.catalog)  # checkpoint and index in place
        self.track_files = sorted(glob.glob(os.path.join(self.tracks_dir, "*.wav")))
        # One 10 s clip of each of a few tracks, from 40 s.
        self.clips = []
        for index in (0, 5, 11):
            clip = os.path.join(self.work, "clip-%02d.wav" % index)
            if not os.path.exists(clip):
                audio.write_wav(clip, audio.track_music(index)[40 * audio.RATE:50 * audio.RATE])
            self.clips.append((clip, audio.track_name(index), 40.0))


def flip(data, rng):
    kind = rng.choice(["byte", "bytes", "range", "cut"])
    data = bytearray(data)
    if kind == "byte":
        at = rng.randrange(len(data))
        data[at] ^= 1 << rng.randrange(8)
    elif kind == "bytes":
        for _ in range(rng.randint(2, 64)):
            data[rng.randrange(len(data))] = rng.randrange(256)
    elif kind == "range":
        at = rng.randrange(len(data))
        length = rng.randint(1, 4096)
        data[at:at + length] = bytes(rng.randrange(256) for _ in range(min(length, len(data) - at)))
    else:
        data = data[:rng.randrange(len(data))]
    return bytes(data), kind


def attack_corrupt(setup, copies, seed):
    rng = random.Random(seed)
    base = open(setup.catalog, "rb").read()
    index = open(setup.catalog + ".index", "rb").read()
    scratch = os.path.join(setup.work, "corrupt")
    for n in range(copies):
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        copy = os.path.join(scratch, "copy.mcat")
        target = rng.choice(["catalog", "catalog", "index"])
        if target == "catalog":
            damaged, kind = flip(base, rng)
            open(copy, "wb").write(damaged)
            if rng.random() < 0.5:
                open(copy + ".index", "wb").write(index)
        else:
            damaged, kind = flip(index, rng)
            open(copy, "wb").write(base)
            open(copy + ".index", "wb").write(damaged)
        attack = "corrupt " + target
        listed = run(setup.mirel, "catalog", "list", copy)
        if crashed(listed):
            record(attack, "crash", "list %s %d: %s" % (kind, n, listed.stderr[-2000:]))
            continue
        clip, track, offset = setup.clips[n % len(setup.clips)]
        found = run(setup.mirel, "identify", "--json", copy, clip)
        # A damaged index is a cache: the catalog must still answer rightly.
        judge_identify(attack, found, track, offset, damage_may_hit=target == "catalog")


def leaked(directory):
    return [name for name in os.listdir(directory)
            if ".tmp-" in name or ".new-" in name]


def attack_kill(setup, kills, seed):
    rng = random.Random(seed)
    scratch = os.path.join(setup.work, "kill")
    files = setup.track_files
    # The time of a whole add, to spread the kills over it.
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    start = time.monotonic()
    subprocess.run([setup.mirel, "catalog", "add", "-q", "-j", "2",
                    os.path.join(scratch, "c.mcat")] + files, check=True, capture_output=True)
    whole = time.monotonic() - start
    for n in range(kills):
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        catalog = os.path.join(scratch, "c.mcat")
        if rng.random() < 0.25:
            open(catalog, "wb").close()  # an empty file: a catalog not yet made
        process = subprocess.Popen([setup.mirel, "catalog", "add", "-j", "2", catalog] + files,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(rng.uniform(0.0, whole * 1.1))
        process.send_signal(signal.SIGKILL)
        out, _ = process.communicate()
        reported = [line.split(":")[0] for line in out.splitlines() if ": added" in line]
        listed = run(setup.mirel, "catalog", "list", catalog)
        if crashed(listed):
            record("kill", "crash", listed.stderr[-2000:])
            continue
        names = [line.split()[-1] for line in listed.stdout.splitlines() if line.strip()]
        if listed.returncode != 0 and os.path.exists(catalog) and os.path.getsize(catalog) > 0:
            record("kill", "wrong", "list after kill: %s" % listed.stderr.strip())
            continue
        expected_prefix = [audio.track_name(i) for i in range(len(names))]
        lost = [name for name in reported if name not in names]
        if names != expected_prefix or lost:
            record("kill", "wrong", "listed %s, reported %s" % (names, reported))
            continue
        # Adding again opens for writing, which removes the temporaries of
        # the killed writer; the catalog must then hold every track.
        rest = files[len(names):] or ["--replace", files[-1]]
        again = run(setup.mirel, "catalog", "add", "-q", catalog, *rest)
        if crashed(again) or again.returncode != 0:
            record("kill", "crash" if crashed(again) else "wrong", "add after kill: " + again.stderr[-2000:])
            continue
        left = leaked(scratch)
        if left:
            record("kill", "wrong", "left behind: %s" % left)
            continue
        clip, track, offset = setup.clips[n % len(setup.clips)]
        found = run(setup.mirel, "identify", "--json", catalog, clip)
        judge_identify("kill", found, track, offset, damage_may_hit=False)
        counts["kill"]["tracks done before the kill"] += len(names)
        if not names:
            counts["kill"]["killed before the first track"] += 1
        elif len(names) == len(files):
            counts["kill"]["killed after the last track (index or exit)"] += 1


class Mount:
    def __init__(self, path, size="20m"):
        self.path = path
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path], check=True)

    def remount(self, options):
        subprocess.run(["mount", "-o", "remount," + options, self.path], check=True)

    def close(self):
        subprocess.run(["umount", self.path], check=False)


def can_mount():
    return os.geteuid() == 0 and shutil.which("mount") is not None


def attack_readonly(setup):
    mount = Mount(os.path.join(setup.work, "ro"))
    try:
        for with_index in (True, False):
            for name in os.listdir(mount.path):
                os.remove(os.path.join(mount.path, name))
            shutil.copy(setup.catalog, os.path.join(mount.path, "c.mcat"))
            if with_index:
                shutil.copy(setup.catalog + ".index", os.path.join(mount.path, "c.mcat.index"))
            mount.remount("ro")
            catalog = os.path.join(mount.path, "c.mcat")
            for command in (["catalog", "list", catalog], ["catalog", "stats", catalog]):
                result = run(setup.mirel, *command)
                record("readonly", "crash" if crashed(result) else
                       "right" if result.returncode == 0 else "wrong", " ".join(command))
            for clip, track, offset in setup.clips:
                judge_identify("readonly", run(setup.mirel, "identify", "--json", catalog, clip),
                               track, offset, damage_may_hit=False)
            mount.remount("rw")
    finally:
        mount.close()


def attack_full(setup, seed):
    rng = random.Random(seed)
    mount = Mount(os.path.join(setup.work, "full"))
    files = setup.track_files
    try:
        for level in range(9):
            for name in os.listdir(mount.path):
                os.remove(os.path.join(mount.path, name))
            # Fill to 20 MB less 0.25 to 4 MB of room.
            room = int((0.25 + level * 0.47 + rng.random() * 0.1) * 1024 * 1024)
            stat = os.statvfs(mount.path)
            fill = max(0, stat.f_bavail * stat.f_frsize - room)
            with open(os.path.join(mount.path, "filler"), "wb") as out:
                try:
                    out.write(b"\0" * fill)
                except OSError:
                    pass
            catalog = os.path.join(mount.path, "c.mcat")
            reported = []
            for track in files:
                added = run(setup.mirel, "catalog", "add", catalog, track)
                if crashed(added):
                    record("full", "crash", added.stderr[-2000:])
                    break
                reported += [line.split(":")[0] for line in added.stdout.splitlines() if ": added" in line]
                if added.returncode != 0:
                    counts["full"]["adds refused for want of room"] += 1
                    break
            listed = run(setup.mirel, "catalog", "list", catalog)
            names = [line.split()[-1] for line in listed.stdout.splitlines() if line.strip()]
            lost = [name for name in reported if name not in names]
            if crashed(listed) or (os.path.exists(catalog) and os.path.getsize(catalog) > 0 and
                                   listed.returncode != 0) or lost:
                record("full", "crash" if crashed(listed) else "wrong",
                       "level %d: listed %s, reported %s: %s" % (level, names, reported, listed.stderr))
                continue
            counts["full"]["tracks added on a nearly full disk"] += len(names)
            if names:
                index = int(names[-1].split("-")[1])
                clip = os.path.join(setup.work, "full-clip.wav")
                audio.write_wav(clip, audio.track_music(index)[40 * audio.RATE:50 * audio.RATE])
                judge_identify("full", run(setup.mirel, "identify", "--json", catalog, clip),
                               names[-1], 40.0, damage_may_hit=False)
            # Room again: the next add finishes and nothing is left behind.
            os.remove(os.path.join(mount.path, "filler"))
            again = run(setup.mirel, "catalog", "add", "-q", catalog, files[-1], "--replace")
            left = leaked(mount.path)
            record("full", "crash" if crashed(again) else
                   "right" if again.returncode == 0 and not left else "wrong",
                   "after room again: %s %s" % (left, again.stderr))
    finally:
        mount.close()


def attack_long(setup, minutes_list):
    rows = []
    for minutes in minutes_list:
        seconds = minutes * 60
        for with_track in (True, False):
            track = int(minutes) % audio.CATALOG_TRACKS
            samples, expected = audio.recording(seconds, track, 30.0, 120.0, seconds - 150.0,
                                                seed=int(minutes) + (0 if with_track else 7))
            if not with_track:
                samples = audio.filler(int(minutes) + 7, seconds)
            query = os.path.join(setup.work, "long.wav")
            audio.write_wav(query, samples)
            del samples
            command = [setup.mirel, "identify", "-j", "1", "--json", setup.catalog, query]
            if os.path.exists("/usr/bin/time"):
                command = ["/usr/bin/time", "-f", "MAXRSS %M"] + command
            start = time.monotonic()
            result = subprocess.run(command, capture_output=True, text=True, errors="replace")
            wall = time.monotonic() - start
            peak = next((int(line.split()[1]) / 1024.0 for line in result.stderr.splitlines()
                         if line.startswith("MAXRSS ")), float("nan"))
            os.remove(query)
            attack = "long, track inside" if with_track else "long, no track"
            if crashed(result):
                record(attack, "crash", result.stderr[-2000:])
                answer = "crash"
            elif with_track:
                judge_identify(attack, result, audio.track_name(track), expected, damage_may_hit=False)
                match = answer_of(result)
                answer = "%s at %.3f s" % (match["track"], match["offset"]) if match else "no match"
            else:
                match = answer_of(result)
                record(attack, "right" if match is None else "wrong",
                       "%s in %g min of other music" % (match and match["track"], minutes))
                answer = "no match" if match is None else "%s at %.3f s" % (match["track"], match["offset"])
            rows.append((minutes, with_track, wall, peak, answer))
            print("long %g min %s: %.2f s, %.0f MB, %s" %
                  (minutes, "with a track" if with_track else "of other music", wall, peak, answer),
                  flush=True)
    return rows


def decode_8k(path):
    """The file as 8 kHz mono int16 samples, through ffmpeg."""
    import numpy as np
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-ac", "1",
                          "-ar", str(audio.RATE), "-f", "s16le", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<i2")


def attack_long_real(setup, data):
    """Real music: a catalog of DATA/lists/catalog-10h.txt (made by
    scripts/make-scale-set.py) and a recording of the evaluation's held-out
    tracks (in no catalog), all of them one after the other, alone and with
    2 minutes of a catalog track placed in the middle."""
    import numpy as np
    manifest = json.load(open(os.path.join(data, "evaluation", "manifest.json")))
    catalog = os.path.join(setup.work, "real-10h.mcat")
    if not os.path.exists(catalog):
        subprocess.run([setup.mirel, "catalog", "add", "-q", "--list",
                        os.path.join(data, "lists", "catalog-10h.txt"), catalog], check=True)
    listed = {os.path.splitext(os.path.basename(line.strip()))[0]
              for line in open(os.path.join(data, "lists", "catalog-10h.txt"))}
    held_out = [t for t in manifest["tracks"] if t["held_out"] and t["name"] not in listed]
    inside = next(t for t in manifest["tracks"] if t["name"] in listed and t["seconds"] > 200)
    others = np.concatenate([decode_8k(t["file"]) for t in held_out])
    excerpt = decode_8k(inside["file"])[60 * audio.RATE:180 * audio.RATE]
    middle = len(others) // 2
    place = middle / audio.RATE
    for with_track in (False, True):
        samples = np.concatenate([others[:middle], excerpt, others[middle:]]) if with_track else others
        query = os.path.join(setup.work, "real-long.wav")
        audio.write_wav(query, samples)
        result = run(setup.mirel, "identify", "--json", catalog, query)
        attack = "long real music, %s" % ("a catalog track inside" if with_track else "no catalog track")
        if with_track:
            judge_identify(attack, result, inside["name"], 60.0 - place, damage_may_hit=False)
        else:
            match = answer_of(result)
            record(attack, "crash" if crashed(result) else "right" if match is None else "wrong",
                   "%s in real music of no catalog track" % (match and match["track"]))
        print("%s: %.1f min, %s" % (attack, len(samples) / audio.RATE / 60,
                                    json.dumps(answer_of(result))), flush=True)
        os.remove(query)


def report_progress(attacks):
    for attack in attacks:
        counter = counts.get(attack)
        if counter:
            print("%s: %s" % (attack, dict(counter)), flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--mirel", default=os.path.join(ROOT, "build", "asan", "tools", "mirel"))
    p.add_argument("--work", default=None, help="work directory (default: a new temporary one)")
    p.add_argument("--attacks", default="corrupt,kill,readonly,full,long")
    p.add_argument("--copies", type=int, default=400)
    p.add_argument("--kills", type=int, default=200)
    p.add_argument("--long-minutes", default="5,20,40,180,240")
    p.add_argument("--seed", type=int, default=22)
    p.add_argument("--scale", default=os.path.join(ROOT, "build", "scale"),
                   help="the scale data for long-real (scripts/make-scale-set.py)")
    args = p.parse_args()
    temporary = args.work is None
    args.work = args.work or tempfile.mkdtemp(prefix="mirel-attack-")
    attacks = args.attacks.split(",")
    setup = Setup(args)
    long_rows = []
    try:
        if "corrupt" in attacks:
            attack_corrupt(setup, args.copies, args.seed)
            report_progress(["corrupt catalog", "corrupt index"])
        if "kill" in attacks:
            attack_kill(setup, args.kills, args.seed + 1)
            report_progress(["kill"])
        if "readonly" in attacks or "full" in attacks:
            if not can_mount():
                print("readonly, full: skipped (mounting a tmpfs needs root)")
            else:
                if "readonly" in attacks:
                    attack_readonly(setup)
                if "full" in attacks:
                    attack_full(setup, args.seed + 2)
                report_progress(["readonly", "full"])
        if "long" in attacks:
            long_rows = attack_long(setup, [float(m) for m in args.long_minutes.split(",")])
        if "long-real" in attacks:
            attack_long_real(setup, args.scale)
    finally:
        if temporary:
            shutil.rmtree(args.work, ignore_errors=True)
    print("\nnproc %d; mirel: %s\n" % (len(os.sched_getaffinity(0)), os.path.relpath(args.mirel, ROOT)))
    print("| attack | attempts | outcomes |")
    print("|---|---|---|")
    failed = False
    for attack, counter in counts.items():
        outcomes = ("right", "refused", "missed", "wrong", "crash")
        attempts = sum(counter[o] for o in outcomes)
        text = ", ".join("%d %s" % (counter[o], o) for o in outcomes if counter[o])
        extra = ", ".join("%s: %d" % (k, v) for k, v in counter.items() if k not in outcomes)
        print("| %s | %d | %s%s |" % (attack, attempts, text, "; " + extra if extra else ""))
        failed = failed or counter["wrong"] > 0 or counter["crash"] > 0 or counter["missed"] > 0
    for attack, details in notes.items():
        for detail in details:
            print("%s: %s" % (attack, detail.strip()[:500]))
    if long_rows:
        print("\n| recording | wall time | peak memory (max RSS) | answer |")
        print("|---|---|---|---|")
        for minutes, with_track, wall, peak, answer in long_rows:
            print("| %g min %s | %.2f s | %.0f MB | %s |" %
                  (minutes, "with a track" if with_track else "of other music", wall, peak, answer))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
