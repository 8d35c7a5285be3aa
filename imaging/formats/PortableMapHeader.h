// The headers of the portable maps: the plain and raw bit, gray and pixel maps (P1 to P6), the
// arbitrary map with its keyword header (P7) and the float maps (PF colour, Pf gray). One record
// describes all of them; it is read from the bytes at the start of a file and written back as
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Kovrel::Detail {

// The tuple types by number, with the names of arbitrary map headers.
enum class TPortableTupleType : std::uint8_t {
    Invalid = 0,
    BlackAndWhite = 1,
    Grayscale = 2,
    RGB = 3,
    BlackAndWhiteAlpha = 4,
    GrayscaleAlpha = 5,
    RGBAlpha = 6,
    GrayscaleFP = 7,
    RGBFP = 8,
};
static_assert(static_cast<int>(TPortableTupleType::Invalid) == 0 &&
              static_cast<int>(TPortableTupleType::BlackAndWhite) == 1 &&
              static_cast<int>(TPortableTupleType::Grayscale) == 2 &&
              static_cast<int>(TPortableTupleType::RGB) == 3 &&
              static_cast<int>(TPortableTupleType::BlackAndWhiteAlpha) == 4 &&
              static_cast<int>(TPortableTupleType::GrayscaleAlpha) == 5 &&
              static_cast<int>(TPortableTupleType::RGBAlpha) == 6 &&
              static_cast<int>(TPortableTupleType::GrayscaleFP) == 7 &&
              static_cast<int>(TPortableTupleType::RGBFP) == 8);

// A token of the file as message text: printable characters only, at most 32 of them.
std::string PortableMapTokenText(std::string_view token);

// "INVALID", "BLACKANDWHITE", ..., "RGBFP".
std::string_view PortableTupleTypeName(TPortableTupleType type);

struct TPortableMapHeader {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    char FormatChar = 0;  // the character after the "P": '1'..'7', 'F' or 'f'
    std::uint32_t MaxValue = 0;
    // Bits per sample for the integer maps (1, 8 or 16), per pixel for the float maps (32, 96).
    std::int32_t Bits = 0;
    std::int32_t Depth = 0;  // samples per pixel
    TPortableTupleType TupleType = TPortableTupleType::Invalid;
    bool Binary = false;
    bool HasPamHeader = false;
    // 16-bit samples and floats are big-endian.
    bool BigEndian = false;
    // The line break of the file's first line: "\n", or "\r\n" when it ended in CR LF.
    std::string_view LineBreak = "\n";
};

// Reads the header at the start of `text`. `complete` says whether `text` holds the whole file
// (otherwise a header that runs to its end is too long to be a header). False when the text is
// no complete header; raises EImagingError for a token that must be a number and is not one
// (digits only, at most 2^31 - 1; the float map's scale a floating-point number). On success
// `dataOffset` is where the pixel data starts: binary data right after the one white-space byte
// that ends the header (a CR LF pair in a file whose first line ends in CR LF), ASCII data right
// after the last header token.
//
// The 16-bit samples of binary maps are big-endian unless the file's first line ended in CR LF:
// such files are taken as written by a little-endian tool, and read little-endian.
[[nodiscard]] bool ReadPortableMapHeader(std::span<const std::uint8_t> text, bool complete,
                                         TPortableMapHeader& header, std::size_t& dataOffset);

// The header describes an image that can be loaded: width and height at least 1, bits and depth
// that fit the tuple type, a maximum value of 1..65535 (exactly 1 for black and white), and no
// float tuple type in an arbitrary map.
[[nodiscard]] bool IsPortableMapHeaderValid(const TPortableMapHeader& header);

// The header as a saver writes it, every line ended by a line feed: the arbitrary map's keyword
// lines; the size and maximum value of bit, gray and pixel maps one per line; the size of a
// float map on one line and the scale -1 (little-endian data).
std::string PortableMapHeaderText(const TPortableMapHeader& header);

}  // namespace Kovrel::Detail
