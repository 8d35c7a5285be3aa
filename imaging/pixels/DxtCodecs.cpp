/*
 * Converts images between 4 x 4 compressed blocks and plain pixels, in both directions. Each image
 * codec hands ForEachBlock a small function that gets a block's byte offset, the address of its
 * top-left pixel and the row stride. Decoding builds a palette from a block's two endpoints and
 * looks up every pixel's index in it. Encoding picks the endpoints, builds its palette with the
 * same functions as the decoder and searches it for the nearest entry, so a change to the palette
 * arithmetic affects both directions at once. The search exists as plain code and as SSE2 code,
 * chosen by a template flag, and the two must keep the same tie rules. Nothing is kept between
 * blocks, and the only shared data are constant tables.
 */
#include "imaging/pixels/DxtCodecs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imaging/pixels/PixelMemory.h"
#include "imaging/pixels/Sse2.h"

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

// Alpha 255 in the top byte of an A8R8G8B8 word; it can be ORed onto a result of Word, which
// leaves that byte 0.
constexpr std::uint32_t kOpaque = 0xFF000000u;

// 5-6-5 channels to 8 bits, truncating: c x 255 div 31 and c x 255 div 63.
constexpr std::array<std::uint8_t, 32> kExpand5 = [] {
    std::array<std::uint8_t, 32> t{};
    // Both ends are exact: 0 stays 0 and 31 gives 255. In between the fraction is dropped, so 16
    // gives 4080 / 31 = 131.
    for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 255 / 31);
    return t;
}();
constexpr std::array<std::uint8_t, 64> kExpand6 = [] {
    std::array<std::uint8_t, 64> t{};
    for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 255 / 63);
    return t;
}();

// The channels are not masked, so each must be at most 255; a larger one would spill into its
// neighbour.
constexpr std::uint32_t Word(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r << 16 | g << 8 | b;
}

// The palette of a colour block as A8R8G8B8 words. With `alpha` false the words carry no alpha
// (DXT3 and DXT5 add their own); otherwise every entry is opaque but the transparent black of
// the three-colour mode.
struct TColorPalette {
    std::uint32_t Words[4];
};

// Interpolates the expanded 8-bit channels, not the 5-6-5 ones. For c0 = 0xF800 (red) and c1 =
// 0x001F (blue) in four-colour mode, entry 2 gets red (2 * 255 + 0 + 1) / 3 = 170 and blue 85, and
// entry 3 the reverse.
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
        // The midpoint is truncated, so 255 and 0 give 127; the thirds below add 1 before
        // dividing, which rounds them to the nearest value.
        p.Words[2] = Word((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2) | a;
        // Zero even when `alpha` is set, since this entry stands for a transparent pixel. The
        // index searches stop before it in three-colour mode.
        p.Words[3] = 0;
    } else {
        p.Words[2] = Word((2 * r0 + r1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * b0 + b1 + 1) / 3) | a;
        p.Words[3] = Word((r0 + 2 * r1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (b0 + 2 * b1 + 1) / 3) | a;
    }
    return p;
}

// Equal endpoints count as three-colour. DecodeColorsTo makes the same comparison itself, so the
// two tests have to change together.
inline bool ThreeColorBlock(std::uint16_t c0, std::uint16_t c1, TColorBlockModes modes) {
    return modes == TColorBlockModes::Dxt1 && c0 <= c1;
}

// ---- Value blocks ---------------------------------------------------------------------------

struct TValuePalette {
    std::uint8_t Values[8];
};

// The order of the endpoints selects the mode. With a0 = 80 and a1 = 10 the entries are 80, 10,
// 70, 60, 50, 40, 30, 20; with a0 = 10 and a1 = 60 they are 10, 60, 20, 30, 40, 50, 0, 255. Adding
// 3 before dividing by 7, or 2 before dividing by 5, rounds to the nearest value.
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
    // The block is read as one 64-bit word because the 3-bit indices cross byte boundaries: pixel
    // 5 has bits 15 to 17 of the index field, which lie in two different bytes.
    const std::uint64_t v = Load64(block);
    const TValuePalette p = MakeValuePalette(v & 0xFF, (v >> 8) & 0xFF);
    std::uint64_t indices = v >> 16;
    for (int i = 0; i < 16; ++i, indices >>= 3) values[i] = p.Values[indices & 7];
}

// ---- Encoding: the plain routines and their SSE2 twins ------------------------------------------
// Both give the same bytes (tests hold them together): the SSE2 ones only compute the same
// distances side by side and keep the same tie rules.

inline std::uint64_t PackValueIndices(const std::uint8_t* indices) {
    std::uint64_t packed = 0;
    // Each index must be below 8, as nothing masks it. The widening to 64 bits comes before the
    // shift because pixel 15 lands in bits 45 to 47.
    for (int i = 0; i < 16; ++i) packed |= std::uint64_t{indices[i]} << (3 * i);
    return packed;
}

// Each value's nearest palette entry, the lowest index on ties.
inline std::uint64_t ValueIndicesPlain(const std::uint8_t* values, const TValuePalette& p) {
    std::uint8_t indices[16];
    for (int i = 0; i < 16; ++i) {
        const int v = values[i];
        int best = 0, bestDiff = std::abs(v - p.Values[0]);
        for (int k = 1; k < 8; ++k) {
            const int diff = std::abs(v - p.Values[k]);
            // Only a strictly smaller difference replaces the best, which is what keeps the lowest
            // index on ties. Using <= here would break the match with ValueIndicesSse2.
            if (diff < bestDiff) {
                bestDiff = diff;
                best = k;
            }
        }
        indices[i] = static_cast<std::uint8_t>(best);
    }
    return PackValueIndices(indices);
}

// Drops the low bits instead of rounding: R 200, G 100, B 50 pack to 0xCB26, which expands to 205,
// 101, 49. A colour that came from the expansion tables packs back to the same 5-6-5 value.
inline std::uint16_t Pack565Of(const TColor32Rec& c) {
    return static_cast<std::uint16_t>((c.R & 0xF8u) << 8 | (c.G & 0xFCu) << 3 | c.B >> 3);
}

inline int Squared(int d) { return d * d; }

// Alpha takes no part. The largest result is 3 * 255 * 255 = 195075, which fits an int and is also
// exact in a float, as the SSE2 search requires.
inline int Distance(const TColor32Rec& a, std::uint32_t word) {
    return Squared(a.R - static_cast<int>((word >> 16) & 0xFF)) +
           Squared(a.G - static_cast<int>((word >> 8) & 0xFF)) +
           Squared(a.B - static_cast<int>(word & 0xFF));
}

// The endpoints: the first pair (i, j), i < j, in that order whose colours lie farthest apart;
// 16 equal pixels give pixels 0 and 1.
inline void FarthestPairPlain(const TColor32Rec* px, int& first, int& second) {
    // Starting below zero lets the pair (0, 1) win even at distance 0, so identical pixels still
    // produce a valid pair.
    int best = -1;
    first = 0;
    second = 1;
    for (int i = 0; i < 15; ++i) {
        for (int j = i + 1; j < 16; ++j) {
            const int d = Squared(px[i].R - px[j].R) + Squared(px[i].G - px[j].G) +
                          Squared(px[i].B - px[j].B);
            // The strict comparison keeps the earliest pair among equals; FarthestPairSse2
            // reproduces this order.
            if (d > best) {
                best = d;
                first = i;
                second = j;
            }
        }
    }
}

// Each pixel's nearest of the first `searched` palette entries, the lowest index on ties; in
// three-colour mode index 3 for pixels with alpha below 128.
inline std::uint32_t ColorIndicesPlain(const TColor32Rec* px, const TColorPalette& p,
                                       bool threeColor) {
    // In three-colour mode entry 3 decodes as transparent, so it is kept out of the search: an
    // opaque black pixel must settle for the nearest of entries 0 to 2, although entry 3 has
    // exactly its colour.
    const int searched = threeColor ? 3 : 4;
    std::uint32_t indices = 0;
    for (int n = 0; n < 16; ++n) {
        std::uint32_t index = 3;
        // Alpha matters only in three-colour mode. Otherwise every pixel is matched by colour,
        // however transparent it is.
        if (!threeColor || px[n].A >= 128) {
            index = 0;
            int bestDistance = Distance(px[n], p.Words[0]);
            for (int k = 1; k < searched; ++k) {
                const int d = Distance(px[n], p.Words[k]);
                if (d < bestDistance) {
                    bestDistance = d;
                    index = static_cast<std::uint32_t>(k);
                }
            }
        }
        indices |= index << (2 * n);
    }
    return indices;
}

#if KOVREL_SSE2

// 16 values at once: the distance to each of the eight entries as saturated differences; a
// smaller one (strictly) takes the entry's index.
inline std::uint64_t ValueIndicesSse2(const std::uint8_t* values, const TValuePalette& p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    // Every byte starts at 255, the largest possible difference. If entry 0 also differs by 255 it
    // does not count as smaller, but the index is already 0, so the result is still right.
    __m128i best = _mm_set1_epi8(-1);
    __m128i index = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        const __m128i entry = _mm_set1_epi8(static_cast<char>(p.Values[k]));
        // Saturated subtraction gives 0 when the result would be negative, so one of the two terms
        // is always 0 and the OR is the absolute difference. For 10 and 14 the terms are 0 and 4.
        const __m128i diff = _mm_or_si128(_mm_subs_epu8(v, entry), _mm_subs_epu8(entry, v));
        const __m128i smaller = _mm_min_epu8(best, diff);
        // SSE2 has no unsigned byte comparison. If the minimum equals the old best, the new
        // difference was not smaller, and the old index stays.
        const __m128i same = _mm_cmpeq_epi8(smaller, best);  // not strictly smaller
        index = _mm_or_si128(_mm_and_si128(same, index),
                             _mm_andnot_si128(same, _mm_set1_epi8(static_cast<char>(k))));
        best = smaller;
    }
    // The aligned store below needs this 16-byte alignment.
    alignas(16) std::uint8_t indices[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(indices), index);
    return PackValueIndices(indices);
}

// 16 pixels as 32-bit lanes ready for _mm_madd_epi16: red and green as one 16-bit pair, blue
// and 0 as another, so that a difference squared and added pairwise is a squared distance.
struct TBlockLanes {
    // Element q holds pixels 4q to 4q + 3. Channels sit in 16-bit halves because their differences
    // run from -255 to 255 and need a sign.
    __m128i RG[4], B[4], A[4];
    alignas(16) std::uint32_t RgWords[16];  // the same lanes one by one, for broadcasting
    alignas(16) std::uint32_t BWords[16];
};

inline void LoadLanes(const TColor32Rec* px, TBlockLanes& lanes) {
    // A pixel read as a 32-bit word has blue in the lowest byte and alpha in the highest. The
    // pixel 0x80123456 becomes RG 0x00340012 (red in the low half, green in the high half), B 0x56
    // and A 0x80.
    const __m128i low = _mm_set1_epi32(0xFF);
    for (int q = 0; q < 4; ++q) {
        // Unaligned load, because the callers' pixel arrays promise no 16-byte alignment.
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * q));
        lanes.RG[q] = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 16), low),
                                   _mm_and_si128(_mm_slli_epi32(w, 8), _mm_set1_epi32(0xFF0000)));
        lanes.B[q] = _mm_and_si128(w, low);
        lanes.A[q] = _mm_srli_epi32(w, 24);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes.RgWords + 4 * q), lanes.RG[q]);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes.BWords + 4 * q), lanes.B[q]);
    }
}

// Squared distances of four pixels to one colour given as its RG and B lanes.
inline __m128i Distances(__m128i rg, __m128i b, __m128i toRg, __m128i toB) {
    const __m128i drg = _mm_sub_epi16(rg, toRg);
    const __m128i db = _mm_sub_epi16(b, toB);
    // _mm_madd_epi16 squares both halves and adds them as 32 bits. Differences of 3 in red, -4 in
    // green and 12 in blue give 25 + 144 = 169. The high half of a blue lane is 0 and adds
    // nothing.
    return _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
}

inline __m128i RgLane(std::uint32_t word) {
    // Has to give the same layout as LoadLanes, red low and green high, or the subtraction would
    // mix channels. The masks also drop any alpha in the word.
    return _mm_set1_epi32(static_cast<int>(((word >> 16) & 0xFF) | (word & 0xFF00) << 8));
}
inline __m128i BLane(std::uint32_t word) { return _mm_set1_epi32(static_cast<int>(word & 0xFF)); }

// The same pair as FarthestPairPlain. Row i of the distance table holds the pixels after i: the
// vectors from i / 4 on, the lanes up to i in the first of them left out. The largest distance
// of each row is taken in floats (exact below 2^24; SSE2 has no 32-bit integer maximum); the
// first row with the largest wins, and in it the first pixel that has it.
inline __m128 DistanceRowPart(const TBlockLanes& l, int q, __m128i rg, __m128i b) {
    return _mm_cvtepi32_ps(Distances(l.RG[q], l.B[q], rg, b));
}

// Works in two passes: the loop finds only the winning row and its distance, then that row is
// computed once more to find which pixel has that distance. `l` must have been filled by
// LoadLanes.
inline void FarthestPairSse2(const TBlockLanes& l, int& first, int& second) {
    // Lanes after lane k of a vector of four.
    alignas(16) static constexpr std::uint32_t kLater[4][4] = {
        {0, ~0u, ~0u, ~0u}, {0, 0, ~0u, ~0u}, {0, 0, 0, ~0u}, {0, 0, 0, 0}};
    // Fills the lanes that are left out. Real distances are at least 0, so -1 never wins a
    // maximum.
    const __m128 none = _mm_set1_ps(-1.0f);
    float best = -1.0f;
    first = 0;
    for (int i = 0; i < 15; ++i) {
        const __m128i rg = _mm_set1_epi32(static_cast<int>(l.RgWords[i]));
        const __m128i b = _mm_set1_epi32(static_cast<int>(l.BWords[i]));
        const int q0 = i / 4;
        // For i = 5 the row starts in vector 1, where only lanes 2 and 3 (pixels 6 and 7) count.
        // For i = 3 the whole first vector is left out and pixels 4 to 15 come from the later
        // ones.
        const __m128 later = _mm_load_ps(reinterpret_cast<const float*>(kLater[i % 4]));
        const __m128 d0 = DistanceRowPart(l, q0, rg, b);
        __m128 m = _mm_or_ps(_mm_and_ps(later, d0), _mm_andnot_ps(later, none));
        for (int q = q0 + 1; q < 4; ++q) m = _mm_max_ps(m, DistanceRowPart(l, q, rg, b));
        // The first shuffle swaps the two halves and the second swaps neighbours, so after both
        // maxima every lane holds the largest of the four and lane 0 can be read.
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, 0x4E));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, 0xB1));
        const float rowMax = _mm_cvtss_f32(m);
        // Must come before `best` is updated, since it compares with the earlier rows. The strict
        // test keeps the earliest row among equals, and row 0 always beats the initial -1.
        first = rowMax > best ? i : first;
        best = std::max(best, rowMax);
    }
    const __m128i rg = _mm_set1_epi32(static_cast<int>(l.RgWords[first]));
    const __m128i b = _mm_set1_epi32(static_cast<int>(l.BWords[first]));
    // Comparing floats for equality is sound here: the distances are whole numbers small enough to
    // be exact, and the row is computed by the same function as before. At least one bit of the
    // mask is therefore set.
    const __m128 target = _mm_set1_ps(best);
    unsigned mask = 0;
    for (int q = 0; q < 4; ++q)
        mask |= static_cast<unsigned>(
                    _mm_movemask_ps(_mm_cmpeq_ps(DistanceRowPart(l, q, rg, b), target)))
                << (4 * q);
    // Clears bits 0 to `first`. This matters when all 16 pixels are equal: the distance is 0,
    // every bit is set, and without this step `second` would equal `first` instead of being 1.
    // With a larger distance no earlier pixel can match, as its own row would have won.
    mask &= ~((2u << first) - 1);  // only the pixels after the first
    second = std::countr_zero(mask);
}

inline std::uint32_t ColorIndicesSse2(const TBlockLanes& l, const TColorPalette& p,
                                      bool threeColor) {
    const int searched = threeColor ? 3 : 4;
    __m128i best[4], index[4];
    const __m128i rg0 = RgLane(p.Words[0]), b0 = BLane(p.Words[0]);
    for (int q = 0; q < 4; ++q) {
        // Entry 0 is the starting best, as in ColorIndicesPlain, so the loop below begins at entry
        // 1.
        best[q] = Distances(l.RG[q], l.B[q], rg0, b0);
        index[q] = _mm_setzero_si128();
    }
    for (int k = 1; k < searched; ++k) {
        const __m128i rg = RgLane(p.Words[k]), b = BLane(p.Words[k]), kk = _mm_set1_epi32(k);
        for (int q = 0; q < 4; ++q) {
            const __m128i d = Distances(l.RG[q], l.B[q], rg, b);
            // Strictly smaller, so the lower index stays on ties. The comparison is signed, which
            // is fine for distances of at most 195075.
            const __m128i smaller = _mm_cmplt_epi32(d, best[q]);
            best[q] = _mm_or_si128(_mm_and_si128(smaller, d), _mm_andnot_si128(smaller, best[q]));
            index[q] =
                _mm_or_si128(_mm_and_si128(smaller, kk), _mm_andnot_si128(smaller, index[q]));
        }
    }
    alignas(16) std::uint32_t lanes[16];
    for (int q = 0; q < 4; ++q) {
        if (threeColor) {
            const __m128i clear = _mm_cmplt_epi32(l.A[q], _mm_set1_epi32(128));
            // Both bits of 3 are set, so ORing it over an index of 0, 1 or 2 gives 3 and no
            // selection mask is needed. Opaque lanes are ORed with 0 and keep their index.
            index[q] = _mm_or_si128(index[q], _mm_and_si128(clear, _mm_set1_epi32(3)));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4 * q), index[q]);
    }
    std::uint32_t indices = 0;
    for (int n = 0; n < 16; ++n) indices |= lanes[n] << (2 * n);
    return indices;
}

#endif

// a0 the largest, a1 the smallest value; each pixel the nearest palette value, the lowest index
// on ties. All equal: a0 = a1 and every index 0.
template <bool Fast>
void EncodeValuesWith(const std::uint8_t* values, std::uint8_t* block) {
    // Starting from the opposite extremes makes the first value set both limits.
    std::uint32_t lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) {
        lo = std::min<std::uint32_t>(lo, values[i]);
        hi = std::max<std::uint32_t>(hi, values[i]);
    }
    // Passing the larger value first selects the eight-value mode whenever the values differ. With
    // values from 10 to 80, a value of 62 is nearest to palette entry 60 and takes index 3. If all
    // are equal the six-value mode applies, but entry 0 is an exact match.
    const TValuePalette p = MakeValuePalette(hi, lo);
#if KOVREL_SSE2
    const std::uint64_t indices = Fast ? ValueIndicesSse2(values, p) : ValueIndicesPlain(values, p);
#else
    // Without SSE2 the `Fast` flag has no effect and both instantiations run the plain search.
    const std::uint64_t indices = ValueIndicesPlain(values, p);
#endif
    const std::uint64_t v = hi | lo << 8 | indices << 16;
    // Writing byte by byte from the lowest fixes the order in the block whatever the byte order of
    // the machine: a0, a1, then six bytes of indices.
    for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One colour block from 16 pixels. `transparency`: DXT1, whose blocks with a pixel of alpha
// below 128 take the three-colour mode and index 3 for those pixels.
template <bool Fast>
void EncodeColorsWith(const TColor32Rec* px, bool transparency, std::uint8_t* block) {
    bool threeColor = false;
    // One pixel with alpha below 128 is enough to switch the whole block, which then has three
    // colours left for its other pixels.
    if (transparency)
        for (int n = 0; n < 16; ++n) threeColor = threeColor || px[n].A < 128;
    int i = 0, j = 1;
#if KOVREL_SSE2
    // Filled only when `Fast` is set; ColorIndicesSse2 further down reads it under the same
    // condition.
    TBlockLanes lanes;
    if (Fast) {
        LoadLanes(px, lanes);
        FarthestPairSse2(lanes, i, j);
    } else {
        FarthestPairPlain(px, i, j);
    }
#else
    FarthestPairPlain(px, i, j);
#endif
    std::uint16_t c0 = Pack565Of(px[i]), c1 = Pack565Of(px[j]);
    // The order of the stored endpoints is how a DXT1 decoder learns the mode. Endpoints 0xF800
    // and 0x001F stay in that order for four colours and are swapped for three. The swap has to
    // happen before the palette is built, because the indices refer to entries in this order.
    if (threeColor ? c1 < c0 : c0 < c1) std::swap(c0, c1);
    // The palette of the mode chosen; in four-colour mode equal endpoints make four equal
    // entries, so every pixel takes index 0 and the decoder's three-colour reading of such a
    // block gives the same colour.
    const TColorPalette p = MakeColorPalette(c0, c1, threeColor, false);
#if KOVREL_SSE2
    const std::uint32_t indices =
        Fast ? ColorIndicesSse2(lanes, p, threeColor) : ColorIndicesPlain(px, p, threeColor);
#else
    const std::uint32_t indices = ColorIndicesPlain(px, p, threeColor);
#endif
    Store16(block, c0);
    Store16(block + 2, c1);
    Store32(block + 4, indices);
}

inline void EncodeValues(const std::uint8_t* values, std::uint8_t* block) {
    EncodeValuesWith<true>(values, block);
}
inline void EncodeColors(const TColor32Rec* px, bool transparency, std::uint8_t* block) {
    EncodeColorsWith<true>(px, transparency, block);
}

// ---- Whole images -----------------------------------------------------------------------------

// Calls `body`(block bytes, pixel address of the block's top-left pixel) for every block.
template <typename TBody>
void ForEachBlock(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                  std::size_t bytesPerPixel, std::size_t blockBytes, std::size_t blocks,
                  TBody&& body) {
    // Rows are taken as tightly packed, with no padding after the last pixel. Dimensions should be
    // multiples of 4, since the divisions below drop any remainder. In an 8 x 8 image at 4 bytes
    // per pixel the stride is 32, and block 3 starts at pixel byte 4 * 32 + 16 = 144.
    const std::size_t stride = static_cast<std::size_t>(width) * bytesPerPixel;
    const std::size_t blocksPerRow = static_cast<std::size_t>(width) / 4;
    const std::size_t blockRows = static_cast<std::size_t>(height) / 4;
    std::size_t offset = 0;
    for (std::size_t by = 0; by < blockRows; ++by) {
        std::uint8_t* row = pixels + by * 4 * stride;
        // Stops once `blocks` are done, so a buffer too short for the dimensions is not overrun;
        // the pixels of the remaining blocks are then left as they were. `offset` runs on across
        // block rows, because the blocks lie one after another in the data.
        for (std::size_t bx = 0; bx < blocksPerRow && offset < blocks; ++bx, ++offset)
            body(offset * blockBytes, row + bx * 4 * bytesPerPixel, stride);
    }
}

// Rows of a block of A8R8G8B8 pixels from four words per row.
inline void StoreRow(std::uint8_t* dst, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                     std::uint32_t w3) {
    const std::uint32_t row[4] = {w0, w1, w2, w3};
    // Copied as bytes because `dst` is a plain byte address with no promise of alignment for
    // 32-bit words.
    std::memcpy(dst, row, sizeof row);
}

// `alpha` is either null, when the palette supplies the alpha, or 16 words with the alpha in the
// top byte and the rest 0.
inline void DecodeColorsTo(const std::uint8_t* block, bool threeColorAllowed,
                           const std::uint32_t* alpha, std::uint8_t* dst, std::size_t stride) {
    const std::uint16_t c0 = Load16(block), c1 = Load16(block + 2);
    std::uint32_t indices = Load32(block + 4);
    const bool threeColor = threeColorAllowed && c0 <= c1;
    // Separate alpha needs a palette whose top bytes are 0: ORed onto opaque entries, every pixel
    // would come out as 255.
    const TColorPalette p = MakeColorPalette(c0, c1, threeColor, alpha == nullptr);
    // Each row uses 8 bits of indices, so the shift brings the next four pixels to the bottom of
    // the word.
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
    // 16 bytes are four pixels, which relies on TColor32Rec being four bytes with no padding.
    for (int y = 0; y < 4; ++y) std::memcpy(px + 4 * y, src + y * stride, 16);
}

std::size_t BlockCount(std::span<const std::uint8_t> bits, std::size_t blockBytes) {
    // Rounds down, so a partial block at the end of the data is ignored.
    return bits.size() / blockBytes;
}

}  // namespace

// ---- The table's codecs -----------------------------------------------------------------------

void DecodeDxt1(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 8, BlockCount(bits, 8),
                 [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                     // A null alpha lets the palette decide: opaque for normal entries and 0 for
                     // the transparent one.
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
                     // The first 8 bytes hold 4 bits of alpha per pixel, pixel 0 lowest.
                     // Multiplying by 17 spreads 0 to 15 over 0 to 255 exactly: 8 gives 136 and 15
                     // gives 255.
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
                     // Two pixels share a byte, the even one in the low half, matching the order
                     // DecodeDxt3 reads. Only the top four bits are kept: alpha 200 is stored as
                     // 12 and decodes to 204.
                     for (int k = 0; k < 8; ++k)
                         out[at + k] = static_cast<std::uint8_t>(px[2 * k].A >> 4 |
                                                                 (px[2 * k + 1].A >> 4) << 4);
                     // Alpha already has its own block, so transparency is off and even a fully
                     // transparent pixel gets a colour index.
                     EncodeColors(px, false, out + at + 8);
                 });
}

void DecodeDxt5(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    ForEachBlock(plain.Bits, width, height, 4, 16, BlockCount(bits, 16),
                 [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                     std::uint8_t values[16];
                     // The alpha block comes first and the colour block 8 bytes later; EncodeDxt5
                     // writes them in the same order.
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
                     // EncodeValues needs 16 consecutive bytes, so the alphas are first gathered
                     // from the pixels.
                     std::uint8_t alpha[16];
                     for (int i = 0; i < 16; ++i) alpha[i] = px[i].A;
                     EncodeValues(alpha, out + at);
                     EncodeColors(px, false, out + at + 8);
                 });
}

void DecodeAti1n(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                 TImageData& plain, const TBlockCodecParams&) {
    const std::uint8_t* src = bits.data();
    // One byte per pixel here, so a block row is 4 bytes and DecodeValues' result can be copied
    // straight into the image.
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
                     // Gathers four rows that lie a full image stride apart into the consecutive
                     // array EncodeValues expects.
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
                     // Two independent value blocks, red first and then green. Blue is set to 0
                     // and alpha to 255, as the format stores neither.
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
                     // Blue and alpha are not read, so they are lost in a round trip through this
                     // format.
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
    // The members are filled in the order blue, green, red, alpha, so the low five bits of the
    // 5-6-5 value come first.
    return {kExpand5[color & 31], kExpand6[(color >> 5) & 63], kExpand5[color >> 11], 255};
}

std::uint16_t Pack565(const TColor32Rec& color) { return Pack565Of(color); }

std::array<TColor32Rec, 4> ColorBlockPalette(std::uint16_t c0, std::uint16_t c1,
                                             TColorBlockModes modes) {
    // Asks for palette alpha, so a caller can tell the transparent entry (alpha 0) from an opaque
    // black one (alpha 255).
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
    // A stride of 16 bytes, four pixels of 4 bytes, makes the four rows fill the array without
    // gaps.
    DecodeColorsTo(block.data(), modes == TColorBlockModes::Dxt1, nullptr,
                   reinterpret_cast<std::uint8_t*>(pixels.data()), 16);
}

void EncodeColorBlock(const TBlockColors& pixels, TColorBlockModes modes,
                      std::span<std::uint8_t, kColorBlockBytes> block) {
    // With FourColorOnly the pixels' alpha is ignored; a caller that needs it has to store it
    // separately.
    EncodeColors(pixels.data(), modes == TColorBlockModes::Dxt1, block.data());
}

void DecodeValueBlock(std::span<const std::uint8_t, kValueBlockBytes> block, TBlockValues& values) {
    DecodeValues(block.data(), values.data());
}

void EncodeValueBlock(const TBlockValues& values, std::span<std::uint8_t, kValueBlockBytes> block) {
    EncodeValues(values.data(), block.data());
}

void EncodeColorBlockPlain(const TBlockColors& pixels, TColorBlockModes modes,
                           std::span<std::uint8_t, kColorBlockBytes> block) {
    // Goes through the same template as EncodeColorBlock, so endpoint order and block layout are
    // shared and only the pair and index searches differ.
    EncodeColorsWith<false>(pixels.data(), modes == TColorBlockModes::Dxt1, block.data());
}

void EncodeValueBlockPlain(const TBlockValues& values,
                           std::span<std::uint8_t, kValueBlockBytes> block) {
    // Only the index search differs from EncodeValueBlock; the endpoints are found by the same
    // loop.
    EncodeValuesWith<false>(values.data(), block.data());
}

}  // namespace Detail

}  // namespace Kovrel
