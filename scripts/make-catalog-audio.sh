#!/usr/bin/env bash
# Generates the short pieces of the demonstration catalog under data/catalog/
# (or the directory given as the first argument), 15 s each, 8000 Hz mono
# FLAC, made with sox (synthesis) and espeak-ng (speech) only:
#
#   arpeggio.flac         plucked arpeggios over a sawtooth bass
#   organ.flac            a slow melody of organ-like tones with a spoken line
#   drums.flac            a drum pattern of noise bursts and low thumps with bass
#   news.flac             a spoken paragraph over a soft chord pad
#   not-in-catalog.flac   a piece of its own kind, kept out of the catalog
#
# sox runs in repeatable mode (-R), so the files come out the same every run.
set -euo pipefail

out=${1:-"$(cd "$(dirname "$0")/.." && pwd)/data/catalog"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=8000
sox_() { sox -R -V1 "$@"; }

# sequence NAME SECONDS-PER-NOTE SYNTH-ARGS... -- NOTES...: one note after
# another, each made by `synth LENGTH ARGS NOTE`.
sequence() {
  local name=$1 length=$2
  shift 2
  local args=()
  while [ "$1" != "--" ]; do args+=("$1"); shift; done
  shift
  local files=() i=0
  for note in "$@"; do
    sox_ -n -r $rate -c 1 "$work/$name-$i.wav" synth "$length" "${args[@]}" "$note" \
      fade 0.005 "$length" "$(echo "$length / 3" | bc -l)"
    files+=("$work/$name-$i.wav")
    i=$((i + 1))
  done
  sox_ "${files[@]}" "$work/$name.wav"
}

# Arpeggios: eight different chords, each up and down once (no passage repeats).
sequence arp 0.125 pluck -- \
  C4 E4 G4 C5 G4 E4 C4 G3 A3 C4 E4 A4 E4 C4 A3 E3 F3 A3 C4 F4 C4 A3 F3 C3 G3 B3 D4 G4 D4 B3 G3 D3 \
  E3 G3 B3 E4 B3 G3 E3 B2 D4 F4 A4 D5 A4 F4 D4 A3 Bb3 D4 F4 Bb4 F4 D4 Bb3 F3 E4 G#4 B4 E5 B4 G#4 E4 B3 \
  C4 E4 G4 C5 E5 C5 G4 E4
sequence arpbass 1.0 sawtooth -- C2 C2 A1 A1 F1 F1 G1 G1 E1 E1 D2 D2 Bb1 Bb1 E2 C2
sox_ -m "$work/arp.wav" -v 0.4 "$work/arpbass.wav" "$work/arpeggio.wav" trim 0 15 norm -1

# Organ melody with a spoken line.
sequence org 0.75 sine -- D4 F4 A4 G4 F4 E4 D4 C4 D4 E4 F4 G4 A4 Bb4 A4 G4 F4 E4 D4 D4
sequence org2 0.75 sine -- D5 F5 A5 G5 F5 E5 D5 C5 D5 E5 F5 G5 A5 Bb5 A5 G5 F5 E5 D5 D5
espeak-ng -v en-us -s 130 -w "$work/organ-speech.wav" "Every evening the bells rang over the quiet harbour."
sox_ "$work/organ-speech.wav" -r $rate -c 1 "$work/organ-speech8k.wav" pad 4
sox_ -m "$work/org.wav" -v 0.3 "$work/org2.wav" -v 0.8 "$work/organ-speech8k.wav" \
  "$work/organ.wav" trim 0 15 norm -1

# Drums: kicks, snares and hats on a grid of eighths, with a bass line.
bars=("k h s h k k s h" "k h s k h k s s" "k k s h h k s h" "k h h s k h s k"
      "k s k h s k h s" "k h s h s k k h" "k k h s k s h h" "k h s s k h k s")
pattern=()
for bar in "${bars[@]}"; do
  for step in $bar; do pattern+=("$step"); done
done
hits=()
i=0
for step in "${pattern[@]}"; do
  case $step in
    k) sox_ -n -r $rate -c 1 "$work/hit$i.wav" synth 0.25 sine 60:40 fade 0 0.25 0.2 ;;
    s) sox_ -n -r $rate -c 1 "$work/hit$i.wav" synth 0.25 pinknoise bandpass 1800 900 fade 0 0.25 0.22 ;;
    h) sox_ -n -r $rate -c 1 "$work/hit$i.wav" synth 0.25 whitenoise highpass 3000 fade 0 0.25 0.24 vol 0.3 ;;
  esac
  hits+=("$work/hit$i.wav")
  i=$((i + 1))
done
sox_ "${hits[@]}" "$work/hits.wav"
sequence drumbass 0.5 square -- E2 E2 G2 A2 C3 B2 A2 G2 E2 G2 A2 B2 D3 C3 B2 A2 \
  G2 F#2 E2 D2 E2 G2 E2 A2 B2 A2 G2 F#2 E2 E2 G2 E2
sox_ -m "$work/hits.wav" -v 0.25 "$work/drumbass.wav" "$work/drums.wav" lowpass 3500 trim 0 15 norm -1

# A spoken paragraph over a chord pad.
espeak-ng -v en-gb -s 150 -p 40 -w "$work/news-speech.wav" \
  "Good evening. Rain is expected across the north tonight, clearing by the morning. \
In the south, a warm and sunny day, with light winds from the west."
sequence pad 2.5 triangle -- C3 A2 F2 G2 C3 A2
sox_ "$work/news-speech.wav" -r $rate -c 1 "$work/news8k.wav"
sox_ -m -v 0.9 "$work/news8k.wav" -v 0.3 "$work/pad.wav" "$work/news.wav" trim 0 15 norm -1

# The outsider: another voice and melody, never added to the catalog.
sequence outside 0.2 pluck -- A4 G4 E4 D4 C4 D4 E4 G4 A4 A4 G4 E4 D4 E4 C4 C4 D4 E4 G4 \
  B4 A4 F#4 E4 D4 E4 F#4 A4 B4 B4 A4 F#4 E4 F#4 D4 D4 E4 F#4 A4 \
  C5 B4 G4 F4 E4 F4 G4 B4 C5 C5 B4 G4 F4 G4 E4 E4 F4 G4 B4 \
  A4 G4 E4 D4 C4 D4 E4 G4 A4 A4 G4 E4 D4 E4 C4 C4 D4 E4 G4
espeak-ng -v en-us -s 170 -p 70 -w "$work/outside-speech.wav" \
  "This recording was never put into the catalog, so nothing should be found for it."
sox_ "$work/outside-speech.wav" -r $rate -c 1 "$work/outside8k.wav" pad 2
sox_ -m "$work/outside.wav" "$work/outside8k.wav" "$work/not-in-catalog.wav" trim 0 15 norm -1

for piece in arpeggio organ drums news not-in-catalog; do
  sox_ "$work/$piece.wav" -b 16 "$out/$piece.flac"
done
ls -l "$out"
