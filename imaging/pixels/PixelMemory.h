// Inline helpers of pixel conversion: unaligned little-endian loads and stores, the widening and
// narrowing rules, rounding and the gray sum. Shared by the conversion sources only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "imaging/Imaging.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel::Detail::Pixels {

// Pixel layouts are little-endian; on such a machine a native load is the layout's value.
static_assert(std::endian::native == std::endian::little);

// Pixels may sit at any address (a 3-byte stride, a caller's stack pixel): memcpy compiles to a
// plain load or store.
inline std::uint16_t Load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline float LoadF(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }
inline void StoreF(std::uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }

// 8 to 16 bits: c x 65535 div 255, that is x 257.
inline std::uint16_t Widen8(std::uint8_t c) { return static_cast<std::uint16_t>(c * 257u); }
// 16 to 8 bits: v x 255 div 65535, that is v div 257.
inline std::uint8_t Narrow16(std::uint16_t v) { return static_cast<std::uint8_t>(v / 257u); }

// A 16-bit gray value in the top 16 bits of the gray container.
inline std::uint64_t GrayTop16(std::uint16_t v) { return std::uint64_t{v} << 48; }

inline float Scale8(std::uint32_t c) { return static_cast<float>(c) * kInv255; }
inline float Scale16(std::uint32_t c) { return static_cast<float>(c) * kInv65535; }

// Round to nearest, ties to even, clamped to 0..maxValue; NaN gives 0. Adding and taking away
// 2^23 rounds a float below 2^23 to an integer in the default rounding mode, without a library
// call.
inline std::uint32_t RoundClampInline(float x, std::uint32_t maxValue) {
    if (!(x > 0.0f)) return 0;
    if (x >= static_cast<float>(maxValue)) return maxValue;
    constexpr float kShift = 8388608.0f;  // 2^23
    const float r = (x + kShift) - kShift;
    return static_cast<std::uint32_t>(r);
}
inline std::uint8_t Round255(float x) {
    return static_cast<std::uint8_t>(RoundClampInline(x * 255.0f, 255));
}
inline std::uint16_t Round65535(float x) {
    return static_cast<std::uint16_t>(RoundClampInline(x * 65535.0f, 65535));
}
// Clamp to 0..1 first, then Round(c x 65535) (NaN gives 0).
inline std::uint16_t Clamp01Round65535(float c) {
    if (c < 0.0f) c = 0.0f;
    if (c > 1.0f) c = 1.0f;
    return Round65535(c);
}

// The gray sum, always in this order in single precision.
inline float GrayOfFloats(float red, float green, float blue) {
    const float gr = kGrayWeightGreen * green + kGrayWeightRed * red;
    return gr + kGrayWeightBlue * blue;
}
inline std::uint8_t GrayOfBytesInline(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<std::uint8_t>(RoundClampInline(
        GrayOfFloats(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)),
        255));
}

// Palette entry `index`; a missing palette or an index past its entries reads as zero.
inline TColor32Rec PaletteEntry(const TColor32Rec* palette, const TFormatInfo& info,
                                std::uint32_t index) {
    if (palette == nullptr || index >= static_cast<std::uint32_t>(info.PaletteEntries)) return {};
    return palette[index];
}

}  // namespace Kovrel::Detail::Pixels
