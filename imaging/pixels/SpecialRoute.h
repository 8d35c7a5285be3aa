// The conversion of images in the special formats (block-compressed and 1-bit) through their
// nearest plain format, with the codecs of BlockCodecs.h.
#pragma once

#include <cstdint>

#include "imaging/Imaging.h"
#include "imaging/pixels/BlockCodecs.h"
#include "imaging/pixels/RunConverters.h"

namespace Kovrel {

// What a conversion takes from the numbered options; the image operations read them and pass
// them down.
struct TConversionParams {
    // The channel mask of conversions to the indexed format (option 128).
    std::uint8_t ColorReductionMask = kFullColorReductionMask;
    // The codecs' settings (option 132).
    TBlockCodecParams Codec;
};

// The conversion of an image when either format is special: decode into the source's nearest
// plain format, convert, bring the dimensions to what the destination needs (a nearest-neighbour
// stretch), encode. The image keeps its old contents when anything fails before the result is
// complete; the error propagates (ConvertImage reports it). A format without its codec raises
// "Block-compressed format <name> is not supported yet." before anything is done.
void ConvertViaPlainFormat(TImageData& image, const TFormatInfo& srcInfo,
                           const TFormatInfo& dstInfo, const TConversionParams& params);

}  // namespace Kovrel
