#include "imaging/formats/PngFrames.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/ImagingIO.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel::Detail {

namespace {

using F = TPixelFormat;

// ---- Byte helpers ---------------------------------------------------------------------------

inline std::uint16_t LoadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline void StoreBE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t LoadNative16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void StoreNative16(std::uint8_t* p, std::uint32_t v) {
    const auto w = static_cast<std::uint16_t>(v);
    std::memcpy(p, &w, 2);
}

// ---- zlib -----------------------------------------------------------------------------------

[[noreturn]] void RaiseZLib(int code) { RaiseImaging("zlib: %s", zError(code)); }

struct TInflateStreamDeleter {
    void operator()(z_stream* stream) const {
        inflateEnd(stream);
        delete stream;
    }
};
struct TDeflateStreamDeleter {
    void operator()(z_stream* stream) const {
        deflateEnd(stream);
        delete stream;
    }
};

// All rows are there: whatever follows may only end the stream. One more byte of output means
// the data does not belong to this frame.
void FinishInflate(z_stream& z, std::size_t expected) {
    std::array<std::uint8_t, 64> spare{};
    for (;;) {
        const uInt inBefore = z.avail_in;
        z.next_out = spare.data();
        z.avail_out = static_cast<uInt>(spare.size());
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out != spare.size())
            RaiseImaging("PNG image data decompresses to more than the %zu bytes of the image.",
                         expected);
        if (ret == Z_STREAM_END) return;
        if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseZLib(ret);
        // The stream stops without its end: the rows are complete, so the frame stands.
        if (z.avail_in == 0 || z.avail_in == inBefore) return;
    }
}

// ---- Filters --------------------------------------------------------------------------------

// Picks the left byte when its distance is not greater than both others, else the upper byte
// when its distance is not greater than the upper-left's, else the upper-left byte. Written
// with masks instead of branches: on noisy data the branches would mispredict half the time.
inline int PaethPredictor(int a, int b, int c) {
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = (pa ^ (pa >> 31)) - (pa >> 31);
    pb = (pb ^ (pb >> 31)) - (pb >> 31);
    pc = (pc ^ (pc >> 31)) - (pc >> 31);
    const int upper = -static_cast<int>(pb < pa);  // all ones: b is nearer than a
    const int best = (b & upper) | (a & ~upper);
    const int bestDistance = (pb & upper) | (pa & ~upper);
    const int corner = -static_cast<int>(pc < bestDistance);
    return (c & corner) | (best & ~corner);
}

// Paeth and Average reversed for a filter distance known at compile time: the D bytes of a
// pixel are independent of each other, so their chains run side by side.
template <std::size_t D>
void UnfilterPaeth(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    std::array<int, D> a{}, c{};
    for (std::size_t k = 0; k < D; ++k) {
        row[k] = static_cast<std::uint8_t>(row[k] + prior[k]);
        a[k] = row[k];
        c[k] = prior[k];
    }
    std::size_t i = D;
    for (; i + D <= rowBytes; i += D) {
        for (std::size_t k = 0; k < D; ++k) {
            const int b = prior[i + k];
            const int x = (row[i + k] + PaethPredictor(a[k], b, c[k])) & 0xFF;
            row[i + k] = static_cast<std::uint8_t>(x);
            a[k] = x;
            c[k] = b;
        }
    }
    for (; i < rowBytes; ++i)
        row[i] =
            static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - D], prior[i], prior[i - D]));
}

template <std::size_t D>
void UnfilterAverage(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    std::array<int, D> a{};
    for (std::size_t k = 0; k < D; ++k) {
        row[k] = static_cast<std::uint8_t>(row[k] + (prior[k] >> 1));
        a[k] = row[k];
    }
    std::size_t i = D;
    for (; i + D <= rowBytes; i += D) {
        for (std::size_t k = 0; k < D; ++k) {
            const int x = (row[i + k] + ((a[k] + prior[i + k]) >> 1)) & 0xFF;
            row[i + k] = static_cast<std::uint8_t>(x);
            a[k] = x;
        }
    }
    for (; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - D] + prior[i]) >> 1));
}

using TUnfilterRowProc = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// The routines by filter distance: PNG pixels take 1, 2, 3, 4, 6 or 8 bytes (null for others).
constexpr std::array<TUnfilterRowProc, 9> kPaethByDistance{
    nullptr, UnfilterPaeth<1>, UnfilterPaeth<2>, UnfilterPaeth<3>, UnfilterPaeth<4>,
    nullptr, UnfilterPaeth<6>, nullptr,          UnfilterPaeth<8>};
constexpr std::array<TUnfilterRowProc, 9> kAverageByDistance{nullptr,
                                                             UnfilterAverage<1>,
                                                             UnfilterAverage<2>,
                                                             UnfilterAverage<3>,
                                                             UnfilterAverage<4>,
                                                             nullptr,
                                                             UnfilterAverage<6>,
                                                             nullptr,
                                                             UnfilterAverage<8>};

TUnfilterRowProc PaethFor(std::size_t distance) {
    return distance < kPaethByDistance.size() ? kPaethByDistance[distance] : nullptr;
}
TUnfilterRowProc AverageFor(std::size_t distance) {
    return distance < kAverageByDistance.size() ? kAverageByDistance[distance] : nullptr;
}

// ---- Rows between file order and the pixel format ---------------------------------------------

// How one row moves between the file's sample order and the image's pixel layout.
enum class TRowKind {
    Copy,     // the bytes as they are (8-bit gray, gray + alpha, palette)
    Packed,   // Binary: eight pixels a byte as in the file, the bits past the row cleared
    Expand1,  // 1, 2 or 4 bits per sample, one byte per pixel in the image
    Expand2,
    Expand4,
    Words,  // 16-bit samples, big-endian in the file, machine order in the image
    Rgb8,   // red and blue exchanged
    Rgba8,
    Rgb16,  // red and blue exchanged, and 16-bit samples
    Rgba16,
};

TRowKind DecodeRowKind(TPixelFormat format, std::int32_t bitsPerPixel) {
    switch (format) {
        case F::Gray8:
        case F::Index8:
            if (bitsPerPixel == 1) return TRowKind::Expand1;
            if (bitsPerPixel == 2) return TRowKind::Expand2;
            if (bitsPerPixel == 4) return TRowKind::Expand4;
            return TRowKind::Copy;
        case F::Gray16:
        case F::A16Gray16:
            return TRowKind::Words;
        case F::R8G8B8:
            return TRowKind::Rgb8;
        case F::A8R8G8B8:
            return TRowKind::Rgba8;
        case F::R16G16B16:
            return TRowKind::Rgb16;
        case F::A16R16G16B16:
            return TRowKind::Rgba16;
        case F::Binary:
            return TRowKind::Packed;
        default:
            return TRowKind::Copy;  // A8Gray8
    }
}

// One file row (unfiltered) into one image row. `intrapixel` undoes filter method 64: green is
// added to red and blue, modulo the sample range.
void DecodeRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
               std::size_t fileRowBytes, std::size_t imageRowBytes, bool scaleGray,
               bool intrapixel) {
    const auto count = static_cast<std::size_t>(width);
    const auto rowBytes = static_cast<std::int32_t>(fileRowBytes);
    const std::uint32_t add = intrapixel ? 1u : 0u;
    switch (kind) {
        case TRowKind::Copy:
            std::memcpy(dst, src, std::min(fileRowBytes, imageRowBytes));
            break;
        case TRowKind::Packed:
            std::memcpy(dst, src, std::min(fileRowBytes, imageRowBytes));
            if (width % 8 != 0 && imageRowBytes > 0)
                dst[imageRowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
            break;
        case TRowKind::Expand1:
            ExpandBits1To8(src, dst, width, 1, rowBytes, scaleGray);
            break;
        case TRowKind::Expand2:
            ExpandBits2To8(src, dst, width, 1, rowBytes, scaleGray);
            break;
        case TRowKind::Expand4:
            ExpandBits4To8(src, dst, width, 1, rowBytes, scaleGray);
            break;
        case TRowKind::Words:
            for (std::size_t i = 0; i < fileRowBytes; i += 2)
                StoreNative16(dst + i, LoadBE16(src + i));
            break;
        case TRowKind::Rgb8:
        case TRowKind::Rgba8: {
            const std::size_t step = kind == TRowKind::Rgb8 ? 3 : 4;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                const std::uint32_t g = src[1];
                const std::uint32_t gAdd = g * add;
                dst[0] = static_cast<std::uint8_t>(src[2] + gAdd);
                dst[1] = static_cast<std::uint8_t>(g);
                dst[2] = static_cast<std::uint8_t>(src[0] + gAdd);
                if (step == 4) dst[3] = src[3];
            }
            break;
        }
        case TRowKind::Rgb16:
        case TRowKind::Rgba16: {
            const std::size_t step = kind == TRowKind::Rgb16 ? 6 : 8;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                const std::uint32_t g = LoadBE16(src + 2);
                const std::uint32_t gAdd = g * add;
                StoreNative16(dst, LoadBE16(src + 4) + gAdd);
                StoreNative16(dst + 2, g);
                StoreNative16(dst + 4, LoadBE16(src) + gAdd);
                if (step == 8) StoreNative16(dst + 6, LoadBE16(src + 6));
            }
            break;
        }
    }
}

// One image row into file sample order (the inverse of DecodeRow without intrapixel).
void EncodeRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
               std::size_t rowBytes) {
    const auto count = static_cast<std::size_t>(width);
    switch (kind) {
        case TRowKind::Words:
            for (std::size_t i = 0; i < rowBytes; i += 2) StoreBE16(dst + i, LoadNative16(src + i));
            break;
        case TRowKind::Rgb8:
        case TRowKind::Rgba8: {
            const std::size_t step = kind == TRowKind::Rgb8 ? 3 : 4;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                if (step == 4) dst[3] = src[3];
            }
            break;
        }
        case TRowKind::Rgb16:
        case TRowKind::Rgba16: {
            const std::size_t step = kind == TRowKind::Rgb16 ? 6 : 8;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                StoreBE16(dst, LoadNative16(src + 4));
                StoreBE16(dst + 2, LoadNative16(src + 2));
                StoreBE16(dst + 4, LoadNative16(src));
                if (step == 8) StoreBE16(dst + 6, LoadNative16(src + 6));
            }
            break;
        }
        default:
            std::memcpy(dst, src, rowBytes);
            break;
    }
}

TRowKind EncodeRowKind(TPixelFormat format) {
    switch (format) {
        case F::Gray16:
        case F::A16Gray16:
        case F::B16G16R16:  // stored red first already: only the byte order changes
        case F::A16B16G16R16:
            return TRowKind::Words;
        case F::R8G8B8:
            return TRowKind::Rgb8;
        case F::A8R8G8B8:
            return TRowKind::Rgba8;
        case F::R16G16B16:
            return TRowKind::Rgb16;
        case F::A16R16G16B16:
            return TRowKind::Rgba16;
        default:
            return TRowKind::Copy;
    }
}

// Bytes of one image row: Binary packs eight pixels into a byte.
std::size_t ImageRowBytes(const TImageData& image, const TFormatInfo& info) {
    if (image.Format == F::Binary) return (static_cast<std::size_t>(image.Width) + 7) / 8;
    return static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(info.BytesPerPixel);
}

// ---- Post-processing ----------------------------------------------------------------------

void ApplyPalette(TImageData& image, std::span<const std::uint8_t> palette,
                  std::span<const std::uint8_t> transparency) {
    TColor32Rec* entries = image.Palette;
    for (std::size_t i = 0; i < 256; ++i) entries[i] = {255, 255, 255, 255};
    const std::size_t colors = std::min<std::size_t>(palette.size() / 3, 256);
    for (std::size_t i = 0; i < colors; ++i) {
        entries[i].R = palette[3 * i];
        entries[i].G = palette[3 * i + 1];
        entries[i].B = palette[3 * i + 2];
    }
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
        const std::uint32_t scale = bitDepth == 1   ? 255
                                    : bitDepth == 2 ? 85
                                    : bitDepth == 4 ? 17
                                                    : 1;
        const auto g = static_cast<std::uint16_t>(s0 * scale);
        return {g, g, g};
    }
    return {static_cast<std::uint16_t>(s2), static_cast<std::uint16_t>(s1),
            static_cast<std::uint16_t>(s0)};
}

// Gray and truecolour frames with a tRNS colour gain an alpha channel: pixels of that colour
// become the background (bKGD, or the colour itself) with alpha 0, all others are opaque.
void ApplyTransparentColor(TImageData& image, const TPngFrameSource& source) {
    const bool gray = image.Format == F::Gray8 || image.Format == F::Gray16;
    const std::uint8_t depth = source.Header.BitDepth;
    const auto key = ReadColorSamples(source.Transparency, gray, depth);
    const auto back =
        source.Background.empty() ? key : ReadColorSamples(source.Background, gray, depth);
    const TPixelFormat target = image.Format == F::Gray8    ? F::A8Gray8
                                : image.Format == F::Gray16 ? F::A16Gray16
                                : image.Format == F::R8G8B8 ? F::A8R8G8B8
                                                            : F::A16R16G16B16;
    TImageGuard result;
    if (!NewImage(image.Width, image.Height, target, result.Get()))
        RaiseImaging("PNG image of %d x %d pixels is too large.", image.Width, image.Height);
    const std::size_t count =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    const std::uint8_t* src = image.Bits;
    std::uint8_t* dst = result->Bits;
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
                const std::uint16_t v = LoadNative16(src);
                const bool hit = v == key[0];
                StoreNative16(dst, hit ? back[0] : v);
                StoreNative16(dst + 2, hit ? 0 : 0xFFFF);
            }
            break;
        case F::R8G8B8:
            for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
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
    FreeImage(image);
    image = result.Release();
}

// Adam7: unfilters every pass row in place and puts its pixels at their places in `raw`
// (file sample order, `rowBytes` per row, zero-filled on entry).
void DeinterlacePasses(std::uint8_t* data, std::uint8_t* raw, std::int32_t width,
                       std::int32_t height, std::int32_t bitsPerPixel, std::size_t rowBytes,
                       std::size_t distance, const std::uint8_t* zeros) {
    std::size_t offset = 0;
    const auto bpp = static_cast<std::size_t>(bitsPerPixel);
    for (const TAdam7Pass& pass : kAdam7Passes) {
        if (pass.StartColumn >= width || pass.StartRow >= height) continue;
        const std::int32_t passWidth =
            (width + pass.ColumnStep - pass.StartColumn - 1) / pass.ColumnStep;
        const std::int32_t passHeight = (height + pass.RowStep - pass.StartRow - 1) / pass.RowStep;
        const auto passRowBytes = static_cast<std::size_t>(PngRowBytes(passWidth, bitsPerPixel));
        const std::uint8_t* prior = zeros;
        for (std::int32_t py = 0; py < passHeight; ++py) {
            std::uint8_t* row = data + offset;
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
                const unsigned mask = (1u << bpp) - 1;
                for (std::int32_t px = 0; px < passWidth; ++px) {
                    const std::size_t srcBit = static_cast<std::size_t>(px) * bpp;
                    const unsigned value = (src[srcBit / 8] >> (8 - bpp - srcBit % 8)) & mask;
                    const std::size_t dstBit =
                        static_cast<std::size_t>(pass.StartColumn + px * pass.ColumnStep) * bpp;
                    dst[dstBit / 8] = static_cast<std::uint8_t>(dst[dstBit / 8] |
                                                                value << (8 - bpp - dstBit % 8));
                }
            }
            prior = row + 1;
        }
    }
}

}  // namespace

// ---- Header ---------------------------------------------------------------------------------

TPngHeader ParsePngHeader(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kPngHeaderSize> padded{};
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
            if (bitDepth == 2 || bitDepth == 4 || d8) return {F::Gray8, bitDepth};
            if (d16) return {F::Gray16, 16};
            break;
        case kPngColorTrue:
            if (d8) return {F::R8G8B8, 24};
            if (d16) return {F::R16G16B16, 48};
            break;
        case kPngColorPalette:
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
    return {};
}

// ---- Sizes ----------------------------------------------------------------------------------

std::int64_t PngRowBytes(std::int64_t width, std::int32_t bitsPerPixel) {
    return (width * bitsPerPixel + 7) / 8;
}

std::optional<std::int32_t> PngImageDataSize(std::int32_t width, std::int32_t height,
                                             std::int32_t bitsPerPixel, bool interlaced) {
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return std::nullopt;
    if (!interlaced) return CheckedBufferSize({height, PngRowBytes(width, bitsPerPixel) + 1});
    std::int64_t total = 0;
    for (const TAdam7Pass& pass : kAdam7Passes) {
        if (pass.StartColumn >= width || pass.StartRow >= height) continue;
        const std::int64_t passWidth =
            (std::int64_t{width} + pass.ColumnStep - pass.StartColumn - 1) / pass.ColumnStep;
        const std::int64_t passHeight =
            (std::int64_t{height} + pass.RowStep - pass.StartRow - 1) / pass.RowStep;
        total += passHeight * (PngRowBytes(passWidth, bitsPerPixel) + 1);
        if (total > ImagingLimits().MaxBufferSize) return std::nullopt;
    }
    return CheckedBufferSize({total});
}

bool PngDataCanHold(std::int64_t compressedSize, std::int64_t decompressedSize) {
    // The slack covers the stream header, block headers and code tables of tiny streams.
    constexpr std::int64_t kMaxDeflateRatio = 1032;
    constexpr std::int64_t kSlack = 4096;
    return decompressedSize <= compressedSize * kMaxDeflateRatio + kSlack;
}

// ---- Filters --------------------------------------------------------------------------------

bool UnfilterPngRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior,
                    std::size_t rowBytes, std::size_t distance) {
    const std::size_t d = std::min(distance, rowBytes);
    switch (type) {
        case kPngFilterNone:
            return true;
        case kPngFilterSub:
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - d]);
            return true;
        case kPngFilterUp:
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            return true;
        case kPngFilterAverage:
            if (const TUnfilterRowProc proc = AverageFor(d)) {
                proc(row, prior, rowBytes);
                return true;
            }
            for (std::size_t i = 0; i < d; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - d] + prior[i]) >> 1));
            return true;
        case kPngFilterPaeth:
            if (const TUnfilterRowProc proc = PaethFor(d)) {
                proc(row, prior, rowBytes);
                return true;
            }
            for (std::size_t i = 0; i < d; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(
                    row[i] + PaethPredictor(row[i - d], prior[i], prior[i - d]));
            return true;
        default:
            return false;
    }
}

void FilterPngRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prior,
                  std::uint8_t* out, std::size_t rowBytes, std::size_t distance) {
    const std::size_t d = std::min(distance, rowBytes);
    switch (type) {
        case kPngFilterSub:
            for (std::size_t i = 0; i < d; ++i) out[i] = row[i];
            for (std::size_t i = d; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - row[i - d]);
            break;
        case kPngFilterUp:
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            break;
        case kPngFilterAverage:
            for (std::size_t i = 0; i < d; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
            for (std::size_t i = d; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - d] + prior[i]) >> 1));
            break;
        case kPngFilterPaeth:
            for (std::size_t i = 0; i < d; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            for (std::size_t i = d; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(
                    row[i] - PaethPredictor(row[i - d], prior[i], prior[i - d]));
            break;
        default:
            std::memcpy(out, row, rowBytes);
            break;
    }
}

std::uint64_t PngFilterCost(std::span<const std::uint8_t> filtered) {
    std::uint64_t sum = 0;
    for (const std::uint8_t b : filtered) sum += b < 128 ? b : 256u - b;
    return sum;
}

// ---- zlib -----------------------------------------------------------------------------------

void InflatePngData(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    std::unique_ptr<z_stream, TInflateStreamDeleter> stream;
    {
        auto z = std::make_unique<z_stream>();
        *z = z_stream{};
        const int ret = inflateInit(z.get());
        if (ret != Z_OK) RaiseZLib(ret);
        stream.reset(z.release());
    }
    z_stream& z = *stream;
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    for (;;) {
        const uInt inBefore = z.avail_in, outBefore = z.avail_out;
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseZLib(ret);
        if (z.avail_out == 0) {
            FinishInflate(z, output.size());
            return;
        }
        // Input used up, or no progress: the stream ends before the last row.
        if (z.avail_in == 0 || (z.avail_in == inBefore && z.avail_out == outBefore)) break;
    }
    // Short data fails the frame rather than showing zero rows: a stream that ends early is
    // damaged, and a partial picture would pass for a good one.
    if (z.avail_out != 0)
        RaiseImaging("PNG image data is incomplete: %zu of %zu bytes decompressed.",
                     output.size() - z.avail_out, output.size());
}

std::vector<std::uint8_t> DeflatePngData(std::span<const std::uint8_t> input, std::int32_t level,
                                         std::int32_t strategy) {
    std::unique_ptr<z_stream, TDeflateStreamDeleter> stream;
    {
        auto z = std::make_unique<z_stream>();
        *z = z_stream{};
        const int ret = deflateInit2(z.get(), level, Z_DEFLATED, 15, 8, strategy);
        if (ret != Z_OK) RaiseZLib(ret);
        stream.reset(z.release());
    }
    z_stream& z = *stream;
    const std::size_t n = input.size();
    const std::size_t estimate = (n + n / 10 + 267) & ~std::size_t{255};
    std::vector<std::uint8_t> out(
        std::max<std::size_t>(estimate, deflateBound(&z, static_cast<uLong>(n))));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        const int ret = deflate(&z, Z_FINISH);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseZLib(ret);
        out.resize(out.size() + std::max<std::size_t>(256, out.size() / 4));
    }
    out.resize(z.total_out);
    return out;
}

// ---- Decoding -------------------------------------------------------------------------------

void DecodePngFrame(const TPngFrameSource& source, TImageData& image) {
    FreeImage(image);
    const TPngHeader& h = source.Header;
    const TPngPixelLayout layout = PngPixelLayout(h.ColorType, h.BitDepth, source.Palette);
    if (layout.Format == F::Unknown)
        RaiseImaging("PNG colour type %u with bit depth %u is not valid.", unsigned{h.ColorType},
                     unsigned{h.BitDepth});
    if (h.Interlace > kPngInterlaceAdam7)
        RaiseImaging("PNG interlace method %u is not valid.", unsigned{h.Interlace});
    if (h.Width == 0 || h.Height == 0 || h.Width > INT32_MAX || h.Height > INT32_MAX)
        RaiseImaging("PNG image size %u x %u is not valid.", h.Width, h.Height);
    const auto width = static_cast<std::int32_t>(h.Width);
    const auto height = static_cast<std::int32_t>(h.Height);
    const std::int32_t bpp = layout.BitsPerPixel;
    const bool interlaced = h.Interlace == kPngInterlaceAdam7;

    // Every size is checked before anything is allocated for it.
    const TFormatInfo& info = *FindFormatInfo(layout.Format);
    const std::optional<std::int32_t> dataSize = PngImageDataSize(width, height, bpp, interlaced);
    const std::optional<std::int32_t> imageSize =
        layout.Format == F::Binary ? CheckedBufferSize({(std::int64_t{width} + 7) / 8, height})
                                   : CheckedBufferSize({width, height, info.BytesPerPixel});
    if (!dataSize || !imageSize)
        RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);
    if (!PngDataCanHold(static_cast<std::int64_t>(source.ImageData.size()), *dataSize))
        RaiseImaging(
            "PNG image data is incomplete: %zu compressed bytes cannot hold the %d bytes "
            "of the image.",
            source.ImageData.size(), *dataSize);

    std::vector<std::uint8_t> data(static_cast<std::size_t>(*dataSize));
    InflatePngData(source.ImageData, data);

    TImageGuard out;
    if (!NewImage(width, height, layout.Format, out.Get()))
        RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);

    const auto rowBytes = static_cast<std::size_t>(PngRowBytes(width, bpp));
    const auto distance = static_cast<std::size_t>((bpp + 7) / 8);
    const std::size_t imageRowBytes = ImageRowBytes(out.Get(), info);
    const TRowKind kind = DecodeRowKind(layout.Format, bpp);
    const bool scaleGray = h.ColorType == kPngColorGray;
    const bool intrapixel = h.Filter == kPngFilterIntrapixel &&
                            (h.ColorType == kPngColorTrue || h.ColorType == kPngColorTrueAlpha);
    const std::vector<std::uint8_t> zeros(rowBytes);

    if (!interlaced) {
        const std::uint8_t* prior = zeros.data();
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint8_t* row = data.data() + static_cast<std::size_t>(y) * (rowBytes + 1);
            if (!UnfilterPngRow(row[0], row + 1, prior, rowBytes, distance))
                RaiseImaging("PNG row filter type %u is not valid.", unsigned{row[0]});
            DecodeRow(kind, row + 1, out->Bits + static_cast<std::size_t>(y) * imageRowBytes, width,
                      rowBytes, imageRowBytes, scaleGray, intrapixel);
            prior = row + 1;
        }
    } else {
        std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(height));
        DeinterlacePasses(data.data(), raw.data(), width, height, bpp, rowBytes, distance,
                          zeros.data());
        data = {};
        for (std::int32_t y = 0; y < height; ++y)
            DecodeRow(kind, raw.data() + static_cast<std::size_t>(y) * rowBytes,
                      out->Bits + static_cast<std::size_t>(y) * imageRowBytes, width, rowBytes,
                      imageRowBytes, scaleGray, intrapixel);
    }

    if (out->Format == F::Index8)
        ApplyPalette(out.Get(), source.Palette, source.Transparency);
    else if (!source.Transparency.empty() &&
             (out->Format == F::Gray8 || out->Format == F::Gray16 || out->Format == F::R8G8B8 ||
              out->Format == F::R16G16B16))
        ApplyTransparentColor(out.Get(), source);
    image = out.Release();
}

// ---- Encoding -------------------------------------------------------------------------------

bool PngColorTypeOf(TPixelFormat format, std::uint8_t& colorType, std::uint8_t& bitDepth) {
    struct TRow {
        TPixelFormat Format;
        std::uint8_t ColorType, BitDepth;
    };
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
    return false;
}

std::vector<std::uint8_t> FilterPngImage(const TImageData& image, std::int32_t preFilter) {
    std::uint8_t colorType = 0, bitDepth = 0;
    const TFormatInfo* info = FindFormatInfo(image.Format);
    if (!TestImage(image) || info == nullptr || !PngColorTypeOf(image.Format, colorType, bitDepth))
        RaiseImaging("PNG cannot store the image. %s", ImageToStr(image).c_str());
    const std::size_t rowBytes = ImageRowBytes(image, *info);
    const std::size_t distance = static_cast<std::size_t>(std::max(1, info->BytesPerPixel));
    const std::optional<std::int32_t> total =
        CheckedBufferSize({image.Height, static_cast<std::int64_t>(rowBytes) + 1});
    if (!total)
        RaiseImaging("PNG image of %d x %d pixels is too large.", image.Width, image.Height);

    if (preFilter < 0 || preFilter > kPngPreFilterAdaptive) preFilter = kPngPreFilterDefault;
    const bool truecolor = colorType == kPngColorTrue || colorType == kPngColorTrueAlpha;
    bool adaptive = false;
    std::uint8_t fixed = kPngFilterNone;
    if (preFilter < kPngFilterTypeCount)
        fixed = static_cast<std::uint8_t>(preFilter);
    else if (preFilter == kPngPreFilterDefault)
        fixed = truecolor ? kPngFilterPaeth : kPngFilterNone;
    else
        adaptive = bitDepth >= 8 && colorType != kPngColorPalette;

    const TRowKind kind = EncodeRowKind(image.Format);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(*total));
    std::vector<std::uint8_t> current(rowBytes), prior(rowBytes);
    // The adaptive choice keeps one row per filter type, allocated once per image.
    std::array<std::vector<std::uint8_t>, kPngFilterTypeCount> candidates;
    if (adaptive)
        for (auto& c : candidates) c.resize(rowBytes);

    for (std::int32_t y = 0; y < image.Height; ++y) {
        EncodeRow(kind, image.Bits + static_cast<std::size_t>(y) * rowBytes, current.data(),
                  image.Width, rowBytes);
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * (rowBytes + 1);
        if (adaptive) {
            std::uint8_t best = 0;
            std::uint64_t bestCost = UINT64_MAX;
            for (std::uint8_t t = 0; t < kPngFilterTypeCount; ++t) {
                FilterPngRow(t, current.data(), prior.data(), candidates[t].data(), rowBytes,
                             distance);
                const std::uint64_t cost = PngFilterCost(candidates[t]);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = t;
                }
            }
            dst[0] = best;
            std::memcpy(dst + 1, candidates[best].data(), rowBytes);
        } else {
            dst[0] = fixed;
            FilterPngRow(fixed, current.data(), prior.data(), dst + 1, rowBytes, distance);
        }
        current.swap(prior);
    }
    return out;
}

TPngEncodedFrame EncodePngFrame(const TImageData& image, const TPngEncodeSettings& settings) {
    TPngEncodedFrame frame;
    std::uint8_t colorType = 0, bitDepth = 0;
    if (!PngColorTypeOf(image.Format, colorType, bitDepth))
        RaiseImaging("PNG cannot store the image. %s", ImageToStr(image).c_str());
    frame.Header.Width = static_cast<std::uint32_t>(image.Width);
    frame.Header.Height = static_cast<std::uint32_t>(image.Height);
    frame.Header.BitDepth = bitDepth;
    frame.Header.ColorType = colorType;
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
        if (translucent) {
            frame.Transparency.resize(256);
            for (std::size_t i = 0; i < 256; ++i) frame.Transparency[i] = image.Palette[i].A;
        }
    }
    const std::vector<std::uint8_t> rows = FilterPngImage(image, settings.PreFilter);
    frame.ImageData = DeflatePngData(rows, settings.CompressLevel, settings.Strategy);
    return frame;
}

}  // namespace Kovrel::Detail
