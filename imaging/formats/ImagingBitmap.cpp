/*
 * Loads and saves BMP files. A load parses the headers, picks an in-memory pixel format from bit
 * count and masks, checks the sizes, creates the image and fills it by one of three readers: whole
 * rows, packed 1 and 4 bit rows, or RLE data. A save writes provisional headers, then palette and
 * pixels, and goes back to fill in the sizes once they are known. Offsets count from where the
 * bitmap starts in the stream, so a bitmap may sit inside a larger one.
 */
#include "imaging/formats/ImagingBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/BitmapRle.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace Detail {

// `size` arrives separately because LoadImages has already consumed that field; `bytes` begins
// right behind it. The reads follow the file layout field by field, so their order is the format
// and must not change.
TBitmapInfoHeader ParseBitmapInfoHeader(std::uint32_t size, std::span<const std::uint8_t> bytes) {
    TBitmapInfoHeader h;
    h.Size = size;
    TByteReader r(bytes);
    // The core header ends after the bit count, so this branch returns early and leaves
    // compression and masks at their defaults.
    if (size == kBitmapCoreHeaderSize) {
        // Unsigned 16-bit dimensions: an OS/2 core file is always stored bottom-up.
        h.Width = r.U16LE();
        h.Height = r.U16LE();
        h.Planes = r.U16LE();
        h.BitCount = r.U16LE();
        return h;
    }
    // Width and height are signed here: a negative height marks rows stored top-down, which the
    // readers test later.
    h.Width = r.I32LE();
    h.Height = r.I32LE();
    h.Planes = r.U16LE();
    h.BitCount = r.U16LE();
    h.Compression = r.U32LE();
    h.SizeImage = r.U32LE();
    h.XPelsPerMeter = r.I32LE();
    h.YPelsPerMeter = r.I32LE();
    h.ClrUsed = r.U32LE();
    h.ClrImportant = r.U32LE();
    // From here on the fields belong to headers longer than 40 bytes. For a 40-byte header with
    // bit fields, LoadImages replaces the three colour masks afterwards.
    h.RedMask = r.U32LE();
    h.GreenMask = r.U32LE();
    h.BlueMask = r.U32LE();
    h.AlphaMask = r.U32LE();
    h.CSType = r.U32LE();
    r.Bytes(h.EndPoints);
    h.GammaRed = r.U32LE();
    h.GammaGreen = r.U32LE();
    h.GammaBlue = r.U32LE();
    return h;
}

// Always builds the full V4 layout, whatever header.Size says. SaveImages writes only the first
// header.Size bytes, or picks the masks out of the array at offset 40.
std::array<std::uint8_t, kBitmapV4HeaderSize> SerializeBitmapInfoHeader(
    const TBitmapInfoHeader& header) {
    std::array<std::uint8_t, kBitmapV4HeaderSize> out{};
    std::size_t pos = 0;
    // Appends the low `bytes` bytes of the value, lowest first, independent of the machine's byte
    // order: 1078 (0x0436) in 4 bytes becomes 36 04 00 00.
    const auto put = [&](std::uint32_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            out[pos++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(header.Size, 4);
    put(static_cast<std::uint32_t>(header.Width), 4);
    put(static_cast<std::uint32_t>(header.Height), 4);
    put(header.Planes, 2);
    put(header.BitCount, 2);
    put(header.Compression, 4);
    put(header.SizeImage, 4);
    put(static_cast<std::uint32_t>(header.XPelsPerMeter), 4);
    put(static_cast<std::uint32_t>(header.YPelsPerMeter), 4);
    put(header.ClrUsed, 4);
    put(header.ClrImportant, 4);
    put(header.RedMask, 4);
    put(header.GreenMask, 4);
    put(header.BlueMask, 4);
    put(header.AlphaMask, 4);
    put(header.CSType, 4);
    // The end points are kept as raw bytes on both the reading and the writing side, so they need
    // no byte-order handling.
    std::copy(header.EndPoints.begin(), header.EndPoints.end(),
              out.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += header.EndPoints.size();
    put(header.GammaRed, 4);
    put(header.GammaGreen, 4);
    put(header.GammaBlue, 4);
    return out;
}

namespace {

struct TMasks {
    std::uint32_t R, G, B, A;
    friend bool operator==(const TMasks&, const TMasks&) = default;
};

// The masks as they apply to pixels of the header's size: a 16-bit pixel has no bits above 15.
TMasks EffectiveMasks(const TBitmapInfoHeader& h) {
    const std::uint32_t keep = h.BitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    return {h.RedMask & keep, h.GreenMask & keep, h.BlueMask & keep, h.AlphaMask & keep};
}

// True when 16-bit masks match one of the packed in-memory layouts (4-4-4, 5-6-5, 5-5-5), so rows
// can be copied unchanged. All-zero masks count as 5-5-5. An alpha mask is accepted only where it
// covers exactly the bits left over by the colours: 0xF000 or 0x8000.
bool IsFixedLayout16(const TMasks& m) {
    constexpr TMasks kNone{0, 0, 0, 0};
    const TMasks rgb{m.R, m.G, m.B, 0};
    return m == kNone ||
           (rgb == TMasks{0x0F00, 0x00F0, 0x000F, 0} && (m.A == 0 || m.A == 0xF000)) ||
           m == TMasks{0xF800, 0x07E0, 0x001F, 0} ||
           (rgb == TMasks{0x7C00, 0x03E0, 0x001F, 0} && (m.A == 0 || m.A == 0x8000));
}

// The 32-bit counterpart: no masks, or blue in the lowest byte with alpha absent or in the top
// byte. RGBA order, such as red in 0x000000FF, fails here and is decoded pixel by pixel.
bool IsFixedLayout32(const TMasks& m) {
    return m == TMasks{0, 0, 0, 0} ||
           (TMasks{m.R, m.G, m.B, 0} == TMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0} &&
            (m.A == 0 || m.A == 0xFF000000u));
}

}  // namespace

// Decides how stored pixels become image pixels. The first flag of the result sends rows through
// DecodeBitmapMaskedPixels, the second asks LoadImages to look for used alpha bits after reading.
// A bit count outside the list gives the default layout, which LoadImages takes as "no image".
TBitmapLayout ChooseBitmapLayout(const TBitmapInfoHeader& header) {
    const TMasks masks = EffectiveMasks(header);
    const bool bitFields = header.Compression == kBitmapBitFields;
    // Unusual masks are widened to 32 bits per pixel. Alpha is then known from the mask itself, so
    // no detection is needed afterwards.
    const auto throughMasks = [&] {
        return TBitmapLayout{masks.A != 0 ? TPixelFormat::A8R8G8B8 : TPixelFormat::X8R8G8B8, true,
                             false};
    };
    switch (header.BitCount) {
        case 1:
        case 4:
        case 8:
            return {TPixelFormat::Index8, false, false};
        case 16:
            if (bitFields && !IsFixedLayout16(masks)) return throughMasks();
            // Once the fixed layouts are established, the red mask alone tells them apart: 0x0F00
            // is 4-4-4, 0xF800 is 5-6-5, and the rest is 5-5-5.
            if (masks.R == 0x0F00)
                return {masks.A == 0 ? TPixelFormat::X4R4G4B4 : TPixelFormat::A4R4G4B4, false,
                        false};
            if (masks.R == 0xF800) return {TPixelFormat::R5G6B5, false, false};
            // Without an alpha mask the top bit may be either alpha or filler, so the format
            // starts as A1R5G5B5 and is settled after the pixels have been read.
            return {TPixelFormat::A1R5G5B5, false, masks.A == 0};
        case 24:
            return {TPixelFormat::R8G8B8, false, false};
        case 32:
            if (bitFields && !IsFixedLayout32(masks)) return throughMasks();
            // An explicit alpha mask is taken at its word, even if every alpha value turns out to
            // be 0; only a missing mask triggers the detection.
            return {TPixelFormat::A8R8G8B8, false, masks.A == 0};
        default:
            return {};
    }
}

// Splits a mask into the position of its lowest bit and its largest value: 0x07E0 gives shift 5
// and maximum 63. A zero mask is handled apart because countr_zero would return 32, and shifting a
// 32-bit value by that much is undefined.
TBitmapMaskField::TBitmapMaskField(std::uint32_t mask)
    : Mask(mask),
      Shift(mask == 0 ? 0u : static_cast<std::uint32_t>(std::countr_zero(mask))),
      Max(mask >> Shift) {}

// Writes four bytes per pixel in the order blue, green, red, alpha, so `dst` needs count * 4
// bytes. The caller limits `count` to the complete pixels it actually has in `src`.
void DecodeBitmapMaskedPixels(const std::uint8_t* src, std::uint8_t* dst, std::int32_t count,
                              std::int32_t bytesPerPixel, const TBitmapInfoHeader& header) {
    const TMasks masks = EffectiveMasks(header);
    const TBitmapMaskField red(masks.R), green(masks.G), blue(masks.B), alpha(masks.A);
    for (std::int32_t i = 0; i < count; ++i, src += bytesPerPixel, dst += 4) {
        // Assembles the pixel lowest byte first, so the source needs no alignment: bytes 34 12
        // become 0x1234.
        std::uint32_t pixel = 0;
        for (std::int32_t b = 0; b < bytesPerPixel; ++b)
            pixel |= static_cast<std::uint32_t>(src[b]) << (8 * b);
        dst[0] = blue.Scale(pixel);
        dst[1] = green.Scale(pixel);
        dst[2] = red.Scale(pixel);
        dst[3] = alpha.Scale(pixel);
    }
}

}  // namespace Detail

namespace {

using namespace Detail;

// 72 / 0.0254 is 2834.6, rounded up.
constexpr std::int32_t kPixelsPerMeter = 2835;  // 72 dots per inch
constexpr std::size_t kPaletteEntries = 256;

// The source of one load; offsets in the file are relative to where the bitmap starts.
struct TSource {
    TStreamReader& Reader;
    std::int64_t Size = 0;  // bytes from the start to the end of the data

    std::int32_t Read(void* buffer, std::int64_t count) const {
        return static_cast<std::int32_t>(Reader.Read(buffer, count));
    }
    // Offsets are checked against Size before, so the seek stays inside the data.
    void SeekTo(std::int64_t offset) const { (void)Reader.SeekTo(Reader.Start() + offset); }
};

// Called only for bit counts up to 8, which keeps the table within 256 entries. Core headers store
// three bytes per entry, the others four.
void ReadPalette(const TSource& src, const TBitmapInfoHeader& header, TColor32Rec* palette) {
    const bool os2 = header.Size == kBitmapCoreHeaderSize;
    // A 4-bit image has 16 entries unless the header gives a count. That count is capped, so a
    // claimed 300 reads 256 and neither the byte buffer nor the palette is overrun.
    std::size_t entries = std::size_t{1} << header.BitCount;
    if (!os2 && header.ClrUsed != 0)
        entries = std::min<std::size_t>(header.ClrUsed, kPaletteEntries);
    const std::size_t entrySize = os2 ? 3 : 4;
    std::array<std::uint8_t, kPaletteEntries * 4> bytes{};
    // The table starts right behind the information header. The seek is needed because LoadImages
    // reads at most 108 bytes of a header and a longer one leaves the stream short of the table.
    src.SeekTo(kBitmapFileHeaderSize + header.Size);
    (void)src.Read(bytes.data(), static_cast<std::int64_t>(entries * entrySize));
    // The buffer starts zeroed, so entries missing from a short file become black.
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = bytes.data() + i * entrySize;
        palette[i].B = e[0];
        palette[i].G = e[1];
        palette[i].R = e[2];
    }
    // The reserved byte of the file is no alpha: every entry is opaque.
    for (std::size_t i = 0; i < kPaletteEntries; ++i) palette[i].A = 255;
}

// 8 bits per pixel and more: one stored row at a time.
void ReadRows(const TSource& src, const TBitmapInfoHeader& header, const TBitmapLayout& layout,
              std::int64_t rowBytes, std::int64_t pixelBytes, TImageData& image) {
    const std::int32_t width = image.Width, height = image.Height;
    const bool topDown = header.Height < 0;
    const std::int32_t fileBpp = header.BitCount / 8;
    // Image rows are packed without padding, while stored rows are padded to 4 bytes. The copy
    // below takes the smaller of this length and what was read, which drops the padding.
    const std::int64_t imageRowBytes =
        std::int64_t{width} * FindFormatInfo(image.Format)->BytesPerPixel;
    // A file shorter than one row gets a buffer for what it holds.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(std::min(rowBytes, pixelBytes)));
    for (std::int32_t i = 0; i < height; ++i) {
        const std::int32_t got = src.Read(row.data(), static_cast<std::int64_t>(row.size()));
        if (got <= 0) break;
        // Stored rows normally run bottom-up: with height 3 the first stored row becomes y = 2 and
        // the last y = 0.
        const std::int32_t y = topDown ? i : height - 1 - i;
        std::uint8_t* dst =
            image.Bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(imageRowBytes);
        if (layout.ThroughMasks) {
            // In a cut row only complete pixels are decoded: 7 bytes at 4 bytes per pixel give one
            // pixel.
            const std::int32_t count = std::min(width, got / fileBpp);
            DecodeBitmapMaskedPixels(row.data(), dst, count, fileBpp, header);
        } else {
            // Blue-first bytes are already the in-memory order of the formats.
            std::memcpy(dst, row.data(),
                        static_cast<std::size_t>(std::min<std::int64_t>(imageRowBytes, got)));
        }
        if (got < static_cast<std::int32_t>(row.size())) break;  // the data ends here
    }
}

// 1 and 4 bits per pixel: the packed array in one piece, expanded to one index per byte.
void ReadPackedRows(const TSource& src, const TBitmapInfoHeader& header, std::int64_t rowBytes,
                    std::int64_t pixelBytes, TImageData& image) {
    const std::int32_t width = image.Width, height = image.Height;
    const bool topDown = header.Height < 0;
    // Reads no more than the file holds, so a size claimed by the header does not by itself decide
    // the allocation.
    const std::int64_t wanted = std::min(rowBytes * height, pixelBytes);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(wanted));
    const std::int64_t got = src.Read(packed.data(), wanted);
    std::vector<std::uint8_t> partial;
    for (std::int32_t i = 0; i < height; ++i) {
        const std::int64_t offset = static_cast<std::int64_t>(i) * rowBytes;
        if (offset >= got) break;  // rows the file does not hold stay index 0
        const std::uint8_t* source = packed.data() + offset;
        // The expanders are told a row has rowBytes bytes, so a cut row is first copied into a
        // zero-filled one of full length. With rowBytes 8 and 20 bytes read, rows 0 and 1 are
        // complete, row 2 has 4 bytes plus 4 zeros, and row 3 ends the loop.
        if (offset + rowBytes > got) {
            partial.assign(static_cast<std::size_t>(rowBytes), 0);
            std::memcpy(partial.data(), source, static_cast<std::size_t>(got - offset));
            source = partial.data();
        }
        const std::int32_t y = topDown ? i : height - 1 - i;
        std::uint8_t* dst =
            image.Bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (header.BitCount == 1)
            ExpandBits1To8(source, dst, width, 1, static_cast<std::int32_t>(rowBytes), false);
        else
            ExpandBits4To8(source, dst, width, 1, static_cast<std::int32_t>(rowBytes), false);
    }
}

// Reads the compressed data in one piece and lets the decoder place the pixels. Damaged or short
// data is no error here: what has been decoded is kept.
void ReadRle(const TSource& src, const TBitmapInfoHeader& header, std::int64_t pixelBytes,
             TImageData& image) {
    // The image-size field says how much RLE data there is; 0 means up to the end. It never
    // reaches past the end of the file, whatever it claims.
    std::int64_t length = header.SizeImage;
    if (length == 0 || length > pixelBytes) length = pixelBytes;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    // Shrinks the buffer to the bytes really read; otherwise the zeros behind them would be
    // decoded as line-end codes.
    data.resize(static_cast<std::size_t>(src.Read(data.data(), length)));
    const TBitmapRle kind = header.Compression == kBitmapRle8 ? TBitmapRle::Rle8 : TBitmapRle::Rle4;
    (void)DecodeBitmapRle(data, kind,
                          std::span<std::uint8_t>(image.Bits, static_cast<std::size_t>(image.Size)),
                          image.Width, image.Height, header.Height < 0);
}

// Compressions that cannot be decoded are refused, not read as a black image: values above 3,
// the Huffman 1D and RLE24 of OS/2 2.x headers, and RLE data of the wrong bit count.
void CheckDecodable(const TBitmapInfoHeader& header) {
    // The OS/2 test has to come first, because value 3 means bit fields in the other headers and
    // would pass the general check below.
    const std::uint32_t c = header.Compression;
    if (header.Size == kBitmapOS2V2HeaderSize && (c == 3 || c == 4))
        RaiseImaging("BMP compression %u (OS/2 %s) is not supported.", c,
                     c == 3 ? "Huffman 1D" : "RLE24");
    if (c > kBitmapBitFields) RaiseImaging("BMP compression %u is not supported.", c);
    if (c == kBitmapRle8 && header.BitCount != 8)
        RaiseImaging("BMP RLE8 data needs 8 bits per pixel, not %u.", unsigned{header.BitCount});
    if (c == kBitmapRle4 && header.BitCount != 4)
        RaiseImaging("BMP RLE4 data needs 4 bits per pixel, not %u.", unsigned{header.BitCount});
}

// Takes both sizes as arguments because SaveImages calls it twice, first with zeros and then with
// the final values. The four reserved bytes at offsets 6 to 9 stay zero.
std::array<std::uint8_t, kBitmapFileHeaderSize> FileHeaderBytes(std::uint32_t fileSize,
                                                                std::uint32_t dataOffset) {
    std::array<std::uint8_t, kBitmapFileHeaderSize> out{'B', 'M'};
    for (std::size_t i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<std::uint8_t>(fileSize >> (8 * i));
        out[10 + i] = static_cast<std::uint8_t>(dataOffset >> (8 * i));
    }
    return out;
}

}  // namespace

void TBitmapFileFormat::DefineFormat() {
    FName = "Windows Bitmap Image";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    // The formats ConvertToSavable converts to must be in this list, and SaveImages must be able
    // to describe each entry by bit count and masks.
    FSavableFormats = {TPixelFormat::Index8,   TPixelFormat::R5G6B5,   TPixelFormat::A1R5G5B5,
                       TPixelFormat::A4R4G4B4, TPixelFormat::X1R5G5B5, TPixelFormat::X4R4G4B4,
                       TPixelFormat::R8G8B8,   TPixelFormat::A8R8G8B8, TPixelFormat::X8R8G8B8};
    FUseRLE = -1;
    AddMasks("*.bmp,*.dib");
    RegisterOption(kOptionBitmapRLE, FUseRLE);
}

// A file shorter than the 14-byte file header is rejected, even if it begins with the signature.
bool TBitmapFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, kBitmapFileHeaderSize> bytes{};
    return PeekHeader(handle, bytes) == bytes.size() && bytes[0] == 'B' && bytes[1] == 'M';
}

// Returns false when the header describes no usable image and raises when the file is damaged or
// its coding is unsupported. The image joins `images` only at the very end, so a failure leaves
// the array as it was.
bool TBitmapFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TStreamReader reader(GetIO(), handle);
    const TSource src{reader, reader.Remaining()};

    // File header and the size of the information header.
    std::array<std::uint8_t, kBitmapFileHeaderSize + 4> head{};
    (void)src.Read(head.data(), static_cast<std::int64_t>(head.size()));
    TByteReader headReader(head);
    // Skips the signature (2 bytes), the file size (4) and the reserved fields (4). The stored
    // file size is not used; limits come from the real stream length.
    headReader.Skip(10);
    const std::uint32_t dataOffset = headReader.U32LE();
    const std::uint32_t headerSize = headReader.U32LE();
    // Below 16 bytes only the OS/2 core header holds the bit count.
    if (headerSize != kBitmapCoreHeaderSize && headerSize < 16)
        RaiseImaging("BMP information header size %u is not supported.", headerSize);
    if (std::int64_t{kBitmapFileHeaderSize} + headerSize > src.Size)
        RaiseImaging("BMP information header of %u bytes runs past the end of the file.",
                     headerSize);

    std::array<std::uint8_t, kBitmapV4HeaderSize - 4> headerBytes{};
    // The 4 size bytes are already consumed, so a 40-byte header has 36 left, a core header 8.
    // Headers longer than V4 are read only up to the 104 bytes the buffer holds.
    const std::uint32_t headerRead =
        headerSize == kBitmapCoreHeaderSize
            ? 8u
            : std::min<std::uint32_t>(headerSize - 4, headerBytes.size());
    const std::int32_t gotHeader = src.Read(headerBytes.data(), headerRead);
    TBitmapInfoHeader header = ParseBitmapInfoHeader(
        headerSize,
        std::span<const std::uint8_t>(headerBytes.data(), static_cast<std::size_t>(gotHeader)));
    // A 40-byte header keeps its bit-field masks after it; longer ones carry them inside.
    if (header.Compression == kBitmapBitFields && headerSize == kBitmapInfoHeaderSize) {
        // The stream stands at offset 54 now, exactly where the masks begin, so no seek is needed.
        // Any read or seek put before this block would break that.
        std::array<std::uint8_t, 12> maskBytes{};
        (void)src.Read(maskBytes.data(), static_cast<std::int64_t>(maskBytes.size()));
        TByteReader maskReader(maskBytes);
        header.RedMask = maskReader.U32LE();
        header.GreenMask = maskReader.U32LE();
        header.BlueMask = maskReader.U32LE();
    }

    // No image to create: an unsupported bit count or an empty (or unrepresentable) size.
    const TBitmapLayout layout = ChooseBitmapLayout(header);
    // INT32_MIN is excluded because its negation below would overflow. Testing this before
    // CheckDecodable means an empty image gives false rather than an error about its compression.
    if (layout.Format == TPixelFormat::Unknown || header.Width <= 0 || header.Height == 0 ||
        header.Height == INT32_MIN)
        return false;
    CheckDecodable(header);
    if (dataOffset >= src.Size)
        RaiseImaging("BMP pixel data offset %u lies past the end of the file.", dataOffset);

    const std::int32_t width = header.Width;
    const std::int32_t height = header.Height < 0 ? -header.Height : header.Height;
    const TFormatInfo* info = FindFormatInfo(layout.Format);
    const std::optional<std::int32_t> imageBytes =
        CheckedBufferSize({width, height, info->BytesPerPixel});
    // Stored rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and occupy 16. The
    // limit to INT32_MAX keeps the 32-bit byte counts in ReadRows valid.
    const std::int64_t rowBytes = RowStride(width, header.BitCount, 4);
    if (!imageBytes || rowBytes < 0 || rowBytes > INT32_MAX) return false;
    // At least 1, since the offset was checked against the size above. The readers use it as the
    // upper limit for what they allocate and read.
    const std::int64_t pixelBytes = src.Size - dataOffset;
    // RLE runs expand 255 pixels from 2 bytes; the same allowance serves raw rows, as it always
    // has, so every honest file loads while a forged size in a tiny file is refused.
    CheckClaimedData("BMP", width, height, *imageBytes, pixelBytes, kBitmapRleExpansion);

    TImageGuard image;
    if (!NewImage(width, height, layout.Format, image.Get())) return false;
    if (header.BitCount <= 8) ReadPalette(src, header, image->Palette);
    // Needed in every case: the palette read moved the stream, and a file may leave a gap between
    // its headers and the pixels.
    src.SeekTo(dataOffset);

    // CheckDecodable has left only uncompressed data and bit fields for the default branch, and
    // has matched both RLE kinds to their bit counts.
    switch (header.Compression) {
        case kBitmapRle8:
        case kBitmapRle4:
            ReadRle(src, header, pixelBytes, image.Get());
            break;
        default:
            if (header.BitCount >= 8)
                ReadRows(src, header, layout, rowBytes, pixelBytes, image.Get());
            else
                ReadPackedRows(src, header, rowBytes, pixelBytes, image.Get());
            break;
    }

    // Without an alpha mask the alpha bits count only when some pixel uses them.
    if (layout.DetectAlpha) {
        // Only the format label changes here. The X and A variants have the same pixel size, so
        // the bits stay where they are.
        const std::int64_t count = std::int64_t{width} * height;
        if (image->Format == TPixelFormat::A1R5G5B5 && !Pixels16HaveAlpha(count, image->Bits))
            image->Format = TPixelFormat::X1R5G5B5;
        else if (image->Format == TPixelFormat::A8R8G8B8 && !Pixels32HaveAlpha(count, image->Bits))
            image->Format = TPixelFormat::X8R8G8B8;
    }
    images.push_back(image.Release());
    return true;
}

// Picks the nearest format that keeps alpha if there is any. Alpha is tested before bit packing,
// so a packed format with alpha goes to 32 bits, while gray with alpha cannot become Index8 and
// does too.
void TBitmapFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    TPixelFormat target = TPixelFormat::R8G8B8;
    if (info.IsFloatingPoint)
        target = info.HasAlphaChannel ? TPixelFormat::A8R8G8B8 : TPixelFormat::R8G8B8;
    else if (info.HasGrayChannel || info.IsIndexed)
        target = info.HasAlphaChannel ? TPixelFormat::A8R8G8B8 : TPixelFormat::Index8;
    else if (info.HasAlphaChannel)
        target = TPixelFormat::A8R8G8B8;
    else if (info.IsBitPacked)
        target = TPixelFormat::X1R5G5B5;
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, target);
}

// The stream must allow seeking back, because the sizes in both headers are known only after the
// pixels have been written.
bool TBitmapFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                   std::int32_t index) {
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(index)], savable)) return false;
    const TImageData& image = savable.Get();
    const TFormatInfo* info = FindFormatInfo(image.Format);
    const std::int32_t bpp = info->BytesPerPixel;

    TStreamWriter out(GetIO(), handle);
    const std::int64_t start = out.Position();
    // Holds the place of the file header; the real values are written over it at the end.
    out.Write(FileHeaderBytes(0, 0).data(), kBitmapFileHeaderSize);

    TBitmapInfoHeader header;
    // The 40-byte header has no room for an alpha mask, so 16-bit formats with alpha get the V4
    // header. A8R8G8B8 keeps the short one, and LoadImages finds its alpha by looking at the
    // pixels.
    header.Size = info->HasAlphaChannel && bpp == 2 ? kBitmapV4HeaderSize : kBitmapInfoHeaderSize;
    header.Width = image.Width;
    header.Height = image.Height;  // positive: rows are written bottom-up
    header.Planes = 1;
    header.BitCount = static_cast<std::uint16_t>(8 * bpp);
    header.XPelsPerMeter = kPixelsPerMeter;
    header.YPelsPerMeter = kPixelsPerMeter;
    // RLE applies to one-byte pixels only. X1R5G5B5 is what uncompressed 16-bit data means by
    // default, so it alone among the 16-bit formats goes without masks.
    if (bpp == 1 && UseRLE())
        header.Compression = kBitmapRle8;
    else if (bpp == 2 && (info->HasAlphaChannel || image.Format != TPixelFormat::X1R5G5B5))
        header.Compression = kBitmapBitFields;
    else
        header.Compression = kBitmapRgb;
    if (header.Compression == kBitmapBitFields) {
        const TBitFieldLayout& bits = *info->BitLayout;
        header.RedMask = bits.RMask;
        header.GreenMask = bits.GMask;
        header.BlueMask = bits.BMask;
        header.AlphaMask = bits.AMask;
    }
    // Written with SizeImage still unset; the same number of bytes is written again at the end, so
    // nothing behind the header moves.
    auto headerBytes = SerializeBitmapInfoHeader(header);
    out.Write(headerBytes.data(), header.Size);
    // A 40-byte header is followed by the three colour masks (they sit at the same offsets as
    // inside a longer header).
    if (header.Compression == kBitmapBitFields && header.Size == kBitmapInfoHeaderSize)
        out.Write(headerBytes.data() + kBitmapInfoHeaderSize, 12);
    if (image.Palette != nullptr) out.Write(image.Palette, kPaletteEntries * sizeof(TColor32Rec));

    // Counted from the start of the bitmap, not of the stream. An Index8 image with its palette
    // gives 14 + 40 + 1024 = 1078, and R5G6B5 gives 14 + 40 + 12 = 66.
    const auto dataOffset = static_cast<std::int32_t>(out.Position() - start);
    if (header.Compression == kBitmapRle8) {
        // Passes a failed write back to the encoder, which then stops. Its result can be dropped
        // because the writer's own state is returned below.
        const TRleSink sink = [&out](std::span<const std::uint8_t> block) {
            return out.Write(block.data(), block.size());
        };
        (void)EncodeBitmapRle8(
            std::span<const std::uint8_t>(image.Bits, static_cast<std::size_t>(image.Size)),
            image.Width, image.Height, sink);
    } else {
        const auto widthBytes =
            static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(bpp);
        // The outer remainder turns 4 into 0 for rows that already fit: 15 bytes get 1 byte of
        // padding, 16 get none.
        const std::size_t padding = (4 - widthBytes % 4) % 4;
        constexpr std::array<std::uint8_t, 3> kZeros{};
        for (std::int32_t y = image.Height - 1; y >= 0 && out.Ok(); --y) {
            out.Write(image.Bits + static_cast<std::size_t>(y) * widthBytes, widthBytes);
            out.Write(kZeros.data(), padding);
        }
    }

    const std::int64_t end = out.Position();
    const std::uint32_t fileSize = static_cast<std::uint32_t>(end - start);
    // For an uncompressed 100 x 10 Index8 image the file has 2078 bytes, so this is 2078 - 1078 =
    // 1000. ReadRle relies on this value to know where RLE data ends.
    header.SizeImage = fileSize - static_cast<std::uint32_t>(dataOffset);
    headerBytes = SerializeBitmapInfoHeader(header);
    out.SeekTo(start);
    out.Write(FileHeaderBytes(fileSize, static_cast<std::uint32_t>(dataOffset)).data(),
              kBitmapFileHeaderSize);
    out.Write(headerBytes.data(), header.Size);
    // Leaves the stream behind the bitmap instead of behind the header, so that a caller writing
    // more data does not overwrite the image.
    out.SeekTo(end);
    return out.Ok();
}

}  // namespace Kovrel
