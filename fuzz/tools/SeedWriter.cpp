// Writes small files with every handler of the registry that can save, as fuzz seeds, into
// DIR/<format>/: a picture in each pixel format the handler saves without conversion, the
// picture in its first savable format once more with each of its options at 0 and at 1 (where
// that changes the file), and a tall picture. <format> is the first of the handler's extensions
// that names a folder in HOSTILE (tests/hostile), else its first extension, so that the seeds
// and the hostile files of a format share one folder name.
// Usage: kovrel_fuzz_seed_writer DIR HOSTILE
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"

namespace {

using namespace Kovrel;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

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

// The picture converted to `format`; palette images get few colours, so that they have runs.
bool Convert(const TImageData& source, TPixelFormat format, TImageData& image) {
    if (!CloneImage(source, image)) return false;
    if (FindFormatInfo(format)->IsIndexed && !ReduceColors(image, 16)) return false;
    return ConvertImage(image, format);
}

// The file `format` writes of `image`, or nothing when the save fails.
std::optional<Bytes> Save(TImageFileFormat& format, const TImageData& image) {
    TMemoryStream stream;
    try {
        if (!format.SaveToStream(stream, {image}, true)) return std::nullopt;
    } catch (const EKovrelError& e) {
        std::fprintf(stderr, "%s: %s\n", format.Name().c_str(), e.what());
        return std::nullopt;
    }
    return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

bool Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return static_cast<bool>(out);
}

std::string FolderOf(const TImageFileFormat& format, const fs::path& hostile) {
    for (const std::string& ext : format.Extensions()) {
        std::error_code error;
        if (fs::is_directory(hostile / ext, error)) return ext;
    }
    return format.FirstExtension();
}

// Every seed of one handler; false when one of them cannot be written.
bool WriteSeeds(TImageFileFormat& format, const fs::path& folder, const TImageData& picture,
                const TImageData& tall) {
    std::vector<TPixelFormat> savable;
    for (const TFormatInfo& info : FormatCatalogue())
        if (format.GetSavableFormats().Contains(info.Format)) savable.push_back(info.Format);
    if (savable.empty()) return true;
    fs::create_directories(folder);
    const std::string ext = "." + format.FirstExtension();
    const auto seed = [&](const std::string& name) { return folder / ("writer_" + name + ext); };

    bool ok = true;
    Bytes first;
    for (const TPixelFormat pixels : savable) {
        TImageGuard image;
        std::optional<Bytes> bytes;
        if (Convert(picture, pixels, image.Get())) bytes = Save(format, image.Get());
        if (!bytes) {
            std::fprintf(stderr, "%s: no %s seed\n", format.Name().c_str(),
                         GetFormatName(pixels).c_str());
            ok = false;
            continue;
        }
        ok &= Write(seed(GetFormatName(pixels)), *bytes);
        if (first.empty()) first = *bytes;
    }

    const std::string firstName = GetFormatName(savable.front());
    TImageGuard image;
    if (!Convert(picture, savable.front(), image.Get())) return false;
    for (const std::int32_t id : format.OptionIds()) {
        const std::int32_t before = GetOption(id);
        for (const std::int32_t value : {0, 1}) {
            (void)SetOption(id, value);
            const std::optional<Bytes> bytes = Save(format, image.Get());
            if (bytes && *bytes != first)
                ok &= Write(
                    seed(firstName + "_option" + std::to_string(id) + "_" + std::to_string(value)),
                    *bytes);
        }
        (void)SetOption(id, before);
    }

    TImageGuard narrow;
    std::optional<Bytes> bytes;
    if (Convert(tall, savable.front(), narrow.Get())) bytes = Save(format, narrow.Get());
    if (bytes)
        ok &= Write(seed(firstName + "_tall"), *bytes);
    else
        ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR HOSTILE\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path hostile = argv[2];
    StartImaging();
    TImageGuard picture;
    TImageGuard tall;
    if (!MakePicture(23, 17, picture.Get()) || !MakePicture(3, 40, tall.Get())) return 1;
    bool ok = true;
    for (TImageFileFormat* format : GetFileFormats())
        if (format->CanSave())
            ok &= WriteSeeds(*format, dir / FolderOf(*format, hostile), picture.Get(), tall.Get());
    return ok ? 0 : 1;
}
