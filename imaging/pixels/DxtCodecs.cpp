#include "imaging/pixels/DxtCodecs.h"

#include <algorithm>
#include <cstring>

#include "imaging/pixels/PixelMemory.h"

namespace Kovrel {

namespace {

using Detail::kColorBlockBytes;
using Detail::kValueBlockBytes;
using Detail::TBlockColors;
using Detail::TBlockValues;
using Detail::TColorBlockModes;
using Detail::Pixels::Load16;
using Detail::Pixels::Load32;
using Detail::Pixels::Load64;
using Detail::Pixels::Store16;
using Detail::Pixels::Store32;

constexpr std::uint32_t kOpaque = 0xFF000000u;

// 5-6-5 channels to 8 bits, truncating: c x 255 div 31 and c x 255 div 63.
constexpr std::array<std::uint8_t, 32> kExpand5 = [] {
    std::array<std::uint8_t, 32> t{};
    for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 255 / 31);
    return t;
}();
constexpr std::array<std::uint8_t, 64> kExpand6 = [] {
    std::array<std::uint8_t, 64> t{};
    for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 255 / 63);
    return t;
}();

constexpr std::uint32_t Word(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r << 16 | g << 8 | b;
}

// The palette of a colour block as A8R8G8B8 words. With `alpha` false the words carry no alpha
// (DXT3 and DXT5 add their own); otherwise every entry is opaque but the transparent black of
// the three-colour mode.
struct TColorPalette {
    std::uint32_t Words[4];
};

inline TColorPalette MakeColorPalette(std::uint16_t c0, std::uint16_t c1, bool threeColor,
                                      bool alpha) {
    const std::uint32_t r0 = kExpand5[c0 >> 11], g0 = kExpand6[(c0 >> 5) & 63],
                        b0 = kExpand5[c0 & 31];
    const std::uint32_t r1 = kExpand5[c1 >> 11], g1 = kExpand6[(c1 >> 5) & 63],
                        b1 = kExpand5[c1 & 31];
    const std::uint32_t a = alpha ? kOpaque : 0;
    TColorPalette p;
    p.Words[0] = Word(r0, g0, b0) | a;
    p.Words[1] = Word(r1, g1, b1) | a;
    if (threeColor) {
        p.Words[2] = Word((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2) | a;
        p.Words[3] = 0;
    } else {
        p.Words[2] = Word((2 * r0 + r1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * b0 + b1 + 1) / 3) | a;
        p.Words[3] = Word((r0 + 2 * r1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (b0 + 2 * b1 + 1) / 3) | a;
    }
    return p;
}

inline bool ThreeColorBlock(std::uint16_t c0, std::uint16_t c1, TColorBlockModes modes) {
    return modes == TColorBlockModes::Dxt1 && c0 <= c1;
}

// ---- Value blocks ---------------------------------------------------------------------------

struct TValuePalette {
    std::uint8_t Values[8];
};

inline TValuePalette MakeValuePalette(std::uint32_t a0, std::uint32_t a1) {
    TValuePalette p;
    p.Values[0] = static_cast<std::uint8_t>(a0);
    p.Values[1] = static_cast<std::uint8_t>(a1);
    if (a0 > a1) {
        for (std::uint32_t i = 2; i < 8; ++i)
            p.Values[i] = static_cast<std::uint8_t>(((8 - i) * a0 + (i - 1) * a1 + 3) / 7);
    } else {
        for (std::uint32_t i = 2; i < 6; ++i)
            p.Values[i] = static_cast<std::uint8_t>(((6 - i) * a0 + (i - 1) * a1 + 2) / 5);
        p.Values[6] = 0;
        p.Values[7] = 255;
    }
    return p;
}

// The 16 values of a value block at `block`, pixel i in values[i].
inline void DecodeValues(const std::uint8_t* block, std::uint8_t* values) {
    const std::uint64_t v = Load64(block);
    const TValuePalette p = MakeValuePalette(v & 0xFF, (v >> 8) & 0xFF);
    std::uint64_t indices = v >> 16;
    for (int i = 0; i < 16; ++i, indices >>= 3) values[i] = p.Values[indices & 7];
}

// a0 the largest, a1 the smallest value; each pixel the nearest palette value, the lowest index
// on ties. All equal: a0 = a1 and every index 0.
inline void EncodeValues(const std::uint8_t* values, std::uint8_t* block) {
    std::uint32_t lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) {
        lo = std::min<std::uint32_t>(lo, values[i]);
        hi = std::max<std::uint32_t>(hi, values[i]);
    }
    const TValuePalette p = MakeValuePalette(hi, lo);
    std::uint64_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        const int v = values[i];
        std::uint64_t best = 0;
        int bestDiff = 256;
        for (std::uint64_t k = 0; k < 8; ++k) {
            const int diff = std::abs(v - p.Values[k]);
            if (diff < bestDiff) {
                bestDiff = diff;
                best = k;
            }
        }
        indices |= best << (3 * i);
    }
    const std::uint64_t v = hi | lo << 8 | indices << 16;
    for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- Colour blocks --------------------------------------------------------------------------

inline std::uint16_t Pack565Of(const TColor32Rec& c) {
    return static_cast<std::uint16_t>((c.R & 0xF8u) << 8 | (c.G & 0xFCu) << 3 | c.B >> 3);
}

inline std::uint32_t Squared(int d) { return static_cast<std::uint32_t>(d * d); }

inline std::uint32_t Distance(const TColor32Rec& a, std::uint32_t word) {
    return Squared(a.R - static_cast<int>((word >> 16) & 0xFF)) +
           Squared(a.G - static_cast<int>((word >> 8) & 0xFF)) +
           Squared(a.B - static_cast<int>(word & 0xFF));
}

// The endpoints: the first pair (i, j), i < j, in that order whose colours lie farthest apart;
// 16 equal pixels give pixels 0 and 1.
inline void FarthestPair(const TColor32Rec* px, int& first, int& second) {
    int r[16], g[16], b[16];
    for (int i = 0; i < 16; ++i) {
        r[i] = px[i].R;
        g[i] = px[i].G;
        b[i] = px[i].B;
    }
    int best = -1;
    first = 0;
    second = 1;
    for (int i = 0; i < 15; ++i) {
        for (int j = i + 1; j < 16; ++j) {
            const int d = (r[i] - r[j]) * (r[i] - r[j]) + (g[i] - g[j]) * (g[i] - g[j]) +
                          (b[i] - b[j]) * (b[i] - b[j]);
            if (d > best) {
                best = d;
                first = i;
                second = j;
            }
        }
    }
}

// One colour block from 16 pixels. `transparency`: DXT1, whose blocks with a pixel of alpha
// below 128 take the three-colour mode and index 3 for those pixels.
inline void EncodeColors(const TColor32Rec* px, bool transparency, std::uint8_t* block) {
    bool threeColor = false;
    if (transparency)
        for (int i = 0; i < 16; ++i) threeColor = threeColor || px[i].A < 128;
    int i = 0, j = 1;
    FarthestPair(px, i, j);
    std::uint16_t c0 = Pack565Of(px[i]), c1 = Pack565Of(px[j]);
    if (threeColor ? c1 < c0 : c0 < c1) std::swap(c0, c1);
    // The palette of the mode chosen; in four-colour mode equal endpoints make four equal
    // entries, so every pixel takes index 0 and the decoder's three-colour reading of such a
    // block gives the same colour.
    const TColorPalette p = MakeColorPalette(c0, c1, threeColor, false);
    const int searched = threeColor ? 3 : 4;
    std::uint32_t indices = 0;
    for (int n = 0; n < 16; ++n) {
        std::uint32_t index = 3;
        if (!threeColor || px[n].A >= 128) {
            index = 0;
            std::uint32_t bestDistance = Distance(px[n], p.Words[0]);
            for (int k = 1; k < searched; ++k) {
                const std::uint32_t d = Distance(px[n], p.Words[k]);
                if (d < bestDistance) {
                    bestDistance = d;
                    index = static_cast<std::uint32_t>(k);
                }
            }
        }
        indices |= index << (2 * n);
    }
    Store16(block, c0);
    Store16(block + 2, c1);
    Store32(block + 4, indices);
}

// ---- Whole images -----------------------------------------------------------------------------

// Calls `body`(block bytes, pixel address of the block's top-left pixel) for every block.
template <typename TBody>
void ForEachBlock(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                  std::size_t bytesPerPixel, std::size_t blockBytes, std::size_t blocks,
                  TBody&& body) {
    const std::size_t stride = static_cast<std::size_t>(width) * bytesPerPixel;
    const std::size_t blocksPerRow = static_cast<std::size_t>(width) / 4;
    const std::size_t blockRows = static_cast<std::size_t>(height) / 4;
    std::size_t offset = 0;
    for (std::size_t by = 0; by < blockRows; ++by) {
        std::uint8_t* row = pixels + by * 4 * stride;
        for (std::size_t bx = 0; bx < blocksPerRow && offset < blocks; ++bx, ++offset)
            body(offset * blockBytes, row + bx * 4 * bytesPerPixel, stride);
    }
}

// Rows of a block of A8R8G8B8 pixels from four words per row.
inline void StoreRow(std::uint8_t* dst, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                     std::uint32_t w3) {
    const std::uint32_t row[4] = {w0, w1, w2, w3};
    std::memcpy(dst, row, sizeof row);
}

inline void DecodeColorsTo(const std::uint8_t* block, bool threeColorAllowed,
                           const std::uint32_t* alpha, std::uint8_t* dst, std::size_t stride) {
    const std::uint16_t c0 = Load16(block), c1 = Load16(block + 2);
    std::uint32_t indices = Load32(block + 4);
    const bool threeColor = threeColorAllowed && c0 <= c1;
    const TColorPalette p = MakeColorPalette(c0, c1, threeColor, alpha == nullptr);
    for (int y = 0; y < 4; ++y, indices >>= 8, dst += stride) {
        if (alpha == nullptr) {
            StoreRow(dst, p.Words[indices & 3], p.Words[(indices >> 2) & 3],
                     p.Words[(indices >> 4) & 3], p.Words[(indices >> 6) & 3]);
        } else {
            const std::uint32_t* a = alpha + 4 * y;
            StoreRow(dst, p.Words[indices & 3] | a[0], p.Words[(indices >> 2) & 3] | a[1],
                     p.Words[(indices >> 4) & 3] | a[2], p.Words[(indices >> 6) & 3] | a[3]);
        }
    }
}

// The 16 pixels of the A8R8G8B8 block at `src`.
inline void LoadBlock(const std::uint8_t* src, std::size_t stride, TColor32Rec* px) {
    for (int y = 0; y < 4; ++y) std::memcpy(px + 4 * y, src + y * stride, 16);
}

std::size_t BlockCount(std::span<const std::uint8_t> bits, std::size_t blockBytes) {
    return bits.size() / blockBytes;
}

}  // namespace

// ---- The table's codecs -----------------------------------------------------------------------

void DecodeDxt1(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 8, BlockCount(bits, 8),
                 [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                     DecodeColorsTo(src + at, true, nullptr, dst, stride);
                 });
}

void EncodeDxt1(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                std::int32_t height, const TBlockCodecParams&) {
    std::uint8_t* out = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 8, bits.size() / 8,
                 [&](std::size_t at, const std::uint8_t* src, std::size_t stride) {
                     TColor32Rec px[16];
                     LoadBlock(src, stride, px);
                     EncodeColors(px, true, out + at);
                 });
}

void DecodeDxt3(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 16, BlockCount(bits, 16),
                 [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                     const std::uint64_t explicitAlpha = Load64(src + at);
                     std::uint32_t alpha[16];
                     for (int i = 0; i < 16; ++i)
                         alpha[i] = static_cast<std::uint32_t>((explicitAlpha >> (4 * i)) & 15) * 17
                                    << 24;
                     DecodeColorsTo(src + at + 8, false, alpha, dst, stride);
                 });
}

void EncodeDxt3(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                std::int32_t height, const TBlockCodecParams&) {
    std::uint8_t* out = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 16, bits.size() / 16,
                 [&](std::size_t at, const std::uint8_t* src, std::size_t stride) {
                     TColor32Rec px[16];
                     LoadBlock(src, stride, px);
                     for (int k = 0; k < 8; ++k)
                         out[at + k] = static_cast<std::uint8_t>(px[2 * k].A >> 4 |
                                                                 (px[2 * k + 1].A >> 4) << 4);
                     EncodeColors(px, false, out + at + 8);
                 });
}

void DecodeDxt5(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 16, BlockCount(bits, 16),
                 [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                     std::uint8_t values[16];
                     DecodeValues(src + at, values);
                     std::uint32_t alpha[16];
                     for (int i = 0; i < 16; ++i) alpha[i] = std::uint32_t{values[i]} << 24;
                     DecodeColorsTo(src + at + 8, false, alpha, dst, stride);
                 });
}

void EncodeDxt5(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                std::int32_t height, const TBlockCodecParams&) {
    std::uint8_t* out = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 16, bits.size() / 16,
                 [&](std::size_t at, const std::uint8_t* src, std::size_t stride) {
                     TColor32Rec px[16];
                     LoadBlock(src, stride, px);
                     std::uint8_t alpha[16];
                     for (int i = 0; i < 16; ++i) alpha[i] = px[i].A;
                     EncodeValues(alpha, out + at);
                     EncodeColors(px, false, out + at + 8);
                 });
}

void DecodeAti1n(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                 TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    ForEachBlock(plain.Bits, width, height, 1, 8, BlockCount(bits, 8),
                 [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                     std::uint8_t values[16];
                     DecodeValues(src + at, values);
                     for (int y = 0; y < 4; ++y) std::memcpy(dst + y * stride, values + 4 * y, 4);
                 });
}

void EncodeAti1n(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                 std::int32_t height, const TBlockCodecParams&) {
    std::uint8_t* out = bits.data();
    ForEachBlock(plain.Bits, width, height, 1, 8, bits.size() / 8,
                 [&](std::size_t at, const std::uint8_t* src, std::size_t stride) {
                     std::uint8_t values[16];
                     for (int y = 0; y < 4; ++y) std::memcpy(values + 4 * y, src + y * stride, 4);
                     EncodeValues(values, out + at);
                 });
}

void DecodeAti2n(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                 TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 16, BlockCount(bits, 16),
                 [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                     std::uint8_t red[16], green[16];
                     DecodeValues(src + at, red);
                     DecodeValues(src + at + 8, green);
                     for (int y = 0; y < 4; ++y) {
                         const int i = 4 * y;
                         StoreRow(dst + y * stride, kOpaque | Word(red[i], green[i], 0),
                                  kOpaque | Word(red[i + 1], green[i + 1], 0),
                                  kOpaque | Word(red[i + 2], green[i + 2], 0),
                                  kOpaque | Word(red[i + 3], green[i + 3], 0));
                     }
                 });
}

void EncodeAti2n(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                 std::int32_t height, const TBlockCodecParams&) {
    std::uint8_t* out = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 16, bits.size() / 16,
                 [&](std::size_t at, const std::uint8_t* src, std::size_t stride) {
                     TColor32Rec px[16];
                     LoadBlock(src, stride, px);
                     std::uint8_t red[16], green[16];
                     for (int i = 0; i < 16; ++i) {
                         red[i] = px[i].R;
                         green[i] = px[i].G;
                     }
                     EncodeValues(red, out + at);
                     EncodeValues(green, out + at + 8);
                 });
}

// ---- Single blocks ----------------------------------------------------------------------------

namespace Detail {

TColor32Rec Expand565(std::uint16_t color) {
    return {kExpand5[color & 31], kExpand6[(color >> 5) & 63], kExpand5[color >> 11], 255};
}

std::uint16_t Pack565(const TColor32Rec& color) { return Pack565Of(color); }

std::array<TColor32Rec, 4> ColorBlockPalette(std::uint16_t c0, std::uint16_t c1,
                                             TColorBlockModes modes) {
    const TColorPalette p = MakeColorPalette(c0, c1, ThreeColorBlock(c0, c1, modes), true);
    return {Color32Rec(p.Words[0]), Color32Rec(p.Words[1]), Color32Rec(p.Words[2]),
            Color32Rec(p.Words[3])};
}

std::array<std::uint8_t, 8> ValueBlockPalette(std::uint8_t a0, std::uint8_t a1) {
    const TValuePalette p = MakeValuePalette(a0, a1);
    std::array<std::uint8_t, 8> values{};
    std::copy(std::begin(p.Values), std::end(p.Values), values.begin());
    return values;
}

void DecodeColorBlock(std::span<const std::uint8_t, kColorBlockBytes> block, TColorBlockModes modes,
                      TBlockColors& pixels) {
    DecodeColorsTo(block.data(), modes == TColorBlockModes::Dxt1, nullptr,
                   reinterpret_cast<std::uint8_t*>(pixels.data()), 16);
}

void EncodeColorBlock(const TBlockColors& pixels, TColorBlockModes modes,
                      std::span<std::uint8_t, kColorBlockBytes> block) {
    EncodeColors(pixels.data(), modes == TColorBlockModes::Dxt1, block.data());
}

void DecodeValueBlock(std::span<const std::uint8_t, kValueBlockBytes> block, TBlockValues& values) {
    DecodeValues(block.data(), values.data());
}

void EncodeValueBlock(const TBlockValues& values, std::span<std::uint8_t, kValueBlockBytes> block) {
    EncodeValues(values.data(), block.data());
}

}  // namespace Detail

}  // namespace Kovrel
