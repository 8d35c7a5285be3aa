/*
 * Turns one PNG frame into an image record and an image record into the parts of a frame. Decoding
 * first settles the pixel layout and checks the sizes, then inflates and unfilters the rows, in
 * small pieces or whole for Adam7, converts them to pixels, and last applies the palette or the
 * transparent colour. Encoding filters the rows from top to bottom into one buffer and deflates
 * that. In both directions a row depends on the unfiltered row above it, so rows must be handled
 * in order and that row kept until the next one is done.
 */
#include "imaging/formats/PngFrames.h"

#include <algorithm>
#include <cstring>

#include "imaging/ImagingIO.h"
#include "imaging/formats/PngRows.h"

namespace Kovrel::Detail {

namespace {

using F = TPixelFormat;

// ---- Post-processing ----------------------------------------------------------------------

void ApplyPalette(TImageData& image, std::span<const std::uint8_t> palette,
                  std::span<const std::uint8_t> transparency) {
    TColor32Rec* entries = image.Palette;
    // All 256 entries start as opaque white, so a pixel index beyond a short PLTE still has a
    // defined colour.
    for (std::size_t i = 0; i < 256; ++i) entries[i] = {255, 255, 255, 255};
    // The division drops an incomplete last triple (8 bytes give 2 colours), and the limit of 256
    // keeps an oversized PLTE from writing past the entries.
    const std::size_t colors = std::min<std::size_t>(palette.size() / 3, 256);
    for (std::size_t i = 0; i < colors; ++i) {
        entries[i].R = palette[3 * i];
        entries[i].G = palette[3 * i + 1];
        entries[i].B = palette[3 * i + 2];
    }
    // tRNS may hold fewer alphas than there are colours; the entries after its end keep the 255
    // set above.
    const std::size_t alphas = std::min<std::size_t>(transparency.size(), 256);
    for (std::size_t i = 0; i < alphas; ++i) entries[i].A = transparency[i];
}

// A tRNS or bKGD colour: up to three 16-bit samples, blue first for truecolour; gray samples of
// depth 1, 2 and 4 scaled to the 8-bit range like the pixels.
std::array<std::uint16_t, 3> ReadColorSamples(std::span<const std::uint8_t> bytes, bool gray,
                                              std::uint8_t bitDepth) {
    TByteReader reader(bytes.first(std::min<std::size_t>(bytes.size(), 8)));
    const std::uint32_t s0 = reader.U16BE();
    const std::uint32_t s1 = reader.U16BE();
    const std::uint32_t s2 = reader.U16BE();
    if (gray) {
        // The factor maps the largest sample of each depth to 255: 1 * 255, 3 * 85 and 15 * 17.
        // Without it a 2-bit key of 2 would be compared as 2 with pixels that were scaled to 170.
        const std::uint32_t scale = bitDepth == 1   ? 255
                                    : bitDepth == 2 ? 85
                                    : bitDepth == 4 ? 17
                                                    : 1;
        const auto g = static_cast<std::uint16_t>(s0 * scale);
        // The gray value fills all three slots, though the gray cases of ApplyTransparentColor
        // read only the first.
        return {g, g, g};
    }
    // The file stores red, green, blue. Reversing them puts blue at index 0, the order in which
    // the pixels lie in memory, so sample c can be compared with component c.
    return {static_cast<std::uint16_t>(s2), static_cast<std::uint16_t>(s1),
            static_cast<std::uint16_t>(s0)};
}

// Gray and truecolour frames with a tRNS colour gain an alpha channel: pixels of that colour
// become the background (bKGD, or the colour itself) with alpha 0, all others are opaque.
void ApplyTransparentColor(TImageData& image, const TPngFrameSource& source) {
    const bool gray = image.Format == F::Gray8 || image.Format == F::Gray16;
    const std::uint8_t depth = source.Header.BitDepth;
    const auto key = ReadColorSamples(source.Transparency, gray, depth);
    // Without a bKGD colour the matching pixels keep their own colour and only their alpha
    // changes.
    const auto back =
        source.Background.empty() ? key : ReadColorSamples(source.Background, gray, depth);
    // DecodePngFrame passes only the four formats handled here, so the last arm stands for
    // R16G16B16. A new caller must keep to the same four.
    const TPixelFormat target = image.Format == F::Gray8    ? F::A8Gray8
                                : image.Format == F::Gray16 ? F::A16Gray16
                                : image.Format == F::R8G8B8 ? F::A8R8G8B8
                                                            : F::A16R16G16B16;
    // Each pixel grows by one component, so the conversion needs a second image and cannot run in
    // place.
    TImageGuard result;
    if (!NewImage(image.Width, image.Height, target, result.Get()))
        RaiseImaging("PNG image of %d x %d pixels is too large.", image.Width, image.Height);
    // The product is formed in size_t rather than in 32 bits. The loops below walk the pixels as
    // one run without any step between rows, which relies on rows that carry no padding.
    const std::size_t count =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    const std::uint8_t* src = image.Bits;
    std::uint8_t* dst = result->Bits;
    // For 8-bit pixels only the low byte of a 16-bit sample counts: 0x0180 is compared and stored
    // as 0x80.
    const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
    switch (image.Format) {
        case F::Gray8:
            for (std::size_t i = 0; i < count; ++i, ++src, dst += 2) {
                const bool hit = *src == low(key[0]);
                dst[0] = hit ? low(back[0]) : *src;
                dst[1] = hit ? 0 : 255;
            }
            break;
        case F::Gray16:
            for (std::size_t i = 0; i < count; ++i, src += 2, dst += 4) {
                // The pixels hold samples in machine order at this stage, so they compare directly
                // with the key, which was read as a number.
                const std::uint16_t v = LoadNative16(src);
                const bool hit = v == key[0];
                StoreNative16(dst, hit ? back[0] : v);
                StoreNative16(dst + 2, hit ? 0 : 0xFFFF);
            }
            break;
        case F::R8G8B8:
            for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
                // All three components must match; a pixel that shares only one or two of them
                // with the key stays opaque.
                const bool hit =
                    src[0] == low(key[0]) && src[1] == low(key[1]) && src[2] == low(key[2]);
                for (std::size_t c = 0; c < 3; ++c) dst[c] = hit ? low(back[c]) : src[c];
                dst[3] = hit ? 0 : 255;
            }
            break;
        default:  // R16G16B16
            for (std::size_t i = 0; i < count; ++i, src += 6, dst += 8) {
                const std::uint16_t b = LoadNative16(src), g = LoadNative16(src + 2),
                                    r = LoadNative16(src + 4);
                const bool hit = b == key[0] && g == key[1] && r == key[2];
                StoreNative16(dst, hit ? back[0] : b);
                StoreNative16(dst + 2, hit ? back[1] : g);
                StoreNative16(dst + 4, hit ? back[2] : r);
                StoreNative16(dst + 6, hit ? 0 : 0xFFFF);
            }
            break;
    }
    // The old pixels can go only now, because src has been reading from them. The record then
    // takes over the new image, with its new format.
    FreeImage(image);
    image = result.Release();
}

// Adam7: unfilters every pass row in place and puts its pixels at their places in `raw`
// (file sample order, `rowBytes` per row, zero-filled on entry).
void DeinterlacePasses(std::uint8_t* data, std::uint8_t* raw, std::int32_t width,
                       std::int32_t height, std::int32_t bitsPerPixel, std::size_t rowBytes,
                       std::size_t distance, const std::uint8_t* zeros) {
    // Runs on across all passes, because their rows follow one another in the data without gaps.
    std::size_t offset = 0;
    const auto bpp = static_cast<std::size_t>(bitsPerPixel);
    for (const TAdam7Pass& pass : kAdam7Passes) {
        // An empty pass has no bytes in the data, not even filter bytes, so offset must not move.
        // An image 4 pixels wide has no second pass, which starts at column 4. PngImageDataSize
        // skips by the same test, and the two must agree.
        if (pass.StartColumn >= width || pass.StartRow >= height) continue;
        // Division rounding up: the number of columns from StartColumn on, ColumnStep apart, that
        // lie inside the image. For width 10 the first pass gives (10 + 8 - 0 - 1) / 8 = 2,
        // columns 0 and 8; the second gives (10 + 8 - 4 - 1) / 8 = 1, column 4.
        const std::int32_t passWidth =
            (width + pass.ColumnStep - pass.StartColumn - 1) / pass.ColumnStep;
        const std::int32_t passHeight = (height + pass.RowStep - pass.StartRow - 1) / pass.RowStep;
        const auto passRowBytes = static_cast<std::size_t>(PngRowBytes(passWidth, bitsPerPixel));
        // Each pass is filtered like an image of its own, so its first row is unfiltered against
        // zeros and not against the last row of the pass before.
        const std::uint8_t* prior = zeros;
        for (std::int32_t py = 0; py < passHeight; ++py) {
            std::uint8_t* row = data + offset;
            // The extra byte is the filter type in front of the row.
            offset += passRowBytes + 1;
            if (!UnfilterPngRow(row[0], row + 1, prior, passRowBytes, distance))
                RaiseImaging("PNG row filter type %u is not valid.", unsigned{row[0]});
            const std::uint8_t* src = row + 1;
            std::uint8_t* dst =
                raw + static_cast<std::size_t>(pass.StartRow + py * pass.RowStep) * rowBytes;
            if (bpp >= 8) {
                const std::size_t bytes = bpp / 8;
                for (std::int32_t px = 0; px < passWidth; ++px) {
                    const auto x =
                        static_cast<std::size_t>(pass.StartColumn + px * pass.ColumnStep);
                    std::memcpy(dst + x * bytes, src + static_cast<std::size_t>(px) * bytes, bytes);
                }
            } else {
                // Samples below 8 bits are packed from the high bits of a byte down. With 2 bits,
                // pixel 5 of a pass row starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
                // In the fifth pass it belongs to column 10, bit 20: byte 2, shifted left by 8 - 2
                // - 4 = 2.
                const unsigned mask = (1u << bpp) - 1;
                for (std::int32_t px = 0; px < passWidth; ++px) {
                    const std::size_t srcBit = static_cast<std::size_t>(px) * bpp;
                    const unsigned value = (src[srcBit / 8] >> (8 - bpp - srcBit % 8)) & mask;
                    const std::size_t dstBit =
                        static_cast<std::size_t>(pass.StartColumn + px * pass.ColumnStep) * bpp;
                    // Pixels sharing one byte can come from different passes, so the bits are
                    // merged with OR instead of stored. This is why `raw` must be zero on entry.
                    dst[dstBit / 8] = static_cast<std::uint8_t>(dst[dstBit / 8] |
                                                                value << (8 - bpp - dstBit % 8));
                }
            }
            // Unfiltering worked in place, so this row now holds the plain bytes the next row of
            // the pass is predicted from.
            prior = row + 1;
        }
    }
}

}  // namespace

// ---- Header ---------------------------------------------------------------------------------

TPngHeader ParsePngHeader(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kPngHeaderSize> padded{};
    // Bytes beyond the 13th are ignored, and no value is checked here. A header cut short before
    // its width thus gives a width of 0, which DecodePngFrame rejects.
    std::copy_n(bytes.begin(), std::min(bytes.size(), padded.size()), padded.begin());
    TByteReader reader(padded);
    TPngHeader h;
    h.Width = reader.U32BE();
    h.Height = reader.U32BE();
    h.BitDepth = reader.U8();
    h.ColorType = reader.U8();
    h.Compression = reader.U8();
    h.Filter = reader.U8();
    h.Interlace = reader.U8();
    return h;
}

std::array<std::uint8_t, kPngHeaderSize> SerializePngHeader(const TPngHeader& h) {
    std::array<std::uint8_t, kPngHeaderSize> out{};
    // Writes the most significant byte first whatever the machine order: a width of 640 (0x280)
    // becomes 0, 0, 2, 128.
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(h.Width >> (24 - 8 * i));
        out[4 + i] = static_cast<std::uint8_t>(h.Height >> (24 - 8 * i));
    }
    out[8] = h.BitDepth;
    out[9] = h.ColorType;
    out[10] = h.Compression;
    out[11] = h.Filter;
    out[12] = h.Interlace;
    return out;
}

TPngPixelLayout PngPixelLayout(std::uint8_t colorType, std::uint8_t bitDepth,
                               std::span<const std::uint8_t> palette) {
    const bool d8 = bitDepth == 8, d16 = bitDepth == 16;
    switch (colorType) {
        case kPngColorGray:
            if (bitDepth == 1) return {F::Binary, 1};
            // Gray of 2 and 4 bits is widened to a byte per pixel in memory, while BitsPerPixel
            // keeps the file's depth for the row sizes and the unpacking.
            if (bitDepth == 2 || bitDepth == 4 || d8) return {F::Gray8, bitDepth};
            if (d16) return {F::Gray16, 16};
            break;
        case kPngColorTrue:
            if (d8) return {F::R8G8B8, 24};
            if (d16) return {F::R16G16B16, 48};
            break;
        case kPngColorPalette:
            // The count of two also ensures that the six bytes compared below exist. A palette of
            // white then black does not match and stays Index8, since its bits mean the opposite
            // of Binary's.
            if (bitDepth == 1 && palette.size() / 3 == 2) {
                static constexpr std::array<std::uint8_t, 6> kBlackWhite{0, 0, 0, 255, 255, 255};
                if (std::equal(kBlackWhite.begin(), kBlackWhite.end(), palette.begin()))
                    return {F::Binary, 1};
            }
            if (bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || d8) return {F::Index8, bitDepth};
            break;
        case kPngColorGrayAlpha:
            if (d8) return {F::A8Gray8, 16};
            if (d16) return {F::A16Gray16, 32};
            break;
        case kPngColorTrueAlpha:
            if (d8) return {F::A8R8G8B8, 32};
            if (d16) return {F::A16R16G16B16, 64};
            break;
        default:
            break;
    }
    // Reached by undefined pairs such as truecolour with 4 bits; Format stays Unknown, which
    // DecodePngFrame turns into an error.
    return {};
}

// ---- Sizes ----------------------------------------------------------------------------------

std::int64_t PngRowBytes(std::int64_t width, std::int32_t bitsPerPixel) {
    return RowStride(width, bitsPerPixel);
}

std::optional<std::int32_t> PngImageDataSize(std::int32_t width, std::int32_t height,
                                             std::int32_t bitsPerPixel, bool interlaced) {
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return std::nullopt;
    if (!interlaced) return CheckedBufferSize({height, PngRowBytes(width, bitsPerPixel) + 1});
    std::int64_t total = 0;
    // Must count the same passes, widths and heights as DeinterlacePasses, which walks a buffer of
    // this size. A 4 x 4 image of 8-bit pixels has 16 pixel bytes in 7 pass rows, so 23 bytes,
    // against 20 without interlacing.
    for (const TAdam7Pass& pass : kAdam7Passes) {
        if (pass.StartColumn >= width || pass.StartRow >= height) continue;
        const std::int64_t passWidth =
            (std::int64_t{width} + pass.ColumnStep - pass.StartColumn - 1) / pass.ColumnStep;
        const std::int64_t passHeight =
            (std::int64_t{height} + pass.RowStep - pass.StartRow - 1) / pass.RowStep;
        total += passHeight * (PngRowBytes(passWidth, bitsPerPixel) + 1);
        // Testing after each pass ends the loop for a huge image before the larger products of the
        // later passes are formed.
        if (total > ImagingLimits().MaxBufferSize) return std::nullopt;
    }
    return CheckedBufferSize({total});
}

// ---- Decoding -------------------------------------------------------------------------------

namespace {

// Inflating in pieces of about this size keeps the rows in the cache between zlib, the filters
// and the pixel placement, while each zlib call still has enough room to run at full speed.
constexpr std::size_t kInflatePieceBytes = 128 * 1024;

// A non-interlaced frame: inflates a few rows at a time into a small buffer, reverses their
// filters and hands each row to `decodeRow` (file sample order, row number). The buffer starts
// with the unfiltered row above the piece (zeros for the first row).
template <class TDecodeRow>
void DecodeRows(std::span<const std::uint8_t> imageData, std::int32_t height, std::size_t rowBytes,
                std::size_t distance, const TDecodeRow& decodeRow) {
    const std::size_t stride = rowBytes + 1;
    const std::size_t expected = stride * static_cast<std::size_t>(height);
    // The rows per piece: with a stride of 4001 bytes, 131072 / 4001 gives 32. A row longer than
    // the piece size would give 0 and is raised to 1. The clamp needs a height of at least 1,
    // which DecodePngFrame has checked.
    const std::size_t pieceRows =
        std::clamp<std::size_t>(kInflatePieceBytes / stride, 1, static_cast<std::size_t>(height));
    // One row without a filter byte, then room for pieceRows rows with theirs. The vector starts
    // zeroed, which supplies the zeros above the first row.
    std::vector<std::uint8_t> buffer(rowBytes + pieceRows * stride);
    std::uint8_t* const above = buffer.data();
    std::uint8_t* const piece = buffer.data() + rowBytes;
    TPngInflater inflater(imageData);
    const std::uint8_t* prior = above;
    for (std::int32_t y = 0; y < height;) {
        const std::size_t rows =
            std::min(pieceRows, static_cast<std::size_t>(height) - static_cast<std::size_t>(y));
        // A piece is used only when it is full, so the filters never run over stale bytes from the
        // piece before.
        if (inflater.Read({piece, rows * stride}) != rows * stride)
            RaiseIncomplete(inflater.Produced(), expected);
        for (std::size_t r = 0; r < rows; ++r, ++y) {
            std::uint8_t* row = piece + r * stride;
            if (!UnfilterPngRow(row[0], row + 1, prior, rowBytes, distance))
                RaiseImaging("PNG row filter type %u is not valid.", unsigned{row[0]});
            // The row is passed on as const data, because it is still needed afterwards as the
            // prior of the next row.
            decodeRow(row + 1, y);
            prior = row + 1;
        }
        if (y < height) {
            // The next read overwrites the piece, so its last unfiltered row is first saved in
            // front of it. After the last row there is nothing left to save it for.
            std::memcpy(above, prior, rowBytes);
            prior = above;
        }
    }
    inflater.Finish(expected);
}

}  // namespace

void DecodePngFrame(const TPngFrameSource& source, TImageData& image) {
    FreeImage(image);
    const TPngHeader& h = source.Header;
    const TPngPixelLayout layout = PngPixelLayout(h.ColorType, h.BitDepth, source.Palette);
    if (layout.Format == F::Unknown)
        RaiseImaging("PNG colour type %u with bit depth %u is not valid.", unsigned{h.ColorType},
                     unsigned{h.BitDepth});
    if (h.Interlace > kPngInterlaceAdam7)
        RaiseImaging("PNG interlace method %u is not valid.", unsigned{h.Interlace});
    // The upper limit makes the casts to signed 32 bits below exact.
    if (h.Width == 0 || h.Height == 0 || h.Width > INT32_MAX || h.Height > INT32_MAX)
        RaiseImaging("PNG image size %u x %u is not valid.", h.Width, h.Height);
    const auto width = static_cast<std::int32_t>(h.Width);
    const auto height = static_cast<std::int32_t>(h.Height);
    const std::int32_t bpp = layout.BitsPerPixel;
    const bool interlaced = h.Interlace == kPngInterlaceAdam7;

    // Every size is checked before anything is allocated for it.
    const TFormatInfo& info = *FindFormatInfo(layout.Format);
    // Two sizes are needed because the inflated data and the pixels can differ widely: a 1000 x
    // 1000 palette image of 1 bit inflates to 126 bytes a row, filter byte included, but takes
    // 1000 bytes a row as Index8.
    const std::optional<std::int32_t> dataSize = PngImageDataSize(width, height, bpp, interlaced);
    // Binary packs eight pixels to a byte, rounded up, so 10 pixels take 2 bytes; BytesPerPixel
    // cannot express that.
    const std::optional<std::int32_t> imageSize =
        layout.Format == F::Binary ? CheckedBufferSize({(std::int64_t{width} + 7) / 8, height})
                                   : CheckedBufferSize({width, height, info.BytesPerPixel});
    if (!dataSize || !imageSize)
        RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);
    // Weighs the compressed length against the size it has to inflate to, so a tiny stream that
    // claims a huge image fails before the pixels are allocated.
    if (!PngDataCanHold(static_cast<std::int64_t>(source.ImageData.size()), *dataSize))
        RaiseImaging(
            "PNG image data is incomplete: %zu compressed bytes cannot hold the %d bytes "
            "of the image.",
            source.ImageData.size(), *dataSize);

    TImageGuard out;
    if (!NewImage(width, height, layout.Format, out.Get()))
        RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);

    const auto rowBytes = static_cast<std::size_t>(PngRowBytes(width, bpp));
    // The filters look back one whole pixel, but at least one byte: 1 for pixels of 1 to 8 bits, 3
    // for 24 bits, 6 for 48.
    const auto distance = static_cast<std::size_t>((bpp + 7) / 8);
    const std::size_t imageRowBytes = ImageRowBytes(out.Get(), info);
    const TRowKind kind = DecodeRowKind(layout.Format, bpp);
    // Only gray samples are scaled. Palette indices of the same depth must stay as they are: a
    // 2-bit 1 becomes 85 as gray but remains entry 1 as an index.
    const bool scaleGray = h.ColorType == kPngColorGray;
    // The differencing works between colour components, so the flag is set only for the two
    // truecolour types.
    const bool intrapixel = h.Filter == kPngFilterIntrapixel &&
                            (h.ColorType == kPngColorTrue || h.ColorType == kPngColorTrueAlpha);
    // Both paths below end here, so a row from a piece and a row gathered from the passes become
    // pixels in the same way.
    const auto decodeRow = [&](const std::uint8_t* src, std::int32_t y) {
        DecodeRow(kind, src, out->Bits + static_cast<std::size_t>(y) * imageRowBytes, width,
                  rowBytes, imageRowBytes, scaleGray, intrapixel);
    };

    if (!interlaced) {
        DecodeRows(source.ImageData, height, rowBytes, distance, decodeRow);
    } else {
        // Adam7 frames are rare: they are inflated whole, and the passes gathered into file rows.
        std::vector<std::uint8_t> data(static_cast<std::size_t>(*dataSize));
        InflatePngData(source.ImageData, data);
        // One full row of zeros is enough for all passes, since no pass row is longer than a row
        // of the image.
        const std::vector<std::uint8_t> zeros(rowBytes);
        // The vector's zero fill is required: DeinterlacePasses merges samples below 8 bits into
        // these bytes with OR.
        std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(height));
        DeinterlacePasses(data.data(), raw.data(), width, height, bpp, rowBytes, distance,
                          zeros.data());
        data = {};
        for (std::int32_t y = 0; y < height; ++y)
            decodeRow(raw.data() + static_cast<std::size_t>(y) * rowBytes, y);
    }

    // This must follow the row decoding, as the transparent colour is compared with finished
    // pixels. Index8 gets its palette even without tRNS; formats that already have alpha ignore
    // tRNS.
    if (out->Format == F::Index8)
        ApplyPalette(out.Get(), source.Palette, source.Transparency);
    else if (!source.Transparency.empty() &&
             (out->Format == F::Gray8 || out->Format == F::Gray16 || out->Format == F::R8G8B8 ||
              out->Format == F::R16G16B16))
        ApplyTransparentColor(out.Get(), source);
    // The caller's image is assigned only here, so an error in any step above leaves it as empty
    // as FreeImage made it.
    image = out.Release();
}

// ---- Encoding -------------------------------------------------------------------------------

bool PngColorTypeOf(TPixelFormat format, std::uint8_t& colorType, std::uint8_t& bitDepth) {
    struct TRow {
        TPixelFormat Format;
        std::uint8_t ColorType, BitDepth;
    };
    // Several formats can share a colour type and depth, such as the two 16-bit orders of red and
    // blue; EncodeRowKind gets the format itself and so can still tell them apart.
    static constexpr std::array<TRow, 12> kRows{{{F::Gray8, kPngColorGray, 8},
                                                 {F::Gray16, kPngColorGray, 16},
                                                 {F::A8Gray8, kPngColorGrayAlpha, 8},
                                                 {F::A16Gray16, kPngColorGrayAlpha, 16},
                                                 {F::Binary, kPngColorGray, 1},
                                                 {F::Index8, kPngColorPalette, 8},
                                                 {F::A8R8G8B8, kPngColorTrueAlpha, 8},
                                                 {F::A16R16G16B16, kPngColorTrueAlpha, 16},
                                                 {F::A16B16G16R16, kPngColorTrueAlpha, 16},
                                                 {F::R8G8B8, kPngColorTrue, 8},
                                                 {F::R16G16B16, kPngColorTrue, 16},
                                                 {F::B16G16R16, kPngColorTrue, 16}}};
    for (const TRow& row : kRows) {
        if (row.Format == format) {
            colorType = row.ColorType;
            bitDepth = row.BitDepth;
            return true;
        }
    }
    // The output arguments are left untouched in this case.
    return false;
}

namespace {

// The rows of an image in file order, filtered one after another as `PreFilter` chooses, each
// against the row before it.
class TPngRowFilter {
public:
    // Checks the image, settles the filter choice and allocates the row buffers, so that
    // FilterNextRow needs no allocation of its own.
    TPngRowFilter(const TImageData& image, std::int32_t preFilter) : FImage(image) {
        std::uint8_t colorType = 0, bitDepth = 0;
        const TFormatInfo* info = FindFormatInfo(image.Format);
        if (!TestImage(image) || info == nullptr ||
            !PngColorTypeOf(image.Format, colorType, bitDepth))
            RaiseImaging("PNG cannot store the image. %s", ImageToStr(image).c_str());
        FRowBytes = ImageRowBytes(image, *info);
        // The lower bound of 1 covers formats with less than a byte per pixel.
        FDistance = static_cast<std::size_t>(std::max(1, info->BytesPerPixel));
        // The filter byte of each row is included, so the buffer size FilterRowsToBuffer computes
        // from Stride is known to fit.
        if (!CheckedBufferSize({image.Height, static_cast<std::int64_t>(FRowBytes) + 1}))
            RaiseImaging("PNG image of %d x %d pixels is too large.", image.Width, image.Height);

        // A value out of range is not an error but falls back to the default: 9 acts like 5.
        if (preFilter < 0 || preFilter > kPngPreFilterAdaptive) preFilter = kPngPreFilterDefault;
        const bool truecolor = colorType == kPngColorTrue || colorType == kPngColorTrueAlpha;
        // Values 0 to 4 force that filter type on every row and 5 picks by colour type. With 6,
        // palette images and depths below 8 bits do not turn adaptive and keep FFixed at None, as
        // differences between indices or packed samples say little about compression.
        if (preFilter < kPngFilterTypeCount)
            FFixed = static_cast<std::uint8_t>(preFilter);
        else if (preFilter == kPngPreFilterDefault)
            FFixed = truecolor ? kPngFilterPaeth : kPngFilterNone;
        else
            FAdaptive = bitDepth >= 8 && colorType != kPngColorPalette;

        FKind = EncodeRowKind(image.Format);
        FCurrent.resize(FRowBytes);
        // The zeros from resize serve as the row above the first one.
        FPrior.resize(FRowBytes);
        // The adaptive choice keeps one row per filter type, allocated once per image.
        if (FAdaptive)
            for (auto& c : FCandidates) c.resize(FRowBytes);
    }

    // The bytes of a filtered row, its filter byte included.
    std::size_t Stride() const { return FRowBytes + 1; }

    // Writes the next row (from row 0 on), filter byte first, to `dst`.
    void FilterNextRow(std::uint8_t* dst) {
        // The row number is not checked: the caller must stop after Height calls, as
        // FilterRowsToBuffer does, or the read would run past the pixels.
        EncodeRow(FKind, FImage.Bits + FNextRow * FRowBytes, FCurrent.data(), FImage.Width,
                  FRowBytes);
        ++FNextRow;
        if (FAdaptive) {
            std::uint8_t best = 0;
            std::uint64_t bestCost = UINT64_MAX;
            // Tries all five types on the same row and keeps the cheapest. Filtered bytes 2 and
            // 255 cost 2 + 1 = 3, because 255 counts as -1.
            for (std::uint8_t t = 0; t < kPngFilterTypeCount; ++t) {
                FilterPngRow(t, FCurrent.data(), FPrior.data(), FCandidates[t].data(), FRowBytes,
                             FDistance);
                const std::uint64_t cost = PngFilterCost(FCandidates[t]);
                // The strict comparison lets the lowest type win a tie, so an all-zero row below
                // zeros gets None.
                if (cost < bestCost) {
                    bestCost = cost;
                    best = t;
                }
            }
            dst[0] = best;
            std::memcpy(dst + 1, FCandidates[best].data(), FRowBytes);
        } else {
            dst[0] = FFixed;
            FilterPngRow(FFixed, FCurrent.data(), FPrior.data(), dst + 1, FRowBytes, FDistance);
        }
        // The unfiltered row becomes the prior of the next call, just as the decoder will have it.
        // Swapping avoids a copy; the old prior is overwritten by the next EncodeRow.
        FCurrent.swap(FPrior);
    }

private:
    // Only a reference is held, so the image must outlive the filter and stay unchanged while rows
    // are taken.
    const TImageData& FImage;
    std::size_t FRowBytes = 0;
    std::size_t FDistance = 1;
    bool FAdaptive = false;
    std::uint8_t FFixed = kPngFilterNone;
    TRowKind FKind = TRowKind::Copy;
    // Advances by one per FilterNextRow and is never reset: one object serves one pass over the
    // image.
    std::size_t FNextRow = 0;
    std::vector<std::uint8_t> FCurrent, FPrior;
    // Filled only for the adaptive choice; otherwise these vectors stay empty and rows are
    // filtered straight into the destination.
    std::array<std::vector<std::uint8_t>, kPngFilterTypeCount> FCandidates;
};

// All rows, filtered, in one buffer of image memory (no pass to clear it first).
TPngBuffer FilterRowsToBuffer(const TImageData& image, std::int32_t preFilter) {
    TPngRowFilter filter(image, preFilter);
    TPngBuffer out(filter.Stride() * static_cast<std::size_t>(image.Height));
    // The buffer is a whole number of strides, so this makes exactly one call per image row, and
    // each row fills its stride completely.
    for (std::size_t offset = 0; offset < out.Size(); offset += filter.Stride())
        filter.FilterNextRow(out.Data() + offset);
    return out;
}

}  // namespace

std::vector<std::uint8_t> FilterPngImage(const TImageData& image, std::int32_t preFilter) {
    const TPngBuffer rows = FilterRowsToBuffer(image, preFilter);
    return {rows.Data(), rows.Data() + rows.Size()};
}

TPngEncodedFrame EncodePngFrame(const TImageData& image, const TPngEncodeSettings& settings) {
    TPngEncodedFrame frame;
    std::uint8_t colorType = 0, bitDepth = 0;
    if (!PngColorTypeOf(image.Format, colorType, bitDepth))
        RaiseImaging("PNG cannot store the image. %s", ImageToStr(image).c_str());
    // Compression, Filter and Interlace keep their zero defaults: the frame is written with the
    // standard filters and without interlacing.
    frame.Header.Width = static_cast<std::uint32_t>(image.Width);
    frame.Header.Height = static_cast<std::uint32_t>(image.Height);
    frame.Header.BitDepth = bitDepth;
    frame.Header.ColorType = colorType;
    // All 256 entries are written, whether or not the pixels use them. An Index8 image without a
    // palette gets no PLTE data here.
    if (image.Format == F::Index8 && image.Palette != nullptr) {
        frame.Palette.resize(256 * 3);
        bool translucent = false;
        for (std::size_t i = 0; i < 256; ++i) {
            const TColor32Rec& c = image.Palette[i];
            frame.Palette[3 * i] = c.R;
            frame.Palette[3 * i + 1] = c.G;
            frame.Palette[3 * i + 2] = c.B;
            translucent = translucent || c.A != 255;
        }
        // An opaque palette needs no tRNS data, because ApplyPalette reads missing alphas as 255.
        // One alpha other than 255 is enough to write all 256.
        if (translucent) {
            frame.Transparency.resize(256);
            for (std::size_t i = 0; i < 256; ++i) frame.Transparency[i] = image.Palette[i].A;
        }
    }
    // The compressors take all rows in one piece; the filtered rows go before the stream is
    // copied out, so the image, its rows and its stream are the most that is held at once.
    TPngBuffer stream;
    {
        const TPngBuffer rows = FilterRowsToBuffer(image, settings.PreFilter);
        stream = DeflatePngBuffer(rows.Span(), settings.CompressLevel, settings.Strategy);
    }
    frame.ImageData.assign(stream.Data(), stream.Data() + stream.Size());
    return frame;
}

}  // namespace Kovrel::Detail
