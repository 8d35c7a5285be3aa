/*
 * Reads, transforms, fills and alpha-blends the pixels of an image record that a canvas borrows by
 * pointer. Binding checks the record and takes a snapshot of its fields; pixel operations then
 * call PrepareForPixels first, which compares record and snapshot and refreshes the clip
 * rectangle, format entry and, in the fast canvas, the row table when they differ. The general
 * canvas goes through the format's accessor functions, while the fast one works on row addresses
 * and falls back to the general routines whenever its row table is empty. Point operations are
 * routed through the virtual TransformChannels, so one formula serves both canvases. A
 * process-wide class list picks the canvas for a format, and RefreshCanvasForImage swaps a canvas
 * whose class no longer fits its image.
 */
#include "imaging/pixels/ImagingCanvases.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// For CreateForImageObject only: a canvas on an image object's record is part of the canvas's
// own interface.
#include "imaging/ImagingObjects.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace {

// ---- Point transforms (32-bit float arithmetic; alpha is copied unchanged) --------------------

TColorFPRec ContrastBrightnessTransform(const TColorFPRec& pixel, float contrast, float brightness,
                                        float /*unused*/) {
    // Copying the whole pixel first is what carries alpha through. The results are not limited to
    // 0..1 here; that is left to the accessor that writes the pixel.
    TColorFPRec r = pixel;
    r.R = pixel.R * contrast + brightness;
    r.G = pixel.G * contrast + brightness;
    r.B = pixel.B * contrast + brightness;
    return r;
}

// The gammas act as divisors: gamma 2 gives exponent 0.5, so a channel of 0.25 becomes 0.5, and
// gamma 1 leaves the channel as it is.
TColorFPRec GammaTransform(const TColorFPRec& pixel, float red, float green, float blue) {
    TColorFPRec r = pixel;
    r.R = Detail::PowerOf(pixel.R, 1.0f / red);
    r.G = Detail::PowerOf(pixel.G, 1.0f / green);
    r.B = Detail::PowerOf(pixel.B, 1.0f / blue);
    return r;
}

// The three unnamed parameters are there only so that the signature matches TPointTransform.
TColorFPRec InvertTransform(const TColorFPRec& pixel, float, float, float) {
    TColorFPRec r = pixel;
    r.R = 1.0f - pixel.R;
    r.G = 1.0f - pixel.G;
    r.B = 1.0f - pixel.B;
    return r;
}

// Membership goes by ordinal alone and says nothing about whether a format has accessors;
// PrepareForPixels checks that separately.
TPixelFormats OrdinaryFormats() {
    TPixelFormats formats;
    for (std::int32_t i = 10; i <= 199; ++i) formats.Include(static_cast<TPixelFormat>(i));
    return formats;
}

// Bits and Palette are compared as addresses, not by content. Editing pixels in place therefore
// does not count as a change, while a new buffer, size or format does.
bool SameRecord(const TImageData& a, const TImageData& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format && a.Size == b.Size &&
           a.Bits == b.Bits && a.Palette == b.Palette;
}

// Shared by BindToImageData and PrepareForPixels, so a format refused at binding and one found
// later by a pixel operation give the same message.
[[noreturn]] void RaiseUnsupportedFormat(const TImageData& image) {
    throw EImagingCanvasError(
        FormatText("Image passed to TImagingCanvas constructor is in unsupported format (%s)",
                   ImageToStr(image).c_str()));
}

// The part of `rect` inside `bounds`; an empty result has Right <= Left or Bottom <= Top.
TCanvasRect Intersect(const TCanvasRect& rect, const TCanvasRect& bounds) {
    // On one axis, 5..20 within 0..10 gives 5..10, while 12..20 within 0..10 gives the inverted
    // 12..10. Callers must test the result with IsEmpty before using its width or height.
    return {std::max(rect.Left, bounds.Left), std::max(rect.Top, bounds.Top),
            std::min(rect.Right, bounds.Right), std::min(rect.Bottom, bounds.Bottom)};
}

bool IsEmpty(const TCanvasRect& rect) { return rect.Right <= rect.Left || rect.Bottom <= rect.Top; }

// Rows follow each other without padding. With width 100 and 4 bytes per pixel, pixel (3, 2) lies
// at (2 * 100 + 3) * 4 = 812 bytes. The factors are widened before multiplying, so the product is
// not formed in 32-bit signed arithmetic. Nothing is range-checked here: x and y must already be
// inside the image.
std::uint8_t* PixelAddress(const TImageData& image, std::int32_t x, std::int32_t y,
                           std::int32_t bytesPerPixel) {
    return image.Bits + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) +
                         static_cast<std::size_t>(x)) *
                            static_cast<std::size_t>(bytesPerPixel);
}

// An indexed image without its palette: the general canvas neither reads, writes nor fills its
// pixels, as the image operations leave such an image alone.
bool LacksPalette(const TImageData& image, const TFormatInfo& info) {
    return info.PaletteEntries > 0 && image.Palette == nullptr;
}

// Pixel (x, y) for the general canvas's single-pixel access, or null where there is none to
// reach: outside the image, or in an image that LacksPalette. `image` is prepared (valid,
// ordinary, with its buffer) and `info` is its entry.
std::uint8_t* ReachablePixel(const TImageData& image, const TFormatInfo& info, std::int32_t x,
                             std::int32_t y) {
    if (LacksPalette(image, info)) return nullptr;
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) return nullptr;
    return PixelAddress(image, x, y, info.BytesPerPixel);
}

// memcpy reads the word without requiring p to be aligned for TColor32 and without breaking the
// aliasing rules, which a pointer cast could do.
TColor32 LoadWord(const std::uint8_t* p) {
    TColor32 w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void StoreWord(std::uint8_t* p, TColor32 w) { std::memcpy(p, &w, sizeof w); }

}  // namespace

// ---- TImagingCanvas ---------------------------------------------------------------------------

TImagingCanvas::TImagingCanvas(TImageData* image) { BindToImageData(image); }

TImagingCanvas::~TImagingCanvas() = default;

std::unique_ptr<TImagingCanvas> TImagingCanvas::CreateForImageData(TImageData* image) {
    return std::make_unique<TImagingCanvas>(image);
}

// The canvas keeps the address it gets here, so it depends on the object's record staying where it
// is.
std::unique_ptr<TImagingCanvas> TImagingCanvas::CreateForImageObject(TBaseImage& image) {
    return CreateForImageData(image.ImageData());
}

// The descriptor is a function-local static: it is built at the first call and its address stays
// fixed until the program ends. TCanvasClassList relies on that, because it stores pointers to
// descriptors.
const TImagingCanvasClass& TImagingCanvas::Class() {
    static const TImagingCanvasClass canvasClass{
        "TImagingCanvas", [] { return OrdinaryFormats(); },
        [](TImageData* image) { return TImagingCanvas::CreateForImageData(image); }};
    return canvasClass;
}

// All checks come before the first member is assigned, so an exception leaves an already bound
// canvas untouched. Rebinding resets the pen, the fill and the clip rectangle, so settings made
// for the earlier image do not carry over.
void TImagingCanvas::BindToImageData(TImageData* image) {
    if (image == nullptr)
        throw EImagingCanvasError(
            FormatText("Invalid pointer (%p) to TImageData passed to TImagingCanvas constructor.",
                       static_cast<const void*>(image)));
    if (!TestImage(*image))
        throw EImagingCanvasError(
            FormatText("Invalid image data passed to TImagingCanvas constructor (%s).",
                       ImageToStr(*image).c_str()));
    // SupportedFormats is virtual, so the class whose constructor is running decides which formats
    // are accepted.
    if (!SupportedFormats().Contains(image->Format)) RaiseUnsupportedFormat(*image);

    FImageData = image;
    FPenWidth = 1;
    FPenMode = TPenMode::Solid;
    SetPenColor32(0xFFFFFFFF);
    SetFillColor32(0xFF000000);
    FFillMode = TFillMode::Solid;
    // The refresh has to follow the assignment of FImageData, since it copies its snapshot from
    // that pointer.
    RefreshFromImage();
}

TPixelFormats TImagingCanvas::SupportedFormats() const {
    static const TPixelFormats formats = OrdinaryFormats();
    return formats;
}

const TImagingCanvasClass& TImagingCanvas::CanvasClass() const { return Class(); }

// Any narrower clip rectangle is lost here, because ClipRect is set back to the whole image. Code
// that needs a clip must set it again after a refresh.
void TImagingCanvas::RefreshFromImage() {
    if (FImageData == nullptr) return;
    FSnapshot = *FImageData;
    // The record may be invalid at this point, since a refresh raises nothing; a negative size is
    // turned into an empty clip rather than an inverted one.
    FClipRect = {0, 0, std::max(FSnapshot.Width, 0), std::max(FSnapshot.Height, 0)};
    // When the format is unknown the entry is reset, so that the accessors of the previous format
    // cannot be applied to the new buffer.
    if (!GetFormatInfo(FSnapshot.Format, FFormatInfo)) FFormatInfo = TFormatInfo{};
}

// FImageData is dereferenced without a test; both callers, PrepareForPixels and SetClipRect,
// return early on null before they get here.
bool TImagingCanvas::RecordChanged() const { return !SameRecord(*FImageData, FSnapshot); }

// Gate of the pixel operations. The refresh comes first so that the tests below see the current
// format entry, and being virtual it also rebuilds the fast canvas's row table. A refresh also
// resets ClipRect, so callers must read the clip, the format entry and row addresses only after
// this call.
bool TImagingCanvas::PrepareForPixels() {
    if (FImageData == nullptr) return false;
    if (RecordChanged()) RefreshFromImage();
    if (!TestImage(*FImageData) || FImageData->Bits == nullptr) return false;
    // A special format has no per-pixel layout; a missing accessor would be called through a
    // null pointer, so it counts as unsupported too.
    if (FFormatInfo.IsSpecial || FFormatInfo.BytesPerPixel <= 0 ||
        FFormatInfo.ReadPixelFP == nullptr || FFormatInfo.WritePixelFP == nullptr ||
        FFormatInfo.ReadPixel32 == nullptr || FFormatInfo.WritePixel32 == nullptr)
        RaiseUnsupportedFormat(*FImageData);
    return true;
}

void TImagingCanvas::SetClipRect(const TCanvasRect& rect) {
    if (FImageData == nullptr) return;
    // Without this refresh, a pending change of the record would be noticed only by the next pixel
    // operation, whose own refresh would then throw away the clip set here.
    if (RecordChanged()) RefreshFromImage();
    const TCanvasRect r =
        Intersect(rect, {0, 0, std::max(FSnapshot.Width, 0), std::max(FSnapshot.Height, 0)});
    // An empty overlap is stored as all zeros, never with inverted edges. The fast canvas converts
    // Right - Left to an unsigned count, so a stored 12..10 would turn into an enormous row
    // length.
    FClipRect = IsEmpty(r) ? TCanvasRect{} : r;
}

// Single pixels go through the generic accessors, as the image operations' pixel access does.

TColor32 TImagingCanvas::PixelAt32(std::int32_t x, std::int32_t y) {
    // Reads are limited by the image only, not by ClipRect. A result of 0 can mean a position
    // outside the image, a missing palette, an unusable record or a pixel that really is 0.
    if (!PrepareForPixels()) return 0;
    const std::uint8_t* pixel = ReachablePixel(*FImageData, FFormatInfo, x, y);
    return pixel != nullptr ? GenericReadPixel32(pixel, FFormatInfo, FImageData->Palette) : 0;
}

TColorFPRec TImagingCanvas::PixelAtFP(std::int32_t x, std::int32_t y) {
    if (!PrepareForPixels()) return {};
    const std::uint8_t* pixel = ReachablePixel(*FImageData, FFormatInfo, x, y);
    return pixel != nullptr ? GenericReadPixelFP(pixel, FFormatInfo, FImageData->Palette)
                            : TColorFPRec{};
}

void TImagingCanvas::SetPixelAt32(std::int32_t x, std::int32_t y, TColor32 color) {
    if (!PrepareForPixels()) return;
    // The clip always lies inside the image after PrepareForPixels, so for a pixel that passes
    // this test ReachablePixel mainly adds the check for a missing palette.
    if (x < FClipRect.Left || x >= FClipRect.Right || y < FClipRect.Top || y >= FClipRect.Bottom)
        return;
    if (std::uint8_t* pixel = ReachablePixel(*FImageData, FFormatInfo, x, y))
        GenericWritePixel32(pixel, FFormatInfo, FImageData->Palette, color);
}

void TImagingCanvas::SetPixelAtFP(std::int32_t x, std::int32_t y, const TColorFPRec& color) {
    if (!PrepareForPixels()) return;
    if (x < FClipRect.Left || x >= FClipRect.Right || y < FClipRect.Top || y >= FClipRect.Bottom)
        return;
    if (std::uint8_t* pixel = ReachablePixel(*FImageData, FFormatInfo, x, y))
        GenericWritePixelFP(pixel, FFormatInfo, FImageData->Palette, color);
}

// Each colour is held in two forms that must agree, so every setter stores the given form and
// derives the other from it. Neither format involved is indexed, hence the null palettes.
void TImagingCanvas::SetPenColor32(TColor32 color) {
    FPenColor32 = color;
    ConvertPixelValue(&color, &FPenColorFP, TPixelFormat::A8R8G8B8, TPixelFormat::A32R32G32B32F,
                      nullptr, nullptr);
}

void TImagingCanvas::SetPenColorFP(const TColorFPRec& color) {
    FPenColorFP = color;
    ConvertPixelValue(&color, &FPenColor32, TPixelFormat::A32R32G32B32F, TPixelFormat::A8R8G8B8,
                      nullptr, nullptr);
}

void TImagingCanvas::SetFillColor32(TColor32 color) {
    FFillColor32 = color;
    ConvertPixelValue(&color, &FFillColorFP, TPixelFormat::A8R8G8B8, TPixelFormat::A32R32G32B32F,
                      nullptr, nullptr);
}

// The float form is kept exactly as given and FillPixel converts from it, so a fill of an image
// with more than 8 bits per channel is not first reduced to the 8-bit form.
void TImagingCanvas::SetFillColorFP(const TColorFPRec& color) {
    FFillColorFP = color;
    ConvertPixelValue(&color, &FFillColor32, TPixelFormat::A32R32G32B32F, TPixelFormat::A8R8G8B8,
                      nullptr, nullptr);
}

void TImagingCanvas::TransformPixels(TPointTransform transform, float p1, float p2, float p3) {
    if (transform == nullptr || !PrepareForPixels()) return;
    // The accessors are fetched once; a pixel address steps through each row.
    const TFormatInfo& info = FFormatInfo;
    const TReadPixelFPFunc read = info.ReadPixelFP;
    const TWritePixelFPProc write = info.WritePixelFP;
    const TColor32Rec* palette = FImageData->Palette;
    const std::int32_t bpp = info.BytesPerPixel;
    for (std::int32_t y = FClipRect.Top; y < FClipRect.Bottom; ++y) {
        // The address is worked out anew for each row because the clip may be narrower than the
        // image; simply running on from the end of one clipped row would land in the pixels to the
        // right of the clip.
        std::uint8_t* p = PixelAddress(*FImageData, FClipRect.Left, y, bpp);
        for (std::int32_t x = FClipRect.Left; x < FClipRect.Right; ++x, p += bpp)
            write(p, info, palette, transform(read(p, info, palette), p1, p2, p3));
    }
}

// The general canvas has no shortcut and runs every pixel. TransformPixels itself is not virtual,
// so a transform that mixes channels can be passed to it and gets the per-pixel run on a fast
// canvas too.
void TImagingCanvas::TransformChannels(TPointTransform transform, float p1, float p2, float p3) {
    TransformPixels(transform, p1, p2, p3);
}

void TImagingCanvas::ApplyContrastBrightness(float contrast, float brightness) {
    TransformChannels(ContrastBrightnessTransform, 1.0f + contrast / 100.0f, brightness / 100.0f,
                      0.0f);
}

void TImagingCanvas::ApplyGamma(float red, float green, float blue) {
    TransformChannels(GammaTransform, red, green, blue);
}

void TImagingCanvas::Invert() { TransformChannels(InvertTransform, 0.0f, 0.0f, 0.0f); }

// The range check protects both versions of SetChannelInClip: the general one shifts by 8 *
// channel and the fast one uses the channel as a byte offset within the pixel.
void TImagingCanvas::SetChannelValue(std::int32_t channel, std::uint8_t value) {
    if (channel < 0 || channel > 3 || !PrepareForPixels()) return;
    SetChannelInClip(channel, value);
}

void TImagingCanvas::SetChannelInClip(std::int32_t channel, std::uint8_t value) {
    const TFormatInfo& info = FFormatInfo;
    const TReadPixel32Func read = info.ReadPixel32;
    const TWritePixel32Proc write = info.WritePixel32;
    const TColor32Rec* palette = FImageData->Palette;
    const std::int32_t bpp = info.BytesPerPixel;
    // Channel 2 with value 0x80 gives shift 16, keep 0xFF00FFFF and set 0x00800000, so the pixel
    // 0xFF112233 becomes 0xFF802233.
    const std::uint32_t shift = 8u * static_cast<std::uint32_t>(channel);
    const TColor32 keep = ~(TColor32{0xFF} << shift);
    const TColor32 set = TColor32{value} << shift;
    for (std::int32_t y = FClipRect.Top; y < FClipRect.Bottom; ++y) {
        std::uint8_t* p = PixelAddress(*FImageData, FClipRect.Left, y, bpp);
        for (std::int32_t x = FClipRect.Left; x < FClipRect.Right; ++x, p += bpp)
            write(p, info, palette, (read(p, info, palette) & keep) | set);
    }
}

// Sixteen bytes hold the largest pixel used here, four 32-bit floats; for smaller formats the rest
// stays zero. FImageData is dereferenced, so PrepareForPixels must have succeeded before.
std::array<std::uint8_t, 16> TImagingCanvas::FillPixel() const {
    std::array<std::uint8_t, 16> pixel{};
    ConvertPixelValue(&FFillColorFP, pixel.data(), TPixelFormat::A32R32G32B32F, FImageData->Format,
                      nullptr, FImageData->Palette);
    return pixel;
}

void TImagingCanvas::Clear() {
    if (!PrepareForPixels()) return;
    const std::array<std::uint8_t, 16> pixel = FillPixel();
    if (LacksPalette(*FImageData, FFormatInfo)) return;
    FillPixelRect(*FImageData, 0, 0, FImageData->Width, FImageData->Height, pixel.data());
}

void TImagingCanvas::FillRectangle(const TCanvasRect& rect) {
    // The fill mode is tested first, so in Clear mode the call returns before PrepareForPixels
    // could raise for an unsupported format.
    if (FFillMode == TFillMode::Clear || !PrepareForPixels()) return;
    // The clip may be read only now, because PrepareForPixels can have replaced it.
    const TCanvasRect r = Intersect(rect, FClipRect);
    if (IsEmpty(r)) return;
    const std::array<std::uint8_t, 16> pixel = FillPixel();
    if (LacksPalette(*FImageData, FFormatInfo)) return;
    FillPixelRect(*FImageData, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, pixel.data());
}

void TImagingCanvas::BlendOnto(const TCanvasRect& sourceRect, TImagingCanvas& destination,
                               std::int32_t destX, std::int32_t destY) {
    if (!PrepareForPixels() || !destination.PrepareForPixels()) return;
    // This waits until both canvases are prepared, since the destination's format entry could
    // otherwise still describe an earlier format.
    if (destination.FFormatInfo.IsIndexed)
        throw EImagingCanvasBlendingError("Blending destination canvas cannot be in indexed mode.");
    // The source is limited by its image size alone; its own ClipRect plays no part. Only the
    // destination's ClipRect counts.
    const Detail::TBlendArea area = Detail::ClipBlendArea(
        sourceRect, FImageData->Width, FImageData->Height, destination.FClipRect, destX, destY);
    if (area.Width <= 0 || area.Height <= 0) return;

    const TFormatInfo& srcInfo = FFormatInfo;
    const TFormatInfo& dstInfo = destination.FFormatInfo;
    const TColor32Rec* srcPalette = FImageData->Palette;
    const TColor32Rec* dstPalette = destination.FImageData->Palette;
    for (std::int32_t row = 0; row < area.Height; ++row) {
        const std::uint8_t* s =
            PixelAddress(*FImageData, area.SourceX, area.SourceY + row, srcInfo.BytesPerPixel);
        std::uint8_t* d = PixelAddress(*destination.FImageData, area.DestX, area.DestY + row,
                                       dstInfo.BytesPerPixel);
        for (std::int32_t i = 0; i < area.Width;
             ++i, s += srcInfo.BytesPerPixel, d += dstInfo.BytesPerPixel) {
            const TColorFPRec sc = srcInfo.ReadPixelFP(s, srcInfo, srcPalette);
            // An opaque source replaces the destination and a transparent one leaves it: exactly,
            // without the formula's float error (frames are blended over each other many times).
            if (sc.A >= 1.0f) {
                dstInfo.WritePixelFP(d, dstInfo, dstPalette, sc);
                continue;
            }
            // Written as a negated comparison so that a NaN alpha, which a float image can hold,
            // is skipped along with zero and negative ones.
            if (!(sc.A > 0.0f)) continue;
            TColorFPRec dc = dstInfo.ReadPixelFP(d, dstInfo, dstPalette);
            // Source-over with colours not premultiplied by alpha: f is the source's share of the
            // result. With both alphas 0.5, a = 0.75 and f = 0.667, so source red 1 over
            // destination red 0 gives 0.667. Over an opaque destination a is 1 and f is simply the
            // source alpha.
            const float a = sc.A + dc.A - sc.A * dc.A;
            // The sum can reach zero only when a float destination holds a negative alpha: source
            // 0.5 and destination -1 give 0.5 - 1 + 0.5 = 0. The colours then stay and the
            // division is avoided.
            const float f = a != 0.0f ? sc.A / a : 0.0f;
            const float g = 1.0f - f;
            dc.R = dc.R * g + sc.R * f;
            dc.G = dc.G * g + sc.G * f;
            dc.B = dc.B * g + sc.B * f;
            dc.A = a;
            dstInfo.WritePixelFP(d, dstInfo, dstPalette, dc);
        }
    }
}

// ---- TFastARGB32Canvas ------------------------------------------------------------------------

TFastARGB32Canvas::TFastARGB32Canvas(TImageData* image) : TImagingCanvas() {
    // Binding happens in this body, not through the base constructor that takes an image: during
    // that one the base versions of the virtual methods would run, accepting other formats and
    // leaving FRowTable empty.
    BindToImageData(image);
}

TFastARGB32Canvas::~TFastARGB32Canvas() = default;

std::unique_ptr<TFastARGB32Canvas> TFastARGB32Canvas::CreateForImageData(TImageData* image) {
    return std::make_unique<TFastARGB32Canvas>(image);
}

std::unique_ptr<TFastARGB32Canvas> TFastARGB32Canvas::CreateForImageObject(TBaseImage& image) {
    return CreateForImageData(image.ImageData());
}

// The second lambda names its return type because the function pointer must return a pointer to
// the base canvas, while the factory it calls returns one to the fast canvas.
const TImagingCanvasClass& TFastARGB32Canvas::Class() {
    static const TImagingCanvasClass canvasClass{
        "TFastARGB32Canvas", [] { return TPixelFormats{TPixelFormat::A8R8G8B8}; },
        [](TImageData* image) -> std::unique_ptr<TImagingCanvas> {
            return TFastARGB32Canvas::CreateForImageData(image);
        }};
    return canvasClass;
}

TPixelFormats TFastARGB32Canvas::SupportedFormats() const {
    return TPixelFormats{TPixelFormat::A8R8G8B8};
}

const TImagingCanvasClass& TFastARGB32Canvas::CanvasClass() const { return Class(); }

void TFastARGB32Canvas::RefreshFromImage() {
    TImagingCanvas::RefreshFromImage();
    // The table is emptied before any early return, so addresses into a former buffer never
    // survive a refresh. An empty table is also what makes Direct() false and sends the operations
    // to the general routines.
    FRowTable.clear();
    const TImageData* image = ImageData();
    // Rows are addressed only while the image really is A8R8G8B8; otherwise the general
    // routines serve it.
    if (image == nullptr || image->Format != TPixelFormat::A8R8G8B8 || !TestImage(*image) ||
        image->Bits == nullptr)
        return;
    FRowTable.resize(static_cast<std::size_t>(image->Height));
    // Four bytes per pixel and no row padding: for width 100 the stride is 400 and row 2 starts at
    // Bits + 800.
    const std::size_t stride = static_cast<std::size_t>(image->Width) * 4;
    for (std::size_t y = 0; y < FRowTable.size(); ++y) FRowTable[y] = image->Bits + y * stride;
}

TColor32 TFastARGB32Canvas::PixelAt32(std::int32_t x, std::int32_t y) {
    // PrepareForPixels must come before Direct(), because it may rebuild or empty the row table
    // that Direct() looks at. The other direct routines keep the same order.
    if (!PrepareForPixels()) return 0;
    if (!Direct()) return TImagingCanvas::PixelAt32(x, y);
    const TImageData& image = *ImageData();
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) return 0;
    return LoadWord(FRowTable[static_cast<std::size_t>(y)] + static_cast<std::size_t>(x) * 4);
}

void TFastARGB32Canvas::SetPixelAt32(std::int32_t x, std::int32_t y, TColor32 color) {
    if (!PrepareForPixels()) return;
    if (!Direct()) return TImagingCanvas::SetPixelAt32(x, y, color);
    // The clip and the row table come from the same refresh, and the clip stays inside the image,
    // so a position that passes this test always has a row in the table.
    const TCanvasRect& clip = ClipRect();
    if (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom)
        StoreWord(FRowTable[static_cast<std::size_t>(y)] + static_cast<std::size_t>(x) * 4, color);
}

void TFastARGB32Canvas::Invert() {
    if (!PrepareForPixels()) return;
    if (!Direct()) return TImagingCanvas::Invert();
    const TCanvasRect& clip = ClipRect();
    const std::size_t count = static_cast<std::size_t>(clip.Right - clip.Left);
    for (std::int32_t y = clip.Top; y < clip.Bottom; ++y) {
        std::uint8_t* p =
            FRowTable[static_cast<std::size_t>(y)] + static_cast<std::size_t>(clip.Left) * 4;
        // 255 - v of blue, green and red is their complement; alpha is the top byte.
        for (std::size_t i = 0; i < count; ++i, p += 4) StoreWord(p, LoadWord(p) ^ 0x00FFFFFFu);
    }
}

void TFastARGB32Canvas::TransformChannels(TPointTransform transform, float p1, float p2, float p3) {
    if (transform == nullptr || !PrepareForPixels()) return;
    if (!Direct()) return TImagingCanvas::TransformChannels(transform, p1, p2, p3);
    // Every output channel depends only on the same input byte, so running the transform once
    // per byte value through the format's own accessors gives a table with exactly the bits a
    // per-pixel run would give.
    const TFormatInfo& info = FormatInfo();
    // Indexed by byte position within the pixel, then by byte value. The loop below fills every
    // entry, so the array needs no initial value.
    std::array<std::array<std::uint8_t, 256>, 4> table;
    for (std::uint32_t v = 0; v < 256; ++v) {
        // All four bytes carry the same value, so one call of the transform yields an entry for
        // every channel, 256 calls in all whatever the image size. The transform therefore sees
        // only pixels with equal channels; one that mixes channels would produce a wrong table and
        // has to use TransformPixels.
        std::uint8_t in[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                              static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
        std::uint8_t out[4] = {};
        info.WritePixelFP(out, info, nullptr,
                          transform(info.ReadPixelFP(in, info, nullptr), p1, p2, p3));
        for (std::size_t c = 0; c < 4; ++c) table[c][v] = out[c];
    }
    const TCanvasRect& clip = ClipRect();
    // Counted in bytes, four per pixel, to match the step of the inner loop.
    const std::size_t count = static_cast<std::size_t>(clip.Right - clip.Left) * 4;
    for (std::int32_t y = clip.Top; y < clip.Bottom; ++y) {
        std::uint8_t* p =
            FRowTable[static_cast<std::size_t>(y)] + static_cast<std::size_t>(clip.Left) * 4;
        for (std::size_t i = 0; i < count; i += 4) {
            p[i] = table[0][p[i]];
            p[i + 1] = table[1][p[i + 1]];
            p[i + 2] = table[2][p[i + 2]];
            p[i + 3] = table[3][p[i + 3]];
        }
    }
}

void TFastARGB32Canvas::SetChannelInClip(std::int32_t channel, std::uint8_t value) {
    // The row table is used without a PrepareForPixels call here, because SetChannelValue makes
    // that call just before. Any other caller has to do the same.
    if (!Direct()) return TImagingCanvas::SetChannelInClip(channel, value);
    // The 32-bit accessors of A8R8G8B8 move the word unchanged: only the one byte changes.
    const TCanvasRect& clip = ClipRect();
    const std::size_t count = static_cast<std::size_t>(clip.Right - clip.Left) * 4;
    const std::size_t offset = static_cast<std::size_t>(channel);
    for (std::int32_t y = clip.Top; y < clip.Bottom; ++y) {
        std::uint8_t* p = FRowTable[static_cast<std::size_t>(y)] +
                          static_cast<std::size_t>(clip.Left) * 4 + offset;
        // Starting at the channel's byte and stepping by 4 touches that byte in each pixel: for a
        // clip 10 pixels wide, offsets 0, 4 and so on up to 36 from p.
        for (std::size_t i = 0; i < count; i += 4) p[i] = value;
    }
}

void TFastARGB32Canvas::BlendOnto(const TCanvasRect& sourceRect, TImagingCanvas& destination,
                                  std::int32_t destX, std::int32_t destY) {
    auto* fastDestination = dynamic_cast<TFastARGB32Canvas*>(&destination);
    // Both canvases are prepared before Direct() is asked, since either row table may be out of
    // date. The general routine prepares them again and does its own checks, so every failing
    // condition can simply be handed to it.
    if (fastDestination == nullptr || !PrepareForPixels() || !fastDestination->PrepareForPixels() ||
        !Direct() || !fastDestination->Direct())
        return TImagingCanvas::BlendOnto(sourceRect, destination, destX, destY);
    const TImageData& source = *ImageData();
    const Detail::TBlendArea area = Detail::ClipBlendArea(
        sourceRect, source.Width, source.Height, fastDestination->ClipRect(), destX, destY);
    if (area.Width <= 0 || area.Height <= 0) return;

    for (std::int32_t row = 0; row < area.Height; ++row) {
        const std::uint8_t* s = FRowTable[static_cast<std::size_t>(area.SourceY + row)] +
                                static_cast<std::size_t>(area.SourceX) * 4;
        std::uint8_t* d = fastDestination->FRowTable[static_cast<std::size_t>(area.DestY + row)] +
                          static_cast<std::size_t>(area.DestX) * 4;
        for (std::int32_t i = 0; i < area.Width; ++i, s += 4, d += 4) {
            const std::uint32_t sa = s[3];
            if (sa == 255) {
                std::memcpy(d, s, 4);
                continue;
            }
            if (sa == 0) continue;
            // The general formula in integers, exactly: with alphas a of 0..255 the result's
            // alpha times 255 is n = 255 sa + da (255 - sa), and each colour is
            // (255 sa S + da (255 - sa) D) / n, rounded to nearest.
            const std::uint32_t da = d[3];
            // Take sa = 128, da = 255, S = 200 and D = 100: sw = 32640, dw = 32385 and n = 65025.
            // The colour is 9766500 / 65025 = 150.2, stored as 150, and the alpha is 65025 / 255 =
            // 255. As sa is at least 1 here, n is at least 255 and the divisions below never meet
            // a zero.
            const std::uint32_t sw = 255 * sa;
            const std::uint32_t dw = da * (255 - sa);
            const std::uint32_t n = sw + dw;
            for (std::size_t c = 0; c < 3; ++c)
                d[c] = static_cast<std::uint8_t>((2 * (sw * s[c] + dw * d[c]) + n) / (2 * n));
            // Since 255 is odd, no remainder is exactly half, and adding 127 is enough to round to
            // nearest.
            d[3] = static_cast<std::uint8_t>((n + 127) / 255);
        }
    }
}

// ---- Canvas class list ------------------------------------------------------------------------

void TCanvasClassList::Register(const TImagingCanvasClass& canvasClass) {
    // Only the address is kept, so the descriptor must live as long as the list. Registering one
    // twice stores it twice and Count reports both.
    FClasses.push_back(&canvasClass);
}

const TImagingCanvasClass& TCanvasClassList::FindBestCanvas(TPixelFormat format) const {
    // The search runs backwards so that a later registration takes precedence over an earlier one
    // for the same format. A class without a SupportedFormats function is passed over.
    for (auto it = FClasses.rbegin(); it != FClasses.rend(); ++it)
        if ((*it)->SupportedFormats != nullptr && (*it)->SupportedFormats().Contains(format))
            return **it;
    return TImagingCanvas::Class();
}

// Building the list at the first call lets a static initializer elsewhere register a class before
// main starts. The fast canvas goes in first, so a class registered later for A8R8G8B8 is chosen
// ahead of it.
TCanvasClassList& CanvasClasses() {
    static TCanvasClassList list = [] {
        TCanvasClassList l;
        l.Register(TFastARGB32Canvas::Class());
        return l;
    }();
    return list;
}

void RegisterCanvas(const TImagingCanvasClass& canvasClass) {
    CanvasClasses().Register(canvasClass);
}

const TImagingCanvasClass& FindBestCanvasForImage(const TImageData& image) {
    return CanvasClasses().FindBestCanvas(image.Format);
}

std::unique_ptr<TImagingCanvas> CreateBestCanvasForImage(TImageData* image) {
    if (image == nullptr) return TImagingCanvas::CreateForImageData(image);  // raises
    return FindBestCanvasForImage(*image).CreateForImageData(image);
}

void RefreshCanvasForImage(std::unique_ptr<TImagingCanvas>& canvas) {
    if (canvas == nullptr) return;
    TImageData* image = canvas->ImageData();
    // An invalid record keeps its canvas, because constructing a new one on it would raise. A
    // canvas that still supports the format is kept even if a faster class exists: a general
    // canvas stays general when its image becomes A8R8G8B8.
    if (image == nullptr || canvas->SupportedFormats().Contains(image->Format) ||
        !TestImage(*image)) {
        canvas->RefreshFromImage();
        return;
    }
    const TImagingCanvasClass& best = FindBestCanvasForImage(*image);
    if (best.SupportedFormats == nullptr || !best.SupportedFormats().Contains(image->Format)) {
        // No canvas can work on this format; its operations will say so.
        canvas->RefreshFromImage();
        return;
    }
    // The new canvas is complete before the old one is destroyed, so if creation raises, the
    // caller keeps the old canvas. After a replacement, pointers and references to the old canvas
    // are no longer valid.
    canvas = best.CreateForImageData(image);
}

// ---- Helpers ----------------------------------------------------------------------------------

namespace Detail {

float PowerOf(float base, float exponent) {
    // This test comes first, so exponent 0 gives 1 for a zero or negative base as well.
    if (exponent == 0.0f) return 1.0f;
    if (base == 0.0f && exponent > 0.0f) return 0.0f;
    // The real power of a negative base is undefined (ln would give NaN); a float image can
    // hold negative channels, which are taken as black.
    if (base < 0.0f) return 0.0f;
    // With base 0.25 and exponent 0.5 this is exp(0.5 * -1.386) = exp(-0.693) = 0.5.
    return static_cast<float>(
        std::exp(static_cast<double>(exponent) * std::log(static_cast<double>(base))));
}

namespace {

// One axis of ClipBlendArea, in 64 bits so that no position or length can wrap.
void ClipBlendAxis(std::int64_t& sourcePos, std::int64_t& destPos, std::int64_t& length,
                   std::int64_t sourceLength, std::int64_t clipStart, std::int64_t clipEnd) {
    // Source start -3, destination start 5 and length 10, with source length 20 and clip 6..12:
    // the first cut gives source 0, destination 8 and length 7. The source end fits, the clip
    // start is already passed, and the clip end cuts the length to 12 - 8 = 4.
    if (sourcePos < 0) {
        length += sourcePos;
        destPos -= sourcePos;
        sourcePos = 0;
    }
    if (sourcePos + length > sourceLength) length = sourceLength - sourcePos;
    // Moving the source start forward by the amount taken off the length leaves sourcePos + length
    // unchanged, so the limit applied to the source end above still holds.
    if (destPos < clipStart) {
        const std::int64_t cut = clipStart - destPos;
        length -= cut;
        sourcePos += cut;
        destPos = clipStart;
    }
    if (destPos + length > clipEnd) length = clipEnd - destPos;
    // The length goes negative when the ranges do not meet at all; zero then stands for nothing to
    // copy.
    if (length < 0) length = 0;
}

}  // namespace

TBlendArea ClipBlendArea(const TCanvasRect& sourceRect, std::int32_t sourceWidth,
                         std::int32_t sourceHeight, const TCanvasRect& destClip, std::int32_t destX,
                         std::int32_t destY) {
    std::int64_t sx = sourceRect.Left, sy = sourceRect.Top, dx = destX, dy = destY;
    // Widened before subtracting, because a rectangle reaching from a large negative to a large
    // positive edge has a width that does not fit in 32 bits.
    std::int64_t width = static_cast<std::int64_t>(sourceRect.Right) - sourceRect.Left;
    std::int64_t height = static_cast<std::int64_t>(sourceRect.Bottom) - sourceRect.Top;
    ClipBlendAxis(sx, dx, width, sourceWidth, destClip.Left, destClip.Right);
    ClipBlendAxis(sy, dy, height, sourceHeight, destClip.Top, destClip.Bottom);
    if (width <= 0 || height <= 0) return {};
    // Narrowing loses nothing: with something left to copy, the starts and lengths lie within the
    // source size and the destination clip, which are 32-bit values themselves.
    return {static_cast<std::int32_t>(sx),    static_cast<std::int32_t>(sy),
            static_cast<std::int32_t>(dx),    static_cast<std::int32_t>(dy),
            static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

}  // namespace Detail

}  // namespace Kovrel
