# Benchmark group "bmp", sourced by bench/run.sh when the group is wanted:
# BMP reading and writing, with and without RLE, one file and a batch.
begin_task "4000x3000 BMP -> BMP (-fs)"
measure kovrel out.bmp "$kovrel" big.bmp -fs -ov -o out.bmp
peer im "$im_convert" out.bmp "${im[@]}" big.bmp BMP3:out.bmp
peer gm "$gm" out.bmp "${gmc[@]}" big.bmp BMP3:out.bmp
peer pil "$python" out.bmp "$python" pil.py convert big.bmp out.bmp
floor_part cp cmd out.bmp cp big.bmp out.bmp
set_floor cp
end_task

begin_task "4000x3000 BMP -> BMP (-bmprle)"
measure kovrel out.bmp "$kovrel" big.bmp -bmprle -ov -o out.bmp
peer im "$im_convert" out.bmp "${im[@]}" big.bmp -compress RLE BMP3:out.bmp
peer gm "$gm" out.bmp "${gmc[@]}" big.bmp -compress RLE BMP3:out.bmp
end_task

begin_task "200 x 320x240 BMP -> BMP (one batch)"
measure kovrel out_dir/ "$kovrel" "bmp_batch/*.bmp" -fs -ov -od out_dir
peer im "$im_mogrify" out_dir/ "${imm[@]}" -path out_dir -format bmp bmp_batch/*.bmp
peer gm "$gm" out_dir/ "${gmm[@]}" -create-directories -output-directory out_dir -format bmp bmp_batch/*.bmp
peer pil "$python" out_dir/ "$python" pil.py batch bmp_batch out_dir ext=bmp
floor_part "cp 200" cmd out_dir/ cp -r bmp_batch/. out_dir/
set_floor "cp 200"
end_task
