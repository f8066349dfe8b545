#!/usr/bin/env bash
# Generates the bundled sample recordings under data/ (or the directory given
# as the first argument):
#
#   sample.flac           about 10 s of speech (espeak-ng) over generated music
#                         (sox), 22050 Hz mono
#   sample-degraded.wav   the same recording as a poor capture would give it:
#                         its first 1.3 s missing, band-limited to 300-3400 Hz,
#                         with pink noise at about 15 dB below the signal,
#                         11025 Hz mono
#
# `mirel compare data/sample.flac data/sample-degraded.wav` should find the
# copy 1.3 s into the original. sox runs in repeatable mode (-R) so that the
# noise, and therefore the files, come out the same on every run.
set -euo pipefail

out=${1:-"$(cd "$(dirname "$0")/.." && pwd)/data"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=22050
sox_() { sox -R -V1 "$@"; }

# Speech: two sentences in two voices.
espeak-ng -v en-us -s 150 -w "$work/s1.wav" \
  "The quick brown fox jumps over the lazy dog, while seven small birds sing in the garden."
espeak-ng -v en-gb -s 140 -p 35 -w "$work/s2.wav" \
  "Fingerprints tell recordings apart by how their sound changes over time."
sox_ "$work/s1.wav" "$work/s2.wav" -r $rate -c 1 "$work/speech.wav" pad 0.4 0.3

# Music: a plucked melody over a bass line and a soft hi-hat, 120 beats per
# minute (a note every 0.25 s).
melody=(E4 G4 A4 B4 D5 B4 A4 G4 E4 D4 E4 G4 A4 C5 B4 A4)
bass=(E2 E2 C2 C2 G2 G2 D2 D2)
notes=()
for i in $(seq 0 47); do
  note=${melody[$((i % ${#melody[@]}))]}
  sox_ -n -r $rate -c 1 "$work/m$i.wav" synth 0.25 pluck "$note" fade 0 0.25 0.12
  notes+=("$work/m$i.wav")
done
sox_ "${notes[@]}" "$work/melody.wav"
bassnotes=()
for i in $(seq 0 11); do
  note=${bass[$((i % ${#bass[@]}))]}
  sox_ -n -r $rate -c 1 "$work/b$i.wav" synth 1.0 sawtooth "$note" lowpass 600 fade 0.02 1.0 0.3
  bassnotes+=("$work/b$i.wav")
done
sox_ "${bassnotes[@]}" "$work/bass.wav" vol 0.35
hats=()
for i in $(seq 0 23); do
  sox_ -n -r $rate -c 1 "$work/h$i.wav" synth 0.5 whitenoise highpass 6000 fade 0 0.5 0.45 vol 0.15
  hats+=("$work/h$i.wav")
done
sox_ "${hats[@]}" "$work/hats.wav"
sox_ -m "$work/melody.wav" "$work/bass.wav" "$work/hats.wav" "$work/music.wav" trim 0 12

# The recording: speech in front of the music, cut to 10 s.
sox_ -m -v 1.0 "$work/speech.wav" -v 0.45 "$work/music.wav" "$work/mix.wav" trim 0 10 norm -1
sox_ "$work/mix.wav" -b 16 "$out/sample.flac"

# The degraded copy: later start, telephone band, noise, lower rate.
sox_ "$work/mix.wav" "$work/late.wav" trim 1.3 sinc 300-3400
seconds=$(soxi -D "$work/late.wav")
sox_ -n -r $rate -c 1 "$work/noise.wav" synth "$seconds" pinknoise vol 0.06
sox_ -m "$work/late.wav" "$work/noise.wav" "$work/noisy.wav" norm -1
sox_ "$work/noisy.wav" -r 11025 -b 16 "$out/sample-degraded.wav" rate -v

ls -l "$out/sample.flac" "$out/sample-degraded.wav"
