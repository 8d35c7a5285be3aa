// Median-cut colour reduction: picks at most N representative colours for a run of pixels,
// writes them as a palette and replaces every pixel by the index of its colour box.
//
// The histogram and the box table are work areas of the calling thread: one reduction at a time
// per thread, and the boxes of one call stay in place for a later call on that thread that only
// maps pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "imaging/Imaging.h"

namespace Kovrel {

// One step of a reduction. The ordinals are the bit positions in TReduceSteps.
enum class TReduceStep : std::uint8_t {
    ClearHistogram = 0,
    CountColors = 1,
    BuildColorMap = 2,
    MapPixels = 3,
};
static_assert(static_cast<int>(TReduceStep::ClearHistogram) == 0 &&
              static_cast<int>(TReduceStep::CountColors) == 1 &&
              static_cast<int>(TReduceStep::BuildColorMap) == 2 &&
              static_cast<int>(TReduceStep::MapPixels) == 3);

// A set of reduction steps; they always run in the order of their ordinals.
class TReduceSteps {
public:
    constexpr TReduceSteps() = default;
    constexpr TReduceSteps(std::initializer_list<TReduceStep> steps) {
        for (const TReduceStep s : steps) Include(s);
    }
    constexpr bool Contains(TReduceStep step) const {
        return (FBits & (1u << static_cast<unsigned>(step))) != 0;
    }
    constexpr void Include(TReduceStep step) {
        FBits = static_cast<std::uint8_t>(FBits | (1u << static_cast<unsigned>(step)));
    }
    constexpr std::uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(const TReduceSteps&, const TReduceSteps&) = default;

private:
    std::uint8_t FBits = 0;
};

inline constexpr TReduceSteps kAllReduceSteps{TReduceStep::ClearHistogram, TReduceStep::CountColors,
                                              TReduceStep::BuildColorMap, TReduceStep::MapPixels};

// The box table's bound: no reduction produces more colours than this.
inline constexpr std::int32_t kMaxReducedColors = 4096;

// Reduces `pixelCount` pixels of `source` (read as 8-bit ARGB without a palette, so any
// non-indexed, non-special format; stepped by srcInfo.BytesPerPixel) to at most `maxColors`
// colours. Indices go to `destination` at dstInfo.BytesPerPixel (1, 2 or 4 bytes per index);
// `palette` receives `maxColors` entries, those beyond the boxes opaque black. `channelMask` is
// AND-ed into all four channels before colours are counted (255: no masking).
// A `maxColors` above kMaxReducedColors produces at most kMaxReducedColors boxes (the palette is
// still filled to `maxColors` entries); below 1 it produces one box.
// Raises nothing of its own; std::bad_alloc from the histogram propagates.
void MedianCutReduce(std::int64_t pixelCount, const void* source, void* destination,
                     const TFormatInfo& srcInfo, const TFormatInfo& dstInfo, std::int32_t maxColors,
                     std::uint8_t channelMask, TColor32Rec* palette,
                     TReduceSteps steps = kAllReduceSteps);

namespace Detail {

// One distinct colour after masking and the number of its pixels.
struct THistogramEntry {
    TColor32 Color;      // masked channel values
    std::int32_t Count;  // pixels of this colour (saturates at INT32_MAX)
};
static_assert(sizeof(THistogramEntry) == 8);

// One colour box. An empty box has every minimum 256, every maximum -1, Count 0, no entries.
struct TColorBox {
    std::int32_t AlphaMin, AlphaMax, RedMin, RedMax, GreenMin, GreenMax, BlueMin, BlueMax;
    // Pixels in the box; 64-bit so that counts summed over huge images never wrap.
    std::int64_t Count;
    TColor32Rec Color;  // the representative colour
    // While the map is built, a box owns a contiguous run of histogram entries (a split moves a
    // run into the two runs of its halves); once the map is built the entries are gone (null, 0).
    THistogramEntry* Entries;
    std::size_t EntryCount = 0;
};

// The boxes left by the latest BuildColorMap (the box count, in table order).
std::span<const TColorBox> ColorBoxes();

// The first box in table order whose four ranges contain `color`; 0 when none does.
std::int32_t MapToBox(std::span<const TColorBox> boxes, TColor32Rec color);
// The same over the shared box table.
std::int32_t MapToBox(TColor32Rec color);

// A faster MapToBox with the same answer: for each channel and value a bit set of the boxes
// whose range holds that value; a colour's box is the lowest bit of the four sets AND-ed.
class TColorBoxLookup {
public:
    explicit TColorBoxLookup(std::span<const TColorBox> boxes);
    std::int32_t Find(TColor32Rec color) const;

private:
    std::size_t FWords = 0;            // 64-bit words per bit set
    std::vector<std::uint64_t> FSets;  // [channel B,G,R,A][value 0..255][word]
};

}  // namespace Detail

}  // namespace Kovrel
