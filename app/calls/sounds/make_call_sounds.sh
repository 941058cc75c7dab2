#!/bin/sh
# Makes the two call tones of this program with sox: ringtone.wav (an incoming call rings) and
# ringback.wav (the far side is ringing). 48 kHz mono 16-bit PCM, each one loop of the sound,
# so the player can repeat it without a seam. Usage: make_call_sounds.sh SOX OUTPUT_DIR
set -eu
sox=$1
out=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# No dither and a fixed seed: the same bytes on every build.
make() { "$sox" -D -R -n -r 48000 -c 1 -b 16 "$@"; }

# Ringtone, 3 s a cycle: a rising two-note chime played twice, then rest.
make "$tmp/low.wav" synth 0.18 sine 659.25 sine mix 987.77 fade q 0.008 0.18 0.1 vol 0.45
make "$tmp/high.wav" synth 0.30 sine 830.61 sine mix 1318.51 fade q 0.008 0.30 0.22 vol 0.45
make "$tmp/tick.wav" trim 0 0.06
make "$tmp/breath.wav" trim 0 0.26
make "$tmp/rest.wav" trim 0 1.66
"$sox" "$tmp/low.wav" "$tmp/tick.wav" "$tmp/high.wav" "$tmp/breath.wav" \
       "$tmp/low.wav" "$tmp/tick.wav" "$tmp/high.wav" "$tmp/rest.wav" "$out/ringtone.wav"

# Ringback, 4 s a cycle: one soft second of 440 + 480 Hz, then three of silence.
make "$tmp/tone.wav" synth 1.0 sine 440 sine mix 480 fade q 0.02 1.0 0.05 vol 0.3
make "$tmp/pause.wav" trim 0 3.0
"$sox" "$tmp/tone.wav" "$tmp/pause.wav" "$out/ringback.wav"
