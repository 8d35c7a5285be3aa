#!/usr/bin/env bash
# DDS seeds of other writers: ImageMagick's DXT1 and DXT5 with mipmap chains and its
# uncompressed files in pitch mode, and Pillow's uncompressed RGBA.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" -size 16x12 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel \
    "PNG32:$work/grad.png"
"$convert_tool" "$work/grad.png" -define dds:compression=dxt1 "$out/tool_dxt1_mipmaps.dds"
"$convert_tool" "$work/grad.png" -define dds:compression=dxt5 -define dds:mipmaps=2 \
    "$out/tool_dxt5_mipmaps2.dds"
"$convert_tool" "$work/grad.png" -define dds:compression=none -define dds:mipmaps=0 \
    "$out/tool_argb.dds"
"$convert_tool" "$work/grad.png" -alpha off -define dds:compression=none -define dds:mipmaps=0 \
    "$out/tool_rgb.dds"
/usr/bin/python3 -c "
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])
" "$work/grad.png" "$out/tool_pillow_rgba.dds" 2> /dev/null || true
