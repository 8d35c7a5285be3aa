#include "imaging/pixels/ColorReduction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace {

using Detail::TColorBox;
using Detail::THistogramEntry;

// A work array of fixed capacity from the image allocator: a large one is a fresh mapping with
// large pages, which spares most of the page faults of its first write (on a 12-megapixel
// photo they cost as much as the counting itself). Zero-filled; elements are plain values.
template <class T>
class TWorkArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TWorkArray() = default;
    explicit TWorkArray(std::size_t capacity) : FCapacity(capacity) {
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        FData.reset(static_cast<T*>(AllocateImageMemory(capacity * sizeof(T))));
    }
    T* Data() const { return FData.get(); }
    std::size_t Size() const { return FSize; }
    void Append(const T& value) {
        if (FSize == FCapacity) throw std::length_error("work array full");
        FData.get()[FSize++] = value;
    }
    // Within the capacity; elements past the old size hold what was written there.
    void Resize(std::size_t size) { FSize = std::min(size, FCapacity); }

private:
    struct TRelease {
        void operator()(T* memory) const noexcept { ReleaseImageMemory(memory); }
    };
    std::unique_ptr<T, TRelease> FData;
    std::size_t FCapacity = 0;
    std::size_t FSize = 0;
};

// One entry per distinct masked colour, in no particular order: every result of the map
// (ranges, counts, sums, scores) is independent of it.
using THistogram = TWorkArray<THistogramEntry>;

// The work areas, one set per thread. The boxes outlive a call so that a later call on the same
// thread may only map.
struct TReduceState {
    THistogram Histogram;
    std::array<TColorBox, kMaxReducedColors> Boxes{};
    std::int32_t BoxCount = 0;
    // The fast lookup over the current boxes; built by the first MapPixels after a new map.
    std::optional<Detail::TColorBoxLookup> Lookup;
};

TReduceState& State() {
    thread_local TReduceState state;
    return state;
}

constexpr TColorBox EmptyBox(const TColor32Rec& color) {
    return TColorBox{256, -1, 256, -1, 256, -1, 256, -1, 0, color, nullptr, 0};
}

// ---- Reading pixels ------------------------------------------------------------------------

// The two common sources are read directly, exactly as their accessors read them; every other
// format goes through its accessor.
struct TArgbPixels {
    const std::uint8_t* Bits;
    TColor32 operator()(std::size_t i) const {
        TColor32 c;
        std::memcpy(&c, Bits + i * 4, sizeof c);
        return c;
    }
};

struct TRgbPixels {
    const std::uint8_t* Bits;
    TColor32 operator()(std::size_t i) const {
        const std::uint8_t* p = Bits + i * 3;
        return TColor32{p[0]} | TColor32{p[1]} << 8 | TColor32{p[2]} << 16 | 0xFF000000u;
    }
};

struct TGenericPixels {
    const std::uint8_t* Bits;
    const TFormatInfo* Info;
    std::size_t Step;
    TColor32 operator()(std::size_t i) const {
        return GenericReadPixel32(Bits + i * Step, *Info, nullptr);
    }
};

// Calls `body` with the reader that suits the source format.
template <class TBody>
void WithPixelReader(const std::uint8_t* bits, const TFormatInfo& info, TBody&& body) {
    const std::size_t step = static_cast<std::size_t>(info.BytesPerPixel);
    if (info.Format == TPixelFormat::A8R8G8B8 && step == 4)
        body(TArgbPixels{bits});
    else if (info.Format == TPixelFormat::R8G8B8 && step == 3)
        body(TRgbPixels{bits});
    else
        body(TGenericPixels{bits, &info, step});
}

// ---- Counting ------------------------------------------------------------------------------

// Below this many pixels the colours are simply sorted: the counting tables would outweigh them.
constexpr std::size_t kSortedCountLimit = 16384;
// Pixels counted in one pass; every count of a pass fits an int32 without saturating.
constexpr std::size_t kCountPassLimit = INT32_MAX;
constexpr std::size_t kHalfValues = 65536;
// A group at least this large is read back by scanning its whole counting table.
constexpr std::size_t kScannedGroup = kHalfValues / 4;

THistogram SortedRuns(TWorkArray<TColor32>& colors) {
    std::sort(colors.Data(), colors.Data() + colors.Size());
    THistogram runs(colors.Size());
    const TColor32* c = colors.Data();
    for (std::size_t i = 0; i < colors.Size();) {
        std::size_t j = i + 1;
        while (j < colors.Size() && c[j] == c[i]) ++j;
        runs.Append(THistogramEntry{c[i], static_cast<std::int32_t>(j - i)});
        i = j;
    }
    return runs;
}

// The distinct masked colours of `count` pixels with their counts. The pixels are grouped by the
// upper half of their colour (alpha, red) with one counting-sort pass; each group is then counted
// by the lower half (green, blue) in a table that stays in cache, which is far cheaper than
// hashing millions of scattered colours. The hot loops index through raw pointers: checked
// container access would slow them down.
template <class TPixels>
THistogram CountPass(const TPixels& pixels, std::size_t count, TColor32 mask) {
    if (count < kSortedCountLimit) {
        TWorkArray<TColor32> colors(count);
        for (std::size_t i = 0; i < count; ++i) colors.Append(pixels(i) & mask);
        return SortedRuns(colors);
    }
    // Even and odd pixels keep separate tallies and separate write positions, so that a run of
    // one group does not wait on the increment of the previous pixel.
    std::vector<std::uint32_t> tallyStore(2 * kHalfValues, 0);
    std::uint32_t* const evenTally = tallyStore.data();
    std::uint32_t* const oddTally = evenTally + kHalfValues;
    const std::size_t pairs = count / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        ++evenTally[(pixels(2 * i) & mask) >> 16];
        ++oddTally[(pixels(2 * i + 1) & mask) >> 16];
    }
    if (count % 2 != 0) ++evenTally[(pixels(count - 1) & mask) >> 16];
    // Group h holds its even pixels, then its odd ones, from starts[h] to starts[h + 1].
    std::vector<std::uint32_t> startsStore(kHalfValues + 1, 0);
    std::uint32_t* const starts = startsStore.data();
    std::size_t bound = 0;  // distinct colours at most: per group its size, up to 65536
    for (std::size_t h = 0; h < kHalfValues; ++h) {
        const std::uint32_t size = evenTally[h] + oddTally[h];
        bound += std::min<std::size_t>(size, kHalfValues);
        starts[h + 1] = starts[h] + size;
        // The tallies become the write positions.
        oddTally[h] = starts[h] + evenTally[h];
        evenTally[h] = starts[h];
    }
    TWorkArray<std::uint16_t> lowerStore(count);
    std::uint16_t* const lower = lowerStore.Data();
    for (std::size_t i = 0; i < pairs; ++i) {
        const TColor32 even = pixels(2 * i) & mask, odd = pixels(2 * i + 1) & mask;
        lower[evenTally[even >> 16]++] = static_cast<std::uint16_t>(even);
        lower[oddTally[odd >> 16]++] = static_cast<std::uint16_t>(odd);
    }
    if (count % 2 != 0) {
        const TColor32 last = pixels(count - 1) & mask;
        lower[evenTally[last >> 16]++] = static_cast<std::uint16_t>(last);
    }
    tallyStore = {};

    THistogram result(bound);
    THistogramEntry* const out = result.Data();
    std::size_t outCount = 0;
    std::vector<std::uint32_t> countsStore(kHalfValues, 0);
    std::uint32_t* const counts = countsStore.data();
    // One slot more than values: the slot past the last new value is written before the test.
    std::vector<std::uint16_t> seenStore(kHalfValues + 1);
    std::uint16_t* const seen = seenStore.data();
    for (std::size_t h = 0; h < kHalfValues; ++h) {
        const std::uint32_t first = starts[h], last = starts[h + 1];
        if (first == last) continue;
        const TColor32 upper = static_cast<TColor32>(h) << 16;
        if (last - first >= kScannedGroup) {
            for (std::uint32_t i = first; i < last; ++i) ++counts[lower[i]];
            for (std::uint32_t v = 0; v < kHalfValues; ++v) {
                const std::uint32_t n = counts[v];
                out[outCount] = THistogramEntry{upper | v, static_cast<std::int32_t>(n)};
                outCount += n != 0 ? 1 : 0;
                counts[v] = 0;
            }
            continue;
        }
        // A value is listed when its count leaves 0.
        std::size_t seenCount = 0;
        for (std::uint32_t i = first; i < last; ++i) {
            const std::uint16_t v = lower[i];
            seen[seenCount] = v;
            seenCount += counts[v]++ == 0 ? 1 : 0;
        }
        for (std::size_t k = 0; k < seenCount; ++k) {
            const std::uint16_t v = seen[k];
            out[outCount++] = THistogramEntry{upper | v, static_cast<std::int32_t>(counts[v])};
            counts[v] = 0;
        }
    }
    result.Resize(outCount);
    return result;
}

// `histogram` plus `more`, entry by entry; a count that would wrap stays at its largest value
// (it only weighs the means).
THistogram MergeHistograms(THistogram& histogram, THistogram& more) {
    const auto byColor = [](const THistogramEntry& a, const THistogramEntry& b) {
        return a.Color < b.Color;
    };
    std::sort(histogram.Data(), histogram.Data() + histogram.Size(), byColor);
    std::sort(more.Data(), more.Data() + more.Size(), byColor);
    THistogram merged(histogram.Size() + more.Size());
    const THistogramEntry* a = histogram.Data();
    const THistogramEntry* const aEnd = a + histogram.Size();
    const THistogramEntry* b = more.Data();
    const THistogramEntry* const bEnd = b + more.Size();
    while (a != aEnd || b != bEnd) {
        if (b == bEnd || (a != aEnd && a->Color < b->Color)) {
            merged.Append(*a++);
        } else if (a == aEnd || b->Color < a->Color) {
            merged.Append(*b++);
        } else {
            const std::int64_t sum = std::int64_t{a->Count} + b->Count;
            merged.Append(THistogramEntry{
                a->Color, static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX))});
            ++a;
            ++b;
        }
    }
    return merged;
}

void CountColors(TReduceState& state, std::int64_t pixelCount, const std::uint8_t* source,
                 const TFormatInfo& srcInfo, std::uint8_t mask) {
    if (pixelCount <= 0) return;
    const TColor32 fullMask = static_cast<TColor32>(mask) * 0x01010101u;
    const std::size_t step = static_cast<std::size_t>(srcInfo.BytesPerPixel);
    for (std::uint64_t done = 0; done < static_cast<std::uint64_t>(pixelCount);) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(pixelCount) - done, kCountPassLimit));
        THistogram fresh;
        WithPixelReader(source + done * step, srcInfo,
                        [&](const auto& pixels) { fresh = CountPass(pixels, count, fullMask); });
        state.Histogram = state.Histogram.Size() == 0 ? std::move(fresh)
                                                      : MergeHistograms(state.Histogram, fresh);
        done += count;
    }
}

// ---- Building the map --------------------------------------------------------------------

// Channel weights of the extent score: luminance-like for colour, alpha highest.
constexpr std::int32_t kAlphaWeight = 1024;
constexpr std::int32_t kRedWeight = 612;
constexpr std::int32_t kGreenWeight = 1202;
constexpr std::int32_t kBlueWeight = 234;

std::int32_t ExtentScore(const TColorBox& b) {
    return std::max({(b.AlphaMax - b.AlphaMin) * kAlphaWeight, (b.RedMax - b.RedMin) * kRedWeight,
                     (b.GreenMax - b.GreenMin) * kGreenWeight,
                     (b.BlueMax - b.BlueMin) * kBlueWeight});
}

// The split axis, the first of alpha, red, green, blue whose weighted range is the score, as
// the bit position of its channel in TColor32; `middle` receives the split value.
unsigned SplitAxis(const TColorBox& b, std::int32_t score, std::int32_t& middle) {
    if ((b.AlphaMax - b.AlphaMin) * kAlphaWeight == score) {
        middle = (b.AlphaMax + b.AlphaMin) / 2;
        return 24;
    }
    if ((b.RedMax - b.RedMin) * kRedWeight == score) {
        middle = (b.RedMax + b.RedMin) / 2;
        return 16;
    }
    if ((b.GreenMax - b.GreenMin) * kGreenWeight == score) {
        middle = (b.GreenMax + b.GreenMin) / 2;
        return 8;
    }
    middle = (b.BlueMax + b.BlueMin) / 2;
    return 0;
}

// Sets the box's ranges to those of its entries. The entries are scanned as bytes, all eight
// of an entry at once (the count's bytes are ignored), which the compiler turns into vector
// minimum and maximum operations.
void MeasureRanges(TColorBox& box) {
    if (box.EntryCount == 0) return;
    static_assert(std::is_trivially_copyable_v<THistogramEntry> &&
                  offsetof(THistogramEntry, Color) == 0);
    constexpr std::size_t kLanes = sizeof(THistogramEntry);
    // Plain arrays: the checked std::array access would keep the loop scalar.
    std::uint8_t low[kLanes], high[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) {
        low[k] = 255;
        high[k] = 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(box.Entries);
    for (std::size_t i = 0; i < box.EntryCount; ++i, bytes += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) {
            const std::uint8_t v = bytes[k];
            low[k] = low[k] < v ? low[k] : v;
            high[k] = high[k] > v ? high[k] : v;
        }
    // The colour's bytes in memory order: blue, green, red, alpha (little-endian TColor32).
    constexpr std::size_t kBlue = std::endian::native == std::endian::little ? 0 : 3;
    constexpr std::size_t kGreen = std::endian::native == std::endian::little ? 1 : 2;
    constexpr std::size_t kRed = std::endian::native == std::endian::little ? 2 : 1;
    constexpr std::size_t kAlpha = std::endian::native == std::endian::little ? 3 : 0;
    box.BlueMin = low[kBlue];
    box.BlueMax = high[kBlue];
    box.GreenMin = low[kGreen];
    box.GreenMax = high[kGreen];
    box.RedMin = low[kRed];
    box.RedMax = high[kRed];
    box.AlphaMin = low[kAlpha];
    box.AlphaMax = high[kAlpha];
}

// Splits box `picked` at the middle of its axis: entries with a value up to the middle stay,
// the others form the box at index BoxCount. The entries move to `target`, a run of the same
// length in the other entry array: the staying ones from its front, the others from its back.
// Each entry is written to both free ends and only one end advances, so the loop has no
// data-dependent branch.
void SplitBox(TReduceState& state, std::int32_t picked, std::int32_t score,
              THistogramEntry* target) {
    TColorBox& low = state.Boxes[static_cast<std::size_t>(picked)];
    TColorBox& high = state.Boxes[static_cast<std::size_t>(state.BoxCount)];
    std::int32_t middle = 0;
    const unsigned shift = SplitAxis(low, score, middle);
    const auto limit = static_cast<std::uint32_t>(middle);
    const THistogramEntry* const source = low.Entries;
    const std::size_t count = low.EntryCount;
    std::size_t lowEnd = 0, highStart = count;
    for (std::size_t i = 0; i < count; ++i) {
        const THistogramEntry e = source[i];
        const std::size_t moves = ((e.Color >> shift) & 255) > limit;
        target[lowEnd] = e;
        target[highStart - 1] = e;
        lowEnd += 1 - moves;
        highStart -= moves;
    }
    low = EmptyBox(low.Color);
    low.Entries = target;
    low.EntryCount = lowEnd;
    MeasureRanges(low);
    high = EmptyBox(high.Color);
    high.Entries = target + lowEnd;
    high.EntryCount = count - lowEnd;
    MeasureRanges(high);
    ++state.BoxCount;
}

// The count and the count-weighted mean colour of a box (64-bit sums: value x count overflows
// 32 bits on large images; the division truncates).
void MeasureColor(TColorBox& box) {
    std::int64_t sumB = 0, sumG = 0, sumR = 0, sumA = 0, sumCount = 0;
    for (std::size_t i = 0; i < box.EntryCount; ++i) {
        const THistogramEntry& e = box.Entries[i];
        const std::int64_t n = e.Count;
        sumB += (e.Color & 255) * n;
        sumG += ((e.Color >> 8) & 255) * n;
        sumR += ((e.Color >> 16) & 255) * n;
        sumA += (e.Color >> 24) * n;
        sumCount += n;
    }
    box.Count = sumCount;
    if (sumCount > 0) {
        box.Color = TColor32Rec{
            static_cast<std::uint8_t>(sumB / sumCount), static_cast<std::uint8_t>(sumG / sumCount),
            static_cast<std::uint8_t>(sumR / sumCount), static_cast<std::uint8_t>(sumA / sumCount)};
    }
}

void BuildColorMap(TReduceState& state, std::int32_t maxColors, std::uint8_t mask,
                   TColor32Rec* palette) {
    state.Lookup.reset();
    state.BoxCount = 1;
    if (state.Histogram.Size() > 0) {
        // One box holding every entry.
        TColorBox& first = state.Boxes[0];
        first = EmptyBox(first.Color);
        first.Entries = state.Histogram.Data();
        first.EntryCount = state.Histogram.Size();
        MeasureRanges(first);

        // Split the widest box at the middle of its widest weighted range until there are
        // enough boxes or every box holds a single colour. The table bounds the box count; a
        // request below one box still gets one.
        const std::int32_t boxLimit = std::clamp(maxColors, 1, kMaxReducedColors);
        // A split moves a box's entries between the histogram and this second array; `inSpare`
        // tells where each box's run is (at the same offset in either array).
        TWorkArray<THistogramEntry> spare;
        std::array<std::uint8_t, kMaxReducedColors> inSpare{};
        std::array<std::int32_t, kMaxReducedColors> scores{};
        scores[0] = ExtentScore(first);
        while (state.BoxCount < boxLimit) {
            std::int32_t picked = 0;
            for (std::int32_t i = 1; i < state.BoxCount; ++i)
                if (scores[static_cast<std::size_t>(i)] > scores[static_cast<std::size_t>(picked)])
                    picked = i;
            const std::int32_t score = scores[static_cast<std::size_t>(picked)];
            if (score <= 0) break;
            if (spare.Data() == nullptr)
                spare = TWorkArray<THistogramEntry>(state.Histogram.Size());
            THistogramEntry* const arrays[2] = {state.Histogram.Data(), spare.Data()};
            const std::size_t from = inSpare[static_cast<std::size_t>(picked)];
            const auto offset = static_cast<std::size_t>(
                state.Boxes[static_cast<std::size_t>(picked)].Entries - arrays[from]);
            const std::int32_t added = state.BoxCount;
            SplitBox(state, picked, score, arrays[1 - from] + offset);
            inSpare[static_cast<std::size_t>(picked)] = static_cast<std::uint8_t>(1 - from);
            inSpare[static_cast<std::size_t>(added)] = static_cast<std::uint8_t>(1 - from);
            scores[static_cast<std::size_t>(picked)] =
                ExtentScore(state.Boxes[static_cast<std::size_t>(picked)]);
            scores[static_cast<std::size_t>(added)] =
                ExtentScore(state.Boxes[static_cast<std::size_t>(added)]);
        }

        // Means, then widen the ranges so that unmasked values fall in the box of their
        // masked value.
        const std::int32_t unmasked = 255 & ~mask;
        for (std::int32_t i = 0; i < state.BoxCount; ++i) {
            TColorBox& box = state.Boxes[static_cast<std::size_t>(i)];
            MeasureColor(box);
            box.Entries = nullptr;
            box.EntryCount = 0;
            box.AlphaMin &= mask;
            box.RedMin &= mask;
            box.GreenMin &= mask;
            box.BlueMin &= mask;
            box.AlphaMax = (box.AlphaMax & mask) + unmasked;
            box.RedMax = (box.RedMax & mask) + unmasked;
            box.GreenMax = (box.GreenMax & mask) + unmasked;
            box.BlueMax = (box.BlueMax & mask) + unmasked;
        }
        // The map consumes the histogram.
        state.Histogram = {};

        // Largest boxes first: a selection sort, the lowest position winning on equal counts.
        for (std::int32_t i = 0; i + 1 < state.BoxCount; ++i) {
            std::int32_t largest = i;
            for (std::int32_t j = i + 1; j < state.BoxCount; ++j)
                if (state.Boxes[static_cast<std::size_t>(j)].Count >
                    state.Boxes[static_cast<std::size_t>(largest)].Count)
                    largest = j;
            if (largest != i)
                std::swap(state.Boxes[static_cast<std::size_t>(i)],
                          state.Boxes[static_cast<std::size_t>(largest)]);
        }
    }

    if (palette == nullptr) return;
    for (std::int32_t i = 0; i < maxColors; ++i)
        palette[i] = i < state.BoxCount ? state.Boxes[static_cast<std::size_t>(i)].Color
                                        : TColor32Rec{0, 0, 0, 255};
}

// ---- Mapping pixels ------------------------------------------------------------------------

template <class TPixels, class TStore>
void MapRun(const TPixels& pixels, std::size_t count, const Detail::TColorBoxLookup& lookup,
            TStore store) {
    // Neighbouring pixels are often equal: remember the box of the last colour.
    TColor32 lastColor = 0;
    std::int32_t lastIndex = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const TColor32 c = pixels(i);
        if (lastIndex < 0 || c != lastColor) {
            lastIndex = lookup.Find(Color32Rec(c));
            lastColor = c;
        }
        store(i, static_cast<std::uint32_t>(lastIndex));
    }
}

void MapPixels(TReduceState& state, std::int64_t pixelCount, const std::uint8_t* source,
               std::uint8_t* destination, const TFormatInfo& srcInfo, const TFormatInfo& dstInfo) {
    if (pixelCount <= 0) return;
    if (!state.Lookup)
        state.Lookup.emplace(std::span<const TColorBox>(state.Boxes.data(),
                                                        static_cast<std::size_t>(state.BoxCount)));
    const Detail::TColorBoxLookup& lookup = *state.Lookup;
    const auto count = static_cast<std::size_t>(pixelCount);
    const std::size_t dstStep = static_cast<std::size_t>(dstInfo.BytesPerPixel);
    WithPixelReader(source, srcInfo, [&](const auto& pixels) {
        switch (dstStep) {
            case 1:
                MapRun(pixels, count, lookup, [destination](std::size_t i, std::uint32_t index) {
                    destination[i] = static_cast<std::uint8_t>(index);
                });
                break;
            case 2:
                MapRun(pixels, count, lookup, [destination](std::size_t i, std::uint32_t index) {
                    const auto value = static_cast<std::uint16_t>(index);
                    std::memcpy(destination + i * 2, &value, sizeof value);
                });
                break;
            default:
                MapRun(pixels, count, lookup,
                       [destination, dstStep, &dstInfo](std::size_t i, std::uint32_t index) {
                           PackIndexPixel(destination + i * dstStep, dstInfo, index);
                       });
                break;
        }
    });
}

}  // namespace

void MedianCutReduce(std::int64_t pixelCount, const void* source, void* destination,
                     const TFormatInfo& srcInfo, const TFormatInfo& dstInfo, std::int32_t maxColors,
                     std::uint8_t channelMask, TColor32Rec* palette, TReduceSteps steps) {
    TReduceState& state = State();
    const auto* src = static_cast<const std::uint8_t*>(source);
    auto* dst = static_cast<std::uint8_t*>(destination);
    // Indexed sources would need a palette and special ones have no pixel layout: neither is
    // read, so a wrong call counts no pixels instead of reading outside its buffer.
    if (src == nullptr || srcInfo.BytesPerPixel <= 0 || srcInfo.IsIndexed || srcInfo.IsSpecial)
        pixelCount = 0;
    if (dstInfo.BytesPerPixel <= 0) dst = nullptr;
    if (steps.Contains(TReduceStep::ClearHistogram)) state.Histogram = {};
    if (steps.Contains(TReduceStep::CountColors))
        CountColors(state, pixelCount, src, srcInfo, channelMask);
    if (steps.Contains(TReduceStep::BuildColorMap))
        BuildColorMap(state, maxColors, channelMask, palette);
    if (steps.Contains(TReduceStep::MapPixels) && dst != nullptr)
        MapPixels(state, pixelCount, src, dst, srcInfo, dstInfo);
}

namespace Detail {

std::span<const TColorBox> ColorBoxes() {
    const TReduceState& state = State();
    return {state.Boxes.data(), static_cast<std::size_t>(state.BoxCount)};
}

std::int32_t MapToBox(std::span<const TColorBox> boxes, TColor32Rec color) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const TColorBox& b = boxes[i];
        if (b.AlphaMin <= color.A && color.A <= b.AlphaMax && b.RedMin <= color.R &&
            color.R <= b.RedMax && b.GreenMin <= color.G && color.G <= b.GreenMax &&
            b.BlueMin <= color.B && color.B <= b.BlueMax)
            return static_cast<std::int32_t>(i);
    }
    return 0;
}

std::int32_t MapToBox(TColor32Rec color) { return MapToBox(ColorBoxes(), color); }

namespace {
constexpr std::size_t kLookupValues = 256;
// Channel rows of the bit sets, in TColor32Rec order.
enum : std::size_t { kRowBlue = 0, kRowGreen = 1, kRowRed = 2, kRowAlpha = 3, kRowCount = 4 };
}  // namespace

TColorBoxLookup::TColorBoxLookup(std::span<const TColorBox> boxes)
    : FWords((boxes.size() + 63) / 64), FSets(kRowCount * kLookupValues * FWords, 0) {
    const auto mark = [this](std::size_t row, std::int32_t lo, std::int32_t hi, std::size_t box) {
        lo = std::max(lo, 0);
        hi = std::min(hi, static_cast<std::int32_t>(kLookupValues) - 1);
        const std::uint64_t bit = std::uint64_t{1} << (box % 64);
        for (std::int32_t v = lo; v <= hi; ++v)
            FSets[(row * kLookupValues + static_cast<std::size_t>(v)) * FWords + box / 64] |= bit;
    };
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const TColorBox& b = boxes[i];
        mark(kRowBlue, b.BlueMin, b.BlueMax, i);
        mark(kRowGreen, b.GreenMin, b.GreenMax, i);
        mark(kRowRed, b.RedMin, b.RedMax, i);
        mark(kRowAlpha, b.AlphaMin, b.AlphaMax, i);
    }
}

std::int32_t TColorBoxLookup::Find(TColor32Rec color) const {
    const auto row = [this](std::size_t r, std::uint8_t v) {
        return FSets.data() + (r * kLookupValues + v) * FWords;
    };
    const std::uint64_t* blue = row(kRowBlue, color.B);
    const std::uint64_t* green = row(kRowGreen, color.G);
    const std::uint64_t* red = row(kRowRed, color.R);
    const std::uint64_t* alpha = row(kRowAlpha, color.A);
    for (std::size_t w = 0; w < FWords; ++w) {
        const std::uint64_t hits = blue[w] & green[w] & red[w] & alpha[w];
        if (hits != 0) return static_cast<std::int32_t>(w * 64 + std::countr_zero(hits));
    }
    return 0;
}

}  // namespace Detail

}  // namespace Kovrel
