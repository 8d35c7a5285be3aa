/*
 * Converts single PNG rows between the file's sample order and the image's memory layout.
 * DecodeRowKind and EncodeRowKind turn a pixel format into a TRowKind, and DecodeRow and EncodeRow
 * switch on that value, so the format is examined once and not for each row. EncodeRow passes the
 * reordering kinds on to DecodeRow and copies the rest. Nothing is kept between calls, so a row's
 * result depends on its arguments alone.
 */
#include "imaging/formats/PngRows.h"

#include <algorithm>
#include <array>

#include "imaging/pixels/ImagingFormats.h"
#include "imaging/pixels/Sse2.h"

namespace Kovrel::Detail {

namespace {

using F = TPixelFormat;

// Red and blue exchanged in `count` pixels of three bytes.
void SwapRedBlue24(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    const std::size_t bytes = 3 * count;
    std::size_t i = 0;
#if KOVREL_SSE2
    // Byte k of the result is byte k + 2, k or k - 2 of the row as k is the first, second or
    // third byte of its pixel: three loads two bytes apart, masked and merged, sixteen pixels a
    // step. The first pixel and the last ones are left to the loop below, so the loads stay
    // inside the row.
    static constexpr auto kMasks = [] {
        // 48 is the smallest length that is a whole number of both pixels (16) and vectors (3), so
        // the pattern restarts with every step and one table serves them all.
        std::array<std::array<std::uint8_t, 48>, 3> m{};  // by byte of the pixel
        for (std::size_t k = 0; k < 48; ++k) m[k % 3][k] = 0xFF;
        return m;
    }();
    const auto maskAt = [](std::size_t position, std::size_t k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMasks[position].data() + 16 * k));
    };
    // 53 bytes are the first pixel, one full step and two bytes of read-ahead, so the loop below
    // runs at least once: 18 pixels (54 bytes) enter, 17 (51 bytes) do not.
    if (bytes >= 3 + 48 + 2) {
        const __m128i later0 = maskAt(0, 0), later1 = maskAt(0, 1), later2 = maskAt(0, 2);
        const __m128i same0 = maskAt(1, 0), same1 = maskAt(1, 1), same2 = maskAt(1, 2);
        const __m128i early0 = maskAt(2, 0), early1 = maskAt(2, 1), early2 = maskAt(2, 2);
        const auto swap16 = [&](std::size_t at, __m128i later, __m128i same, __m128i early) {
            const auto load = [&](std::size_t offset) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + offset));
            };
            // For the pixel at bytes 3 to 5, byte 3 comes from 5, byte 4 from 4 and byte 5 from 3.
            // Loads reach back into bytes an earlier store covered, so src and dst must not
            // overlap.
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(load(at + 2), later), _mm_and_si128(load(at), same)),
                _mm_and_si128(load(at - 2), early));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v);
        };
        // Starting at 3 keeps the load at `at - 2` inside the row; the furthest byte read is i +
        // 49, hence the + 2. With 20 pixels (60 bytes) one step runs and i ends at 51, leaving
        // three pixels.
        for (i = 3; i + 48 + 2 <= bytes; i += 48) {
            swap16(i, later0, same0, early0);
            swap16(i + 16, later1, same1, early1);
            swap16(i + 32, later2, same2, early2);
        }
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
#endif
    // i is 0 or 3 + 48n here, always the start of a pixel.
    for (; i < bytes; i += 3) {
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i];
    }
}

// Red and blue exchanged in `count` pixels of four bytes (a loop the compiler vectorises).
void SwapRedBlue32(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    for (std::size_t x = 0; x < count; ++x) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * x, 4);
        // Green and alpha stay put while the outer two colour bytes trade places: 0xAABBCCDD
        // becomes 0xAADDCCBB.
        v = (v & 0xFF00FF00) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

}  // namespace

TRowKind DecodeRowKind(TPixelFormat format, std::int32_t bitsPerPixel) {
    switch (format) {
        case F::Gray8:
        case F::Index8:
            // Both formats hold one byte per pixel in the image, so only the file's depth decides;
            // 8 bits need no expansion.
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
            // Width 10 fills two bytes: 0xFF << 6 cut to a byte is 0xC0, which keeps the two used
            // bits. A multiple of 8 has no spare bits.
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
            // The byte count drives this loop, not the width, so gray and gray + alpha share it.
            // dst needs room for fileRowBytes, which must be even.
            for (std::size_t i = 0; i < fileRowBytes; i += 2)
                StoreNative16(dst + i, LoadBE16(src + i));
            break;
        case TRowKind::Rgb8:
        case TRowKind::Rgba8: {
            const bool rgb = kind == TRowKind::Rgb8;
            if (!intrapixel) {
                if (rgb)
                    SwapRedBlue24(src, dst, count);
                else
                    SwapRedBlue32(src, dst, count);
                break;
            }
            const std::size_t step = rgb ? 3 : 4;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                const std::uint32_t g = src[1];
                // The cast wraps the sum modulo 256: 200 + 100 gives 44.
                dst[0] = static_cast<std::uint8_t>(src[2] + g);
                dst[1] = static_cast<std::uint8_t>(g);
                dst[2] = static_cast<std::uint8_t>(src[0] + g);
                if (step == 4) dst[3] = src[3];
            }
            break;
        }
        case TRowKind::Rgb16:
        case TRowKind::Rgba16: {
            const std::size_t step = kind == TRowKind::Rgb16 ? 6 : 8;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                const std::uint32_t g = LoadBE16(src + 2);
                // gAdd is zero without intrapixel, so one loop serves both cases; StoreNative16
                // drops the carry, so 65000 + 1000 gives 464.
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

void EncodeRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
               std::size_t rowBytes) {
    switch (kind) {
        case TRowKind::Words:
        case TRowKind::Rgb8:
        case TRowKind::Rgba8:
        case TRowKind::Rgb16:
        case TRowKind::Rgba16:
            DecodeRow(kind, src, dst, width, rowBytes, rowBytes, false, false);
            break;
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
            // Binary lands here too, so its rows are written byte for byte, including the bits
            // past the width.
            return TRowKind::Copy;
    }
}

std::size_t ImageRowBytes(const TImageData& image, const TFormatInfo& info) {
    // Rounds up to whole bytes: width 10 takes 2.
    if (image.Format == F::Binary) return (static_cast<std::size_t>(image.Width) + 7) / 8;
    return static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(info.BytesPerPixel);
}

}  // namespace Kovrel::Detail
