// Canvases: objects bound to one image record through which the driver applies its per-pixel
// colour operations (brightness, contrast, gamma, inversion, channel values), and through which
// the animated PNG frame composer clears, fills and alpha-blends frames.
//
// TImagingCanvas works on every ordinary pixel format through the format's accessors;
// TFastARGB32Canvas is its subclass for A8R8G8B8 images, addressing rows directly and using
// lookup tables where the per-channel arithmetic allows the same results.
//
// Keeping a canvas in step with its image: after an operation that replaces or reshapes the
// image (resize, format change, colour reduction, flips, rotation, grayscale conversion) call
// RefreshCanvasForImage (below). It refreshes the canvas, and replaces it by a canvas of the best
// class for the image's new format when its own class no longer supports that format, so a
// fast canvas is never left on a Gray16 image after a grayscale conversion.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/Imaging.h"

namespace Kovrel {

class TBaseImage;

class EImagingCanvasError : public EImagingError {
public:
    using EImagingError::EImagingError;
};

class EImagingCanvasBlendingError : public EImagingCanvasError {
public:
    using EImagingCanvasError::EImagingCanvasError;
};

// A rectangle of pixels; right and bottom are exclusive.
struct TCanvasRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    friend constexpr bool operator==(const TCanvasRect&, const TCanvasRect&) = default;
};

enum class TPenMode : std::uint8_t { Solid = 0, Clear = 1 };
enum class TFillMode : std::uint8_t { Solid = 0, Clear = 1 };
static_assert(static_cast<int>(TPenMode::Solid) == 0 && static_cast<int>(TPenMode::Clear) == 1);
static_assert(static_cast<int>(TFillMode::Solid) == 0 && static_cast<int>(TFillMode::Clear) == 1);

// A point transform of TransformPixels: maps one pixel and three parameters to a new pixel.
using TPointTransform = TColorFPRec (*)(const TColorFPRec& pixel, float p1, float p2, float p3);

class TImagingCanvas;

// A canvas class as the canvas class list knows it.
struct TImagingCanvasClass {
    const char* Name = nullptr;
    TPixelFormats (*SupportedFormats)() = nullptr;
    // Creates a canvas of this class on the record; raises EImagingCanvasError as the
    // constructors do.
    std::unique_ptr<TImagingCanvas> (*CreateForImageData)(TImageData* image) = nullptr;
};

// The general canvas: every ordinary pixel format, through the format's accessors.
//
// The canvas never owns its record. It must not outlive the record; when the record's fields
// change behind its back (another buffer, size or format) it refreshes itself at its next
// operation, so it never works on a buffer that was released.
class TImagingCanvas {
public:
    // Binds the canvas to `image`; see BindToImageData for the checks.
    explicit TImagingCanvas(TImageData* image);
    virtual ~TImagingCanvas();
    TImagingCanvas(const TImagingCanvas&) = delete;
    TImagingCanvas& operator=(const TImagingCanvas&) = delete;

    static std::unique_ptr<TImagingCanvas> CreateForImageData(TImageData* image);
    // The same on the object's current record.
    static std::unique_ptr<TImagingCanvas> CreateForImageObject(TBaseImage& image);
    static const TImagingCanvasClass& Class();

    // Checks, in this order, raising EImagingCanvasError with the first message that applies:
    // a null address, a record that fails TestImage, a format outside SupportedFormats. Then
    // binds the canvas to the record, resets the drawing state and refreshes. On failure the
    // canvas stays as it was.
    void BindToImageData(TImageData* image);

    // Pixel access. Reads outside the image give 0; writes land only inside ClipRect.
    virtual TColor32 PixelAt32(std::int32_t x, std::int32_t y);
    virtual TColorFPRec PixelAtFP(std::int32_t x, std::int32_t y);
    virtual void SetPixelAt32(std::int32_t x, std::int32_t y, TColor32 color);
    virtual void SetPixelAtFP(std::int32_t x, std::int32_t y, const TColorFPRec& color);

    // Takes over the record's current size, buffers and format; ClipRect becomes the whole
    // image. Raises nothing: a record in a format the canvas cannot work on is accepted here,
    // and the pixel operations raise the unsupported-format message when called on it.
    virtual void RefreshFromImage();

    // Fills the overlap of `rect` and ClipRect with the fill colour; nothing when the fill mode
    // is Clear.
    virtual void FillRectangle(const TCanvasRect& rect);
    // Draws `sourceRect` of this canvas over `destination`, its top-left corner going to
    // (destX, destY), clipped to this image and to the destination's ClipRect: source over
    // destination by the source's alpha, an opaque source pixel copied and a transparent one
    // leaving the destination as it is. Raises EImagingCanvasBlendingError for an indexed
    // destination, before any pixel changes.
    virtual void BlendOnto(const TCanvasRect& sourceRect, TImagingCanvas& destination,
                           std::int32_t destX, std::int32_t destY);
    // Replaces red, green and blue by 1 - c within ClipRect; alpha is kept.
    virtual void Invert();
    // Every ordinal from 10 to 199: all ordinary formats, no special ones.
    virtual TPixelFormats SupportedFormats() const;
    virtual const TImagingCanvasClass& CanvasClass() const;

    // Reads every pixel of ClipRect as floats, applies `transform` and writes the result back,
    // with the rounding and clamping of the format's accessors.
    void TransformPixels(TPointTransform transform, float p1, float p2, float p3);
    // In percent: red, green and blue become c * (1 + contrast / 100) + brightness / 100.
    void ApplyContrastBrightness(float contrast, float brightness);
    // Each of red, green, blue becomes c ^ (1 / gamma of that channel).
    void ApplyGamma(float red, float green, float blue);
    // Sets channel 0 blue, 1 green, 2 red or 3 alpha of every pixel of ClipRect to `value`
    // through the format's 32-bit accessors. Other channel numbers change nothing.
    void SetChannelValue(std::int32_t channel, std::uint8_t value);
    // Fills the whole image with the fill colour (neither ClipRect nor the fill mode counts).
    void Clear();

    TImageData* ImageData() const { return FImageData; }
    const TFormatInfo& FormatInfo() const { return FFormatInfo; }
    const TCanvasRect& ClipRect() const { return FClipRect; }
    // Sets ClipRect to the part of `rect` inside the image.
    void SetClipRect(const TCanvasRect& rect);

    TColor32 PenColor32() const { return FPenColor32; }
    const TColorFPRec& PenColorFP() const { return FPenColorFP; }
    void SetPenColor32(TColor32 color);
    void SetPenColorFP(const TColorFPRec& color);
    std::int32_t PenWidth() const { return FPenWidth; }
    void SetPenWidth(std::int32_t width) { FPenWidth = width; }
    TPenMode PenMode() const { return FPenMode; }
    void SetPenMode(TPenMode mode) { FPenMode = mode; }
    TColor32 FillColor32() const { return FFillColor32; }
    const TColorFPRec& FillColorFP() const { return FFillColorFP; }
    // Stores the colour and its A32R32G32B32F form.
    void SetFillColor32(TColor32 color);
    // Stores the colour and its A8R8G8B8 form.
    void SetFillColorFP(const TColorFPRec& color);
    TFillMode FillMode() const { return FFillMode; }
    void SetFillMode(TFillMode mode) { FFillMode = mode; }

protected:
    // An unbound canvas, for a subclass that binds in its own constructor body (where the
    // subclass's SupportedFormats and RefreshFromImage are the ones called).
    TImagingCanvas() = default;

    // Refreshes when the record no longer matches what the canvas took over at its last
    // refresh. Then true when there are pixels to work on; false for an unbound canvas or an
    // invalid record; raises the unsupported-format message for a format the canvas cannot
    // work on (a special format).
    bool PrepareForPixels();

    // TransformPixels for transforms in which every output channel depends only on the same
    // input channel (all three point operations); a subclass may use lookup tables.
    virtual void TransformChannels(TPointTransform transform, float p1, float p2, float p3);
    // SetChannelValue after the checks.
    virtual void SetChannelInClip(std::int32_t channel, std::uint8_t value);

    // The raw pixel of the fill colour in the image's format (ConvertPixelValue).
    std::array<std::uint8_t, 16> FillPixel() const;

private:
    bool RecordChanged() const;

    TImageData* FImageData = nullptr;
    TImageData FSnapshot{};  // the record as the last refresh saw it
    TCanvasRect FClipRect{};
    TFormatInfo FFormatInfo{};
    TColor32 FPenColor32 = 0xFFFFFFFF;
    TColorFPRec FPenColorFP{1.0f, 1.0f, 1.0f, 1.0f};
    std::int32_t FPenWidth = 1;
    TPenMode FPenMode = TPenMode::Solid;
    TColor32 FFillColor32 = 0xFF000000;
    TColorFPRec FFillColorFP{0.0f, 0.0f, 0.0f, 1.0f};
    TFillMode FFillMode = TFillMode::Solid;
};

// The canvas for A8R8G8B8 images: one row address per row, 32-bit words read and written
// directly, lookup tables for the point operations and integer blending between two fast
// canvases. Bound to an image that is no longer A8R8G8B8 (after a refresh), it falls back to
// the general routines, so it stays correct, only not faster.
class TFastARGB32Canvas : public TImagingCanvas {
public:
    explicit TFastARGB32Canvas(TImageData* image);
    ~TFastARGB32Canvas() override;

    static std::unique_ptr<TFastARGB32Canvas> CreateForImageData(TImageData* image);
    static std::unique_ptr<TFastARGB32Canvas> CreateForImageObject(TBaseImage& image);
    static const TImagingCanvasClass& Class();

    TColor32 PixelAt32(std::int32_t x, std::int32_t y) override;
    void SetPixelAt32(std::int32_t x, std::int32_t y, TColor32 color) override;
    // The inherited refresh, then the row table.
    void RefreshFromImage() override;
    // When the destination is a fast canvas too, the general formula in exact integer
    // arithmetic (results rounded to nearest); otherwise the general blending.
    void BlendOnto(const TCanvasRect& sourceRect, TImagingCanvas& destination, std::int32_t destX,
                   std::int32_t destY) override;
    // Complements the blue, green and red bytes; alpha is kept.
    void Invert() override;
    // Only A8R8G8B8.
    TPixelFormats SupportedFormats() const override;
    const TImagingCanvasClass& CanvasClass() const override;

protected:
    void TransformChannels(TPointTransform transform, float p1, float p2, float p3) override;
    void SetChannelInClip(std::int32_t channel, std::uint8_t value) override;

private:
    // The image is A8R8G8B8 and the row table addresses it.
    bool Direct() const { return !FRowTable.empty(); }

    std::vector<std::uint8_t*> FRowTable;  // row y at Bits + y * Width * 4
};

// ---- Canvas class list ------------------------------------------------------------------------

// Finds the canvas class for a format: the most recently registered class whose
// SupportedFormats contains it, or TImagingCanvas when none does.
class TCanvasClassList {
public:
    void Register(const TImagingCanvasClass& canvasClass);
    const TImagingCanvasClass& FindBestCanvas(TPixelFormat format) const;
    std::size_t Count() const { return FClasses.size(); }

private:
    std::vector<const TImagingCanvasClass*> FClasses;
};

// The process-wide list, with TFastARGB32Canvas registered at start-up.
TCanvasClassList& CanvasClasses();
void RegisterCanvas(const TImagingCanvasClass& canvasClass);
// The class of the process-wide list for the image's current format. A special format gets
// TImagingCanvas, whose constructor then raises the unsupported-format message.
const TImagingCanvasClass& FindBestCanvasForImage(const TImageData& image);
// A canvas of the best class for the image's current format.
std::unique_ptr<TImagingCanvas> CreateBestCanvasForImage(TImageData* image);

// For the driver, after every operation that replaced or reshaped the canvas's image: when the
// canvas's class still supports the image's current format the canvas is refreshed; otherwise
// it is replaced by a new canvas of the best class for that format (FindBestCanvasForImage), so
// the canvas always matches the image's actual format. When no canvas can work on the new
// format (a special one) the canvas is kept, refreshed; its pixel operations then raise the
// unsupported-format message. Drawing state is not carried over to a replacement.
void RefreshCanvasForImage(std::unique_ptr<TImagingCanvas>& canvas);

namespace Detail {

// PowerOf(base, exponent) of the gamma transform: 1 for exponent 0; 0 for base 0 and a
// positive exponent; 0 for a negative base (whose real power is undefined); otherwise
// exp(exponent * ln(base)) in double precision, rounded to a float.
float PowerOf(float base, float exponent);

// The area BlendOnto works on after clipping: width x height pixels from (SourceX, SourceY) to
// (DestX, DestY). Empty (width or height 0) when nothing remains.
struct TBlendArea {
    std::int32_t SourceX = 0;
    std::int32_t SourceY = 0;
    std::int32_t DestX = 0;
    std::int32_t DestY = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    friend constexpr bool operator==(const TBlendArea&, const TBlendArea&) = default;
};
// On each axis the copy is cut so that the source part lies inside 0..source size and the
// destination part inside the destination clip; a cut at the start moves both starts by the
// same amount and shortens the length.
TBlendArea ClipBlendArea(const TCanvasRect& sourceRect, std::int32_t sourceWidth,
                         std::int32_t sourceHeight, const TCanvasRect& destClip, std::int32_t destX,
                         std::int32_t destY);

}  // namespace Detail

}  // namespace Kovrel
