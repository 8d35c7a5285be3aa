// The five PNG row filters: reversing them on decoding (a fast path per pixel size, in SSE2
// registers where available) and applying them on encoding, with the cost the adaptive filter
// choice compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Kovrel::Detail {

// Row filter types.
inline constexpr std::uint8_t kPngFilterNone = 0;
inline constexpr std::uint8_t kPngFilterSub = 1;
inline constexpr std::uint8_t kPngFilterUp = 2;
inline constexpr std::uint8_t kPngFilterAverage = 3;
inline constexpr std::uint8_t kPngFilterPaeth = 4;
inline constexpr std::uint8_t kPngFilterTypeCount = 5;

// Reverses filter `type` on `row` in place against `prior`, the unfiltered row above (zeros
// for the first row of an image or pass). `distance` is the filter distance in bytes. False
// for an unknown filter type (the row is left alone).
[[nodiscard]] bool UnfilterPngRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior,
                                  std::size_t rowBytes, std::size_t distance);
// Filters `row` with `type` against `prior` into `out` (rowBytes bytes; no filter byte).
void FilterPngRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prior,
                  std::uint8_t* out, std::size_t rowBytes, std::size_t distance);
// The sum of the filtered bytes taken as signed 8-bit magnitudes: the adaptive filter's cost.
std::uint64_t PngFilterCost(std::span<const std::uint8_t> filtered);

}  // namespace Kovrel::Detail
