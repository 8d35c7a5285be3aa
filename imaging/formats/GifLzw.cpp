#include "imaging/formats/GifLzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "imaging/Imaging.h"

namespace Kovrel::Detail {

namespace {

// ---- Decoding -------------------------------------------------------------------------------

// The rows of a frame in the order the file stores them. Rows at or below the image's height,
// and the part of a row right of its width, are counted but not kept.
class TRowOutput {
public:
    explicit TRowOutput(const TGifLzwTarget& target) : FTarget(target) {
        FStep = target.Interlaced ? 8 : 1;
        FRowsLeft = target.Height;
        EnterRow();
    }

    bool Done() const { return FRowsLeft <= 0; }

    void Put(std::uint8_t pixel) {
        if (FX < FKeep) FRow[FX] = pixel;
        if (++FX == FTarget.StoredWidth) NextRow();
    }

    void Put(const std::uint8_t* pixels, std::int32_t count) {
        while (count > 0 && !Done()) {
            const std::int32_t take = std::min(count, FTarget.StoredWidth - FX);
            if (FX < FKeep) std::memcpy(FRow + FX, pixels, std::min(take, FKeep - FX));
            FX += take;
            pixels += take;
            count -= take;
            if (FX == FTarget.StoredWidth) NextRow();
        }
    }

private:
    void EnterRow() {
        FX = 0;
        const bool kept = FY < FTarget.Height;
        FKeep = kept ? FTarget.Width : 0;
        FRow = kept ? FTarget.Bits + static_cast<std::ptrdiff_t>(FY) * FTarget.Width : nullptr;
    }

    void NextRow() {
        if (FY < FTarget.Height) --FRowsLeft;
        FY += FStep;
        // The four passes start at rows 0, 4, 2 and 1; a pass that starts below the last row
        // has no rows.
        static constexpr std::array<std::int32_t, 4> kStart = {0, 4, 2, 1};
        static constexpr std::array<std::int32_t, 4> kStep = {8, 8, 4, 2};
        while (FY >= FTarget.StoredHeight) {
            if (!FTarget.Interlaced || ++FPass >= 4) {
                FRowsLeft = 0;
                return;
            }
            FY = kStart[static_cast<std::size_t>(FPass)];
            FStep = kStep[static_cast<std::size_t>(FPass)];
        }
        EnterRow();
    }

    const TGifLzwTarget& FTarget;
    std::uint8_t* FRow = nullptr;
    std::int32_t FX = 0;
    std::int32_t FY = 0;
    std::int32_t FKeep = 0;  // pixels of the current row that are kept
    std::int32_t FPass = 0;
    std::int32_t FStep = 1;
    std::int32_t FRowsLeft = 0;  // kept rows not yet complete
};

// Codes least significant bit first.
class TCodeReader {
public:
    explicit TCodeReader(std::span<const std::uint8_t> data) : FData(data) {}

    // False when fewer than `width` bits remain.
    bool Read(std::int32_t width, std::uint32_t& code) {
        while (FCount < width && FPos < FData.size()) {
            FBits |= static_cast<std::uint64_t>(FData[FPos++]) << FCount;
            FCount += 8;
        }
        if (FCount < width) return false;
        code = static_cast<std::uint32_t>(FBits & ((std::uint64_t{1} << width) - 1));
        FBits >>= width;
        FCount -= width;
        return true;
    }

private:
    std::span<const std::uint8_t> FData;
    std::size_t FPos = 0;
    std::uint64_t FBits = 0;
    std::int32_t FCount = 0;
};

[[noreturn]] void RaiseLzw() { RaiseImaging("%s", kGifLzwError); }

// Copies a string that lies earlier in the output (the regions never overlap).
inline void CopyString(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count <= 8) {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, count);
    }
}

// The frame as one run of pixels (not interlaced, nothing cut off): every string of the table
// is somewhere in the output already (the previous string and the first pixel after it), so a
// code is a copy from there instead of a walk along its prefixes.
void DecodeLinear(std::span<const std::uint8_t> data, std::int32_t codeSize, std::uint8_t* out,
                  std::size_t total) {
    std::vector<std::uint32_t> offset(kGifLzwTableSize, 0);
    std::vector<std::uint16_t> length(kGifLzwTableSize, 0);
    const std::uint32_t clear = 1u << codeSize;
    const std::uint32_t end = clear + 1;
    for (std::uint32_t c = 0; c < clear; ++c) length[c] = 1;

    TCodeReader codes(data);
    std::int32_t width = codeSize + 1;
    std::uint32_t nextFree = clear + 2;
    std::uint32_t previous = 0;
    std::size_t previousAt = 0;  // where the previous string starts in the output
    bool afterClear = true;
    std::size_t pos = 0;
    std::uint32_t code = 0;
    while (pos < total && codes.Read(width, code)) {
        if (code == clear) {
            width = codeSize + 1;
            nextFree = clear + 2;
            afterClear = true;
            continue;
        }
        if (code == end) return;
        if (afterClear) {
            if (code > clear) RaiseLzw();
            previous = code;
            previousAt = pos;
            out[pos++] = static_cast<std::uint8_t>(code);
            afterClear = false;
            continue;
        }
        if (code > nextFree) RaiseLzw();
        const std::size_t at = pos;
        if (code < clear) {
            out[pos++] = static_cast<std::uint8_t>(code);
        } else if (code < nextFree) {
            const std::size_t n = std::min<std::size_t>(length[code], total - pos);
            CopyString(out + pos, out + offset[code], n);
            pos += n;
        } else {
            // Not in the table yet: the previous string and its own first pixel.
            const std::size_t n = std::min<std::size_t>(length[previous], total - pos);
            CopyString(out + pos, out + previousAt, n);
            pos += n;
            if (pos < total) out[pos++] = out[previousAt];
        }
        if (nextFree < static_cast<std::uint32_t>(kGifLzwTableSize)) {
            offset[nextFree] = static_cast<std::uint32_t>(previousAt);
            length[nextFree] = static_cast<std::uint16_t>(length[previous] + 1);
            ++nextFree;
            if (nextFree == (1u << width) && width < kGifLzwMaxCodeWidth) ++width;
        }
        previous = code;
        previousAt = at;
    }
}

}  // namespace

void DecodeGifLzw(std::span<const std::uint8_t> data, std::int32_t codeSize,
                  const TGifLzwTarget& target) {
    if (codeSize < kGifLzwMinCodeSize || codeSize > kGifLzwMaxCodeSize) RaiseLzw();
    if (!target.Interlaced && target.StoredWidth == target.Width &&
        target.StoredHeight == target.Height && target.Width > 0 && target.Height > 0) {
        DecodeLinear(
            data, codeSize, target.Bits,
            static_cast<std::size_t>(target.Width) * static_cast<std::size_t>(target.Height));
        return;
    }
    TRowOutput out(target);
    if (out.Done()) return;

    // Per code: the code of the string without its last pixel, the last pixel, the first pixel
    // and the length. Zeroed, so no entry is ever read undefined.
    std::vector<std::uint16_t> prefix(kGifLzwTableSize, 0);
    std::vector<std::uint16_t> length(kGifLzwTableSize, 0);
    std::vector<std::uint8_t> suffix(kGifLzwTableSize, 0);
    std::vector<std::uint8_t> first(kGifLzwTableSize, 0);
    // The longest string is one pixel more than the table has entries.
    std::vector<std::uint8_t> stack(kGifLzwTableSize + 1, 0);

    const std::uint32_t clear = 1u << codeSize;
    const std::uint32_t end = clear + 1;
    for (std::uint32_t c = 0; c < clear; ++c) {
        // Code size 9 has literals above 255: an index is one byte.
        suffix[c] = first[c] = static_cast<std::uint8_t>(c);
        length[c] = 1;
    }

    const auto emit = [&](std::uint32_t code) {
        const std::uint32_t n = length[code];
        if (n == 1) {
            out.Put(suffix[code]);
            return;
        }
        if (n > stack.size()) RaiseLzw();
        for (std::uint32_t i = n; i-- > 0;) {
            stack[i] = suffix[code];
            code = prefix[code];
        }
        out.Put(stack.data(), static_cast<std::int32_t>(n));
    };

    TCodeReader codes(data);
    std::int32_t width = codeSize + 1;
    std::uint32_t nextFree = clear + 2;
    std::uint32_t previous = 0;
    bool afterClear = true;  // decoding starts as if a clear code had been read
    std::uint32_t code = 0;
    while (!out.Done() && codes.Read(width, code)) {
        if (code == clear) {
            width = codeSize + 1;
            nextFree = clear + 2;
            afterClear = true;
            continue;
        }
        if (code == end) return;
        if (afterClear) {
            if (code > clear) RaiseLzw();
            out.Put(suffix[code]);
            previous = code;
            afterClear = false;
            continue;
        }
        if (code > nextFree) RaiseLzw();
        std::uint8_t firstPixel;
        if (code < nextFree) {
            firstPixel = first[code];
            emit(code);
        } else {
            // Not in the table yet: the previous string and its own first pixel. (nextFree
            // is below 4096 here, since a 12-bit code cannot reach it.)
            firstPixel = first[previous];
            emit(previous);
            out.Put(firstPixel);
        }
        if (nextFree < static_cast<std::uint32_t>(kGifLzwTableSize)) {
            if (length[previous] >= kGifLzwTableSize) RaiseLzw();
            prefix[nextFree] = static_cast<std::uint16_t>(previous);
            suffix[nextFree] = firstPixel;
            first[nextFree] = first[previous];
            length[nextFree] = static_cast<std::uint16_t>(length[previous] + 1);
            ++nextFree;
            if (nextFree == (1u << width) && width < kGifLzwMaxCodeWidth) ++width;
        }
        previous = code;
    }
}

// ---- Encoding -------------------------------------------------------------------------------

namespace {

constexpr std::int32_t kEncodeCodeSize = 8;
constexpr std::uint32_t kEncodeClear = 1u << kEncodeCodeSize;
constexpr std::uint32_t kEncodeEnd = kEncodeClear + 1;
constexpr std::uint32_t kEncodeFirstFree = kEncodeClear + 2;
// The clear code follows as soon as this code has been assigned: the decoder, one entry behind,
// then never fills its table.
constexpr std::uint32_t kEncodeLastCode = 4094;

// Packs codes least significant bit first into 255-byte sub-blocks appended to `out`.
class TBlockWriter {
public:
    explicit TBlockWriter(std::vector<std::uint8_t>& out) : FOut(out) {}

    void Put(std::uint32_t code, std::int32_t width) {
        FBits |= static_cast<std::uint64_t>(code) << FCount;
        FCount += width;
        while (FCount >= 8) {
            FBlock[FFill++] = static_cast<std::uint8_t>(FBits);
            FBits >>= 8;
            FCount -= 8;
            if (FFill == FBlock.size()) FlushBlock();
        }
    }

    // The last bits, the last block (when it holds any byte) and the terminator.
    void Finish() {
        if (FCount > 0) {
            FBlock[FFill++] = static_cast<std::uint8_t>(FBits);
            FBits = 0;
            FCount = 0;
            if (FFill == FBlock.size()) FlushBlock();
        }
        if (FFill > 0) FlushBlock();
        FOut.push_back(0);
    }

private:
    void FlushBlock() {
        FOut.push_back(static_cast<std::uint8_t>(FFill));
        FOut.insert(FOut.end(), FBlock.begin(),
                    FBlock.begin() + static_cast<std::ptrdiff_t>(FFill));
        FFill = 0;
    }

    std::vector<std::uint8_t>& FOut;
    std::array<std::uint8_t, 255> FBlock{};
    std::size_t FFill = 0;
    std::uint64_t FBits = 0;
    std::int32_t FCount = 0;
};

// The strings of the table: (prefix code, pixel) -> code, open addressing with linear probing.
// An entry packs the prefix (12 bits), the pixel and the code (12 bits) into one word, so that a
// probe is one load; four times the entries in slots keeps the probes short, and clearing
// rewrites 64 KiB.
class TStringTable {
public:
    TStringTable() { Clear(); }

    void Clear() { std::fill(FSlots.begin(), FSlots.end(), kEmpty); }

    // The code of (prefix, pixel), or -1; `slot` is where it is or would go.
    std::int32_t Find(std::uint32_t prefix, std::uint8_t pixel, std::size_t& slot) const {
        const std::uint32_t key = prefix << 8 | pixel;
        slot = (key * 2654435761u) >> (32 - kSlotBits);
        for (;;) {
            const std::uint32_t entry = FSlots[slot];
            if (entry == kEmpty) return -1;
            if (entry >> 12 == key) return static_cast<std::int32_t>(entry & 0xFFF);
            slot = (slot + 1) & (kSlots - 1);
        }
    }

    void Insert(std::size_t slot, std::uint32_t prefix, std::uint8_t pixel, std::uint32_t code) {
        FSlots[slot] = (prefix << 8 | pixel) << 12 | code;
    }

private:
    static constexpr std::uint32_t kSlotBits = 14;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    // Prefix 4095, pixel 255 and code 4095 together: code 4095 is never assigned.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::array<std::uint32_t, kSlots> FSlots{};
};

}  // namespace

void EncodeGifLzw(std::span<const std::uint8_t> pixels, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(kEncodeCodeSize));
    TBlockWriter writer(out);
    const auto table = std::make_unique<TStringTable>();
    std::int32_t width = kEncodeCodeSize + 1;
    std::uint32_t nextFree = kEncodeFirstFree;
    writer.Put(kEncodeClear, width);

    bool haveString = false;
    std::uint32_t current = 0;
    for (const std::uint8_t pixel : pixels) {
        if (!haveString) {
            current = pixel;
            haveString = true;
            continue;
        }
        std::size_t slot = 0;
        const std::int32_t found = table->Find(current, pixel, slot);
        if (found >= 0) {
            current = static_cast<std::uint32_t>(found);
            continue;
        }
        writer.Put(current, width);
        const std::uint32_t assigned = nextFree++;
        if (assigned >= kEncodeLastCode) {
            // The table is full: the pixel on its own, then a fresh table.
            writer.Put(pixel, width);
            writer.Put(kEncodeClear, width);
            width = kEncodeCodeSize + 1;
            nextFree = kEncodeFirstFree;
            table->Clear();
            haveString = false;
            continue;
        }
        table->Insert(slot, current, pixel, assigned);
        if (assigned >= (1u << width)) ++width;
        current = pixel;
    }
    if (haveString) {
        writer.Put(current, width);
        // The decoder adds an entry for this last code before it reads the end code, and may
        // widen its codes for it.
        if (nextFree >= (1u << width) && width < kGifLzwMaxCodeWidth) ++width;
    }
    writer.Put(kEncodeEnd, width);
    writer.Finish();
}

}  // namespace Kovrel::Detail
