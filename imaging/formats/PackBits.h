// PackBits, the byte-oriented run-length code of Photoshop files: one row at a time, in memory.
// A header byte n of 0..127 is followed by n + 1 literal bytes; -127..-1 by one byte repeated
// 1 - n times; -128 is no operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Kovrel::Detail {

// Decodes one coded row from `src` into `dst` and returns the bytes written. Both sides are
// clipped: a literal or run longer than what is left of the row is cut at the row's end, a
// literal cut by the end of `src` keeps the bytes that are there, and a run header without its
// value byte ends the row. Bytes of `dst` past the result are left as they were.
std::size_t DecodePackBitsRow(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

// The most bytes EncodePackBitsRow writes for a row of `length` bytes: a header for every 128
// literal bytes, and one for a last byte that stands alone.
constexpr std::size_t PackBitsBound(std::size_t length) { return length + length / 128 + 2; }

// Encodes `row` into `out`, which holds at least PackBitsBound(row.size()) bytes, and returns
// the bytes written. A run of 3 to 128 equal bytes becomes a run; other bytes are gathered into
// literals of at most 128 that end before three equal bytes or when one byte of the row is
// left, and a last single byte is a literal of its own.
std::size_t EncodePackBitsRow(std::span<const std::uint8_t> row, std::uint8_t* out);

}  // namespace Kovrel::Detail
