#include "imaging/pixels/Resampling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>
#include <type_traits>

#include "imaging/pixels/Sse2.h"

// Results are defined by single-precision products and sums in a fixed order; a fused
// multiply-add would round once instead of twice. GCC contracts only in GNU modes (the build is
// ISO C++); clang is told explicitly.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace Kovrel {

// ---- Kernels --------------------------------------------------------------------------------
// Single-precision arithmetic throughout, evaluated left to right as written; the trigonometric
// and exponential parts go through double and are rounded back to float once.

namespace {

// The nearest floats of the fractions the cubic kernels use.
constexpr float kTwoThirds = 0.6666667f;
constexpr float kSixteenThirds = 5.3333335f;
constexpr float kSevenThirds = 2.3333333f;
constexpr float kThirtyTwoThirds = 10.666667f;

float Sinc(float v) {
    if (v == 0.0f) return 1.0f;
    const float t = static_cast<float>(std::numbers::pi * static_cast<double>(v));
    return static_cast<float>(std::sin(static_cast<double>(t)) / static_cast<double>(t));
}

}  // namespace

float BoxKernel(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleKernel(float x) {
    const float a = std::fabs(x);
    return a < 1.0f ? 1.0f - a : 0.0f;
}

float CosineKernel(float x) {
    if (std::fabs(x) >= 1.0f) return 0.0f;
    return static_cast<float>((std::cos(std::numbers::pi * static_cast<double>(x)) + 1.0) * 0.5);
}

float HermiteKernel(float x) {
    const float a = std::fabs(x);
    return a < 1.0f ? a * a * (2.0f * a - 3.0f) + 1.0f : 0.0f;
}

float QuadraticKernel(float x) {
    const float a = std::fabs(x);
    if (a < 0.5f) return 0.75f - a * a;
    if (a < 1.5f) {
        const float t = a - 1.5f;
        return 0.5f * (t * t);
    }
    return 0.0f;
}

float GaussianKernel(float x) {
    const float t = x * x * -2.0f;
    return static_cast<float>(std::exp(static_cast<double>(t)) * 0.7978845608028654);
}

float BSplineKernel(float x) {
    const float a = std::fabs(x);
    if (a < 1.0f) {
        const float a2 = a * a;
        return 0.5f * a2 * a - a2 + kTwoThirds;
    }
    if (a < 2.0f) {
        const float t = 2.0f - a;
        return t * t * t / 6.0f;
    }
    return 0.0f;
}

float Lanczos3Kernel(float x) {
    const float a = std::fabs(x);
    return a < 3.0f ? Sinc(a) * Sinc(a / 3.0f) : 0.0f;
}

float MitchellKernel(float x) {
    const float a = std::fabs(x);
    const float a2 = a * a;
    const float a3 = a2 * a;
    if (a < 1.0f) return (7.0f * a3 - 12.0f * a2 + kSixteenThirds) / 6.0f;
    if (a < 2.0f) return (-kSevenThirds * a3 + 12.0f * a2 - 20.0f * a + kThirtyTwoThirds) / 6.0f;
    return 0.0f;
}

float CatmullRomKernel(float x) {
    const float a = std::fabs(x);
    if (a < 1.0f) return ((3.0f * a - 5.0f) * (a * a) + 2.0f) * 0.5f;
    if (a < 2.0f) return (((5.0f - a) * a - 8.0f) * a + 4.0f) * 0.5f;
    return 0.0f;
}

// ---- Contributor tables ---------------------------------------------------------------------

namespace {

// A mapping table in one allocation: the clusters' contributors back to back, cluster i at
// Points[Starts[i]] .. Points[Starts[i + 1]] - 1.
struct TFlatTable {
    std::vector<TPointRec> Points;
    std::vector<std::uint32_t> Starts;

    std::size_t ClusterCount() const { return Starts.empty() ? 0 : Starts.size() - 1; }
    const TPointRec* Begin(std::size_t i) const { return Points.data() + Starts[i]; }
    const TPointRec* End(std::size_t i) const { return Points.data() + Starts[i + 1]; }
};

// Largest number of contributors one table may hold: its bytes stay within the buffer limit.
std::int64_t MaxTablePoints() {
    const std::int64_t limit = std::min<std::int64_t>(ImagingLimits().MaxBufferSize, UINT32_MAX);
    return limit / static_cast<std::int64_t>(sizeof(TPointRec));
}

std::int32_t ClampIndex(std::int64_t j, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(j < lo ? lo : (j > hi ? hi : j));
}

// floor/ceil results as integers; the float range of the table's positions (source sizes below
// 2^31 and finite radii) lies far inside int64.
std::int64_t FloatToInt64(float v) {
    constexpr float kLimit = 9.0e18f;
    if (!(v > -kLimit)) return static_cast<std::int64_t>(-kLimit);
    if (v > kLimit) return static_cast<std::int64_t>(kLimit);
    return static_cast<std::int64_t>(v);
}

void BuildFlatTable(std::int32_t dstLow, std::int32_t dstHigh, std::int32_t srcLow,
                    std::int32_t srcHigh, TKernelFunction kernel, float radius, TFlatTable& table) {
    table.Points.clear();
    table.Starts.clear();
    const std::int64_t srcCount = static_cast<std::int64_t>(srcHigh) - srcLow;
    const std::int64_t dstCount = static_cast<std::int64_t>(dstHigh) - dstLow;
    if (srcCount <= 0 || dstCount <= 0 || kernel == nullptr) return;

    const std::int64_t maxPoints = MaxTablePoints();
    if (dstCount > maxPoints) throw std::bad_alloc();
    table.Starts.reserve(static_cast<std::size_t>(dstCount) + 1);
    table.Starts.push_back(0);

    const std::int32_t lo = srcLow;
    const std::int32_t hi = srcHigh - 1;
    if (srcCount == 1) {
        table.Points.assign(static_cast<std::size_t>(dstCount), TPointRec{srcLow, 1.0f});
        for (std::int64_t i = 1; i <= dstCount; ++i)
            table.Starts.push_back(static_cast<std::uint32_t>(i));
        return;
    }
    // A radius that is not a finite size would make the support endless.
    if (!(radius >= 0.0f) || !std::isfinite(radius)) radius = 0.0f;

    const float scale =
        static_cast<float>(static_cast<double>(dstCount) / static_cast<double>(srcCount));
    const bool shrinking = scale < 1.0f;
    const float width = shrinking ? radius / scale : radius;
    const float step = 1.0f / scale;
    const float offset = static_cast<float>(srcLow) - 0.5f;

    // The support of one cluster; a table whose single cluster could not be held fails before
    // anything is reserved. The limit is checked again as contributors arrive.
    const double perCluster = 2.0 * static_cast<double>(width) + 2.0;
    if (perCluster >= static_cast<double>(maxPoints)) throw std::bad_alloc();
    const double estimate =
        std::min(perCluster * static_cast<double>(dstCount), static_cast<double>(maxPoints));
    table.Points.reserve(static_cast<std::size_t>(estimate));

    for (std::int64_t i = 0; i < dstCount; ++i) {
        const float pos = static_cast<float>(i) + 0.5f;
        const float center = shrinking ? pos / scale + offset : pos * step + offset;
        const std::int64_t left = FloatToInt64(std::floor(center - width));
        const std::int64_t right = FloatToInt64(std::ceil(center + width));
        if (right - left >= maxPoints) throw std::bad_alloc();

        const std::size_t first = table.Points.size();
        float total = -1.0f;
        for (std::int64_t j = left; j <= right; ++j) {
            const float distance = center - static_cast<float>(j);
            const float w = shrinking ? kernel(distance * scale) * scale : kernel(distance);
            if (w != 0.0f) {
                if (static_cast<std::int64_t>(table.Points.size()) >= maxPoints)
                    throw std::bad_alloc();
                total = total + w;
                table.Points.push_back({ClampIndex(j, lo, hi), w});
            }
        }
        const std::size_t count = table.Points.size() - first;
        if (count == 0) {
            // Clamped like every other index, so float rounding of huge positions never
            // points outside the source.
            if (static_cast<std::int64_t>(table.Points.size()) >= maxPoints) throw std::bad_alloc();
            table.Points.push_back({ClampIndex(FloatToInt64(std::floor(center)), lo, hi), 1.0f});
        } else if (total != 0.0f) {
            TPointRec& middle = table.Points[first + count / 2];
            middle.Weight = middle.Weight - total;
        }
        table.Starts.push_back(static_cast<std::uint32_t>(table.Points.size()));
    }
}

TSourceSpan FlatSourceSpan(const TFlatTable& table) {
    if (table.Points.empty()) return {};
    TSourceSpan span{table.Points[0].SourceIndex, table.Points[0].SourceIndex};
    for (const TPointRec& p : table.Points) {
        span.Min = std::min(span.Min, p.SourceIndex);
        span.Max = std::max(span.Max, p.SourceIndex);
    }
    return span;
}

}  // namespace

TMappingTable BuildContributors(std::int32_t dstLow, std::int32_t dstHigh, std::int32_t srcLow,
                                std::int32_t srcHigh, TKernelFunction kernel, float radius) {
    TFlatTable flat;
    BuildFlatTable(dstLow, dstHigh, srcLow, srcHigh, kernel, radius, flat);
    const std::size_t count = flat.ClusterCount();
    if (!CheckedBufferSize(
            {static_cast<std::int64_t>(count), static_cast<std::int64_t>(sizeof(TCluster))}))
        throw std::bad_alloc();
    TMappingTable table(count);
    for (std::size_t i = 0; i < count; ++i) table[i].assign(flat.Begin(i), flat.End(i));
    return table;
}

TSourceSpan SourceSpan(const TMappingTable& table) {
    TSourceSpan span;
    bool seeded = false;
    for (const TCluster& cluster : table) {
        for (const TPointRec& p : cluster) {
            if (!seeded) {
                span = {p.SourceIndex, p.SourceIndex};
                seeded = true;
            }
            span.Min = std::min(span.Min, p.SourceIndex);
            span.Max = std::max(span.Max, p.SourceIndex);
        }
    }
    return span;
}

// ---- Rectangle checks -----------------------------------------------------------------------

namespace {

// The image's catalogue entry when the rectangle is non-empty, lies inside it and its pixel
// buffer really holds Width x Height ordinary pixels; otherwise null.
const TFormatInfo* CheckRect(const TImageData& image, std::int32_t x, std::int32_t y,
                             std::int32_t width, std::int32_t height) {
    const TFormatInfo* info = FindFormatInfo(image.Format);
    if (info == nullptr || info->IsSpecial || info->BytesPerPixel <= 0 || image.Bits == nullptr)
        return nullptr;
    if (width <= 0 || height <= 0 || x < 0 || y < 0) return nullptr;
    if (static_cast<std::int64_t>(x) + width > image.Width ||
        static_cast<std::int64_t>(y) + height > image.Height)
        return nullptr;
    const std::int64_t bytes =
        static_cast<std::int64_t>(image.Width) * image.Height * info->BytesPerPixel;
    if (bytes > image.Size) return nullptr;
    return info;
}

std::size_t RowBytes(const TImageData& image, const TFormatInfo& info) {
    return static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(info.BytesPerPixel);
}

// ---- Nearest neighbour ----------------------------------------------------------------------

template <std::size_t kBytes>
void CopyPixels(const std::uint8_t* srcRow, const std::size_t* offsets, std::uint8_t* dst,
                std::size_t count) {
    for (std::size_t j = 0; j < count; ++j)
        std::memcpy(dst + j * kBytes, srcRow + offsets[j], kBytes);
}

void CopyPixelsAnySize(const std::uint8_t* srcRow, const std::size_t* offsets, std::uint8_t* dst,
                       std::size_t count, std::size_t bytes) {
    switch (bytes) {
        case 1:
            return CopyPixels<1>(srcRow, offsets, dst, count);
        case 2:
            return CopyPixels<2>(srcRow, offsets, dst, count);
        case 3:
            return CopyPixels<3>(srcRow, offsets, dst, count);
        case 4:
            return CopyPixels<4>(srcRow, offsets, dst, count);
        case 6:
            return CopyPixels<6>(srcRow, offsets, dst, count);
        case 8:
            return CopyPixels<8>(srcRow, offsets, dst, count);
        case 12:
            return CopyPixels<12>(srcRow, offsets, dst, count);
        case 16:
            return CopyPixels<16>(srcRow, offsets, dst, count);
        default:
            for (std::size_t j = 0; j < count; ++j)
                std::memcpy(dst + j * bytes, srcRow + offsets[j], bytes);
    }
}

}  // namespace

void NearestRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY,
                 std::int32_t srcWidth, std::int32_t srcHeight, TImageData& destination,
                 std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                 std::int32_t dstHeight) {
    const TFormatInfo* info = CheckRect(source, srcX, srcY, srcWidth, srcHeight);
    const TFormatInfo* dstInfo = CheckRect(destination, dstX, dstY, dstWidth, dstHeight);
    if (info == nullptr || info != dstInfo) return;

    // 16.16 fixed point as the stretch is defined, held in 64 bits: for sources below 32768
    // pixels the steps and positions are those of 32-bit arithmetic, and wider sources (whose
    // width x 65536 would overflow 32 bits) keep the same exact mapping.
    const std::int64_t xstep = (static_cast<std::int64_t>(srcWidth) << 16) / dstWidth;
    const std::int64_t ystep = (static_cast<std::int64_t>(srcHeight) << 16) / dstHeight;
    const std::size_t bytes = static_cast<std::size_t>(info->BytesPerPixel);
    const std::size_t srcRowBytes = RowBytes(source, *info);
    const std::size_t dstRowBytes = RowBytes(destination, *info);

    if (!CheckedBufferSize({dstWidth, static_cast<std::int64_t>(sizeof(std::size_t))}))
        throw std::bad_alloc();
    std::vector<std::size_t> offsets(static_cast<std::size_t>(dstWidth));
    std::int64_t xpos = 0;
    for (std::int32_t j = 0; j < dstWidth; ++j, xpos += xstep)
        offsets[static_cast<std::size_t>(j)] =
            static_cast<std::size_t>(srcX + static_cast<std::int32_t>(xpos >> 16)) * bytes;

    // Rows that take the same source row as the row above are copied from it, unless the two
    // images share a buffer (then every row is read from the source as it stands).
    const bool distinct = source.Bits != destination.Bits;
    const std::size_t rowSpan = static_cast<std::size_t>(dstWidth) * bytes;
    std::int64_t ypos = 0;
    std::int64_t previousRow = -1;
    for (std::int32_t i = 0; i < dstHeight; ++i, ypos += ystep) {
        const std::int64_t row = srcY + (ypos >> 16);
        std::uint8_t* dst = destination.Bits + static_cast<std::size_t>(dstY + i) * dstRowBytes +
                            static_cast<std::size_t>(dstX) * bytes;
        if (distinct && row == previousRow) {
            std::memcpy(dst, dst - dstRowBytes, rowSpan);
        } else {
            const std::uint8_t* srcRow = source.Bits + static_cast<std::size_t>(row) * srcRowBytes;
            CopyPixelsAnySize(srcRow, offsets.data(), dst, static_cast<std::size_t>(dstWidth),
                              bytes);
        }
        previousRow = row;
    }
}

// ---- Resampling -----------------------------------------------------------------------------

std::int64_t& Detail::ResampleRowCacheBudget() {
    static std::int64_t budget = std::int64_t{16} << 20;
    return budget;
}

namespace {

constexpr float kOneOver255 = std::bit_cast<float>(0x3B808081u);
constexpr float kOneOver65535 = std::bit_cast<float>(0x37800080u);
constexpr float kGrayRed = 0.299f;
constexpr float kGrayGreen = 0.587f;
constexpr float kGrayBlue = 0.114f;

// Round to nearest, ties to even, then clamp to 0..kMax. Clamping first gives the same result
// (both bounds are integers and rounding is monotonic) and keeps the rounding trick, adding and
// taking away 1.5 x 2^23, inside its exact range; NaN gives 0.
template <int kMax>
inline std::int32_t RoundClamped(float x) {
    constexpr float kMagic = 12582912.0f;
    if (!(x > 0.0f)) x = 0.0f;
    if (x > static_cast<float>(kMax)) x = static_cast<float>(kMax);
    return static_cast<std::int32_t>((x + kMagic) - kMagic);
}

template <typename T>
inline T Load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void Store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The pixel layouts with their own loops. kChannels samples of type TSample per pixel in memory
// order (red/blue order does not matter: every channel is filtered alike and written back to
// where it came from), kStride samples apart. Reads and writes give the bits of the catalogue's
// float accessors for these formats:
// - 8-bit samples read as s x (1/255) and write Round(c x 255) clamped to 0..255;
// - 16-bit samples read as s x (1/65535) and write Round(c x 65535) clamped to 0..65535;
// - float samples are copied both ways;
// - gray formats (kGray) read the gray sample into blue, green and red alike, so one sum
//   stands for all three, and write Round((0.587 G + 0.299 R + 0.114 B) x full scale); their
//   second sample is alpha.
// Missing channels (alpha of 3-channel formats, green and blue of R32F) are read as constants
// and never written, so they are not filtered.
template <typename TSample, int kChannelCount, int kStride, bool kGray>
struct TLayout {
    static_assert(!kGray || kChannelCount <= 2);
    using TSampleType = TSample;
    static constexpr int kChannels = kChannelCount;
    static constexpr std::size_t kPixelBytes = sizeof(TSample) * kStride;
    // Floats per column of the line buffer: three channels are padded to four so that a column
    // is one vector.
    static constexpr int kLineStride = kChannelCount == 3 ? 4 : kChannelCount;
    static constexpr bool kIsByte = std::is_same_v<TSample, std::uint8_t>;
    static constexpr bool kIsWord = std::is_same_v<TSample, std::uint16_t>;
    static constexpr bool kIsFloat = std::is_same_v<TSample, float>;

    static float Read(const std::uint8_t* p) {
        const TSample s = Load<TSample>(p);
        if constexpr (kIsByte)
            return static_cast<float>(s) * kOneOver255;
        else if constexpr (kIsWord)
            return static_cast<float>(s) * kOneOver65535;
        else
            return s;
    }

    static TSample Narrow(float c) {
        if constexpr (kIsByte)
            return static_cast<TSample>(RoundClamped<255>(c * 255.0f));
        else if constexpr (kIsWord)
            return static_cast<TSample>(RoundClamped<65535>(c * 65535.0f));
        else
            return c;
    }

    static void Write(std::uint8_t* p, const float* c) {
        int first = 0;
        if constexpr (kGray) {
            const float g = c[0];
            const float gray = kGrayGreen * g + kGrayRed * g + kGrayBlue * g;
            Store<TSample>(p, Narrow(gray));
            first = 1;
        }
        for (int k = first; k < kChannelCount; ++k)
            Store<TSample>(p + sizeof(TSample) * static_cast<std::size_t>(k), Narrow(c[k]));
    }

#if KOVREL_SSE2
    // Write of a 3- or 4-channel colour held in one vector: the same products, the same
    // clamping (max and min pass 0 for NaN as the scalar test does) and the conversion rounds
    // to nearest even, as the scalar trick does.
    static void WriteVector(std::uint8_t* p, __m128 c) {
        static_assert(kChannelCount >= 3 && !kGray);
        constexpr std::size_t kBytes = sizeof(TSample) * kChannelCount;
        if constexpr (kIsByte || kIsWord) {
            const float full = kIsByte ? 255.0f : 65535.0f;
            __m128 v = _mm_mul_ps(c, _mm_set1_ps(full));
            v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(full));
            const __m128i n = _mm_cvtps_epi32(v);
            if constexpr (kIsByte) {
                const __m128i words = _mm_packs_epi32(n, n);
                const std::uint32_t bytes =
                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
                std::memcpy(p, &bytes, kBytes);
            } else {
                // 0..65535 as signed words after moving the range down by 32768, then back.
                const __m128i bias = _mm_set1_epi32(32768);
                const __m128i words = _mm_packs_epi32(_mm_sub_epi32(n, bias), _mm_setzero_si128());
                const __m128i unsignedWords = _mm_xor_si128(words, _mm_set1_epi16(-32768));
                std::uint16_t out[8];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), unsignedWords);
                std::memcpy(p, out, kBytes);
            }
        } else {
            float out[4];
            _mm_storeu_ps(out, c);
            std::memcpy(p, out, kBytes);
        }
    }
#endif
};

struct TResampleJob {
    const TImageData* Source;
    TImageData* Destination;
    const TFormatInfo* Info;
    std::int32_t DstX, DstY, DstWidth, DstHeight;
    const TFlatTable* Horizontal;
    const TFlatTable* Vertical;
    TSourceSpan Span;
};

std::size_t SpanLength(const TSourceSpan& span) {
    return static_cast<std::size_t>(static_cast<std::int64_t>(span.Max) - span.Min + 1);
}

#if KOVREL_SSE2
// acc + column x weight for one contributor of a line buffer of four floats per column.
inline __m128 AddProduct(__m128 acc, const float* line, const TPointRec& p, std::int32_t spanMin) {
    const __m128 c = _mm_loadu_ps(line + static_cast<std::size_t>(p.SourceIndex - spanMin) * 4);
    return _mm_add_ps(acc, _mm_mul_ps(c, _mm_set1_ps(p.Weight)));
}
#endif

// Source rows of the span converted to floats exactly as the pixel reader gives them, kept in
// a ring of slots so that each row is converted once while the clusters that use it pass by
// (clusters move monotonically down the source). The ring holds as many rows as the widest
// cluster needs, within a memory budget; rows beyond it are converted again when needed.
template <typename TPixel>
class TRowCache {
public:
    TRowCache(const TResampleJob& job, const TFlatTable& vertical)
        : FSource(job.Source->Bits + static_cast<std::size_t>(job.Span.Min) * TPixel::kPixelBytes),
          FRowBytes(RowBytes(*job.Source, *job.Info)),
          FSpan(SpanLength(job.Span)),
          FRowFloats(FSpan * TPixel::kLineStride) {
        std::int64_t widest = 1;
        for (std::size_t i = 0; i < vertical.ClusterCount(); ++i) {
            std::int32_t lo = INT32_MAX, hi = INT32_MIN;
            for (const TPointRec* p = vertical.Begin(i); p != vertical.End(i); ++p) {
                lo = std::min(lo, p->SourceIndex);
                hi = std::max(hi, p->SourceIndex);
            }
            if (lo <= hi) widest = std::max<std::int64_t>(widest, std::int64_t{hi} - lo + 1);
        }
        const std::int64_t rowBytes = static_cast<std::int64_t>(FRowFloats * sizeof(float));
        const std::int64_t budgetRows =
            std::max<std::int64_t>(1, Detail::ResampleRowCacheBudget() / rowBytes);
        const std::int64_t slots = std::min(widest, budgetRows);
        if (!CheckedBufferSize({slots, rowBytes})) throw std::bad_alloc();
        FSlots = static_cast<std::size_t>(slots);
        FFloats.assign(FSlots * FRowFloats, 0.0f);  // padding lanes stay zero
        FTags.assign(FSlots, -1);
    }

    // True when the `count` rows from `first` on are all held at the same time.
    bool HoldsAtOnce(const TPointRec* first, std::size_t count) const {
        std::int32_t lo = first->SourceIndex, hi = first->SourceIndex;
        for (std::size_t k = 1; k < count; ++k) {
            lo = std::min(lo, first[k].SourceIndex);
            hi = std::max(hi, first[k].SourceIndex);
        }
        return static_cast<std::size_t>(std::int64_t{hi} - lo) < FSlots;
    }

    const float* Row(std::int32_t sourceRow) {
        const std::size_t slot = static_cast<std::size_t>(sourceRow) % FSlots;
        float* out = FFloats.data() + slot * FRowFloats;
        if (FTags[slot] != sourceRow) {
            const std::uint8_t* in = FSource + static_cast<std::size_t>(sourceRow) * FRowBytes;
            for (std::size_t x = 0; x < FSpan; ++x)
                for (int k = 0; k < TPixel::kChannels; ++k)
                    out[x * TPixel::kLineStride + static_cast<std::size_t>(k)] = TPixel::Read(
                        in + x * TPixel::kPixelBytes +
                        static_cast<std::size_t>(k) * sizeof(typename TPixel::TSampleType));
            FTags[slot] = sourceRow;
        }
        return out;
    }

private:
    const std::uint8_t* FSource;
    std::size_t FRowBytes;
    std::size_t FSpan;
    std::size_t FRowFloats;
    std::size_t FSlots = 1;
    std::vector<float> FFloats;
    std::vector<std::int64_t> FTags;
};

// The horizontal clusters padded to one length with contributors of weight 0 (on the cluster's
// last column), as offsets into a line buffer of `stride` floats per column. Adding a zero
// product changes no sum of finite values (the sums start at +0.0 and never become -0.0), so
// this serves the integer formats, whose line buffers are always finite; a float source may hold
// infinities, where 0 x inf would be NaN. Empty (Length 0) when the clusters are long.
struct TPaddedTable {
    std::size_t Length = 0;
    std::vector<std::uint32_t> Offsets;
    std::vector<float> Weights;
};

TPaddedTable PadClusters(const TFlatTable& table, std::int32_t spanMin, std::size_t stride) {
    constexpr std::size_t kMaxLength = 16;
    TPaddedTable padded;
    const std::size_t count = table.ClusterCount();
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length = std::max(length, static_cast<std::size_t>(table.End(i) - table.Begin(i)));
    if (length == 0 || length > kMaxLength) return padded;
    if (!CheckedBufferSize({static_cast<std::int64_t>(count), static_cast<std::int64_t>(length),
                            std::int64_t{sizeof(float) + sizeof(std::uint32_t)}}))
        return padded;
    padded.Length = length;
    padded.Offsets.resize(count * length);
    padded.Weights.assign(count * length, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t t = 0;
        std::uint32_t last = 0;
        for (const TPointRec* p = table.Begin(i); p != table.End(i); ++p, ++t) {
            last = static_cast<std::uint32_t>(static_cast<std::size_t>(p->SourceIndex - spanMin) *
                                              stride);
            padded.Offsets[i * length + t] = last;
            padded.Weights[i * length + t] = p->Weight;
        }
        for (; t < length; ++t) padded.Offsets[i * length + t] = last;
    }
    return padded;
}

// line[x] := ((line[x] + r0[x] w0) + r1[x] w1) + ... over kRows rows; with `first` the sum
// starts from +0.0 rather than from the buffer.
template <int kRows>
void SweepRows(float* line, std::size_t count, const float* const* r, const float* w, bool first) {
    const float w0 = w[0];
    const float w1 = kRows > 1 ? w[1] : 0.0f;
    const float w2 = kRows > 2 ? w[2] : 0.0f;
    const float w3 = kRows > 3 ? w[3] : 0.0f;
    const float* r0 = r[0];
    const float* r1 = kRows > 1 ? r[1] : nullptr;
    const float* r2 = kRows > 2 ? r[2] : nullptr;
    const float* r3 = kRows > 3 ? r[3] : nullptr;
    auto sweep = [&](auto startFromZero) {
        for (std::size_t x = 0; x < count; ++x) {
            float a = startFromZero ? 0.0f : line[x];
            a = a + r0[x] * w0;
            if constexpr (kRows > 1) a = a + r1[x] * w1;
            if constexpr (kRows > 2) a = a + r2[x] * w2;
            if constexpr (kRows > 3) a = a + r3[x] * w3;
            line[x] = a;
        }
    };
    if (first)
        sweep(std::true_type{});
    else
        sweep(std::false_type{});
}

// The loops for one layout: per destination row a vertical pass over the horizontal source span
// into the line buffer, then the horizontal pass from it. Each sum runs over the contributors in
// cluster order from +0.0, as the accessor loops do; the vertical pass merely walks the
// contributors in the outer loop so that it streams along (converted) source rows, and the
// products are those of the pixel reader's values with the weights. Only element-wise
// products and sums are vectorised, so every lane computes what the scalar code would.
template <typename TPixel>
void ResampleLayout(const TResampleJob& job) {
    constexpr int kC = TPixel::kChannels;
    constexpr std::size_t kL = TPixel::kLineStride;
    constexpr std::size_t kBytes = TPixel::kPixelBytes;
    TImageData& destination = *job.Destination;
    const std::size_t dstRowBytes = RowBytes(destination, *job.Info);
    const std::size_t span = SpanLength(job.Span);
    const std::size_t lineFloats = span * kL;
    std::vector<float> line(lineFloats);
    float* const lineData = line.data();
    const TFlatTable& horizontal = *job.Horizontal;
    const TFlatTable& vertical = *job.Vertical;
    TRowCache<TPixel> rows(job, vertical);
    const TPaddedTable padded =
        TPixel::kIsFloat ? TPaddedTable{} : PadClusters(horizontal, job.Span.Min, kL);

    for (std::int32_t i = 0; i < job.DstHeight; ++i) {
        const TPointRec* v = vertical.Begin(static_cast<std::size_t>(i));
        const TPointRec* const vEnd = vertical.End(static_cast<std::size_t>(i));
        // Up to four source rows per sweep over the line buffer, added one after the other to
        // each entry, so every sum keeps the cluster order; the first sweep starts from +0.0
        // instead of reading the buffer. Only rows that the cache holds at once go together.
        bool first = true;
        while (v != vEnd) {
            std::size_t n = std::min<std::size_t>(4, static_cast<std::size_t>(vEnd - v));
            while (n > 1 && !rows.HoldsAtOnce(v, n)) --n;
            const float* r[4];
            float w[4];
            for (std::size_t k = 0; k < n; ++k) {
                r[k] = rows.Row(v[k].SourceIndex);
                w[k] = v[k].Weight;
            }
            switch (n) {
                case 4:
                    SweepRows<4>(lineData, lineFloats, r, w, first);
                    break;
                case 3:
                    SweepRows<3>(lineData, lineFloats, r, w, first);
                    break;
                case 2:
                    SweepRows<2>(lineData, lineFloats, r, w, first);
                    break;
                default:
                    SweepRows<1>(lineData, lineFloats, r, w, first);
                    break;
            }
            first = false;
            v += n;
        }
        if (first) std::fill(line.begin(), line.end(), 0.0f);  // no contributors: all zero
        std::uint8_t* dst = destination.Bits +
                            static_cast<std::size_t>(job.DstY + i) * dstRowBytes +
                            static_cast<std::size_t>(job.DstX) * kBytes;
        const std::int32_t spanMin = job.Span.Min;
        std::int32_t j = 0;
#if KOVREL_SSE2
        if constexpr (kL == 4 && kC >= 3) {
            if (padded.Length > 0) {
                // Clusters of one length: four destination pixels at a time, so that four
                // independent sums are in flight, without a branch on each cluster's end.
                const std::size_t length = padded.Length;
                for (; j + 4 <= job.DstWidth; j += 4) {
                    const std::size_t base = static_cast<std::size_t>(j) * length;
                    const std::uint32_t* o = padded.Offsets.data() + base;
                    const float* w = padded.Weights.data() + base;
                    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
                    for (std::size_t t = 0; t < length; ++t) {
                        a0 = _mm_add_ps(
                            a0, _mm_mul_ps(_mm_loadu_ps(lineData + o[t]), _mm_set1_ps(w[t])));
                        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(lineData + o[length + t]),
                                                       _mm_set1_ps(w[length + t])));
                        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(lineData + o[2 * length + t]),
                                                       _mm_set1_ps(w[2 * length + t])));
                        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(lineData + o[3 * length + t]),
                                                       _mm_set1_ps(w[3 * length + t])));
                    }
                    std::uint8_t* out = dst + static_cast<std::size_t>(j) * kBytes;
                    TPixel::WriteVector(out, a0);
                    TPixel::WriteVector(out + kBytes, a1);
                    TPixel::WriteVector(out + 2 * kBytes, a2);
                    TPixel::WriteVector(out + 3 * kBytes, a3);
                }
            }
            for (; j < job.DstWidth; ++j) {
                __m128 acc = _mm_setzero_ps();
                for (const TPointRec* p = horizontal.Begin(static_cast<std::size_t>(j));
                     p != horizontal.End(static_cast<std::size_t>(j)); ++p)
                    acc = AddProduct(acc, lineData, *p, spanMin);
                TPixel::WriteVector(dst + static_cast<std::size_t>(j) * kBytes, acc);
            }
        }
#endif
        for (; j < job.DstWidth; ++j) {
            float acc[kC] = {};
            for (const TPointRec* p = horizontal.Begin(static_cast<std::size_t>(j));
                 p != horizontal.End(static_cast<std::size_t>(j)); ++p) {
                const float* c = lineData + static_cast<std::size_t>(p->SourceIndex - spanMin) * kL;
                const float w = p->Weight;
                for (int k = 0; k < kC; ++k) acc[k] = acc[k] + c[k] * w;
            }
            TPixel::Write(dst + static_cast<std::size_t>(j) * kBytes, acc);
        }
    }
}

// The reference loops: every pixel read and written through the catalogue's accessors.
void ResampleAccessors(const TResampleJob& job) {
    const TFormatInfo& info = *job.Info;
    const TReadPixelFPFunc read = info.ReadPixelFP;
    const TWritePixelFPProc write = info.WritePixelFP;
    const TImageData& source = *job.Source;
    TImageData& destination = *job.Destination;
    const std::size_t bytes = static_cast<std::size_t>(info.BytesPerPixel);
    const std::size_t srcRowBytes = RowBytes(source, info);
    const std::size_t dstRowBytes = RowBytes(destination, info);
    const std::size_t span = SpanLength(job.Span);
    std::vector<TColorFPRec> line(span);
    const TFlatTable& horizontal = *job.Horizontal;
    const TFlatTable& vertical = *job.Vertical;

    for (std::int32_t i = 0; i < job.DstHeight; ++i) {
        for (std::size_t x = 0; x < span; ++x) {
            const std::uint8_t* column =
                source.Bits + (static_cast<std::size_t>(job.Span.Min) + x) * bytes;
            TColorFPRec sum{0.0f, 0.0f, 0.0f, 0.0f};
            for (const TPointRec* v = vertical.Begin(static_cast<std::size_t>(i));
                 v != vertical.End(static_cast<std::size_t>(i)); ++v) {
                const TColorFPRec c = read(
                    column + static_cast<std::size_t>(v->SourceIndex) * srcRowBytes, info, nullptr);
                sum.B = sum.B + c.B * v->Weight;
                sum.G = sum.G + c.G * v->Weight;
                sum.R = sum.R + c.R * v->Weight;
                sum.A = sum.A + c.A * v->Weight;
            }
            line[x] = sum;
        }
        std::uint8_t* dst = destination.Bits +
                            static_cast<std::size_t>(job.DstY + i) * dstRowBytes +
                            static_cast<std::size_t>(job.DstX) * bytes;
        for (std::int32_t j = 0; j < job.DstWidth; ++j) {
            TColorFPRec sum{0.0f, 0.0f, 0.0f, 0.0f};
            for (const TPointRec* h = horizontal.Begin(static_cast<std::size_t>(j));
                 h != horizontal.End(static_cast<std::size_t>(j)); ++h) {
                const TColorFPRec& c =
                    line[static_cast<std::size_t>(h->SourceIndex - job.Span.Min)];
                sum.B = sum.B + c.B * h->Weight;
                sum.G = sum.G + c.G * h->Weight;
                sum.R = sum.R + c.R * h->Weight;
                sum.A = sum.A + c.A * h->Weight;
            }
            write(dst + static_cast<std::size_t>(j) * bytes, info, nullptr, sum);
        }
    }
}

using TLayoutLoop = void (*)(const TResampleJob& job);

// The per-format loops; null where only the accessors serve.
TLayoutLoop SpecialisedLoop(TPixelFormat format) {
    using U8 = std::uint8_t;
    using U16 = std::uint16_t;
    switch (format) {
        case TPixelFormat::A8R8G8B8:
            return ResampleLayout<TLayout<U8, 4, 4, false>>;
        case TPixelFormat::X8R8G8B8:
            return ResampleLayout<TLayout<U8, 3, 4, false>>;
        case TPixelFormat::R8G8B8:
            return ResampleLayout<TLayout<U8, 3, 3, false>>;
        case TPixelFormat::Gray8:
            return ResampleLayout<TLayout<U8, 1, 1, true>>;
        case TPixelFormat::A8Gray8:
            return ResampleLayout<TLayout<U8, 2, 2, true>>;
        case TPixelFormat::Gray16:
            return ResampleLayout<TLayout<U16, 1, 1, true>>;
        case TPixelFormat::A16Gray16:
            return ResampleLayout<TLayout<U16, 2, 2, true>>;
        case TPixelFormat::R16G16B16:
        case TPixelFormat::B16G16R16:
            return ResampleLayout<TLayout<U16, 3, 3, false>>;
        case TPixelFormat::A16R16G16B16:
        case TPixelFormat::A16B16G16R16:
            return ResampleLayout<TLayout<U16, 4, 4, false>>;
        case TPixelFormat::R32F:
            return ResampleLayout<TLayout<float, 1, 1, false>>;
        case TPixelFormat::R32G32B32F:
        case TPixelFormat::B32G32R32F:
            return ResampleLayout<TLayout<float, 3, 3, false>>;
        case TPixelFormat::A32R32G32B32F:
        case TPixelFormat::A32B32G32R32F:
            return ResampleLayout<TLayout<float, 4, 4, false>>;
        default:
            return nullptr;
    }
}

}  // namespace

namespace Detail {

bool HasSpecialisedResampler(TPixelFormat format) {
    const TFormatInfo* info = FindFormatInfo(format);
    return info != nullptr && SpecialisedLoop(info->Format) != nullptr;
}

void ResampleRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY,
                  std::int32_t srcWidth, std::int32_t srcHeight, TImageData& destination,
                  std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                  std::int32_t dstHeight, TResampleKernel kernel, TResamplePath path) {
    const TFormatInfo* info = CheckRect(source, srcX, srcY, srcWidth, srcHeight);
    const TFormatInfo* dstInfo = CheckRect(destination, dstX, dstY, dstWidth, dstHeight);
    if (info == nullptr || info != dstInfo || info->IsIndexed) return;
    if (static_cast<std::size_t>(kernel) >= kResampleKernelCount) return;

    const TKernelFunction function = KernelFunction[kernel];
    const float radius = KernelRadius[kernel];
    TFlatTable horizontal;
    TFlatTable vertical;
    BuildFlatTable(dstX, dstX + dstWidth, srcX, srcX + srcWidth, function, radius, horizontal);
    BuildFlatTable(dstY, dstY + dstHeight, srcY, srcY + srcHeight, function, radius, vertical);
    if (horizontal.ClusterCount() == 0 || vertical.ClusterCount() == 0) return;

    const TResampleJob job{
        &source,  &destination, info,        dstX,      dstY,
        dstWidth, dstHeight,    &horizontal, &vertical, FlatSourceSpan(horizontal)};
    // The line buffer: one float record per column of the span, which lies inside the source.
    if (!CheckedBufferSize({static_cast<std::int64_t>(SpanLength(job.Span)),
                            static_cast<std::int64_t>(sizeof(TColorFPRec))}))
        throw std::bad_alloc();

    const TLayoutLoop loop =
        path == TResamplePath::Fastest ? SpecialisedLoop(info->Format) : nullptr;
    if (loop != nullptr) {
        loop(job);
    } else if (info->ReadPixelFP != nullptr && info->WritePixelFP != nullptr) {
        ResampleAccessors(job);
    }
}

}  // namespace Detail

void ResampleRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY,
                  std::int32_t srcWidth, std::int32_t srcHeight, TImageData& destination,
                  std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                  std::int32_t dstHeight, TResampleKernel kernel) {
    Detail::ResampleRect(source, srcX, srcY, srcWidth, srcHeight, destination, dstX, dstY, dstWidth,
                         dstHeight, kernel, Detail::TResamplePath::Fastest);
}

}  // namespace Kovrel
