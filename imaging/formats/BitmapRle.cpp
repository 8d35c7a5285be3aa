/*
 * Converts between run-length coded bitmap data and plain pixel indices, one byte per pixel with
 * rows packed at exactly `width` bytes. Decoding reads two-byte codes and passes them to a
 * TRleTarget, which holds the current column and line and decides where, or whether, a pixel
 * lands. Encoding handles 8-bit indices only: each row goes through EncodeRow into a TRleWriter,
 * which buffers the bytes for the caller's sink. Damaged or short data does not make decoding
 * fail, whereas a sink that returns false makes encoding fail.
 */
#include "imaging/formats/BitmapRle.h"

#include <algorithm>
#include <array>

namespace Kovrel::Detail {

namespace {

// The codes that follow a zero count byte.
constexpr std::uint8_t kEndOfLine = 0;
constexpr std::uint8_t kEndOfBitmap = 1;
constexpr std::uint8_t kDelta = 2;

// Destination of the decoder: one row at a time, with the column clamped to the row end so
// that pixels past it are dropped and long chains of runs cannot overflow the position.
class TRleTarget {
public:
    TRleTarget(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height,
               bool topDown)
        : FPixels(pixels), FWidth(width), FHeight(height), FTopDown(topDown) {}

    // Put does not check the line itself, so the decoder must test this before each code.
    bool Done() const { return FY >= FHeight; }
    void NextLine() {
        ++FY;
        FX = 0;
    }
    void Move(std::int32_t dx, std::int32_t dy) {
        Advance(dx);
        // The sum is made in 64 bits and stops at FHeight, which Done reports as finished.
        FY = static_cast<std::int32_t>(
            std::min<std::int64_t>(FHeight, static_cast<std::int64_t>(FY) + dy));
    }
    void Put(std::uint8_t index) {
        if (FX < FWidth) Row()[FX] = index;
        Advance(1);
    }
    // The number of further pixels that still land inside the row.
    std::int32_t RoomInRow() const { return FWidth - FX; }
    void Advance(std::int32_t count) { FX = std::min(FWidth, FX + count); }

private:
    std::uint8_t* Row() {
        const std::int32_t row = FTopDown ? FY : FHeight - 1 - FY;
        return FPixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(FWidth);
    }

    std::span<std::uint8_t> FPixels;
    std::int32_t FWidth;
    std::int32_t FHeight;
    bool FTopDown;
    std::int32_t FX = 0;
    std::int32_t FY = 0;
};

// Collects encoder output in a fixed buffer and hands full buffers to the sink.
class TRleWriter {
public:
    explicit TRleWriter(const TRleSink& sink) : FSink(sink) {}

    void Put(std::uint8_t value) {
        if (FCount == FBuffer.size()) Flush();
        FBuffer[FCount++] = value;
    }
    bool Flush() {
        // After the sink has failed once it is not called again. The count is still reset, so
        // later Put calls stay inside the buffer and their bytes are dropped.
        if (FCount > 0 && FOk) FOk = FSink(std::span<const std::uint8_t>(FBuffer.data(), FCount));
        FCount = 0;
        return FOk;
    }
    bool Ok() const { return FOk; }

private:
    // Held by reference: the sink must outlive the writer.
    const TRleSink& FSink;
    std::array<std::uint8_t, kRleOutputBufferSize> FBuffer{};
    std::size_t FCount = 0;
    bool FOk = true;
};

void EncodeRow(std::span<const std::uint8_t> row, TRleWriter& out) {
    const std::size_t width = row.size();
    std::size_t x = 0;
    while (x < width) {
        std::size_t run = 1;
        while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
        std::size_t literal = 0;
        // A literal stretch stops before the first pixel that equals its successor, leaving that
        // pair to be coded as a run. In 5 6 7 7 it covers only 5 and 6.
        if (run == 1) {
            // The row's last pixel has no successor and counts as differing.
            while (x + literal < width && literal < 255 &&
                   (x + literal + 1 == width || row[x + literal] != row[x + literal + 1]))
                ++literal;
        }
        // After a zero byte the values 0, 1 and 2 are codes, so a literal needs at least 3 pixels.
        // Shorter stretches go out as runs of one: 5 6 7 7 becomes 1 5, 1 6, 2 7.
        if (literal >= 3) {
            out.Put(0);
            out.Put(static_cast<std::uint8_t>(literal));
            for (std::size_t i = 0; i < literal; ++i) out.Put(row[x + i]);
            // The decoder expects literals padded to an even length: 1 2 3 is written as 0 3 1 2 3
            // 0.
            if (literal % 2 != 0) out.Put(0);
            x += literal;
        } else {
            out.Put(static_cast<std::uint8_t>(run));
            out.Put(row[x]);
            x += run;
        }
    }
    out.Put(0);
    out.Put(kEndOfLine);
}

}  // namespace

bool DecodeBitmapRle(std::span<const std::uint8_t> data, TBitmapRle kind,
                     std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                     bool topDown) {
    // The product is taken in 64 bits, where two positive int32 values cannot overflow. Row relies
    // on this check for staying inside `pixels`.
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > pixels.size())
        return false;
    const bool fourBit = kind == TBitmapRle::Rle4;
    TRleTarget target(pixels, width, height, topDown);
    const std::size_t size = data.size();
    std::size_t pos = 0;
    // A single byte left at the end is no complete code and is ignored. Pixels that no code
    // reaches keep what the caller had put there.
    while (!target.Done() && pos + 2 <= size) {
        const std::uint8_t count = data[pos];
        const std::uint8_t value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // An encoded run: RLE4 alternates the high and the low nibble.
            const std::uint8_t high = fourBit ? static_cast<std::uint8_t>(value >> 4) : value;
            const std::uint8_t low = fourBit ? static_cast<std::uint8_t>(value & 0x0F) : value;
            const std::int32_t inside = std::min<std::int32_t>(count, target.RoomInRow());
            // With RLE4, count 5 and value 0xA7 give the indices A 7 A 7 A.
            for (std::int32_t i = 0; i < inside; ++i) target.Put(i % 2 == 0 ? high : low);
            target.Advance(count - inside);
        } else if (value == kEndOfLine) {
            target.NextLine();
        } else if (value == kEndOfBitmap) {
            break;
        } else if (value == kDelta) {
            if (pos + 2 > size) break;
            target.Move(data[pos], data[pos + 1]);
            pos += 2;
        } else {
            // An absolute run of `value` indices, stored padded to 16 bits; the part past the
            // end of the data is simply missing.
            const std::size_t stored = fourBit ? (value + 1u) / 2u : value;
            // Limits reading to the bytes that are there, while `stored` keeps the full length for
            // the step to the next code.
            const std::size_t present = std::min(stored, size - pos);
            const std::uint8_t* source = data.data() + pos;
            std::int32_t i = 0;
            for (; i < value && target.RoomInRow() > 0; ++i) {
                const auto byte = static_cast<std::size_t>(fourBit ? i / 2 : i);
                if (byte >= present) break;
                const std::uint8_t b = source[byte];
                target.Put(!fourBit     ? b
                           : i % 2 == 0 ? static_cast<std::uint8_t>(b >> 4)
                                        : static_cast<std::uint8_t>(b & 0x0F));
            }
            // Pixels that were cut off or missing still move the column, as if they had been
            // drawn.
            target.Advance(value - i);
            // Five RLE4 indices take 3 bytes and are stored in 4. The padding may be absent at the
            // end of the data, hence the clamp that follows.
            pos += stored + stored % 2;
            pos = std::min(pos, size);
        }
    }
    return true;
}

bool EncodeBitmapRle8(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                      const TRleSink& sink) {
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > pixels.size())
        return false;
    TRleWriter out(sink);
    const auto rowBytes = static_cast<std::size_t>(width);
    // The last row in memory is written first, giving the bottom-up order that decoding with
    // `topDown` false reverses. The loop ends early once the sink has failed.
    for (std::int32_t y = height - 1; y >= 0 && out.Ok(); --y)
        EncodeRow(pixels.subspan(static_cast<std::size_t>(y) * rowBytes, rowBytes), out);
    out.Put(0);
    out.Put(kEndOfBitmap);
    // Delivers the partly filled buffer. Its result also covers failures of earlier flushes, which
    // Put does not report.
    return out.Flush();
}

}  // namespace Kovrel::Detail
