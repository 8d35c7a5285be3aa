# Benchmark group "dds", sourced by bench/run.sh when the group is wanted:
# DXT1 and DXT5 encoding and decoding of a 4096x4096 RGBA picture, and an RGBA PNG to DDS.
# Kovrel's command line has no option that asks for a block format, so the encodes run through
# the converter of kovrel_bench_dxtbench (the same image core: BMP load, ConvertImage, DDS save).
# Decoding is what `kovrel texture.dds` does: the block image becomes A8R8G8B8 and is saved
# uncompressed. ImageMagick writes no mipmaps here (dds:mipmaps=0), as Kovrel does.
dxtbench="$build/bench/kovrel_bench_dxtbench"
dds_none=(-define dds:compression=none -define dds:mipmaps=0)
"$im_convert" big_rgba.png -resize '4096x4096!' -define bmp:format=bmp4 BMP:dds_rgba.bmp
for c in dxt1 dxt5; do
    "$im_convert" dds_rgba.bmp -define dds:compression=$c -define dds:mipmaps=0 dds_$c.dds
done

for c in dxt1 dxt5; do
    begin_task "4096x4096 RGBA BMP -> DDS ${c^^}"
    measure kovrel out.dds "$dxtbench" convert dds_rgba.bmp out.dds "${c^^}"
    peer im "$im_convert" out.dds "${im[@]}" dds_rgba.bmp -define dds:compression=$c \
        -define dds:mipmaps=0 out.dds
    end_task
done

for c in dxt1 dxt5; do
    begin_task "4096x4096 DDS ${c^^} -> DDS (uncompressed)"
    measure kovrel out.dds "$kovrel" dds_$c.dds -fs -ov -o out.dds
    peer im "$im_convert" out.dds "${im[@]}" dds_$c.dds "${dds_none[@]}" out.dds
    peer pil "$python" out.dds "$python" pil.py convert dds_$c.dds out.dds
    end_task
done

floor_part "inflate rgba" zlib inflate big_rgba.png
begin_task "4000x3000 RGBA PNG -> DDS"
measure kovrel out.dds "$kovrel" big_rgba.png -ov -o out.dds
peer im "$im_convert" out.dds "${im[@]}" big_rgba.png "${dds_none[@]}" out.dds
peer pil "$python" out.dds "$python" pil.py convert big_rgba.png out.dds
set_floor "inflate rgba"
end_task
