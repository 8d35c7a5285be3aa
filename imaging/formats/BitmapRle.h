// Run-length coding of BMP pixel data: the RLE8 and RLE4 decoders (one palette index per output
// byte) and the RLE8 encoder. Both sides work on memory only; the handler moves the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace Kovrel::Detail {

enum class TBitmapRle : std::int32_t {
    Rle8 = 1,  // the BMP compression values
    Rle4 = 2,
};
static_assert(static_cast<std::int32_t>(TBitmapRle::Rle8) == 1 &&
              static_cast<std::int32_t>(TBitmapRle::Rle4) == 2);

// Decodes `data` into `pixels`: width x height indices, one per byte, rows top to bottom.
// Stored rows run bottom-up unless `topDown`. Pixels right of the row end are dropped, a run
// cut by the end of `data` keeps what is there, and decoding stops at the end-of-bitmap code,
// at the end of `data` or when a line end or delta leaves the last row; whatever is not
// reached keeps its value. Nothing outside `pixels` is ever written.
// Returns false (writing nothing) when `pixels` is smaller than width x height or a dimension
// is not positive.
[[nodiscard]] bool DecodeBitmapRle(std::span<const std::uint8_t> data, TBitmapRle kind,
                                   std::span<std::uint8_t> pixels, std::int32_t width,
                                   std::int32_t height, bool topDown);

// Receives encoder output; false stops the encoder (a failed write).
using TRleSink = std::function<bool(std::span<const std::uint8_t>)>;

// Output is collected in a buffer of this size and handed on whenever it is full.
inline constexpr std::size_t kRleOutputBufferSize = 8192;

// Encodes width x height indices (rows top to bottom in `pixels`) as RLE8, last row first, each
// row closed by the line-end code and the whole by the end-of-bitmap code. Runs of equal
// indices are written as (count, index) pairs of at most 255; three or more indices that each
// differ from their successor are written as one absolute run padded to 16 bits. `sink` gets
// full buffers of kRleOutputBufferSize bytes and the remainder once at the end. Returns false
// when `sink` refused a block or `pixels` is too small.
[[nodiscard]] bool EncodeBitmapRle8(std::span<const std::uint8_t> pixels, std::int32_t width,
                                    std::int32_t height, const TRleSink& sink);

}  // namespace Kovrel::Detail
