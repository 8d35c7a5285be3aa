#include "imaging/formats/PngFilters.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/pixels/Sse2.h"

namespace Kovrel::Detail {

namespace {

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

// Sub, Average and Paeth chain every byte to the one a pixel to its left, so a row is reversed
// one pixel at a time. The routines below take the filter distance D at compile time: the D
// bytes of a pixel are independent, so their chains run side by side (in the lanes of one SSE2
// register where available). Bytes past the last whole pixel, which PNG rows never have, take
// the plain per-byte rule.

using TUnfilterRowProc = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// The portable versions, for builds without SSE2.
template <std::size_t D>
void UnfilterSubBytes(std::uint8_t* row, const std::uint8_t*, std::size_t rowBytes) {
    for (std::size_t i = D; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - D]);
}

template <std::size_t D>
void UnfilterAverageBytes(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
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

template <std::size_t D>
void UnfilterPaethBytes(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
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

// No chain here: the compiler vectorises this loop on its own.
void UnfilterUp(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    for (std::size_t i = 0; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

#if KOVREL_SSE2

// The D bytes (up to 8) at `p` as a little-endian number, and back. Only those bytes are touched;
// the pieces stay in registers.
template <std::size_t D>
inline std::uint64_t LoadBytes(const std::uint8_t* p) {
    if constexpr (D >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    } else if constexpr (D >= 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v | LoadBytes<D - 4>(p + 4) << 32;
    } else if constexpr (D >= 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v | LoadBytes<D - 2>(p + 2) << 16;
    } else if constexpr (D == 1) {
        return p[0];
    } else {
        return 0;
    }
}
template <std::size_t D>
inline void StoreBytes(std::uint8_t* p, std::uint64_t v) {
    if constexpr (D >= 8) {
        std::memcpy(p, &v, 8);
    } else if constexpr (D >= 4) {
        const auto low = static_cast<std::uint32_t>(v);
        std::memcpy(p, &low, 4);
        StoreBytes<D - 4>(p + 4, v >> 32);
    } else if constexpr (D >= 2) {
        const auto low = static_cast<std::uint16_t>(v);
        std::memcpy(p, &low, 2);
        StoreBytes<D - 2>(p + 2, v >> 16);
    } else if constexpr (D == 1) {
        p[0] = static_cast<std::uint8_t>(v);
    }
}

// D bytes in the low bytes of a register, the rest zero, and back.
template <std::size_t D>
inline __m128i LoadPixel(const std::uint8_t* p) {
    return _mm_cvtsi64_si128(static_cast<long long>(LoadBytes<D>(p)));
}
template <std::size_t D>
inline void StorePixel(std::uint8_t* p, __m128i pixel) {
    StoreBytes<D>(p, static_cast<std::uint64_t>(_mm_cvtsi128_si64(pixel)));
}

// Runs `step` (filtered pixel, pixel above -> unfiltered pixel, the bytes of a pixel in the low
// lanes) over the whole pixels of a row, left to right, and returns the bytes done. Pixels of
// three and six bytes move as four and eight: each wide store spills into the next pixel, which
// is therefore loaded before it. The last pixel moves with its own size, so nothing past the row
// is read or written.
template <std::size_t D, class TStep>
inline std::size_t RunPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes,
                             TStep& step) {
    constexpr std::size_t W = D == 3 ? 4 : D == 6 ? 8 : D;
    std::size_t i = 0;
    if constexpr (W != D) {
        if (rowBytes >= D + W) {
            __m128i x = LoadPixel<W>(row);
            for (; i + D + W <= rowBytes; i += D) {
                const __m128i next = LoadPixel<W>(row + i + D);
                StorePixel<W>(row + i, step(x, LoadPixel<W>(prior + i)));
                x = next;
            }
            StorePixel<D>(row + i, step(x, LoadPixel<D>(prior + i)));
            i += D;
        }
    }
    for (; i + D <= rowBytes; i += D)
        StorePixel<D>(row + i, step(LoadPixel<D>(row + i), LoadPixel<D>(prior + i)));
    return i;
}

// `v` shifted up by `bytes` within the register.
template <std::size_t Bytes>
inline __m128i ShiftUp(__m128i v) {
    return _mm_slli_si128(v, static_cast<int>(Bytes));
}

// The last pixel of a register of D-byte pixels (D = 1, 2, 4, 8) repeated over all of it.
template <std::size_t D>
inline __m128i RepeatLastPixel(__m128i v) {
    if constexpr (D == 8) {
        return _mm_unpackhi_epi64(v, v);
    } else if constexpr (D == 4) {
        return _mm_shuffle_epi32(v, 0xFF);
    } else if constexpr (D == 2) {
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
    } else {
        const __m128i last = _mm_srli_si128(v, 15);
        const __m128i pair = _mm_unpacklo_epi8(last, last);
        return _mm_shuffle_epi32(_mm_shufflelo_epi16(pair, 0), 0);
    }
}

template <std::size_t D>
void UnfilterSubPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    std::size_t i = 0;
    if constexpr (D == 3 || D == 6) {
        __m128i a = _mm_setzero_si128();
        auto step = [&a](__m128i x, __m128i) { return a = _mm_add_epi8(a, x); };
        i = RunPixels<D>(row, prior, rowBytes, step);
    } else {
        // Sixteen bytes at a time: the running sums of the pixels within the register, plus the
        // last pixel of the register before.
        __m128i carry = _mm_setzero_si128();
        for (; i + 16 <= rowBytes; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            if constexpr (D <= 1) x = _mm_add_epi8(x, ShiftUp<1>(x));
            if constexpr (D <= 2) x = _mm_add_epi8(x, ShiftUp<2>(x));
            if constexpr (D <= 4) x = _mm_add_epi8(x, ShiftUp<4>(x));
            x = _mm_add_epi8(_mm_add_epi8(x, ShiftUp<8>(x)), carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
            carry = RepeatLastPixel<D>(x);
        }
        if (i == 0) i = D;  // the first pixel has nothing to its left
    }
    for (; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - D]);
}

template <std::size_t D>
void UnfilterAveragePixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    // In complements: with n = ~a, ~(x + ((a + b) >> 1)) = avg(n, ~b) - x, where avg rounds up
    // as the instruction does. That leaves two steps between one pixel and the next.
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i n = ones;
    auto step = [&](__m128i x, __m128i b) {
        n = _mm_sub_epi8(_mm_avg_epu8(n, _mm_xor_si128(b, ones)), x);
        return _mm_xor_si128(n, ones);
    };
    std::size_t i = RunPixels<D>(row, prior, rowBytes, step);
    for (; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - D] + prior[i]) >> 1));
}

// PaethPredictor in 16-bit lanes (the distances need nine bits). The sums of the filtered pixel
// with each candidate are formed first, so a pixel's choice is the last step before the next.
template <std::size_t D>
void UnfilterPaethPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = zero, c = zero;
    auto step = [&](__m128i x8, __m128i b8) {
        const __m128i x = _mm_unpacklo_epi8(x8, zero);
        const __m128i b = _mm_unpacklo_epi8(b8, zero);
        const __m128i xb = _mm_and_si128(_mm_add_epi16(x, b), low);
        const __m128i xc = _mm_and_si128(_mm_add_epi16(x, c), low);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i ca = _mm_sub_epi16(c, a);
        const __m128i pb = _mm_max_epi16(ac, ca);
        const __m128i pc = _mm_max_epi16(_mm_add_epi16(bc, ac), _mm_sub_epi16(ca, bc));
        const __m128i upper = _mm_cmpgt_epi16(pa, pb);  // b is nearer than a
        const __m128i corner = _mm_cmpgt_epi16(_mm_min_epi16(pa, pb), pc);
        const __m128i xa = _mm_and_si128(_mm_add_epi16(x, a), low);
        const __m128i best = _mm_or_si128(_mm_and_si128(upper, xb), _mm_andnot_si128(upper, xa));
        a = _mm_or_si128(_mm_and_si128(corner, xc), _mm_andnot_si128(corner, best));
        c = b;
        return _mm_packus_epi16(a, a);
    };
    std::size_t i = RunPixels<D>(row, prior, rowBytes, step);
    for (; i < rowBytes; ++i)
        row[i] =
            static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - D], prior[i], prior[i - D]));
}

#else

template <std::size_t D>
void UnfilterSubPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    UnfilterSubBytes<D>(row, prior, rowBytes);
}
template <std::size_t D>
void UnfilterAveragePixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    UnfilterAverageBytes<D>(row, prior, rowBytes);
}
template <std::size_t D>
void UnfilterPaethPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    UnfilterPaethBytes<D>(row, prior, rowBytes);
}

#endif

// The routines by filter distance: PNG pixels take 1, 2, 3, 4, 6 or 8 bytes (null for others).
struct TUnfilterProcs {
    TUnfilterRowProc Sub, Average, Paeth;
};
template <std::size_t D>
constexpr TUnfilterProcs UnfilterProcsOf() {
    return {UnfilterSubPixels<D>, UnfilterAveragePixels<D>, UnfilterPaethPixels<D>};
}
constexpr std::array<TUnfilterProcs, 9> kUnfilterByDistance{
    TUnfilterProcs{},     UnfilterProcsOf<1>(), UnfilterProcsOf<2>(),
    UnfilterProcsOf<3>(), UnfilterProcsOf<4>(), TUnfilterProcs{},
    UnfilterProcsOf<6>(), TUnfilterProcs{},     UnfilterProcsOf<8>()};

const TUnfilterProcs& UnfilterProcsFor(std::size_t distance) {
    static constexpr TUnfilterProcs kNone{};
    return distance < kUnfilterByDistance.size() ? kUnfilterByDistance[distance] : kNone;
}
}  // namespace

bool UnfilterPngRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior,
                    std::size_t rowBytes, std::size_t distance) {
    const std::size_t d = std::min(distance, rowBytes);
    const TUnfilterProcs& procs = UnfilterProcsFor(d);
    switch (type) {
        case kPngFilterNone:
            return true;
        case kPngFilterSub:
            if (procs.Sub != nullptr) {
                procs.Sub(row, prior, rowBytes);
                return true;
            }
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - d]);
            return true;
        case kPngFilterUp:
            UnfilterUp(row, prior, rowBytes);
            return true;
        case kPngFilterAverage:
            if (procs.Average != nullptr) {
                procs.Average(row, prior, rowBytes);
                return true;
            }
            for (std::size_t i = 0; i < d; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - d] + prior[i]) >> 1));
            return true;
        case kPngFilterPaeth:
            if (procs.Paeth != nullptr) {
                procs.Paeth(row, prior, rowBytes);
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

namespace {

// Paeth filtering of bytes d.. of a row. Unlike its reverse it has no chain (every input is a
// raw byte), so eight bytes are filtered at once in 16-bit lanes, with the same comparisons as
// PaethPredictor.
void FilterPaeth(const std::uint8_t* row, const std::uint8_t* prior, std::uint8_t* out,
                 std::size_t d, std::size_t rowBytes) {
    std::size_t i = d;
#if KOVREL_PNG_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    const auto load = [&](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    for (; i + 8 <= rowBytes; i += 8) {
        const __m128i a = load(row + i - d), b = load(prior + i), c = load(prior + i - d);
        const __m128i toA = _mm_sub_epi16(b, c), toB = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(toA), pb = abs16(toB), pc = abs16(_mm_add_epi16(toA, toB));
        const __m128i upper = _mm_cmplt_epi16(pb, pa);
        const __m128i best = select(upper, b, a);
        const __m128i corner = _mm_cmplt_epi16(pc, select(upper, pb, pa));
        const __m128i filtered =
            _mm_and_si128(_mm_sub_epi16(load(row + i), select(corner, c, best)), lowBytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(filtered, zero));
    }
#endif
    for (; i < rowBytes; ++i)
        out[i] =
            static_cast<std::uint8_t>(row[i] - PaethPredictor(row[i - d], prior[i], prior[i - d]));
}

}  // namespace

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
            FilterPaeth(row, prior, out, d, rowBytes);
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

}  // namespace Kovrel::Detail
