// The variable-length LZW code of GIF image data: the decoder, which lays the pixels of one frame
// into its rows (interlaced or not, clipped to the image), and the encoder of the saver (minimum
// code size 8, a clear code whenever the table is about to fill, codes in 255-byte sub-blocks).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Kovrel::Detail {

// Initial code sizes the decoder accepts (the code-size byte in front of the data).
inline constexpr std::int32_t kGifLzwMinCodeSize = 2;
inline constexpr std::int32_t kGifLzwMaxCodeSize = 9;
// Codes never grow beyond 12 bits; the table holds 4096 entries.
inline constexpr std::int32_t kGifLzwMaxCodeWidth = 12;
inline constexpr std::int32_t kGifLzwTableSize = 1 << kGifLzwMaxCodeWidth;
// The message of every decoding failure.
inline constexpr const char* kGifLzwError = "Error when decoding GIF LZW data";

// Where the pixels of one frame go. The file stores StoredWidth x StoredHeight pixels row by row
// (in the four passes when interlaced); the first Width pixels of each of the first Height rows
// land in `Bits`, rows Width bytes apart. The rest is decoded and dropped, so a frame larger than
// its image is never sheared.
struct TGifLzwTarget {
    std::uint8_t* Bits = nullptr;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t StoredWidth = 0;   // at least Width
    std::int32_t StoredHeight = 0;  // at least Height
    bool Interlaced = false;
};

// Decodes the codes of one frame: `data` is the frame's sub-block payloads put together (without
// their length bytes), `codeSize` the byte in front of them. Decoding starts as after a clear
// code and stops at the end code, when every pixel of the image has been written, or when fewer
// bits remain than a code needs; pixels not reached keep their value. Raises EImagingError
// kGifLzwError for a code size outside 2..9, a code above the next free one, or a code that is
// not a pixel right after a clear.
void DecodeGifLzw(std::span<const std::uint8_t> data, std::int32_t codeSize,
                  const TGifLzwTarget& target);

// Appends the image data of `pixels` (8-bit indices): the code-size byte 8, the codes in
// sub-blocks of up to 255 bytes (never an empty one) and the zero-length terminator. A clear
// code follows as soon as code 4094 has been assigned.
void EncodeGifLzw(std::span<const std::uint8_t> pixels, std::vector<std::uint8_t>& out);

}  // namespace Kovrel::Detail
