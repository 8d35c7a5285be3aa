// Every limit the image core and the format handlers keep against hostile input, reached as one
// value: the fuzz targets lower them all to a memory budget, and tests lower them for a scope.
// A handler that gains a limits struct joins TInputLimits here.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imaging/Imaging.h"
#include "imaging/formats/ImagingBitmap.h"
#include "imaging/formats/ImagingJpeg.h"
#include "imaging/formats/ImagingNetworkGraphics.h"

namespace Kovrel::Detail {

struct TInputLimits {
    // The largest buffer of any kind (Size is signed 32-bit); every size product of the core and
    // of the PNG codec is checked against it, and so the largest side of an image too.
    TImagingLimits Core;
    TBitmapLimits Bitmap;
    TJpegLimits Jpeg;
    TNGLimits NetworkGraphics;  // PNG and its relatives
};

// The limits in force now.
inline TInputLimits CurrentInputLimits() {
    return {ImagingLimits(), BitmapLimits(), JpegLimits(), NGLimits()};
}

inline void SetInputLimits(const TInputLimits& limits) {
    ImagingLimits() = limits.Core;
    BitmapLimits() = limits.Bitmap;
    JpegLimits() = limits.Jpeg;
    NGLimits() = limits.NetworkGraphics;
}

// `base` lowered so that no single allocation a decoder makes for an honest image goes beyond
// `maxAllocation` bytes. The worst case is about four times the image buffer: libjpeg's
// whole-image coefficient buffer (up to twice the image) and a growing memory stream that
// doubles its capacity while a saved copy is written. Limits already lower stay as they are.
inline TInputLimits InputLimitsForBudget(std::int64_t maxAllocation,
                                         TInputLimits base = CurrentInputLimits()) {
    const std::int64_t buffer = std::max<std::int64_t>(maxAllocation / 4, 1);
    base.Core.MaxBufferSize = std::min(base.Core.MaxBufferSize, buffer);
    base.Bitmap.MinAllowance = std::min(base.Bitmap.MinAllowance, buffer);
    base.Jpeg.MemoryMargin = std::min(base.Jpeg.MemoryMargin, buffer);
    // Each scan walks the whole image; a hundred covers every progressive script in use.
    base.Jpeg.MaxScans = std::min(base.Jpeg.MaxScans, 100);
    // Every frame is decoded into an image of its own and all are kept: a few hundred are more
    // than any animation a fuzzer builds needs, and hold all of them together to 64 budgets.
    base.NetworkGraphics.MaxFrames = std::min<std::size_t>(base.NetworkGraphics.MaxFrames, 256);
    return base;
}

// Sets limits for a scope and puts the previous ones back afterwards.
class TScopedInputLimits {
public:
    explicit TScopedInputLimits(const TInputLimits& limits) : FSaved(CurrentInputLimits()) {
        SetInputLimits(limits);
    }
    ~TScopedInputLimits() { SetInputLimits(FSaved); }
    TScopedInputLimits(const TScopedInputLimits&) = delete;
    TScopedInputLimits& operator=(const TScopedInputLimits&) = delete;

private:
    TInputLimits FSaved;
};

}  // namespace Kovrel::Detail
