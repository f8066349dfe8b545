"""The harder kinds of clip the identification evaluation measures with
--hard: speed and pitch changes, loud noise and speech, a phone across a
room, short noisy clips and damaged ones, each cut again from the
evaluation's tracks at the same seeded offsets as its clips (every clip,
catalog and held out), with its own goal.

Clips are made once under WORK/hard (a second run reuses them) with ffmpeg,
sox (always -R) and espeak-ng, and noise from numpy generators seeded by the
run's seed, the clip and the kind.
"""
import json
import os
import random
import shutil

import numpy as np

import identification_set as ev

# Right means the right track first with its offset within this (seconds).
HARD_OFFSET_TOLERANCE = 0.5

# name, right-first goal (%), seconds of the clip heard, and how it is made:
# ("speed", F) resampled (tempo and pitch together, as a turntable plays
# it); ("pitch", CENTS) pitch shifted with the tempo kept; ("tempo", F) the
# tempo changed with the pitch kept; ("pink", SNR) pink noise; the others
# by name. Speed and tempo clips are cut F times as long, so that what is
# heard lasts the clip's seconds.
HARD_KINDS = [
    ("speed+5%", 97.0, 10.0, ("speed", 1.05)),
    ("speed-5%", 97.0, 10.0, ("speed", 0.95)),
    ("speed+8%", 95.0, 10.0, ("speed", 1.08)),
    ("speed-8%", 95.0, 10.0, ("speed", 0.92)),
    ("speed+10%", 95.0, 10.0, ("speed", 1.10)),
    ("speed-10%", 95.0, 10.0, ("speed", 0.90)),
    ("pitch+1st", 95.0, 10.0, ("pitch", 100)),
    ("pitch-1st", 95.0, 10.0, ("pitch", -100)),
    ("tempo+5%", 99.0, 10.0, ("tempo", 1.05)),
    ("tempo-5%", 99.0, 10.0, ("tempo", 0.95)),
    ("pitch+50c", 99.0, 10.0, ("pitch", 50)),
    ("pitch-50c", 99.0, 10.0, ("pitch", -50)),
    ("pink-minus5dB", 60.0, 10.0, ("pink", -5.0)),
    ("babble-0dB", 60.0, 10.0, ("babble", 0.0)),
    ("room-far-gsm", 97.0, 10.0, ("room-far", 10.0)),
    ("5s-pink-5dB", 95.0, 5.0, ("pink", 5.0)),
    ("clipped+18dB", 99.0, 10.0, ("clipping", 18.0)),
    ("eq12dB", 99.0, 10.0, ("eq", 12.0)),
    ("dropouts", 99.0, 10.0, ("dropouts", 0.020, 0.300)),
    ("am-radio", 99.0, 10.0, ("am-radio",)),
    ("opus-8k", 99.0, 10.0, ("opus", "8k")),
]
VERSION = 1

# Words the babble's voices speak, in seeded order.
WORDS = ("the music was playing so loud that nobody could hear what she said about "
         "tomorrow morning we should meet near the station before the train leaves "
         "and bring the tickets the weather is cold but the bar is warm and full of "
         "people talking laughing ordering another round of drinks while the band "
         "tunes their guitars and the drummer counts one two three four").split()
VOICES = ["en-us", "en-gb+f3", "en-us+m3", "en-gb-scotland+f2", "en-us+m7", "en+f4"]
BABBLE_VOICES = 4


def source_seconds(kind):
    """Seconds of the track a clip of this kind is made from."""
    _, _, seconds, how = kind
    return seconds * how[1] if how[0] in ("speed", "tempo") else seconds


def babble(count, rng, work):
    """BABBLE_VOICES voices of espeak-ng, each saying seeded words from a
    seeded start, summed: `count` samples at the clip rate, unit deviation."""
    total = np.zeros(count)
    for v in range(BABBLE_VOICES):
        voice = VOICES[int(rng.integers(len(VOICES)))]
        words = " ".join(WORDS[int(i)] for i in rng.integers(len(WORDS), size=60))
        path = f"{work}-voice{v}.wav"
        ev.run(["espeak-ng", "-v", voice, "-s", str(int(rng.integers(140, 200))),
                "-p", str(int(rng.integers(30, 70))), "-w", path, words])
        ev.sox(path, path + ".wav", "rate", str(ev.CLIP_RATE))
        speech, _ = ev.read_wav(path + ".wav")
        os.remove(path)
        os.remove(path + ".wav")
        speech = speech.astype(np.float64)
        start = int(rng.integers(0, max(1, len(speech) - count)))
        speech = np.resize(speech[start:], count)   # repeats when short
        deviation = speech.std()
        if deviation > 0:
            total += speech / deviation
    deviation = total.std()
    return total / deviation if deviation > 0 else total


def add_noise(samples, noise, snr_db):
    x = samples.astype(np.float64)
    power = float(np.mean(x * x))
    mixed = x + noise * np.sqrt(power / 10 ** (snr_db / 10))
    peak = float(np.max(np.abs(mixed)))
    if peak > 32767:
        mixed *= 32767 / peak
    return np.round(mixed)


def make_kind(kind, source, out, rng):
    """Writes the WAV `source` (the cut from the track) made into `kind` to `out`."""
    how = kind[3]
    rate = str(ev.CLIP_RATE)
    if how[0] == "speed":
        ev.sox(source, out, "speed", str(how[1]), "rate", rate)
    elif how[0] == "pitch":
        ev.sox(source, out, "pitch", str(how[1]), "rate", rate)
    elif how[0] == "tempo":
        ev.sox(source, out, "tempo", "-m", str(how[1]), "rate", rate)
    elif how[0] == "pink":
        ev.mix_noise(source, out, how[1], rng)
    elif how[0] == "babble":
        samples, _ = ev.read_wav(source)
        ev.write_wav(out, add_noise(samples, babble(len(samples), rng, out), how[1]))
    elif how[0] == "room-far":
        # A loudspeaker heard across a large room (reverberance 70 %, 40 ms
        # pre-delay) by a phone whose microphone takes 150-6000 Hz, with the
        # room's noise 10 dB down, sent as GSM 06.10.
        roomed = out + ".room.wav"
        ev.sox(source, roomed, "sinc", "150-6000", "reverb", "70", "50", "100", "100", "40")
        samples, _ = ev.read_wav(roomed)
        noisy = add_noise(samples, ev.pink_noise(len(samples), rng), how[1])
        ev.write_wav(roomed, noisy)
        gsm = out + ".gsm"
        ev.sox(roomed, "-r", "8000", "-c", "1", "-t", "gsm", gsm)
        ev.sox("-t", "gsm", "-r", "8000", "-c", "1", gsm, "-e", "signed-integer", "-b", "16", out)
        os.remove(roomed)
        os.remove(gsm)
    elif how[0] == "clipping":
        samples, _ = ev.read_wav(source)
        loud = samples.astype(np.float64) * 10 ** (how[1] / 20)
        ev.write_wav(out, np.clip(np.round(loud), -32768, 32767))
    elif how[0] == "eq":
        # Low and high shelves and a mid peak, each boosted or cut by the
        # full amount at random; -G keeps the boosts from clipping.
        g = [how[1] * (1 if b else -1) for b in rng.integers(0, 2, size=3)]
        ev.run(["sox", "-R", "-G", source, out, "bass", f"{g[0]:+g}", "120",
                "equalizer", "1000", "1q", f"{g[1]:+g}", "treble", f"{g[2]:+g}", "3500"])
    elif how[0] == "dropouts":
        samples, _ = ev.read_wav(source)
        gone = samples.copy()
        length, period = int(how[1] * ev.CLIP_RATE), int(how[2] * ev.CLIP_RATE)
        first = int(rng.integers(0, period))
        for start in range(first, len(gone), period):
            gone[start:start + length] = 0
        ev.write_wav(out, gone)
    elif how[0] == "am-radio":
        # A 200-2800 Hz channel, heavily compressed (fast attack, 20:1 above
        # -30 dB, the quiet parts raised), as a cheap AM receiver gives it.
        ev.sox(source, out, "sinc", "200-2800", "compand", "0.002,0.15",
               "6:-70,-60,-30,-10,0,-8", "-6", "-60", "0.05", "rate", rate)
    elif how[0] == "opus":
        coded = out + ".opus"
        ev.ffmpeg("-i", source, "-c:a", "libopus", "-b:a", how[1], coded)
        ev.ffmpeg("-i", coded, "-ar", rate, out)
        os.remove(coded)
    else:
        raise ValueError(kind[0])


def hard_path(work, clip, kind_name):
    return os.path.join(work, "hard", "%04d" % clip["index"], kind_name + ".wav")


def prepare_hard(work, manifest, seed=1, jobs=None):
    """Every clip of the manifest in every hard kind (made once)."""
    params = {"seed": seed, "kinds": [[k[0], list(k[3]), k[2]] for k in HARD_KINDS],
              "clips": len(manifest["clips"]), "version": VERSION}
    done_path = os.path.join(work, "hard", "manifest.json")
    if os.path.exists(done_path):
        with open(done_path) as f:
            if json.load(f) == params:
                return
    shutil.rmtree(os.path.join(work, "hard"), ignore_errors=True)
    tracks = {t["name"]: t for t in manifest["tracks"]}
    by_track = {}
    for clip in manifest["clips"]:
        by_track.setdefault(clip["track"], []).append(clip)

    def make_track(name):
        samples = ev.decode_mono(tracks[name]["path"])
        for clip in by_track[name]:
            folder = os.path.join(work, "hard", "%04d" % clip["index"])
            os.makedirs(folder, exist_ok=True)
            for code, kind in enumerate(HARD_KINDS):
                length = int(round(source_seconds(kind) * ev.CLIP_RATE))
                source = os.path.join(folder, "source.wav")
                ev.write_wav(source, samples[clip["start"]:clip["start"] + length])
                rng = np.random.default_rng([seed, clip["index"], 1000 + code])
                make_kind(kind, source, hard_path(work, clip, kind[0]), rng)
                os.remove(source)

    ev.log(f"making {len(manifest['clips'])} clips in {len(HARD_KINDS)} hard kinds")
    ev.parallel(make_track, sorted(by_track), jobs or ev.default_jobs())
    with open(done_path, "w") as f:
        json.dump(params, f)


# Tempos at which a held-out clip's own audio is looked for in a track it
# was named in: a soundtrack may play a passage of another track at another
# tempo (a medley of themes in the credits).
OTHER_TEMPOS = [round(0.85 + 0.02 * i, 2) for i in range(16)]


def shared_at_another_tempo(mirel, catalog, work, clip, seconds, answer):
    """Whether the track an answer names holds the held-out clip's audio
    at another tempo: its clean cut, played at one of OTHER_TEMPOS with the
    pitch kept, is found in that track at that offset (within 1 s) as a
    sure match."""
    first = answer["matches"][0]
    tempos = os.path.join(work, "hard", "%04d" % clip["index"], "tempos")
    os.makedirs(tempos, exist_ok=True)
    source = os.path.join(tempos, "source.wav")
    samples = ev.decode_mono(clip_track_path(clip))
    longest = int(seconds * max(OTHER_TEMPOS) * ev.CLIP_RATE) + ev.CLIP_RATE
    ev.write_wav(source, samples[clip["start"]:clip["start"] + longest])
    paths = []
    for tempo in OTHER_TEMPOS:
        path = os.path.join(tempos, f"{tempo}.wav")
        ev.sox(source, path, "tempo", "-m", str(tempo), "trim", "0", str(seconds))
        paths.append(path)
    answers, _ = ev.identify(mirel, catalog, paths, 4, max_speed=0)
    shutil.rmtree(tempos)
    return any(a.get("matches") and a["matches"][0]["track"] == first["track"]
               and abs(a["matches"][0]["offset"] - first["offset"]) <= 1.0
               and a["matches"][0]["evidence"] >= 1.0 for a in answers)


TRACK_PATHS = {}


def clip_track_path(clip):
    return TRACK_PATHS[clip["track"]]


def selected(names):
    if not names:
        return HARD_KINDS
    wanted = set(names.split(","))
    unknown = wanted - {k[0] for k in HARD_KINDS}
    if unknown:
        raise SystemExit(f"unknown kinds: {', '.join(sorted(unknown))}")
    return [k for k in HARD_KINDS if k[0] in wanted]


def evaluate_hard(mirel, catalog, work, manifest, truth, jobs, kinds=HARD_KINDS, max_speed=None,
                  timing_sample=20, repeats=11, seed=1):
    """Identifies every clip of each kind: per kind the counts of
    identification_set.summarize (right within HARD_OFFSET_TOLERANCE), the
    speeds reported, and the in-process query times of a seeded sample."""
    table = {}
    TRACK_PATHS.update({t["name"]: t["path"] for t in manifest["tracks"]})
    for kind in kinds:
        name, goal, seconds, _ = kind
        clips = manifest["clips"]
        paths = [hard_path(work, c, name) for c in clips]
        answers, wall = ev.identify(mirel, catalog, paths, jobs, max_speed=max_speed)
        ev.log(f"  {name}: {len(paths)} queries in {wall:.1f} s")
        row = {k: 0 for k in ("clips", "right", "wrong", "miss", "error", "offset_ok", "repeated",
                              "held_out", "false", "shared")}
        row["failures"] = []
        row["shared_tempo"] = []
        speeds = []
        for clip, answer in zip(clips, answers):
            v = ev.judge(clip, answer, truth, seconds, HARD_OFFSET_TOLERANCE)
            if clip["held_out"]:
                row["held_out"] += 1
                if v["status"] == "false" and shared_at_another_tempo(mirel, catalog, work, clip,
                                                                      seconds, answer):
                    v["status"] = "shared"
                    row["shared_tempo"].append((clip["index"], answer["matches"][0]))
                if v["status"] in ("false", "shared"):
                    row[v["status"]] += 1
                if v["status"] == "false":
                    row["failures"].append(("false", clip["index"], answer))
                continue
            row["clips"] += 1
            row[v["status"]] += 1
            if v["status"] == "right":
                row["offset_ok"] += v["offset_ok"]
                row["repeated"] += v["repeated"]
                speeds.append(answer["matches"][0].get("speed", 1.0))
                if not (v["offset_ok"] or v["repeated"]):
                    row["failures"].append(("offset", clip["index"], answer))
            else:
                row["failures"].append((v["status"], clip["index"], answer))
        row["speed_median"] = float(np.median(speeds)) if speeds else None
        row["goal"] = goal
        row["times"] = None
        if timing_sample:
            sample = random.Random(f"{seed}:{name}").sample(range(len(clips)),
                                                             min(timing_sample, len(clips)))
            found = [paths[i] for i in sample if not clips[i]["held_out"]]
            missing = [paths[i] for i in sample if clips[i]["held_out"]]
            row["times"] = {
                "found": ev.time_summary(ev.per_query_times(mirel, catalog, found, repeats)[0])
                if found else None,
                "held_out": ev.time_summary(ev.per_query_times(mirel, catalog, missing, repeats)[0])
                if missing else None}
        table[name] = row
    return table


def report_hard(table, out=None):
    lines = ["| kind | clips | right first | goal | met | wrong | miss | offset ok | median speed "
             "| held out | false | found ms median | p99 | held out ms median | p99 |",
             "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for name, row in table.items():
        share = ev.percent(row["right"], row["clips"])
        offset = ev.percent(row["offset_ok"] + row["repeated"], row["right"])
        speed = f"{row['speed_median']:.3f}" if row["speed_median"] is not None else "-"
        cells = []
        for group in ("found", "held_out"):
            t = (row["times"] or {}).get(group)
            cells += [f"{t['median_ms']:.1f}", f"{t['p99_ms']:.1f}"] if t else ["-", "-"]
        lines.append(f"| {name} | {row['clips']} | {share:.1f} % | {row['goal']:g} % "
                     f"| {'yes' if share >= row['goal'] else 'NO'} | {row['wrong']} "
                     f"| {row['miss'] + row['error']} | {offset:.1f} % | {speed} | {row['held_out']} "
                     f"| {row['false']} | {' | '.join(cells)} |")
    false = sum(r["false"] for r in table.values())
    held = sum(r["held_out"] for r in table.values())
    lines.append("")
    lines.append(f"false matches on held-out clips: {false} of {held}")
    for name, row in table.items():
        for index, match in row["shared_tempo"]:
            lines.append(f"not false ({name}, clip {index}): {match['track']} at {match['offset']:.2f} s "
                         "holds the clip's audio at another tempo")
    text = "\n".join(lines)
    print(text, file=out)
    return text


def list_failures(table, limit, out=None):
    for name, row in table.items():
        for status, index, answer in row["failures"][:limit]:
            first = (answer.get("matches") or [{}])[0] if "matches" in answer else {}
            print(f"  {name} clip {index}: {status}: {first or answer.get('error', 'no match')}", file=out)
