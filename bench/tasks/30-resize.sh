# Benchmark group "resize", sourced by bench/run.sh when the group is wanted:
# Resizing a JPEG down with three filters and up with one.
floor_part djpeg cmd out.ppm "$djpeg" -ppm -outfile out.ppm big.jpg
floor_part "cjpeg 1000x750" cmd out.jpg "$cjpeg" -quality 90 -outfile out.jpg down.ppm
floor_part "cjpeg 8000x6000" cmd out.jpg "$cjpeg" -quality 90 -outfile out.jpg up.ppm
# name, Kovrel filter, ImageMagick/GraphicsMagick filter, vips kernel, Pillow filter
for filterset in "Lanczos lanczos Lanczos lanczos3 lanczos" \
    "bicubic bicubic Catrom cubic bicubic" \
    "bilinear bilinear Triangle linear bilinear"; do
    read -r name kf mf vf pf <<< "$filterset"
    begin_task "4000x3000 JPEG -> 1000x750 JPEG, $name"
    measure kovrel out.jpg "$kovrel" big.jpg -rs 1000x750 -rsf "$kf" -jpgq 90 -ov -o out.jpg
    peer im "$im_convert" out.jpg "${im[@]}" big.jpg -filter "$mf" -resize '1000x750!' \
        "${im_jpg[@]}" out.jpg
    peer gm "$gm" out.jpg "${gmc[@]}" big.jpg -filter "$mf" -resize '1000x750!' \
        "${gm_jpg[@]}" out.jpg
    # gap 0: the kernel over the whole reduction, no box pre-shrink.
    peer vips "$vips" out.jpg "$vips" resize big.jpg "out.jpg$vips_jpg" 0.25 \
        --kernel "$vf" --gap 0
    peer pil "$python" out.jpg "$python" pil.py resize big.jpg out.jpg w=1000 h=750 \
        filter="$pf" q=90
    set_floor djpeg "cjpeg 1000x750"
    end_task
done

begin_task "4000x3000 JPEG -> 8000x6000 JPEG, bilinear"
measure kovrel out.jpg "$kovrel" big.jpg -rs 8000x6000 -rsf bilinear -jpgq 90 -ov -o out.jpg
peer im "$im_convert" out.jpg "${im[@]}" big.jpg -filter Triangle -resize '8000x6000!' \
    "${im_jpg[@]}" out.jpg
peer gm "$gm" out.jpg "${gmc[@]}" big.jpg -filter Triangle -resize '8000x6000!' \
    "${gm_jpg[@]}" out.jpg
peer vips "$vips" out.jpg "$vips" resize big.jpg "out.jpg$vips_jpg" 2 --kernel linear
peer pil "$python" out.jpg "$python" pil.py resize big.jpg out.jpg w=8000 h=6000 \
    filter=bilinear q=90
set_floor djpeg "cjpeg 8000x6000"
end_task
