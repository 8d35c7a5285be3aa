// Reference pictures for decoder tests: reading PAM/PGM/PPM files, turning a loaded image into
// 16-bit RGBA and comparing the two the way the conformance corpus does (colour ignored where
// the reference is fully transparent, differences measured on the 8-bit scale).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"

namespace Kovrel::Test {

// R, G, B, A per pixel, 0..65535, top row first.
struct TRgba16Picture {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint16_t> Samples;  // 4 per pixel
};

// Reads a binary P5, P6 or P7 file (8 or 16 bits; gray, gray-alpha, RGB, RGBA). Samples are
// scaled to 0..65535, gray is copied to R, G and B, a missing alpha is opaque. Empty on any
// error.
std::optional<TRgba16Picture> ReadPamPicture(const std::string& path);
std::optional<TRgba16Picture> ParsePamPicture(const std::vector<std::uint8_t>& bytes);

// A copy of `image` converted to A16R16G16B16 when its format has 16-bit channels, otherwise to
// A8R8G8B8 (widened by x257), as RGBA. Empty when the conversion fails.
std::optional<TRgba16Picture> PictureOfImage(const TImageData& image);

// The largest channel difference on the 8-bit scale, with the colour of pixels whose reference
// alpha is 0 left out; empty when the sizes differ.
std::optional<double> PictureDifference(const TRgba16Picture& reference,
                                        const TRgba16Picture& candidate);

// Whether `image` is within `tolerance` of the picture in the PAM file at `path`, measured as
// PictureDifference does; a failure says which step failed or how far apart they are.
::testing::AssertionResult MatchesPamFile(const TImageData& image, const std::string& path,
                                          double tolerance = 0.0);

}  // namespace Kovrel::Test
