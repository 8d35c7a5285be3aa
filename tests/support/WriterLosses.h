// What a writer does not give back: the one list that the round-trip checks of the conformance
// suite (tests/imaging/formats/FormatConformanceTest.cpp) and of the round-trip fuzzer
// (fuzz/RoundTripFuzzer.cpp) share, and their comparison of an image with its reloaded copy.
// Header only: the fuzz build links no test support.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel::Test {

enum class TWriterLoss : std::uint8_t {
    None,          // every pixel and the palette entries they use come back
    PaletteAlpha,  // as None, but the alpha of palette entries does not come back
    Pixels,        // lossy: only the image size comes back
};

struct TLossyWriter {
    std::string_view Ext;  // the handler's first extension
    TWriterLoss Loss;
    std::int32_t WhileOption;  // lossy only while this option is non-zero; -1: always
};

// Every writer not named here gives back exactly what it stored without conversion.
inline constexpr std::array kLossyWriters = {
    TLossyWriter{"jpg", TWriterLoss::Pixels, -1},
    TLossyWriter{"jng", TWriterLoss::Pixels, -1},
    TLossyWriter{"mng", TWriterLoss::Pixels, kOptionMNGLossyCompression},
    TLossyWriter{"hdr", TWriterLoss::Pixels, -1},  // one shared exponent for three channels
    TLossyWriter{"xpm", TWriterLoss::Pixels, -1},  // alpha becomes 0 or 255
    TLossyWriter{"bmp", TWriterLoss::PaletteAlpha, -1},
    TLossyWriter{"gif", TWriterLoss::PaletteAlpha, -1},  // no transparency is written
    TLossyWriter{"psd", TWriterLoss::PaletteAlpha, -1},  // the colour table has no alpha
};

// What `format` loses with the current option values.
inline TWriterLoss WriterLoss(const TImageFileFormat& format) {
    for (const TLossyWriter& writer : kLossyWriters)
        if (writer.Ext == format.FirstExtension() &&
            (writer.WhileOption < 0 || GetOption(writer.WhileOption) != 0))
            return writer.Loss;
    return TWriterLoss::None;
}

// `back` is `image` as far as a writer that loses `loss` keeps it: the same format and size and
// every pixel byte (not the padding bits that end the rows of a 1-bit image), and the palette
// entries the pixels use. Always true for a lossy writer of the same size.
inline bool SamePixels(const TImageData& image, const TImageData& back, TWriterLoss loss) {
    if (image.Width != back.Width || image.Height != back.Height) return false;
    if (loss == TWriterLoss::Pixels) return true;
    if (image.Format != back.Format || image.Size != back.Size) return false;
    if (image.Format == TPixelFormat::Binary) {
        const std::int32_t rowBytes = (image.Width + 7) / 8;
        const std::int32_t lastBits = (image.Width - 1) % 8 + 1;  // bits of the row's last byte
        const auto lastMask = static_cast<std::uint8_t>(0xFFu << (8 - lastBits));
        for (std::int32_t y = 0; y < image.Height; ++y) {
            const std::uint8_t* a = image.Bits + static_cast<std::ptrdiff_t>(y) * rowBytes;
            const std::uint8_t* b = back.Bits + static_cast<std::ptrdiff_t>(y) * rowBytes;
            for (std::int32_t i = 0; i + 1 < rowBytes; ++i)
                if (a[i] != b[i]) return false;
            if (((a[rowBytes - 1] ^ b[rowBytes - 1]) & lastMask) != 0) return false;
        }
        return true;
    }
    for (std::int32_t i = 0; i < image.Size; ++i)
        if (image.Bits[i] != back.Bits[i]) return false;
    if (image.Format == TPixelFormat::Index8) {
        for (std::int32_t i = 0; i < image.Size; ++i) {
            const TColor32Rec& a = image.Palette[image.Bits[i]];
            const TColor32Rec& b = back.Palette[image.Bits[i]];
            if (a.B != b.B || a.G != b.G || a.R != b.R) return false;
            if (loss == TWriterLoss::None && a.A != b.A) return false;
        }
    }
    return true;
}

}  // namespace Kovrel::Test
