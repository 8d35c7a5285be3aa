#include "imaging/pixels/ColorReduction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace {

using Detail::kHistogramBuckets;
using Detail::TColorBox;
using Detail::THistogramEntry;

// Histogram entries come from chunks that are released together: BuildColorMap frees all
// entries at once, so there is no reason to pay for one allocation per distinct colour.
class TEntryPool {
public:
    THistogramEntry* New() {
        if (FUsed == FChunkSize) {
            FChunkSize = FChunks.empty() ? kFirstChunk : std::min(FChunkSize * 2, kLargestChunk);
            FChunks.push_back(std::make_unique<THistogramEntry[]>(FChunkSize));
            FUsed = 0;
        }
        return &FChunks.back()[FUsed++];
    }
    void Clear() noexcept {
        FChunks.clear();
        FChunkSize = 0;
        FUsed = 0;
    }

private:
    static constexpr std::size_t kFirstChunk = 256;
    static constexpr std::size_t kLargestChunk = 65536;
    std::vector<std::unique_ptr<THistogramEntry[]>> FChunks;
    std::size_t FChunkSize = 0;
    std::size_t FUsed = 0;
};

// The process-wide work areas. The boxes outlive a call so that a later call may only map.
struct TReduceState {
    std::array<THistogramEntry*, kHistogramBuckets> Buckets{};
    TEntryPool Pool;
    std::array<TColorBox, kMaxReducedColors> Boxes{};
    std::int32_t BoxCount = 0;
    // The fast lookup over the current boxes; built by the first MapPixels after a new map.
    std::optional<Detail::TColorBoxLookup> Lookup;
};

TReduceState& State() {
    static TReduceState state;
    return state;
}

constexpr TColorBox EmptyBox(const TColor32Rec& color) {
    return TColorBox{256, -1, 256, -1, 256, -1, 256, -1, 0, color, nullptr};
}

void Widen(TColorBox& box, const THistogramEntry& e) {
    box.AlphaMin = std::min<std::int32_t>(box.AlphaMin, e.Alpha);
    box.AlphaMax = std::max<std::int32_t>(box.AlphaMax, e.Alpha);
    box.RedMin = std::min<std::int32_t>(box.RedMin, e.Red);
    box.RedMax = std::max<std::int32_t>(box.RedMax, e.Red);
    box.GreenMin = std::min<std::int32_t>(box.GreenMin, e.Green);
    box.GreenMax = std::max<std::int32_t>(box.GreenMax, e.Green);
    box.BlueMin = std::min<std::int32_t>(box.BlueMin, e.Blue);
    box.BlueMax = std::max<std::int32_t>(box.BlueMax, e.Blue);
    box.Count += e.Count;
}

// Channel weights of the extent score: luminance-like for colour, alpha highest.
constexpr std::int32_t kAlphaWeight = 1024;
constexpr std::int32_t kRedWeight = 612;
constexpr std::int32_t kGreenWeight = 1202;
constexpr std::int32_t kBlueWeight = 234;

enum class TSplitAxis : std::uint8_t { Alpha, Red, Green, Blue };

std::int32_t ExtentScore(const TColorBox& b) {
    return std::max({(b.AlphaMax - b.AlphaMin) * kAlphaWeight, (b.RedMax - b.RedMin) * kRedWeight,
                     (b.GreenMax - b.GreenMin) * kGreenWeight,
                     (b.BlueMax - b.BlueMin) * kBlueWeight});
}

// The first of alpha, red, green, blue whose weighted range is the score.
TSplitAxis SplitAxis(const TColorBox& b, std::int32_t score) {
    if ((b.AlphaMax - b.AlphaMin) * kAlphaWeight == score) return TSplitAxis::Alpha;
    if ((b.RedMax - b.RedMin) * kRedWeight == score) return TSplitAxis::Red;
    if ((b.GreenMax - b.GreenMin) * kGreenWeight == score) return TSplitAxis::Green;
    return TSplitAxis::Blue;
}

std::int32_t AxisValue(const THistogramEntry& e, TSplitAxis axis) {
    switch (axis) {
        case TSplitAxis::Alpha:
            return e.Alpha;
        case TSplitAxis::Red:
            return e.Red;
        case TSplitAxis::Green:
            return e.Green;
        case TSplitAxis::Blue:
            break;
    }
    return e.Blue;
}

std::int32_t AxisMiddle(const TColorBox& b, TSplitAxis axis) {
    switch (axis) {
        case TSplitAxis::Alpha:
            return (b.AlphaMax + b.AlphaMin) / 2;
        case TSplitAxis::Red:
            return (b.RedMax + b.RedMin) / 2;
        case TSplitAxis::Green:
            return (b.GreenMax + b.GreenMin) / 2;
        case TSplitAxis::Blue:
            break;
    }
    return (b.BlueMax + b.BlueMin) / 2;
}

TColor32Rec MaskColor(TColor32 color, std::uint8_t mask) {
    return Color32Rec(color & (static_cast<TColor32>(mask) * 0x01010101u));
}

void ClearHistogram(TReduceState& state) {
    state.Buckets.fill(nullptr);
    // The entries are unreachable now; give their memory back rather than keep it until the
    // next BuildColorMap.
    state.Pool.Clear();
}

// Finds the histogram entry of a colour in constant time. The bucket lists stay the record
// (their order decides ties later); this index only spares walking a bucket's list, which
// holds dozens of entries per bucket in a photo with millions of colours.
class TEntryIndex {
public:
    explicit TEntryIndex(const TReduceState& state) {
        std::size_t count = 0;
        for (const THistogramEntry* head : state.Buckets)
            for (const THistogramEntry* e = head; e != nullptr; e = e->Next) ++count;
        Resize(count * 2 + 1024);
        for (THistogramEntry* head : state.Buckets)
            for (THistogramEntry* e = head; e != nullptr; e = e->Next) Insert(KeyOf(*e), e);
    }

    THistogramEntry* Find(std::uint32_t key) const {
        for (std::size_t i = Slot(key);; i = (i + 1) & FMask) {
            const TSlot& slot = FSlots[i];
            if (slot.Entry == nullptr) return nullptr;
            if (slot.Key == key) return slot.Entry;
        }
    }

    void Insert(std::uint32_t key, THistogramEntry* entry) {
        if ((FCount + 1) * 2 > FSlots.size()) Resize(FSlots.size() * 2);
        Place(key, entry);
        ++FCount;
    }

    static std::uint32_t KeyOf(const THistogramEntry& e) {
        return Color32(e.Alpha, e.Red, e.Green, e.Blue);
    }

private:
    struct TSlot {
        std::uint32_t Key = 0;
        THistogramEntry* Entry = nullptr;
    };

    std::size_t Slot(std::uint32_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B1u) >> FShift) & FMask;
    }

    void Place(std::uint32_t key, THistogramEntry* entry) {
        std::size_t i = Slot(key);
        while (FSlots[i].Entry != nullptr) i = (i + 1) & FMask;
        FSlots[i] = TSlot{key, entry};
    }

    void Resize(std::size_t wanted) {
        const std::size_t size = std::bit_ceil(std::max<std::size_t>(wanted, 16));
        std::vector<TSlot> old = std::move(FSlots);
        FSlots.assign(size, TSlot{});
        FMask = size - 1;
        FShift = 32 - std::min(32, std::countr_zero(size));
        for (const TSlot& slot : old)
            if (slot.Entry != nullptr) Place(slot.Key, slot.Entry);
    }

    std::vector<TSlot> FSlots;
    std::size_t FMask = 0;
    int FShift = 0;
    std::size_t FCount = 0;
};

void CountColors(TReduceState& state, std::int64_t pixelCount, const std::uint8_t* source,
                 const TFormatInfo& srcInfo, std::uint8_t mask) {
    const std::size_t step = static_cast<std::size_t>(srcInfo.BytesPerPixel);
    TEntryIndex index(state);
    // Neighbouring pixels are often equal: remember the entry of the last colour.
    THistogramEntry* last = nullptr;
    TColor32Rec lastColor{};
    for (std::int64_t i = 0; i < pixelCount; ++i, source += step) {
        const TColor32Rec c = MaskColor(GenericReadPixel32(source, srcInfo, nullptr), mask);
        THistogramEntry* entry = nullptr;
        if (last != nullptr && Color32(c) == Color32(lastColor)) {
            entry = last;
        } else {
            const std::uint32_t key = Color32(c);
            entry = index.Find(key);
            if (entry == nullptr) {
                // New colours go to the front of their bucket's list, as the record has it.
                THistogramEntry*& head = state.Buckets[Detail::HistogramBucket(c.B, c.G, c.R, c.A)];
                entry = state.Pool.New();
                *entry = THistogramEntry{c.B, c.G, c.R, c.A, 0, head};
                head = entry;
                index.Insert(key, entry);
            }
            last = entry;
            lastColor = c;
        }
        // A count that would wrap stays at its largest value; it only weighs the means.
        if (entry->Count < INT32_MAX) ++entry->Count;
    }
}

void SplitBox(TReduceState& state, std::int32_t picked, std::int32_t score) {
    TColorBox& low = state.Boxes[static_cast<std::size_t>(picked)];
    TColorBox& high = state.Boxes[static_cast<std::size_t>(state.BoxCount)];
    const TSplitAxis axis = SplitAxis(low, score);
    const std::int32_t middle = AxisMiddle(low, axis);
    THistogramEntry* e = low.Entries;
    low = EmptyBox(low.Color);
    high = EmptyBox(high.Color);
    while (e != nullptr) {
        THistogramEntry* const next = e->Next;
        TColorBox& target = middle >= AxisValue(*e, axis) ? low : high;
        e->Next = target.Entries;
        target.Entries = e;
        Widen(target, *e);
        e = next;
    }
    ++state.BoxCount;
}

void BuildColorMap(TReduceState& state, std::int32_t maxColors, std::uint8_t mask,
                   TColor32Rec* palette) {
    state.Lookup.reset();
    state.BoxCount = 1;
    const bool anyColor = std::any_of(state.Buckets.begin(), state.Buckets.end(),
                                      [](const THistogramEntry* head) { return head != nullptr; });
    if (anyColor) {
        // One box holding every entry.
        TColorBox& first = state.Boxes[0];
        first = EmptyBox(first.Color);
        for (THistogramEntry*& head : state.Buckets) {
            if (head == nullptr) continue;
            THistogramEntry* tail = head;
            for (;;) {
                Widen(first, *tail);
                if (tail->Next == nullptr) break;
                tail = tail->Next;
            }
            tail->Next = first.Entries;
            first.Entries = head;
            head = nullptr;
        }

        // Split the widest box at the middle of its widest weighted range until there are
        // enough boxes or every box holds a single colour. The table bounds the box count; a
        // request below one box still gets one.
        const std::int32_t boxLimit = std::clamp(maxColors, 1, kMaxReducedColors);
        std::array<std::int32_t, kMaxReducedColors> scores{};
        scores[0] = ExtentScore(first);
        while (state.BoxCount < boxLimit) {
            std::int32_t picked = 0;
            for (std::int32_t i = 1; i < state.BoxCount; ++i)
                if (scores[static_cast<std::size_t>(i)] > scores[static_cast<std::size_t>(picked)])
                    picked = i;
            const std::int32_t score = scores[static_cast<std::size_t>(picked)];
            if (score <= 0) break;
            const std::int32_t added = state.BoxCount;
            SplitBox(state, picked, score);
            scores[static_cast<std::size_t>(picked)] =
                ExtentScore(state.Boxes[static_cast<std::size_t>(picked)]);
            scores[static_cast<std::size_t>(added)] =
                ExtentScore(state.Boxes[static_cast<std::size_t>(added)]);
        }

        // Count-weighted means (64-bit sums: value x count overflows 32 bits on large images),
        // then widen the ranges so that unmasked values fall in the box of their masked value.
        const std::int32_t unmasked = 255 & ~mask;
        for (std::int32_t i = 0; i < state.BoxCount; ++i) {
            TColorBox& box = state.Boxes[static_cast<std::size_t>(i)];
            std::int64_t sumB = 0, sumG = 0, sumR = 0, sumA = 0, sumCount = 0;
            for (const THistogramEntry* e = box.Entries; e != nullptr; e = e->Next) {
                sumB += std::int64_t{e->Blue} * e->Count;
                sumG += std::int64_t{e->Green} * e->Count;
                sumR += std::int64_t{e->Red} * e->Count;
                sumA += std::int64_t{e->Alpha} * e->Count;
                sumCount += e->Count;
            }
            if (sumCount > 0) {
                box.Color = TColor32Rec{static_cast<std::uint8_t>(sumB / sumCount),
                                        static_cast<std::uint8_t>(sumG / sumCount),
                                        static_cast<std::uint8_t>(sumR / sumCount),
                                        static_cast<std::uint8_t>(sumA / sumCount)};
            }
            box.Entries = nullptr;
            box.AlphaMin &= mask;
            box.RedMin &= mask;
            box.GreenMin &= mask;
            box.BlueMin &= mask;
            box.AlphaMax = (box.AlphaMax & mask) + unmasked;
            box.RedMax = (box.RedMax & mask) + unmasked;
            box.GreenMax = (box.GreenMax & mask) + unmasked;
            box.BlueMax = (box.BlueMax & mask) + unmasked;
        }
        state.Pool.Clear();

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

void MapPixels(TReduceState& state, std::int64_t pixelCount, const std::uint8_t* source,
               std::uint8_t* destination, const TFormatInfo& srcInfo, const TFormatInfo& dstInfo) {
    if (pixelCount <= 0) return;
    if (!state.Lookup)
        state.Lookup.emplace(std::span<const TColorBox>(state.Boxes.data(),
                                                        static_cast<std::size_t>(state.BoxCount)));
    const Detail::TColorBoxLookup& lookup = *state.Lookup;
    const std::size_t srcStep = static_cast<std::size_t>(srcInfo.BytesPerPixel);
    const std::size_t dstStep = static_cast<std::size_t>(dstInfo.BytesPerPixel);
    TColor32 lastColor = 0;
    std::int32_t lastIndex = -1;
    for (std::int64_t i = 0; i < pixelCount; ++i, source += srcStep, destination += dstStep) {
        const TColor32 c = GenericReadPixel32(source, srcInfo, nullptr);
        if (lastIndex < 0 || c != lastColor) {
            lastIndex = lookup.Find(Color32Rec(c));
            lastColor = c;
        }
        PackIndexPixel(destination, dstInfo, static_cast<std::uint32_t>(lastIndex));
    }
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
    if (steps.Contains(TReduceStep::ClearHistogram)) ClearHistogram(state);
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
