// Radiance HDR/RGBE files (*.hdr): pictures of RGBE pixels, flat or with run-length encoded
// scanlines, in the four orientations of the -Y/+Y and +X/-X resolution lines. They load as
// R32G32B32F; the header's GAMMA and EXPOSURE are kept as the metadata items "Gamma" and
// "Exposure" (not applied). Saving writes RGBE, encoded scanlines for widths 8 to 32767 and flat
// ones otherwise, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class THdrFileFormat : public TImageFileFormat {
public:
    using TImageFileFormat::TImageFileFormat;

protected:
    void DefineFormat() override;
    bool TestData(TIOHandle handle) override;
    bool LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) override;
    bool SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                    std::int32_t index) override;
    void ConvertToSavable(TImageData& image, const TFormatInfo& info) override;
};

namespace Detail {

inline constexpr const char* kMetaHdrGamma = "Gamma";
inline constexpr const char* kMetaHdrExposure = "Exposure";

// The header lines that matter, at most kRadianceHeaderLines of them up to the resolution line.
inline constexpr int kRadianceHeaderLines = 16;

struct TRadianceHeader {
    bool Xyze = false;  // FORMAT=32-bit_rle_xyze
    // The extents with the signs of the resolution line: Y negative for rows stored top to
    // bottom, X positive for pixels stored left to right.
    std::int32_t ExtentY = 0;
    std::int32_t ExtentX = 0;
    std::optional<double> Gamma;
    std::optional<double> Exposure;
};

// Reads the header lines at the start of `text` (LF, CR LF or CR line ends): empty lines and
// lines starting with "#" or "!" are skipped; FORMAT= (the key in any case) must name
// "32-bit_rle_rgbe" or "32-bit_rle_xyze"; GAMMA= and EXPOSURE= keep finite values; the
// resolution line ends the header: exactly "-Y" or "+Y", a height of digits, "-X" or "+X", a
// width of digits, both at least 1, and a line end. Other lines are ignored. False when the
// resolution line is missing from the first kRadianceHeaderLines lines or any of this is wrong.
// `dataOffset` is where the scanlines start.
[[nodiscard]] bool ReadRadianceHeader(std::span<const std::uint8_t> text, TRadianceHeader& header,
                                      std::size_t& dataOffset);

}  // namespace Detail

}  // namespace Kovrel
