// X Window pixmaps (*.xpm), XPM 3: the C text whose quoted strings hold the values line, the
// colour table keyed by character codes (hexadecimal and named colours, None) and the pixel
// rows. Images load as A8R8G8B8; saving writes A8R8G8B8 with alpha below 128 as None.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"

namespace Kovrel {

class TXPMFileFormat : public TImageFileFormat {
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

// The characters of the codes the writer gives, digit 0 first.
inline constexpr std::string_view kXpmCodeAlphabet =
    " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/()_`'][{}|";
static_assert(kXpmCodeAlphabet.size() == 92);

// The colour of a colour value: "#" and hexadecimal digits, or a name of the reader's table
// (any case; unknown names and "None" are transparent black). 3, 6, 9 or 12 digits are three
// groups of red, green and blue, each taken by its top byte (one digit x 17); other lengths are
// one number. Hexadecimal colours are opaque. Empty for a value that is not hexadecimal after
// the "#" or too long for 32 bits.
std::optional<TColor32> ParseXpmColor(std::string_view value);

// The value of a colour line's key-value pairs (after the code): the value of the "c" key when
// there is one, else of the first pair; empty when the line has no pair.
std::optional<std::string_view> XpmColorValue(std::string_view pairs);

// Characters per pixel for `colors` colours: 1 up to 92, 2 up to 92^2, and so on.
std::int32_t XpmCharsPerPixel(std::int64_t colors);
// The code of colour `index`: its base-92 digits, least significant first.
std::string XpmCode(std::int64_t index, std::int32_t charsPerPixel);
// The bucket of the writer's colour order: colours are listed bucket by bucket, each bucket in
// the order its colours first appear.
std::uint32_t XpmColorBucket(TColor32 color);

}  // namespace Detail

}  // namespace Kovrel
