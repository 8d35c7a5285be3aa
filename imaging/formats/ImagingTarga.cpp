/*
 * Reads and writes pictures that begin with an 18-byte little-endian header, followed by an
 * optional colour map and the pixels. Loading goes forward through the stream: parse the header,
 * skip the identifier, choose a pixel format, read or skip the map, check the claimed size, then
 * read or decode the pixels. After that, unused alpha is dropped, the trailer passed and the rows
 * flipped if needed. Saving first brings the image into a savable format, then writes header, map
 * and pixels. The loader learns from the header how to treat the rest, so the fields written must
 * agree with the data.
 */
#include "imaging/formats/ImagingTarga.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingLimits.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/TargaRle.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace Detail {

// Each call moves the reader on, so the order of the lines is the layout of the file: 3 bytes,
// then 5 about the colour map and 10 about the picture, 18 in all.
TTargaHeader ParseTargaHeader(std::span<const std::uint8_t> bytes) {
    TByteReader r(bytes);
    TTargaHeader h;
    h.IdLength = r.U8();
    h.ColorMapType = r.U8();
    h.ImageType = r.U8();
    h.ColorMapOrigin = r.U16LE();
    h.ColorMapLength = r.U16LE();
    h.ColorMapEntrySize = r.U8();
    h.XOrigin = r.U16LE();
    h.YOrigin = r.U16LE();
    h.Width = r.U16LE();
    h.Height = r.U16LE();
    h.PixelDepth = r.U8();
    h.Descriptor = r.U8();
    return h;
}

TPixelFormat ChooseTargaFormat(const TTargaHeader& header) {
    const auto byDepth = [](std::uint8_t depth) {
        switch (depth) {
            case 8:
                return TPixelFormat::Gray8;
            case 15:
                return TPixelFormat::X1R5G5B5;
            case 16:
                return TPixelFormat::A1R5G5B5;
            case 24:
                return TPixelFormat::R8G8B8;
            case 32:
                return TPixelFormat::A8R8G8B8;
            default:
                return TPixelFormat::Unknown;
        }
    };
    switch (header.ImageType) {
        case kTargaColorMapped:
        case kTargaRleColorMapped:
            // Indices of another size would be read as garbage.
            return header.PixelDepth == 8 ? TPixelFormat::Index8 : TPixelFormat::Unknown;
        case kTargaGray:
        case kTargaRleGray:
            // 16 bits are gray and alpha bytes.
            if (header.PixelDepth == 8) return TPixelFormat::Gray8;
            return header.PixelDepth == 16 ? TPixelFormat::A8Gray8 : TPixelFormat::Unknown;
        default:
            return byDepth(header.PixelDepth);
    }
}

std::int32_t TargaColorMapEntryBytes(std::uint8_t entrySize) {
    // 15-bit entries are stored in two bytes, like 16-bit ones.
    return entrySize == 15 ? 2 : entrySize / 8;
}

void ConvertTargaColorMap(std::span<const std::uint8_t> entries, std::uint8_t entrySize,
                          std::uint16_t origin, TColor32Rec* palette) {
    // Other sizes leave the palette untouched, and an entry size of 0 never reaches the division
    // below.
    if (entrySize != 15 && entrySize != 16 && entrySize != 24 && entrySize != 32) return;
    const auto bytes = static_cast<std::size_t>(TargaColorMapEntryBytes(entrySize));
    // Whole entries only, and no more than fit from `origin` on: 20 bytes of 3-byte entries give
    // 6, and with origin 253 just 3 of these are stored.
    const std::size_t count =
        std::min<std::size_t>(entries.size() / bytes, origin < 256 ? 256u - origin : 0u);
    // 16-bit maps: the top bit is alpha only when some entry uses it; most writers leave it 0.
    bool alphaBit = false;
    // The scan comes before the conversion because one entry with the bit set changes how the
    // alpha of the others is read. The bit sits in the second byte, as entries are little-endian.
    if (entrySize == 16)
        for (std::size_t i = 0; i < count && !alphaBit; ++i)
            alphaBit = (entries[i * 2 + 1] & 0x80) != 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = entries.data() + i * bytes;
        TColor32Rec& c = palette[origin + i];
        if (bytes == 2) {
            // The word 0x7FFF becomes 248 in all three colours, since 31 * 8 = 248.
            const auto w = static_cast<std::uint16_t>(e[0] | e[1] << 8);
            // The 5-bit values in the top bits, the low bits left 0.
            c.R = static_cast<std::uint8_t>((w & 0x7C00) >> 7);
            c.G = static_cast<std::uint8_t>((w & 0x03E0) >> 2);
            c.B = static_cast<std::uint8_t>((w & 0x001F) << 3);
            c.A = !alphaBit || (w & 0x8000) != 0 ? 255 : 0;
        } else {
            c.B = e[0];
            c.G = e[1];
            c.R = e[2];
            c.A = entrySize == 32 ? e[3] : 255;
        }
    }
}

}  // namespace Detail

namespace {

using namespace Detail;

constexpr std::int32_t kMaxSaveDimension = 65535;
constexpr std::uint16_t kExtensionAreaSize = 495;
constexpr std::size_t kFooterSize = 26;
constexpr std::string_view kFooterSignature = "TRUEVISION-XFILE";

bool IsRleType(std::uint8_t type) { return type >= kTargaRleColorMapped; }

// What follows the pixels: an extension area and a footer, each read past when it is there. The
// stream is left just after the file.
void SkipTrailer(TStreamReader& reader) {
    // Each pass tries the extension area first and the footer second, and another pass follows as
    // long as one of them was found, so they are passed in either order. The loop ends because a
    // pass that finds something has moved the stream on.
    for (;;) {
        bool found = false;
        std::array<std::uint8_t, 2> size{};
        const std::int64_t gotSize = reader.Read(size.data(), 2);
        // 495 is stored low byte first, as 0xEF and 0x01. The size counts its own two bytes, so
        // 493 more are skipped.
        if (gotSize == 2 && (size[0] | size[1] << 8) == kExtensionAreaSize) {
            (void)reader.Skip(kExtensionAreaSize - 2);
            found = true;
        } else {
            reader.Unread(gotSize);
        }
        std::array<std::uint8_t, kFooterSize> footer{};
        const std::int64_t gotFooter = reader.Read(footer.data(), kFooterSize);
        if (gotFooter == static_cast<std::int64_t>(kFooterSize) &&
            std::string_view(reinterpret_cast<const char*>(footer.data()) + 8, 16) ==
                kFooterSignature) {
            found = true;
        } else {
            reader.Unread(gotFooter);
        }
        if (!found) return;
    }
}

// The colour map of the header: converted into the palette for the colour-mapped types, read
// past for the others.
void ReadColorMap(TStreamReader& reader, const TTargaHeader& header, TColor32Rec* palette) {
    if (header.ColorMapType != 1) return;
    const std::int64_t entryBytes = TargaColorMapEntryBytes(header.ColorMapEntrySize);
    const std::int64_t mapBytes = std::int64_t{header.ColorMapLength} * entryBytes;
    if (palette == nullptr || entryBytes == 0) {
        (void)reader.Skip(mapBytes);
        return;
    }
    // Only entries that land in the 256 palette slots are read. A map of 300 entries of 3 bytes at
    // origin 0 gives used = 768 and leaves 132 bytes to skip; an origin of 256 or more gives 0.
    const std::int64_t used =
        std::min<std::int64_t>(header.ColorMapLength,
                               std::max<std::int64_t>(256 - header.ColorMapOrigin, 0)) *
        entryBytes;
    std::vector<std::uint8_t> entries;
    reader.ReadUpTo(used, entries);
    ConvertTargaColorMap(entries, header.ColorMapEntrySize, header.ColorMapOrigin, palette);
    (void)reader.Skip(mapBytes - used);
}

void ReadRlePixels(TStreamReader& reader, TImageData& image, std::int32_t bytesPerPixel) {
    const std::int64_t pixels = std::int64_t{image.Width} * image.Height;
    std::vector<std::uint8_t> data;
    // The header does not tell the packed size, so as many bytes are read as the pixels could take
    // at worst. What the decoder did not use goes back with Unread; otherwise SkipTrailer would
    // start looking too far on.
    reader.ReadUpTo(TargaRleBound(pixels, bytesPerPixel), data);
    const std::size_t used = DecodeTargaRle(
        data, std::span<std::uint8_t>(image.Bits, static_cast<std::size_t>(image.Size)),
        bytesPerPixel);
    reader.Unread(static_cast<std::int64_t>(data.size() - used));
}

// Alpha bytes that the header does not declare and that are all 0 are no alpha.
void DropUndeclaredAlpha(const TTargaHeader& header, TImageData& image) {
    const std::int64_t count = std::int64_t{image.Width} * image.Height;
    const bool declared = (header.Descriptor & 0x0F) != 0;
    // One-bit alpha is dropped whenever no pixel uses it, even if the header declares it; the
    // 8-bit kinds are dropped only when undeclared.
    if (image.Format == TPixelFormat::A1R5G5B5 && !Pixels16HaveAlpha(count, image.Bits)) {
        // A new format value is enough here, since both formats have the same size and bit
        // positions. A8Gray8 shrinks from 2 bytes per pixel to 1 and needs a real conversion.
        image.Format = TPixelFormat::X1R5G5B5;
    } else if (image.Format == TPixelFormat::A8R8G8B8 && !declared &&
               !Pixels32HaveAlpha(count, image.Bits)) {
        image.Format = TPixelFormat::X8R8G8B8;
    } else if (image.Format == TPixelFormat::A8Gray8 && !declared) {
        bool any = false;
        for (std::int64_t i = 0; i < count && !any; ++i) any = image.Bits[i * 2 + 1] != 0;
        if (!any) (void)ConvertImage(image, TPixelFormat::Gray8);
    }
}

}  // namespace

void TTargaFileFormat::DefineFormat() {
    FName = "Truevision Targa Image";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    FSavableFormats = {TPixelFormat::Index8, TPixelFormat::Gray8, TPixelFormat::A1R5G5B5,
                       TPixelFormat::R8G8B8, TPixelFormat::A8R8G8B8};
    FUseRLE = 0;
    AddMasks("*.tga");
    RegisterOption(kOptionTargaRLE, FUseRLE);
}

bool TTargaFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, kTargaHeaderSize> bytes{};
    if (PeekHeader(handle, bytes) != bytes.size()) return false;
    const TTargaHeader h = ParseTargaHeader(bytes);
    const auto in = [](std::uint8_t value, std::initializer_list<std::uint8_t> set) {
        return std::find(set.begin(), set.end(), value) != set.end();
    };
    // The header has no signature to compare, so these three fields must each hold a known value;
    // image type 4, for example, is refused.
    return in(h.ImageType, {0, 1, 2, 3, 9, 10, 11}) && in(h.PixelDepth, {1, 8, 15, 16, 24, 32}) &&
           in(h.ColorMapEntrySize, {0, 15, 16, 24, 32});
}

bool TTargaFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TStreamReader reader(GetIO(), handle);
    std::array<std::uint8_t, kTargaHeaderSize> headerBytes{};
    if (!reader.ReadExact(headerBytes)) return false;
    const TTargaHeader header = ParseTargaHeader(headerBytes);
    (void)reader.Skip(header.IdLength);

    // Dimensions are signed 16-bit values: above 32767 they read as negative.
    const TPixelFormat format = ChooseTargaFormat(header);
    // A stored width of 40000 becomes 40000 - 65536 = -25536 and is refused below.
    const std::int32_t width = static_cast<std::int16_t>(header.Width);
    const std::int32_t height = static_cast<std::int16_t>(header.Height);
    if (format == TPixelFormat::Unknown || width < 1 || height < 1) return false;
    const std::int32_t bpp = FindFormatInfo(format)->BytesPerPixel;
    const std::optional<std::int32_t> bytes = CheckedBufferSize({width, height, bpp});
    if (!bytes) RaiseImageTooLarge(width, height, format);

    // The map is read before the claim is checked, so that the bytes left are the pixels'.
    std::array<TColor32Rec, 256> palette{};
    ReadColorMap(reader, header, format == TPixelFormat::Index8 ? palette.data() : nullptr);
    const bool rle = IsRleType(header.ImageType);
    CheckClaimedData("TGA", width, height, *bytes, reader.Remaining(),
                     rle ? kTargaRleExpansion : ImagingLimits().RawDataRatio);
    TImageGuard image;
    if (!NewImage(width, height, format, image.Get())) RaiseImageTooLarge(width, height, format);
    if (image->Palette != nullptr) std::copy(palette.begin(), palette.end(), image->Palette);

    // Raw rows are stored without padding, as in memory, so one read fills the image. A short read
    // is not treated as an error.
    if (header.ImageType <= kTargaGray)
        (void)reader.Read(image->Bits, image->Size);
    else if (rle)
        ReadRlePixels(reader, image.Get(), bpp);
    // This has to follow the pixels, whose values decide the outcome. It may change the image's
    // format, so `bpp` must not be relied on afterwards.
    DropUndeclaredAlpha(header, image.Get());
    SkipTrailer(reader);
    // Below 31 the rows are stored bottom-up (for descriptors with at most 8 alpha bits this is
    // bit 5); the right-to-left bit is not used.
    if (header.Descriptor < 31) (void)FlipImage(image.Get());
    images.push_back(image.Release());
    return true;
}

void TTargaFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    TPixelFormat target = TPixelFormat::R8G8B8;
    // The order of the tests matters. Gray with alpha has no savable gray format and goes to 32
    // bits; packed formats with alpha are caught by the alpha test, so only those without it reach
    // A1R5G5B5.
    if (info.HasGrayChannel)
        target = info.HasAlphaChannel ? TPixelFormat::A8R8G8B8 : TPixelFormat::Gray8;
    else if (info.IsIndexed)
        target = TPixelFormat::Index8;
    else if (info.HasAlphaChannel)
        target = TPixelFormat::A8R8G8B8;
    else if (info.IsBitPacked)
        target = TPixelFormat::A1R5G5B5;
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, target);
}

bool TTargaFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                  std::int32_t index) {
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(index)], savable)) return false;
    const TImageData& image = savable.Get();
    // Checked before the first byte is written, as the header has 16 bits for each side.
    if (image.Width > kMaxSaveDimension || image.Height > kMaxSaveDimension)
        RaiseImaging("TGA cannot store an image of %d x %d pixels (at most %d x %d).", image.Width,
                     image.Height, kMaxSaveDimension, kMaxSaveDimension);
    const TFormatInfo* info = FindFormatInfo(image.Format);
    const std::int32_t bpp = info->BytesPerPixel;
    const bool hasPalette = info->PaletteEntries > 0;

    std::uint8_t type = kTargaTrueColor;
    if (info->IsIndexed)
        type = kTargaColorMapped;
    else if (info->HasGrayChannel)
        type = kTargaGray;
    // Types 1, 2 and 3 become 9, 10 and 11, the ones IsRleType accepts.
    if (UseRLE()) type = static_cast<std::uint8_t>(type + 8);
    // Bit 5 is set in all three values, 32, 40 and 33, so LoadImages does not flip the rows; the
    // low four bits declare 0, 8 or 1 alpha bits.
    std::uint8_t descriptor = 0x20;  // rows top to bottom
    if (image.Format == TPixelFormat::A8R8G8B8) descriptor = 0x28;
    if (image.Format == TPixelFormat::A1R5G5B5) descriptor = 0x21;

    TStreamWriter out(GetIO(), handle);
    // From here to the descriptor the calls mirror ParseTargaHeader field by field and size by
    // size; a missing one would misplace everything behind it.
    out.U8(0);  // no identifier
    out.U8(hasPalette ? 1 : 0);
    out.U8(type);
    out.U16LE(0);
    out.U16LE(static_cast<std::uint16_t>(info->PaletteEntries));
    out.U8(hasPalette ? 24 : 0);
    out.U16LE(0);
    out.U16LE(0);
    out.U16LE(static_cast<std::uint16_t>(image.Width));
    out.U16LE(static_cast<std::uint16_t>(image.Height));
    out.U8(static_cast<std::uint8_t>(8 * bpp));
    out.U8(descriptor);
    if (hasPalette) {
        // Blue, green, red: the palette's alpha is not kept.
        std::vector<std::uint8_t> map(static_cast<std::size_t>(info->PaletteEntries) * 3);
        for (std::size_t i = 0; i < map.size() / 3; ++i) {
            map[i * 3] = image.Palette[i].B;
            map[i * 3 + 1] = image.Palette[i].G;
            map[i * 3 + 2] = image.Palette[i].R;
        }
        out.Write(map);
    }
    if (!UseRLE()) {
        out.Write(image.Bits, static_cast<std::size_t>(image.Size));
        return out.Ok();
    }
    // One buffer for all rows, sized for the worst case of a packet byte per pixel.
    const std::int64_t pixels = std::int64_t{image.Width} * image.Height;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(TargaRleBound(pixels, bpp)));
    const auto rowBytes = static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(bpp);
    std::size_t used = 0;
    // Encoding row by row keeps a packet from running over the end of a row. Each call appends at
    // `used` and returns the number of bytes it wrote, so only the filled part of the buffer goes
    // out.
    for (std::int32_t y = 0; y < image.Height; ++y) {
        const std::span<const std::uint8_t> row(image.Bits + static_cast<std::size_t>(y) * rowBytes,
                                                rowBytes);
        used += EncodeTargaRleRow(row, bpp, data.data() + used);
    }
    out.Write(data.data(), used);
    return out.Ok();
}

}  // namespace Kovrel
