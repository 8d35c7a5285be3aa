#include "imaging/formats/ImagingPortableMaps.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/TextScanner.h"
#include "imaging/formats/PortableMapHeader.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace {

using namespace Detail;
using F = TPixelFormat;
using T = TPortableTupleType;

// ---- Loading ----------------------------------------------------------------------------------

F LoadedFormat(const TPortableMapHeader& h) {
    const bool wide = h.Bits == 16;
    switch (h.TupleType) {
        case T::BlackAndWhite:
            return F::Gray8;
        case T::Grayscale:
            return wide ? F::Gray16 : F::Gray8;
        case T::RGB:
            return wide ? F::R16G16B16 : F::R8G8B8;
        case T::BlackAndWhiteAlpha:
            return F::A8Gray8;
        case T::GrayscaleAlpha:
            return wide ? F::A16Gray16 : F::A8Gray8;
        case T::RGBAlpha:
            return wide ? F::A16R16G16B16 : F::A8R8G8B8;
        case T::GrayscaleFP:  // gray in all three channels: a one-channel float is red elsewhere
        case T::RGBFP:
            return F::B32G32R32F;
        case T::Invalid:
            break;
    }
    return F::Unknown;
}

bool IsColour(const TPortableMapHeader& h) {
    return h.TupleType == T::RGB || h.TupleType == T::RGBAlpha;
}

// A sample clamped to the maximum value and scaled to 0..full; 64-bit, so nothing overflows.
std::uint32_t ScaleSample(std::uint32_t value, std::uint32_t maxValue, std::uint32_t full) {
    const std::uint64_t v = std::min(value, maxValue);
    return static_cast<std::uint32_t>(v * full / maxValue);
}

// What every stored sample value of `bits` bits becomes; empty when every value stays as it is.
std::vector<std::uint16_t> SampleTable(std::uint32_t maxValue, std::int32_t bits) {
    const std::uint32_t full = bits == 16 ? 65535u : 255u;
    if (maxValue == full) return {};
    std::vector<std::uint16_t> table(std::size_t{full} + 1);
    for (std::uint32_t v = 0; v <= full; ++v)
        table[v] = static_cast<std::uint16_t>(ScaleSample(v, maxValue, full));
    return table;
}

// P4: eight pixels to the byte, most significant bit first; a set bit is black.
void ReadBitmapRows(TStreamReader& reader, TImageData& image) {
    const std::int64_t rowBytes = RowStride(image.Width, 1, 1);
    // Missing bytes stay 0, which are white pixels.
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(rowBytes * image.Height));
    (void)reader.Read(packed.data(), static_cast<std::int64_t>(packed.size()));
    ExpandBits1To8(packed.data(), image.Bits, image.Width, image.Height,
                   static_cast<std::int32_t>(rowBytes), false);
    for (std::int32_t i = 0; i < image.Size; ++i)
        image.Bits[i] = static_cast<std::uint8_t>(image.Bits[i] - 1);
}

void SwapBytes32(std::uint8_t* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

// PF and Pf: 32-bit floats, the bottom row first.
void ReadFloatRows(TStreamReader& reader, const TPortableMapHeader& h, TImageData& image) {
    const std::size_t pixels = static_cast<std::size_t>(image.Width) * image.Height;
    const std::size_t stored = pixels * static_cast<std::size_t>(h.Depth);
    (void)reader.Read(image.Bits, static_cast<std::int64_t>(stored * 4));
    if (h.BigEndian) SwapBytes32(image.Bits, stored);
    if (h.Depth == 1) {
        // Spread in place from the end: pixel i moves to 3i, never over a value not yet moved.
        auto* f = reinterpret_cast<float*>(image.Bits);
        for (std::size_t i = pixels; i-- > 0;) f[3 * i] = f[3 * i + 1] = f[3 * i + 2] = f[i];
    }
    (void)FlipImage(image);
}

// The other binary maps: samples of 8 or 16 bits in the image's own layout, colour in the order
// red, green, blue (alpha).
void ReadSamples(TStreamReader& reader, const TPortableMapHeader& h, TImageData& image) {
    (void)reader.Read(image.Bits, image.Size);  // missing bytes stay 0
    const std::size_t pixels = static_cast<std::size_t>(image.Width) * image.Height;
    const auto depth = static_cast<std::size_t>(h.Depth);
    const std::size_t samples = pixels * depth;
    const std::vector<std::uint16_t> table = SampleTable(h.MaxValue, h.Bits);
    if (h.Bits == 8) {
        std::uint8_t* p = image.Bits;
        if (!table.empty())
            for (std::size_t i = 0; i < samples; ++i) p[i] = static_cast<std::uint8_t>(table[p[i]]);
        if (IsColour(h))
            for (std::size_t i = 0; i < samples; i += depth) std::swap(p[i], p[i + 2]);
        return;
    }
    auto* p = reinterpret_cast<std::uint16_t*>(image.Bits);
    if (h.BigEndian)
        for (std::size_t i = 0; i < samples; ++i)
            p[i] = static_cast<std::uint16_t>((p[i] >> 8) | (p[i] << 8));
    if (!table.empty())
        for (std::size_t i = 0; i < samples; ++i) p[i] = table[p[i]];
    if (IsColour(h))
        for (std::size_t i = 0; i < samples; i += depth) std::swap(p[i], p[i + 2]);
}

// The raster of the ASCII maps, read through a buffer of its own: numbers (and the digits of
// P1) separated by white space and "#" comments.
class TAsciiRaster {
public:
    explicit TAsciiRaster(TStreamReader& reader) : FReader(reader) {}

    // The next sample; false at the end of the data. Raises for a token that is no number of
    // digits up to 2^31 - 1.
    bool Number(std::uint32_t& value) {
        if (!SkipSpace()) return false;
        std::array<char, 40> shown{};
        std::size_t length = 0;
        std::uint64_t v = 0;
        bool ok = true;
        for (int c = Peek(); c >= 0 && !IsTextSpace(c) && c != '#'; c = Peek()) {
            if (length < shown.size()) shown[length++] = static_cast<char>(c);
            if (c < '0' || c > '9' || v * 10 + static_cast<std::uint64_t>(c - '0') > INT32_MAX)
                ok = false;
            else
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            ++FPos;
        }
        if (!ok)
            RaiseImaging("Netpbm sample '%s' is not a valid number.",
                         PortableMapTokenText({shown.data(), length}).c_str());
        value = static_cast<std::uint32_t>(v);
        return true;
    }
    // The next digit of a P1 raster, one character per pixel; false at the end of the data.
    bool Bit(std::uint8_t& bit) {
        if (!SkipSpace()) return false;
        const int c = Peek();
        if (c != '0' && c != '1') {
            const char shown = static_cast<char>(c);
            RaiseImaging("Netpbm bit map raster holds '%s' where 0 or 1 belongs.",
                         PortableMapTokenText({&shown, 1}).c_str());
        }
        ++FPos;
        bit = static_cast<std::uint8_t>(c - '0');
        return true;
    }

private:
    int Peek() {
        if (FPos == FCount) {
            FCount = static_cast<std::size_t>(FReader.Read(FBuffer.data(), FBuffer.size()));
            FPos = 0;
            if (FCount == 0) return -1;
        }
        return FBuffer[FPos];
    }
    // Skips white space and comments; false at the end of the data.
    bool SkipSpace() {
        for (int c = Peek(); c >= 0; c = Peek()) {
            if (c == '#') {
                while ((c = Peek()) >= 0 && c != '\n' && c != '\r') ++FPos;
            } else if (IsTextSpace(c)) {
                ++FPos;
            } else {
                return true;
            }
        }
        return false;
    }

    TStreamReader& FReader;
    std::array<std::uint8_t, 16384> FBuffer{};
    std::size_t FPos = 0;
    std::size_t FCount = 0;
};

// P1, P2, P3: one token per sample, red, green, blue for colour; what the data does not hold
// stays 0.
void ReadAsciiSamples(TStreamReader& reader, const TPortableMapHeader& h, TImageData& image) {
    TAsciiRaster raster(reader);
    const std::size_t pixels = static_cast<std::size_t>(image.Width) * image.Height;
    if (h.FormatChar == '1') {
        std::uint8_t bit = 0;
        for (std::size_t i = 0; i < pixels && raster.Bit(bit); ++i)
            image.Bits[i] = bit != 0 ? 0 : 255;
        return;
    }
    const std::uint32_t full = h.Bits == 16 ? 65535u : 255u;
    const auto depth = static_cast<std::size_t>(h.Depth);
    auto* words = reinterpret_cast<std::uint16_t*>(image.Bits);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < pixels * depth; ++i) {
        if (!raster.Number(value)) return;
        const std::uint32_t sample = ScaleSample(value, h.MaxValue, full);
        // In memory colour runs blue, green, red.
        const std::size_t at = depth == 3 ? i + 2 - 2 * (i % 3) : i;
        if (h.Bits == 16)
            words[at] = static_cast<std::uint16_t>(sample);
        else
            image.Bits[at] = static_cast<std::uint8_t>(sample);
    }
}

// ---- Saving -----------------------------------------------------------------------------------

// Pixels go out in pieces of about this many bytes.
constexpr std::size_t kWritePiece = std::size_t{1} << 18;

// How the samples of each pixel are written: `Channels` samples of `SampleBytes` bytes from
// pixels `PixelBytes` apart. Colour samples go out red first (memory holds blue first), alpha
// after them; a pixel may hold more than is written (the alpha byte of A8R8G8B8 in a pixel map).
struct TSampleLayout {
    std::size_t PixelBytes = 0;
    std::size_t Channels = 0;
    std::size_t SampleBytes = 0;
    bool Colour = false;

    // The memory sample of written sample `s`.
    std::size_t Source(std::size_t s) const { return Colour && s < 3 ? 2 - s : s; }
};

// Binary samples: 8-bit samples as they are, 16-bit samples big-endian.
void WriteSamples(TStreamWriter& out, const TImageData& image, const TSampleLayout& layout) {
    const std::size_t pixels = static_cast<std::size_t>(image.Width) * image.Height;
    const std::size_t written = layout.Channels * layout.SampleBytes;
    if (!layout.Colour && layout.SampleBytes == 1 && written == layout.PixelBytes) {
        out.Write(image.Bits, static_cast<std::size_t>(image.Size));
        return;
    }
    const std::size_t perPiece = std::max<std::size_t>(kWritePiece / written, 1);
    std::vector<std::uint8_t> piece(perPiece * written);
    for (std::size_t first = 0; first < pixels && out.Ok(); first += perPiece) {
        const std::size_t count = std::min(perPiece, pixels - first);
        const std::uint8_t* src = image.Bits + first * layout.PixelBytes;
        std::uint8_t* dst = piece.data();
        if (layout.SampleBytes == 1 && layout.Colour && layout.Channels == 3) {
            for (std::size_t i = 0; i < count; ++i, src += layout.PixelBytes, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            for (std::size_t i = 0; i < count; ++i, src += layout.PixelBytes) {
                for (std::size_t s = 0; s < layout.Channels; ++s) {
                    const std::uint8_t* sample = src + layout.Source(s) * layout.SampleBytes;
                    if (layout.SampleBytes == 2) {
                        *dst++ = sample[1];
                        *dst++ = sample[0];
                    } else {
                        *dst++ = sample[0];
                    }
                }
            }
        }
        out.Write(piece.data(), count * written);
    }
}

// ASCII samples: each a decimal number and a space, a colour pixel's three as one item; a line
// feed follows the item that takes the line past 65 characters.
void WriteAsciiSamples(TStreamWriter& out, const TImageData& image, const TSampleLayout& layout) {
    const std::size_t pixels = static_cast<std::size_t>(image.Width) * image.Height;
    std::string text;
    text.reserve(kWritePiece + 64);
    std::size_t lineLength = 0;
    std::array<char, 24> number{};
    const std::uint8_t* src = image.Bits;
    for (std::size_t i = 0; i < pixels && out.Ok(); ++i, src += layout.PixelBytes) {
        const std::size_t itemStart = text.size();
        for (std::size_t s = 0; s < layout.Channels; ++s) {
            const std::uint8_t* sample = src + layout.Source(s) * layout.SampleBytes;
            const unsigned value =
                layout.SampleBytes == 2 ? unsigned{sample[0]} | unsigned{sample[1]} << 8 : *sample;
            const auto end = std::to_chars(number.data(), number.data() + number.size(), value).ptr;
            text.append(number.data(), end);
            text += ' ';
        }
        lineLength += text.size() - itemStart;
        if (lineLength > 65) {
            text += '\n';
            lineLength = 0;
        }
        if (text.size() >= kWritePiece) {
            out.Text(text);
            text.clear();
        }
    }
    out.Text(text);
}

// Float maps: little-endian floats red, green, blue (or gray), the bottom row first.
// B32G32R32F and R32F rows go out as they are, R32G32B32F rows with red and blue exchanged.
void WriteFloatRows(TStreamWriter& out, const TImageData& image, const TFormatInfo& info) {
    const std::size_t row =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(info.BytesPerPixel);
    std::vector<float> swapped;
    if (image.Format == F::R32G32B32F) swapped.resize(row / 4);
    for (std::int32_t y = image.Height - 1; y >= 0 && out.Ok(); --y) {
        const std::uint8_t* bits = image.Bits + static_cast<std::size_t>(y) * row;
        if (swapped.empty()) {
            out.Write(bits, row);
            continue;
        }
        std::memcpy(swapped.data(), bits, row);
        for (std::size_t i = 0; i < swapped.size(); i += 3) std::swap(swapped[i], swapped[i + 2]);
        out.Write(swapped.data(), row);
    }
}

T TupleTypeOf(const TFormatInfo& info) {
    if (info.HasGrayChannel) return info.HasAlphaChannel ? T::GrayscaleAlpha : T::Grayscale;
    return info.HasAlphaChannel ? T::RGBAlpha : T::RGB;
}

}  // namespace

// ---- The handlers -----------------------------------------------------------------------------

void TPortableMapFileFormat::DefineFormat() {
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    FSaveBinary = -1;
}

void TPBMFileFormat::DefineFormat() {
    TPortableMapFileFormat::DefineFormat();
    FName = "Portable Bit Map";
    FFeatures = {TFormatFeature::CanLoad};
    AddMasks("*.pbm");
}

void TPGMFileFormat::DefineFormat() {
    TPortableMapFileFormat::DefineFormat();
    FName = "Portable Gray Map";
    FSavableFormats = {F::Gray8, F::Gray16};
    AddMasks("*.pgm");
    RegisterOption(kOptionPGMSaveBinary, FSaveBinary);
}

void TPPMFileFormat::DefineFormat() {
    TPortableMapFileFormat::DefineFormat();
    FName = "Portable Pixel Map";
    FSavableFormats = {F::R8G8B8, F::R16G16B16};
    AddMasks("*.ppm");
    RegisterOption(kOptionPPMSaveBinary, FSaveBinary);
}

void TPAMFileFormat::DefineFormat() {
    TPortableMapFileFormat::DefineFormat();
    FName = "Portable Arbitrary Map";
    FSavableFormats = {F::Gray8,  F::A8Gray8,  F::Gray16,    F::A16Gray16,
                       F::R8G8B8, F::A8R8G8B8, F::R16G16B16, F::A16R16G16B16};
    AddMasks("*.pam");
}

void TPFMFileFormat::DefineFormat() {
    TPortableMapFileFormat::DefineFormat();
    FName = "Portable Float Map";
    FSavableFormats = {F::R32F, F::B32G32R32F};
    AddMasks("*.pfm");
}

// The fast formats of 32-bit pixels are written as they lie: their alpha byte is left out, as a
// conversion to R8G8B8 would do, without a copy of the image.
bool TPPMFileFormat::IsSavable(const TImageData& image) const {
    return TPortableMapFileFormat::IsSavable(image) || image.Format == F::A8R8G8B8 ||
           image.Format == F::X8R8G8B8;
}

// R32G32B32F (the Radiance pictures) goes out red first without a copy of the image.
bool TPFMFileFormat::IsSavable(const TImageData& image) const {
    return TPortableMapFileFormat::IsSavable(image) || image.Format == F::R32G32B32F;
}

bool TPortableMapFileFormat::TestData(TIOHandle handle) {
    static constexpr std::array<std::array<char, 2>, 5> kMagic = {
        {{'1', '4'}, {'2', '5'}, {'3', '6'}, {'7', '7'}, {'F', 'f'}}};
    const std::array<char, 2>& magic = kMagic[static_cast<std::size_t>(FKind)];
    std::array<std::uint8_t, 4> bytes{};
    if (PeekHeader(handle, bytes) < 3) return false;
    const std::uint8_t after = bytes[2];
    return bytes[0] == 'P' && (bytes[1] == magic[0] || bytes[1] == magic[1]) &&
           (after == ' ' || after == '\t' || after == '\n' || after == '\r');
}

bool TPortableMapFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TStreamReader reader(GetIO(), handle);
    std::vector<std::uint8_t> text;
    reader.ReadUpTo(ImagingLimits().MaxTextHeader, text);
    TPortableMapHeader header;
    std::size_t dataOffset = 0;
    if (!ReadPortableMapHeader(text, reader.Remaining() == 0, header, dataOffset) ||
        !IsPortableMapHeaderValid(header) ||
        !reader.SeekTo(reader.Start() + static_cast<std::int64_t>(dataOffset)))
        return false;

    const F format = LoadedFormat(header);
    const std::int32_t bpp = FindFormatInfo(format)->BytesPerPixel;
    const std::optional<std::int32_t> imageBytes =
        CheckedBufferSize({header.Width, header.Height, bpp});
    if (!imageBytes) RaiseImageTooLarge(header.Width, header.Height, format);
    // Decoded bytes per stored byte: eight 1-bit pixels to the byte, one gray float spread over
    // three channels, one byte (or one character) per sample otherwise.
    std::int64_t perStored = 1;
    if (header.Binary && header.Bits == 1) perStored = 8;
    if (header.TupleType == T::GrayscaleFP) perStored = 3;
    CheckClaimedData("Netpbm", header.Width, header.Height, *imageBytes, reader.Remaining(),
                     ImagingLimits().RawDataRatio * perStored);

    TImageGuard image;
    if (!NewImage(header.Width, header.Height, format, image.Get())) return false;
    if (!header.Binary)
        ReadAsciiSamples(reader, header, image.Get());
    else if (header.Bits == 1)
        ReadBitmapRows(reader, image.Get());
    else if (header.TupleType == T::GrayscaleFP || header.TupleType == T::RGBFP)
        ReadFloatRows(reader, header, image.Get());
    else
        ReadSamples(reader, header, image.Get());
    images.push_back(image.Release());
    return true;
}

void TPortableMapFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    const std::int32_t bytesPerChannel = info.BytesPerPixel / std::max(info.ChannelCount, 1);
    const bool alpha = info.HasAlphaChannel;
    F target = F::Unknown;
    switch (FKind) {
        case TMapKind::Graymap:
            if (info.IsFloatingPoint)
                target = F::Gray16;
            else if (info.HasGrayChannel)
                target = bytesPerChannel > 1 ? F::Gray16 : F::Gray8;
            else
                target = info.BytesPerPixel < 5 ? F::Gray8 : F::Gray16;
            break;
        case TMapKind::Pixmap:
            if (info.IsFloatingPoint)
                target = F::R16G16B16;
            else if (info.HasGrayChannel)
                target = bytesPerChannel > 1 ? F::R16G16B16 : F::R8G8B8;
            else
                target = info.BytesPerPixel < 5 ? F::R8G8B8 : F::R16G16B16;
            break;
        case TMapKind::ArbitraryMap:
            if (info.IsFloatingPoint)
                target = alpha ? F::A16R16G16B16 : F::R16G16B16;
            else if (info.HasGrayChannel)
                target = alpha ? F::A16Gray16 : F::Gray16;
            else if (info.BytesPerPixel <= 4)  // an Index8 palette may hold alpha
                target = alpha || info.IsIndexed ? F::A8R8G8B8 : F::R8G8B8;
            else
                target = alpha ? F::A16R16G16B16 : F::R16G16B16;
            break;
        case TMapKind::FloatMap:
            target = info.ChannelCount > 1 || info.IsIndexed ? F::B32G32R32F : F::R32F;
            break;
        case TMapKind::Bitmap:
            return;
    }
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, target);
}

bool TPortableMapFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                        std::int32_t index) {
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(index)], savable)) return false;
    const TImageData& image = savable.Get();
    const TFormatInfo& info = *FindFormatInfo(image.Format);

    TSampleLayout layout;
    layout.PixelBytes = static_cast<std::size_t>(info.BytesPerPixel);
    layout.Channels = FKind == TMapKind::Pixmap ? 3 : static_cast<std::size_t>(info.ChannelCount);
    layout.SampleBytes = static_cast<std::size_t>(info.BytesPerPixel / info.ChannelCount);
    layout.Colour = !info.HasGrayChannel;

    TPortableMapHeader header;
    header.Width = image.Width;
    header.Height = image.Height;
    header.Depth = static_cast<std::int32_t>(layout.Channels);
    header.Bits = static_cast<std::int32_t>(layout.SampleBytes * 8);
    if (FKind == TMapKind::FloatMap) {
        const bool gray = image.Format == F::R32F;
        header.FormatChar = gray ? 'f' : 'F';
        header.TupleType = gray ? T::GrayscaleFP : T::RGBFP;
        header.Binary = true;
    } else {
        header.MaxValue = (1u << header.Bits) - 1;
        header.TupleType = FKind == TMapKind::Pixmap ? T::RGB : TupleTypeOf(info);
        header.HasPamHeader = FKind == TMapKind::ArbitraryMap;
        header.Binary = SaveBinary() || header.HasPamHeader;
        if (header.HasPamHeader)
            header.FormatChar = '7';
        else if (FKind == TMapKind::Graymap)
            header.FormatChar = header.Binary ? '5' : '2';
        else
            header.FormatChar = header.Binary ? '6' : '3';
    }

    TStreamWriter out(GetIO(), handle);
    out.Text(PortableMapHeaderText(header));
    if (FKind == TMapKind::FloatMap)
        WriteFloatRows(out, image, info);
    else if (header.Binary)
        WriteSamples(out, image, layout);
    else
        WriteAsciiSamples(out, image, layout);
    return out.Ok();
}

}  // namespace Kovrel
