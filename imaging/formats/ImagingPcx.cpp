#include "imaging/formats/ImagingPcx.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace Detail {

TPcxHeader ParsePcxHeader(std::span<const std::uint8_t, kPcxHeaderSize> bytes) {
    TPcxHeader h;
    TByteReader r(bytes);
    h.Manufacturer = r.U8();
    h.Version = r.U8();
    h.Encoding = r.U8();
    h.BitsPerPixel = r.U8();
    h.XMin = r.U16LE();
    h.YMin = r.U16LE();
    h.XMax = r.U16LE();
    h.YMax = r.U16LE();
    r.Skip(4);  // resolution
    r.Bytes(h.ColorMap);
    r.Skip(1);
    h.Planes = r.U8();
    h.BytesPerLine = r.U16LE();
    h.PaletteInfo = r.U16LE();
    return h;
}

bool IsPcxHeader(const TPcxHeader& h) {
    const auto oneOf = [](unsigned v, std::initializer_list<unsigned> values) {
        return std::find(values.begin(), values.end(), v) != values.end();
    };
    return h.Manufacturer == 10 && oneOf(h.Version, {0, 2, 3, 4, 5}) && h.Encoding <= 1 &&
           oneOf(h.BitsPerPixel, {1, 2, 4, 8}) && oneOf(h.Planes, {1, 3, 4}) &&
           (h.PaletteInfo == 1 || h.PaletteInfo == 2);
}

TPixelFormat ChoosePcxFormat(const TPcxHeader& h) {
    if (h.BitsPerPixel == 8) {
        if (h.Planes == 3) return TPixelFormat::R8G8B8;
        if (h.Planes == 4) return TPixelFormat::A8R8G8B8;
    }
    // Several planes of 2 or 4 bits, and three 1-bit planes, have no reading here.
    if (h.Planes == 1 || (h.BitsPerPixel == 1 && h.Planes == 4)) return TPixelFormat::Index8;
    return TPixelFormat::Unknown;
}

std::size_t TPcxRleDecoder::Decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                   std::size_t& written) {
    std::size_t in = 0, out = 0;
    while (out < dst.size()) {
        if (FPending > 0) {
            const std::size_t count = std::min<std::size_t>(FPending, dst.size() - out);
            std::memset(dst.data() + out, FValue, count);
            FPending -= static_cast<std::uint32_t>(count);
            out += count;
            continue;
        }
        // Plain bytes up to the next run.
        while (in < src.size() && out < dst.size() && src[in] < 0xC0) dst[out++] = src[in++];
        if (in >= src.size() || out >= dst.size()) break;
        if (in + 1 >= src.size()) break;  // the run's value byte is still to come
        FPending = src[in] & 0x3Fu;
        FValue = src[in + 1];
        in += 2;
    }
    written = out;
    return in;
}

}  // namespace Detail

namespace {

using namespace Detail;

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kTrailingPaletteBytes = 769;  // the marker and 256 x red, green, blue

// One scanline (all its planes) into row y of the image.
void ConvertLine(const std::uint8_t* line, const TPcxHeader& h, TImageData& image, std::int32_t y) {
    const std::int32_t width = image.Width;
    const std::size_t bpl = h.BytesPerLine;
    const auto pixels = static_cast<std::size_t>(width);
    if (image.Format == TPixelFormat::Index8) {
        std::uint8_t* dst = image.Bits + static_cast<std::size_t>(y) * pixels;
        const auto rowBytes = static_cast<std::int32_t>(bpl);
        if (h.Planes == 4) {
            // Four bit planes: plane p gives bit p of the index.
            for (std::size_t x = 0; x < pixels; ++x) {
                const unsigned shift = 7 - static_cast<unsigned>(x % 8);
                unsigned index = 0;
                for (std::size_t p = 0; p < 4; ++p)
                    index |= ((line[p * bpl + x / 8] >> shift) & 1u) << p;
                dst[x] = static_cast<std::uint8_t>(index);
            }
            return;
        }
        switch (h.BitsPerPixel) {
            case 1:
                ExpandBits1To8(line, dst, width, 1, rowBytes, false);
                break;
            case 2:
                ExpandBits2To8(line, dst, width, 1, rowBytes, false);
                break;
            case 4:
                ExpandBits4To8(line, dst, width, 1, rowBytes, false);
                break;
            default:
                std::memcpy(dst, line, pixels);
                break;
        }
        return;
    }
    // Planes of red, green, blue (and alpha) bytes into blue-first pixels.
    const std::size_t bpp = image.Format == TPixelFormat::A8R8G8B8 ? 4 : 3;
    std::uint8_t* dst = image.Bits + static_cast<std::size_t>(y) * pixels * bpp;
    const std::uint8_t* red = line;
    const std::uint8_t* green = line + bpl;
    const std::uint8_t* blue = line + 2 * bpl;
    if (bpp == 4) {
        const std::uint8_t* alpha = line + 3 * bpl;
        for (std::size_t x = 0; x < pixels; ++x, dst += 4) {
            dst[0] = blue[x];
            dst[1] = green[x];
            dst[2] = red[x];
            dst[3] = alpha[x];
        }
    } else {
        for (std::size_t x = 0; x < pixels; ++x, dst += 3) {
            dst[0] = blue[x];
            dst[1] = green[x];
            dst[2] = red[x];
        }
    }
}

// Decodes the run-length stream line by line. Where the data ends, the rest stays zero. The
// reader is left just after the last coded byte used, where a trailing palette begins.
void ReadRleLines(TStreamReader& reader, const TPcxHeader& h, std::vector<std::uint8_t>& line,
                  TImageData& image) {
    TPcxRleDecoder decoder;
    std::vector<std::uint8_t> chunk(kChunkSize);
    std::size_t have = 0, pos = 0;
    bool end = false;
    for (std::int32_t y = 0; y < image.Height; ++y) {
        std::fill(line.begin(), line.end(), 0);
        std::size_t filled = 0;
        while (filled < line.size()) {
            std::size_t written = 0;
            pos += decoder.Decode(std::span(chunk.data() + pos, have - pos),
                                  std::span(line.data() + filled, line.size() - filled), written);
            filled += written;
            if (filled == line.size() || end) break;
            // Keep what is left (at most a run byte waiting for its value) and read on.
            std::memmove(chunk.data(), chunk.data() + pos, have - pos);
            have -= pos;
            pos = 0;
            const auto got = static_cast<std::size_t>(
                reader.Read(chunk.data() + have, static_cast<std::int64_t>(chunk.size() - have)));
            have += got;
            end = got == 0;
        }
        ConvertLine(line.data(), h, image, y);
        if (filled < line.size()) break;
    }
    reader.Unread(static_cast<std::int64_t>(have - pos));
}

void ReadRawLines(TStreamReader& reader, const TPcxHeader& h, std::vector<std::uint8_t>& line,
                  TImageData& image) {
    for (std::int32_t y = 0; y < image.Height; ++y) {
        std::fill(line.begin(), line.end(), 0);
        const std::int64_t got = reader.Read(line.data(), static_cast<std::int64_t>(line.size()));
        if (got <= 0) break;
        ConvertLine(line.data(), h, image, y);
        if (got < static_cast<std::int64_t>(line.size())) break;
    }
}

// The palette of 8-bit one-plane files: after the pixel data, or else where it ends 769 bytes
// before the end of the file (writers that pad the data). Without one the indices are gray
// levels, so the picture stays visible.
void ReadTrailingPalette(TStreamReader& reader, std::int64_t dataStart, TColor32Rec* palette) {
    std::array<std::uint8_t, kTrailingPaletteBytes> tail{};
    bool found = reader.ReadExact(tail) && tail[0] == kPcxPaletteMarker;
    const std::int64_t fromEnd = reader.Size() - static_cast<std::int64_t>(tail.size());
    if (!found && fromEnd >= dataStart && reader.SeekTo(fromEnd))
        found = reader.ReadExact(tail) && tail[0] == kPcxPaletteMarker;
    for (std::size_t i = 0; i < 256; ++i) {
        if (found)
            palette[i] = {tail[1 + 3 * i + 2], tail[1 + 3 * i + 1], tail[1 + 3 * i], 255};
        else
            palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                          static_cast<std::uint8_t>(i), 255};
    }
}

}  // namespace

void TPCXFileFormat::DefineFormat() {
    FName = "ZSoft Paintbrush Image";
    FFeatures = {TFormatFeature::CanLoad};
    AddMasks("*.pcx");
}

bool TPCXFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, kPcxHeaderSize> bytes{};
    return PeekHeader(handle, bytes) == bytes.size() && IsPcxHeader(ParsePcxHeader(bytes));
}

bool TPCXFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TStreamReader reader(GetIO(), handle);
    std::array<std::uint8_t, kPcxHeaderSize> headerBytes{};
    if (!reader.ReadExact(headerBytes)) return false;
    const TPcxHeader h = ParsePcxHeader(headerBytes);
    const TPixelFormat format = ChoosePcxFormat(h);
    if (format == TPixelFormat::Unknown) return false;
    const std::int64_t width = std::int64_t{h.XMax} - h.XMin + 1;
    const std::int64_t height = std::int64_t{h.YMax} - h.YMin + 1;
    if (width < 1 || height < 1) return false;

    // Odd byte counts per line are common and fine; fewer bytes than a row needs are not.
    const std::int64_t rowNeeds = RowStride(width, h.BitsPerPixel, 1);
    if (h.BytesPerLine < rowNeeds)
        RaiseImaging("PCX line of %u bytes is shorter than the %lld bytes %lld pixels need.",
                     unsigned{h.BytesPerLine}, static_cast<long long>(rowNeeds),
                     static_cast<long long>(width));
    const TFormatInfo& info = *FindFormatInfo(format);
    const auto w = static_cast<std::int32_t>(width), hgt = static_cast<std::int32_t>(height);
    if (!CheckedBufferSize({width, height, info.BytesPerPixel})) RaiseImageTooLarge(w, hgt, format);
    // What the file must deliver: every plane of every line.
    const std::int64_t lineSize = std::int64_t{h.Planes} * h.BytesPerLine;
    CheckClaimedData("PCX", width, height, lineSize * height, reader.Remaining(),
                     h.Encoding == 1 ? kPcxRleExpansion : ImagingLimits().RawDataRatio);

    TImageGuard image;
    if (!NewImage(w, hgt, format, image.Get())) RaiseImageTooLarge(w, hgt, format);
    if (format == TPixelFormat::Index8 && h.BitsPerPixel < 8) {
        for (std::size_t i = 0; i < 16; ++i)
            image->Palette[i] = {h.ColorMap[3 * i + 2], h.ColorMap[3 * i + 1], h.ColorMap[3 * i],
                                 255};
        // Many writers leave the map of two-colour files empty: then 0 is black, 1 white.
        if (h.BitsPerPixel == 1 && h.Planes == 1 &&
            Color32(image->Palette[0]) == Color32(image->Palette[1])) {
            image->Palette[0] = {0, 0, 0, 255};
            image->Palette[1] = {255, 255, 255, 255};
        }
    }

    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    if (h.Encoding == 1)
        ReadRleLines(reader, h, line, image.Get());
    else
        ReadRawLines(reader, h, line, image.Get());
    if (format == TPixelFormat::Index8 && h.BitsPerPixel == 8)
        ReadTrailingPalette(reader, reader.Start() + static_cast<std::int64_t>(kPcxHeaderSize),
                            image->Palette);
    images.push_back(image.Release());
    return true;
}

}  // namespace Kovrel
