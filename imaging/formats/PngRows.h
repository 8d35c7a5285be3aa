// The rows of a PNG frame between the file's sample order and the image's pixel formats: which
// conversion a format takes, and the conversion of one row each way (sub-byte samples, 16-bit
// byte order, the red/blue exchange, intrapixel differencing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/Imaging.h"

namespace Kovrel::Detail {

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

// ---- Rows -----------------------------------------------------------------------------------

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

// The conversion that turns file rows of `bitsPerPixel` bits a pixel into rows of `format` (the
// pixel format of the frame's layout).
TRowKind DecodeRowKind(TPixelFormat format, std::int32_t bitsPerPixel);
// The conversion that turns rows of `format` (one the encoder writes) into file rows.
TRowKind EncodeRowKind(TPixelFormat format);

// One file row (unfiltered) into one image row. `intrapixel` undoes filter method 64: green is
// added to red and blue, modulo the sample range.
void DecodeRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
               std::size_t fileRowBytes, std::size_t imageRowBytes, bool scaleGray,
               bool intrapixel);
// One image row into file sample order. Every conversion the encoder needs (the byte order of
// 16-bit samples, the red/blue exchange) is its own inverse, so it is DecodeRow's without
// intrapixel.
void EncodeRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
               std::size_t rowBytes);

// Bytes of one image row: Binary packs eight pixels into a byte.
std::size_t ImageRowBytes(const TImageData& image, const TFormatInfo& info);

}  // namespace Kovrel::Detail
