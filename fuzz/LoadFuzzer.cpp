// Loading of arbitrary bytes through the registry, for every registered handler.
//
// The last byte of the input picks how, the bytes before it are the file:
//   bit 0     the animated formats compose animations (LoadAnimated of PNG and GIF)
//   bit 1     every image of the file (multi-image load) instead of the first
//   bit 2     through a caller-supplied stream instead of the memory I/O table
//   bits 3-7  0: the registry detects the format; n: handler n - 1 (modulo the handler count)
//             loads the data directly, whatever its content test says
// Every image that loads must be valid and readable to its last byte.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"

namespace {

using namespace Kovrel;

void CheckImages(bool ok, const TDynImageDataArray& images) {
    if (!ok) {
        KOVREL_FUZZ_CHECK(images.empty());
        return;
    }
    KOVREL_FUZZ_CHECK(!images.empty());
    for (const TImageData& image : images) Fuzz::TouchImage(image);
}

void LoadWithRegistry(std::span<const std::uint8_t> file, bool multi, bool stream) {
    const auto* data = file.data();
    const auto size = static_cast<std::int32_t>(file.size());
    if (multi) {
        TImageArrayGuard images;
        bool ok = false;
        if (stream) {
            TMemoryStream source(file);
            ok = LoadMultiImageFromStream(source, images.Get());
        } else {
            ok = LoadMultiImageFromMemory(data, size, images.Get());
        }
        CheckImages(ok, images.Get());
        return;
    }
    TImageGuard image;
    bool ok = false;
    if (stream) {
        TMemoryStream source(file);
        ok = LoadImageFromStream(source, image.Get());
    } else {
        ok = LoadImageFromMemory(data, size, image.Get());
    }
    if (ok) Fuzz::TouchImage(image.Get());
}

void LoadWithHandler(TImageFileFormat& format, std::span<const std::uint8_t> file, bool multi,
                     bool stream) {
    if (!format.CanLoad()) return;
    TImageArrayGuard images;
    bool ok = false;
    if (stream) {
        TMemoryStream source(file);
        ok = format.LoadFromStream(source, images.Get(), !multi);
    } else {
        ok = format.LoadFromMemory(file.data(), static_cast<std::int32_t>(file.size()),
                                   images.Get(), !multi);
    }
    CheckImages(ok, images.Get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Fuzz::Initialize(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::TInputScope scope;
    if (size < 1 || size > static_cast<std::size_t>(kMaxStreamSize)) return 0;
    const std::uint8_t selector = data[size - 1];
    const std::span<const std::uint8_t> file(data, size - 1);
    const bool animated = (selector & 1) != 0;
    const bool multi = (selector & 2) != 0;
    const bool stream = (selector & 4) != 0;
    const unsigned handler = selector >> 3;

    (void)SetOption(kOptionPNGLoadAnimated, animated ? -1 : 0);
    (void)SetOption(kOptionGIFLoadAnimated, animated ? -1 : 0);
    const std::vector<TImageFileFormat*> formats = GetFileFormats();
    try {
        if (handler == 0 || formats.empty())
            LoadWithRegistry(file, multi, stream);
        else
            LoadWithHandler(*formats[(handler - 1) % formats.size()], file, multi, stream);
    } catch (const EKovrelError&) {
        // A clear error is a clean rejection.
    } catch (const std::bad_alloc&) {
        // Refusing memory is clean too; the limits keep it from happening for honest sizes.
    }
    // Anything else escaping (std::out_of_range, a foreign exception) ends the run as a crash.
    return 0;
}
