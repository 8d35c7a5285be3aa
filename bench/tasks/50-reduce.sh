# Benchmark group "reduce", sourced by bench/run.sh when the group is wanted:
# Colour reduction to 256 colours.
floor_part inflate zlib inflate big.png
begin_task "4000x3000 PNG -> 256 colours BMP (-cc 256)"
measure kovrel out.bmp "$kovrel" big.png -cc 256 -f bmp -ov -o out.bmp
peer im "$im_convert" out.bmp "${im[@]}" big.png +dither -colors 256 BMP3:out.bmp
peer gm "$gm" out.bmp "${gmc[@]}" big.png +dither -colors 256 BMP3:out.bmp
peer pil "$python" out.bmp "$python" pil.py quantize big.png out.bmp colors=256
set_floor inflate
end_task
# The same peers again: both rows ask for a 256-colour picture.
declare -A reduce_peers=()
for key in "${peers[@]}"; do reduce_peers[$key]="${cell[$key]}"; done
declare -A reduce_bytes=()
for key in "${peers[@]}"; do reduce_bytes[$key]="${bytes[$key]:-}"; done

begin_task "4000x3000 PNG -> Index8 BMP (-if Index8)"
measure kovrel out.bmp "$kovrel" big.png -if Index8 -f bmp -ov -o out.bmp
for key in "${peers[@]}"; do
    cell[$key]="${reduce_peers[$key]}"
    [ -n "${reduce_bytes[$key]}" ] && bytes[$key]="${reduce_bytes[$key]}"
done
set_floor inflate
end_task
