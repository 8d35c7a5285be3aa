// Load, save with every handler that can save, load the result again.
//
// The last five bytes set the run up, the bytes before them are the file:
//   last byte        0: the image is saved as it loaded; n: first converted to catalogue entry
//                    n - 1 (modulo the catalogue size), which reaches every writer's conversions
//   2nd, 4th last    option picks: each handler with options sets its option number
//                    pick % (its option count), in the order it registered them
//   3rd, 5th last    the value of the option picked before it, as a signed byte (-128..127);
//                    out-of-range values are the handlers' to correct
// Before each input every handler's options are back at their defaults. A save that reports
// success must load again, with the same size; a writer not named lossy in kLossyWriters
// (tests/support/WriterLosses.h) must give back the very pixels of an image it stores without
// conversion.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "tests/support/WriterLosses.h"

namespace {

using namespace Kovrel;

// Larger images only slow the run down: the loaders meet them in the load target.
constexpr std::int64_t kMaxRoundTripPixels = 128 * 128;

constexpr std::size_t kSetupBytes = 5;

// Every handler option with its default, as the handlers registered them.
std::vector<std::pair<std::int32_t, std::int32_t>> gOptionDefaults;

void RememberOptionDefaults() {
    for (const TImageFileFormat* format : GetFileFormats())
        for (const std::int32_t id : format->OptionIds())
            gOptionDefaults.emplace_back(id, GetOption(id));
}

void SetOptions(std::uint8_t pickA, std::uint8_t valueA, std::uint8_t pickB, std::uint8_t valueB) {
    for (const auto& [id, value] : gOptionDefaults) (void)SetOption(id, value);
    for (const TImageFileFormat* format : GetFileFormats()) {
        const std::vector<std::int32_t>& ids = format->OptionIds();
        if (ids.empty() || !format->CanSave()) continue;
        (void)SetOption(ids[pickA % ids.size()], static_cast<std::int8_t>(valueA));
        (void)SetOption(ids[pickB % ids.size()], static_cast<std::int8_t>(valueB));
    }
}

void RoundTrip(TImageFileFormat& format, const TImageData& image) {
    const TDynImageDataArray images{image};  // shares the buffers
    TMemoryStream saved;
    bool ok = false;
    try {
        ok = format.SaveToStream(saved, images, true);
    } catch (const EKovrelError&) {
        // A writer may refuse an image with a clear error.
        return;
    }
    if (!ok) return;
    KOVREL_FUZZ_CHECK(saved.Size() > 0);

    TImageArrayGuard again;
    bool loaded = false;
    try {
        loaded = format.LoadFromMemory(saved.Bytes().data(), saved.Size(), again.Get(), true);
    } catch (const EKovrelError& error) {
        std::fprintf(stderr, "kovrel fuzz: %s: %s\n", format.Name().c_str(), error.what());
        Fuzz::Fail("a saved file loads again");
    }
    if (!loaded) {
        std::fprintf(stderr, "kovrel fuzz: %s\n", format.Name().c_str());
        Fuzz::Fail("a saved file loads again");
    }
    const TImageData& back = again.Get().front();
    Fuzz::TouchImage(back);
    KOVREL_FUZZ_CHECK(back.Width == image.Width && back.Height == image.Height);
    const Test::TWriterLoss loss = Test::WriterLoss(format);
    if (loss != Test::TWriterLoss::Pixels && format.IsSavable(image) &&
        back.Format == image.Format && !Test::SamePixels(image, back, loss)) {
        std::fprintf(stderr, "kovrel fuzz: %s, %s\n", format.Name().c_str(),
                     ImageToStr(image).c_str());
        Fuzz::Fail("a lossless writer gives back the pixels it stored");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Fuzz::Initialize(*argc, *argv);
    RememberOptionDefaults();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::TInputScope scope;
    if (size < kSetupBytes || size > static_cast<std::size_t>(kMaxStreamSize)) return 0;
    const std::uint8_t* setup = data + size - kSetupBytes;
    const std::uint8_t formatPick = setup[4];
    SetOptions(setup[3], setup[2], setup[1], setup[0]);
    const std::span<const std::uint8_t> file(data, size - kSetupBytes);

    TImageGuard image;
    try {
        if (!LoadImageFromMemory(file.data(), static_cast<std::int32_t>(file.size()), image.Get()))
            return 0;
    } catch (const EKovrelError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    Fuzz::TouchImage(image.Get());
    if (std::int64_t{image->Width} * image->Height > kMaxRoundTripPixels) return 0;

    if (formatPick != 0) {
        const std::span<const TFormatInfo> catalogue = FormatCatalogue();
        const TPixelFormat target = catalogue[(formatPick - 1u) % catalogue.size()].Format;
        try {
            if (ConvertImage(image.Get(), target)) Fuzz::TouchImage(image.Get());
        } catch (const EKovrelError&) {
            return 0;
        }
    }

    for (TImageFileFormat* format : GetFileFormats())
        if (format->CanSave()) RoundTrip(*format, image.Get());
    return 0;
}
