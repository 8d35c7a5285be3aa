#include "imaging/formats/ApngAnimator.h"

#include "imaging/ImagingLimits.h"
#include "imaging/ImagingOperations.h"
#include "imaging/pixels/ImagingCanvases.h"

namespace Kovrel {

namespace {

using F = TPixelFormat;

// The canvas neither blends into palette images nor works on 1-bit ones: those frames are
// composed in A8R8G8B8, their palette alpha (tRNS) becoming the pixels' alpha.
TPixelFormat CompositionFormat(TPixelFormat decoded) {
    const TFormatInfo* info = FindFormatInfo(decoded);
    if (info == nullptr || info->IsIndexed || info->IsSpecial) return F::A8R8G8B8;
    return decoded;
}

TImageGuard DecodeFrame(const TAPNGAnimator::TFrameDecoder& decode, std::size_t index) {
    TImageGuard image;
    decode(index, image.Get());
    if (!TestImage(image.Get()) || image->Bits == nullptr)
        RaiseImaging("APNG frame %zu could not be decoded.", index);
    return image;
}

bool IsFullSize(const TFrameInfo& frame, const TPngHeader& header) {
    return static_cast<std::uint32_t>(frame.Width) == header.Width &&
           static_cast<std::uint32_t>(frame.Height) == header.Height;
}

}  // namespace

bool Detail::ApngNeedsComposition(const std::vector<std::unique_ptr<TFrameInfo>>& frames,
                                  std::size_t first) {
    if (frames.empty()) return false;
    const TPngHeader& header = frames[0]->IHDR;
    for (std::size_t j = first; j < frames.size(); ++j) {
        const TFrameInfo& frame = *frames[j];
        if (!IsFullSize(frame, header)) return true;
        const TFrameControl& c = frame.FrameControl;
        if (c.BlendOp == kBlendSource &&
            (c.DisposeOp == kDisposeNone || c.DisposeOp == kDisposeBackground))
            continue;
        // Drawn over transparent black, blending gives the frame itself: as the first frame, or
        // after a full frame that was cleared.
        if (c.BlendOp == kBlendOver && c.DisposeOp == kDisposeBackground &&
            (j == first || frames[j - 1]->FrameControl.DisposeOp == kDisposeBackground))
            continue;
        return true;
    }
    return false;
}

void TAPNGAnimator::Compose(const std::vector<std::unique_ptr<TFrameInfo>>& frames,
                            const TFrameDecoder& decode, bool onlyFirst, TDynImageDataArray& images,
                            std::vector<std::size_t>& sources) {
    if (frames.empty()) return;
    const std::size_t first = frames[0]->HasFrameControl ? 0 : 1;
    if (first == frames.size()) {
        // An acTL but no animation frame: the file is its default image.
        images.reserve(1);
        images.push_back(DecodeFrame(decode, 0).Release());
        sources.push_back(0);
        return;
    }
    const std::size_t last = onlyFirst ? first + 1 : frames.size();
    images.reserve(last - first);
    sources.reserve(last - first);
    if (!Detail::ApngNeedsComposition(frames, first)) {
        for (std::size_t j = first; j < last; ++j) {
            images.push_back(DecodeFrame(decode, j).Release());
            sources.push_back(j);
        }
        return;
    }

    const TPngHeader& header = frames[0]->IHDR;
    if (header.Width == 0 || header.Height == 0 || header.Width > INT32_MAX ||
        header.Height > INT32_MAX)
        RaiseImaging("PNG image size %u x %u is not valid.", header.Width, header.Height);
    const auto width = static_cast<std::int32_t>(header.Width);
    const auto height = static_cast<std::int32_t>(header.Height);

    TImageGuard source = DecodeFrame(decode, first);
    const TPixelFormat format = CompositionFormat(source->Format);
    // Every picture is kept at the full size: together they may take what one buffer may, so a
    // small file of many tiny frames on a large image cannot ask for terabytes.
    const auto count = static_cast<std::int64_t>(last - first);
    const std::optional<std::int32_t> canvasBytes =
        CheckedBufferSize({width, height, FindFormatInfo(format)->BytesPerPixel});
    if (!canvasBytes || count > ImagingLimits().MaxBufferSize / *canvasBytes)
        RaiseImaging(
            "APNG animation of %lld frames of %d x %d pixels needs more memory than "
            "the buffer limit allows.",
            static_cast<long long>(count), width, height);

    // The picture is drawn from the frames' data alone: a large one must not come from a few
    // bytes of tiny frames (a full first frame, as the format asks for, always pays for it).
    std::int64_t stored = 0;
    for (const auto& frame : frames) stored += frame->IDATMemory.Size();
    CheckClaimedData("APNG", width, height, *canvasBytes, stored, kDeflateExpansion);

    TImageGuard canvas;
    if (!NewImage(width, height, format, canvas.Get()))
        RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);
    const std::unique_ptr<TImagingCanvas> target = CreateBestCanvasForImage(&canvas.Get());
    target->SetFillColor32(0);  // transparent black
    std::unique_ptr<TImagingCanvas> brush;
    TImageGuard saved;  // the area of a dispose-previous frame as it was before the frame

    for (std::size_t j = first; j < last; ++j) {
        if (j > first) source = DecodeFrame(decode, j);
        if (source->Format != format && !ConvertImage(source.Get(), format))
            RaiseImaging("APNG frame %zu cannot be composed. %s", j,
                         ImageToStr(source.Get()).c_str());
        const TFrameControl& c = frames[j]->FrameControl;
        if (c.DisposeOp > kDisposePrevious || c.BlendOp > kBlendOver)
            RaiseImaging(
                "APNG frame %zu has dispose operation %u and blend operation %u, which "
                "are not defined.",
                j, unsigned{c.DisposeOp}, unsigned{c.BlendOp});
        // The loader keeps every frame within the image.
        const auto x = static_cast<std::int32_t>(c.XOffset);
        const auto y = static_cast<std::int32_t>(c.YOffset);
        const std::int32_t w = source->Width, h = source->Height;

        // Saved before the frame is drawn, so that disposing puts back what the frame covered.
        // For the first frame that is transparent black: dispose previous acts as background.
        if (c.DisposeOp == kDisposePrevious) {
            saved.Reset();
            if (!NewImage(w, h, format, saved.Get()))
                RaiseImaging("PNG image of %d x %d pixels is too large.", w, h);
            (void)CopyRect(canvas.Get(), x, y, w, h, saved.Get(), 0, 0);
        }
        if (c.BlendOp == kBlendSource) {
            (void)CopyRect(source.Get(), 0, 0, w, h, canvas.Get(), x, y);
        } else {
            if (brush == nullptr)
                brush = CreateBestCanvasForImage(&source.Get());
            else
                brush->BindToImageData(&source.Get());
            brush->BlendOnto({0, 0, w, h}, *target, x, y);
        }

        if (j + 1 == last) {
            // The last picture is the canvas itself.
            images.push_back(canvas.Release());
            sources.push_back(j);
            break;
        }
        TImageGuard shown;
        if (!CloneImage(canvas.Get(), shown.Get()))
            RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);
        images.push_back(shown.Release());
        sources.push_back(j);

        if (c.DisposeOp == kDisposeBackground)
            target->FillRectangle({x, y, x + w, y + h});
        else if (c.DisposeOp == kDisposePrevious)
            (void)CopyRect(saved.Get(), 0, 0, w, h, canvas.Get(), x, y);
        source.Reset();
    }
}

}  // namespace Kovrel
