// The composition of animated PNG frames into the pictures the animation shows: each frame is
// drawn at its offset onto the image of the IHDR size, by its blend operation (source: copied;
// over: alpha-blended through the canvas), and the image is then disposed of by the frame's
// dispose operation (none: kept; background: the frame's area cleared to transparent black;
// previous: the frame's area put back as it was before the frame was drawn).
//
// The source frames are decoded one at a time as they are drawn. A composition that would hold
// more than the buffer limit in composed pictures, or whose picture is far larger than the
// frames' data could pay for, fails before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/NetworkGraphicsChunks.h"

namespace Kovrel {

class TAPNGAnimator {
public:
    // Decodes frame `index` of the frame list into `image` (empty on entry).
    using TFrameDecoder = std::function<void(std::size_t index, TImageData& image)>;

    // The pictures of an animated PNG from its frames (PNG frames in file order; the first one
    // holds the IHDR), into the empty `images`; `sources` gets the frame index behind each.
    //
    // The first frame is a default image outside the animation exactly when no fcTL came before
    // its image data; it is left out, unless no other frame is there, when it is the result.
    // The frames are returned as they are (no composition) when each has the size of the IHDR
    // and is (none, source) or (background, source), or (background, over) as the first
    // animation frame or after a frame disposed to background (it is drawn on transparent
    // black then). Otherwise every frame is composed, palette and 1-bit frames in A8R8G8B8.
    // With `onlyFirst` only the first picture is made, from the first animation frame alone.
    //
    // Raises EImagingError for frames that cannot be decoded, a dispose or blend operation the
    // format does not define, a composition beyond the buffer limit, and a picture of the IHDR
    // size that the frames' data cannot pay for (CheckClaimedData).
    static void Compose(const std::vector<std::unique_ptr<TFrameInfo>>& frames,
                        const TFrameDecoder& decode, bool onlyFirst, TDynImageDataArray& images,
                        std::vector<std::size_t>& sources);
};

namespace Detail {

// Whether the animation frames from `first` on must be composed (see TAPNGAnimator::Compose).
[[nodiscard]] bool ApngNeedsComposition(const std::vector<std::unique_ptr<TFrameInfo>>& frames,
                                        std::size_t first);

}  // namespace Detail

}  // namespace Kovrel
