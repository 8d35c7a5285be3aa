// Writes small files with Kovrel's own writers into a directory, as fuzz seeds: BMP in every bit
// depth it writes (with and without RLE), PNG in the pixel formats it stores, JPEG gray and
// colour, baseline and progressive. Usage: kovrel_fuzz_seed_writer DIR
#include <cstdint>
#include <cstdio>
#include <string>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingOperations.h"

namespace {

using namespace Kovrel;

// A picture with gradients, a hard edge and a few transparent pixels, so that every writer has
// runs, edges and alpha to encode.
bool MakePicture(std::int32_t width, std::int32_t height, TImageData& image) {
    if (!NewImage(width, height, TPixelFormat::A8R8G8B8, image)) return false;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const auto r = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            const auto g = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            const auto b = static_cast<std::uint8_t>(x < width / 2 ? 40 : 220);
            const auto a = static_cast<std::uint8_t>((x + y) % 7 == 0 ? 0 : 255);
            SetPixel32(image, x, y, Color32(a, r, g, b));
        }
    return true;
}

bool Write(const std::string& dir, const std::string& name, const TImageData& source,
           TPixelFormat format) {
    TImageGuard image;
    if (!CloneImage(source, image.Get())) return false;
    if (format == TPixelFormat::Index8) {
        if (!ReduceColors(image.Get(), 16) || !ConvertImage(image.Get(), TPixelFormat::Index8))
            return false;
    } else if (!ConvertImage(image.Get(), format)) {
        return false;
    }
    const std::string path = dir + "/" + name;
    if (!SaveImageToFile(path, image.Get())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    StartImaging();
    TImageGuard picture;
    TImageGuard tall;
    if (!MakePicture(23, 17, picture.Get()) || !MakePicture(3, 40, tall.Get())) return 1;
    using F = TPixelFormat;
    bool ok = true;

    (void)SetOption(kOptionBitmapRLE, 0);
    ok &= Write(dir, "writer_rgb24.bmp", picture.Get(), F::R8G8B8);
    ok &= Write(dir, "writer_argb32.bmp", picture.Get(), F::A8R8G8B8);
    ok &= Write(dir, "writer_rgb565.bmp", picture.Get(), F::R5G6B5);
    ok &= Write(dir, "writer_argb1555.bmp", picture.Get(), F::A1R5G5B5);
    ok &= Write(dir, "writer_index8.bmp", picture.Get(), F::Index8);
    (void)SetOption(kOptionBitmapRLE, 1);
    ok &= Write(dir, "writer_index8_rle.bmp", picture.Get(), F::Index8);
    ok &= Write(dir, "writer_tall_rle.bmp", tall.Get(), F::Index8);

    (void)SetOption(kOptionPNGCompressLevel, 6);
    ok &= Write(dir, "writer_gray8.png", picture.Get(), F::Gray8);
    ok &= Write(dir, "writer_gray16.png", picture.Get(), F::Gray16);
    ok &= Write(dir, "writer_agray8.png", picture.Get(), F::A8Gray8);
    ok &= Write(dir, "writer_rgb24.png", picture.Get(), F::R8G8B8);
    ok &= Write(dir, "writer_argb32.png", picture.Get(), F::A8R8G8B8);
    ok &= Write(dir, "writer_argb64.png", picture.Get(), F::A16R16G16B16);
    ok &= Write(dir, "writer_index8.png", picture.Get(), F::Index8);
    ok &= Write(dir, "writer_tall.png", tall.Get(), F::R8G8B8);

    (void)SetOption(kOptionJpegQuality, 75);
    (void)SetOption(kOptionJpegProgressive, 0);
    ok &= Write(dir, "writer_rgb.jpg", picture.Get(), F::R8G8B8);
    ok &= Write(dir, "writer_gray.jpg", picture.Get(), F::Gray8);
    (void)SetOption(kOptionJpegProgressive, 1);
    ok &= Write(dir, "writer_rgb_progressive.jpg", picture.Get(), F::R8G8B8);
    ok &= Write(dir, "writer_gray_progressive.jpg", tall.Get(), F::Gray8);
    (void)SetOption(kOptionJpegQuality, 5);
    ok &= Write(dir, "writer_rgb_q5.jpg", tall.Get(), F::R8G8B8);
    return ok ? 0 : 1;
}
