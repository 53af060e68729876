#!/bin/sh
# Regenerates the GIF test images (run once; the outputs are committed, CI does not run it).
# Needs ImageMagick 6 (convert-im6.q16) and python3.
set -e
cd "$(dirname "$0")"
IM=convert-im6.q16
# A 37 x 23 colour ramp in 64 colours; the same interlaced; with a transparent colour.
$IM -size 37x23 gradient:red-blue -colors 64 +dither plain.gif
$IM -size 37x23 gradient:green-yellow -colors 64 +dither -interlace GIF interlaced.gif
$IM -size 21x13 xc:white -fill black -draw "circle 10,6 10,1" -transparent white transparent.gif
# Several frames of different sizes, each with its own colour table.
$IM -size 24x16 gradient:red-black -colors 32 \( -size 17x9 gradient:blue-white -colors 8 \) \
    \( -size 11x30 plasma:fractal -seed 3 -colors 100 +dither \) -set dispose none frames.gif
# A large noisy image: many clear codes.
$IM -size 160x120 -seed 5 plasma:fractal -colors 256 +dither noise.gif
python3 make_gifs.py
