// RotateImage: exact right-angle turns and the rotation by any other angle as three
// anti-aliased shears.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/ImagingOperations.h"

namespace Kovrel {

namespace {

using F = TPixelFormat;

struct TMemoryRelease {
    void operator()(std::uint8_t* memory) const noexcept { ReleaseImageMemory(memory); }
};
using TImageMemory = std::unique_ptr<std::uint8_t, TMemoryRelease>;

// A zero-filled pixel buffer for width x height pixels of `bytesPerPixel` bytes. A size that
// does not fit one buffer raises instead of wrapping.
TImageMemory AllocatePixels(std::int64_t width, std::int64_t height, std::int32_t bytesPerPixel,
                            TPixelFormat format) {
    const std::optional<std::int32_t> size = CheckedBufferSize({width, height, bytesPerPixel});
    if (!size || *size <= 0) RaiseImageTooLarge(width, height, format);
    return TImageMemory(
        static_cast<std::uint8_t*>(AllocateImageMemory(static_cast<std::size_t>(*size))));
}

void ConvertOrRaise(TImageData& image, TPixelFormat format) {
    if (!ConvertImage(image, format))
        throw EImagingError(
            FormatText("Conversion to format %s did not succeed.", GetFormatName(format).c_str()));
}

// The record takes a new pixel buffer of its own format; the palette stays.
void ReplaceBits(TImageData& image, TImageMemory bits, std::int32_t width, std::int32_t height) {
    const TFormatInfo* info = FindFormatInfo(image.Format);
    const std::int32_t size = info->PixelsSize(image.Format, width, height);
    ReleaseImageMemory(image.Bits);
    image.Bits = bits.release();
    image.Width = width;
    image.Height = height;
    image.Size = size;
}

// ---- Right angles -----------------------------------------------------------------------------

template <int P>
void TurnPixels(const std::uint8_t* srcBase, std::ptrdiff_t stepX, std::ptrdiff_t stepY,
                std::uint8_t* dst, std::int32_t dstWidth, std::int32_t dstHeight) {
    // Tiles keep the strided source reads within a few cache lines.
    constexpr std::int32_t kTile = 64;
    const std::ptrdiff_t dstStride = static_cast<std::ptrdiff_t>(dstWidth) * P;
    for (std::int32_t ty = 0; ty < dstHeight; ty += kTile) {
        const std::int32_t yEnd = std::min(dstHeight, ty + kTile);
        for (std::int32_t tx = 0; tx < dstWidth; tx += kTile) {
            const std::int32_t xEnd = std::min(dstWidth, tx + kTile);
            for (std::int32_t y = ty; y < yEnd; ++y) {
                const std::uint8_t* s = srcBase + y * stepY + tx * stepX;
                std::uint8_t* d = dst + y * dstStride + static_cast<std::ptrdiff_t>(tx) * P;
                for (std::int32_t x = tx; x < xEnd; ++x, s += stepX, d += P) std::memcpy(d, s, P);
            }
        }
    }
}

void TurnPixels(std::int32_t bytesPerPixel, const std::uint8_t* srcBase, std::ptrdiff_t stepX,
                std::ptrdiff_t stepY, std::uint8_t* dst, std::int32_t dstWidth,
                std::int32_t dstHeight) {
    switch (bytesPerPixel) {
        case 1:
            return TurnPixels<1>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        case 2:
            return TurnPixels<2>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        case 3:
            return TurnPixels<3>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        case 4:
            return TurnPixels<4>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        case 6:
            return TurnPixels<6>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        case 8:
            return TurnPixels<8>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        case 12:
            return TurnPixels<12>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        case 16:
            return TurnPixels<16>(srcBase, stepX, stepY, dst, dstWidth, dstHeight);
        default:
            break;
    }
}

// Turns an ordinary image by 90, 180 or 270 degrees counter-clockwise into a new buffer.
// Destination pixel (x', y') reads source pixel base + x' * stepX + y' * stepY.
void TurnRightAngle(TImageData& image, int quarterTurns) {
    const TFormatInfo* info = FindFormatInfo(image.Format);
    const std::int32_t p = info->BytesPerPixel;
    const std::int32_t w = image.Width, h = image.Height;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * p;
    const std::int32_t dstWidth = quarterTurns == 2 ? w : h;
    const std::int32_t dstHeight = quarterTurns == 2 ? h : w;
    TImageMemory bits = AllocatePixels(dstWidth, dstHeight, p, image.Format);
    const std::uint8_t* src = image.Bits;
    switch (quarterTurns) {
        case 1:  // (x', y') <- (W - 1 - y', x'): the right column becomes the top row
            TurnPixels(p, src + static_cast<std::ptrdiff_t>(w - 1) * p, row, -p, bits.get(),
                       dstWidth, dstHeight);
            break;
        case 2:  // (x', y') <- (W - 1 - x', H - 1 - y')
            TurnPixels(p, src + (h - 1) * row + static_cast<std::ptrdiff_t>(w - 1) * p, -p, -row,
                       bits.get(), dstWidth, dstHeight);
            break;
        default:  // 270: (x', y') <- (y', H - 1 - x')
            TurnPixels(p, src + (h - 1) * row, -row, p, bits.get(), dstWidth, dstHeight);
            break;
    }
    ReplaceBits(image, std::move(bits), dstWidth, dstHeight);
}

// ---- Shears -----------------------------------------------------------------------------------

// Every byte of a pixel on its own: a pixel keeps its value less the part (b * w) >> 8 that moves
// on to the next pixel, plus the part carried from the previous one, clamped to 255. With w at
// most 256 every step fits 16 bits, which lets the compiler work on 8 or 16 bytes at once.
inline std::uint16_t Left(std::uint8_t b, std::uint16_t w) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(b * w) >> 8);
}
inline std::uint8_t Blend(std::uint8_t cur, std::uint8_t prev, std::uint16_t w) {
    const auto v = static_cast<std::uint16_t>(cur - Left(cur, w) + Left(prev, w));
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// Blend on the four bytes of a 32-bit pixel at once, each byte widened to a 16-bit lane of a
// 64-bit word: no lane ever carries into the next (b * w <= 255 * 256, the sum <= 510).
constexpr std::uint64_t kByteLanes = 0x00FF00FF00FF00FFull;
inline std::uint64_t SpreadBytes(std::uint32_t x) {
    std::uint64_t y = x;
    y = (y | (y << 16)) & 0x0000FFFF0000FFFFull;
    return (y | (y << 8)) & kByteLanes;
}
inline std::uint32_t GatherBytes(std::uint64_t y) {
    y = (y | (y >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<std::uint32_t>(y | (y >> 16));
}
inline std::uint32_t Blend4(std::uint32_t cur, std::uint32_t prev, std::uint64_t w) {
    const std::uint64_t c = SpreadBytes(cur), p = SpreadBytes(prev);
    std::uint64_t v = c - (((c * w) >> 8) & kByteLanes) + (((p * w) >> 8) & kByteLanes);
    const std::uint64_t over = (v >> 8) & 0x0001000100010001ull;  // lanes above 255
    v = (v | (over * 0xFF)) & kByteLanes;
    return GatherBytes(v);
}

// The shift of one line for the integer offset `d` and weight `w`: source pixels i = 0 .. n
// (pixel n and pixel -1 read as zero, so destination n + d receives the last carry) go to
// destination i + d when that lies in 0 .. m - 1. Destination pixels no source reaches are not
// written (they stay zero).
template <int P>
void ShiftLine(const std::uint8_t* src, std::int64_t n, std::uint8_t* __restrict dst,
               std::int64_t m, std::int64_t d, std::uint16_t w) {
    const std::int64_t first = std::max<std::int64_t>(0, -d);
    const std::int64_t last = std::min<std::int64_t>(n, m - 1 - d);
    if (first > last) return;
    std::int64_t i = first;
    if (i == 0) {
        for (int k = 0; k < P; ++k) dst[d * P + k] = Blend(src[k], 0, w);
        ++i;
    }
    const std::int64_t middleEnd = std::min(last, n - 1);  // inclusive
    if (i <= middleEnd) {
        const std::uint8_t* s = src + i * P;
        std::uint8_t* __restrict o = dst + (i + d) * P;
        const std::int64_t bytes = (middleEnd - i + 1) * P;
        for (std::int64_t k = 0; k < bytes; ++k) o[k] = Blend(s[k], s[k - P], w);
        i = middleEnd + 1;
    }
    if (i == n && i <= last)
        for (int k = 0; k < P; ++k)
            dst[(n + d) * P + k] = static_cast<std::uint8_t>(Left(src[(n - 1) * P + k], w));
}

struct TLineShift {
    std::int64_t Offset;
    std::uint16_t Weight;
};

// Floor(v) and the weight Trunc((v - Floor(v)) * 255 + 1), 1 to 255 (256 only where the
// fraction rounds up to 1 in single precision, which moves the whole pixel on).
TLineShift LineShift(float v) {
    const float floorV = std::floor(v);
    const float weight = (v - floorV) * 255.0f + 1.0f;
    return {static_cast<std::int64_t>(floorV), static_cast<std::uint16_t>(weight)};
}

struct TShearAngles {
    float S, C, T;
};

TShearAngles ShearAngles(float angle) {
    const float r = angle * 3.1415927f / 180.0f;
    const float half = r / 2.0f;
    return {std::sin(r), std::cos(r), std::sin(half) / std::cos(half)};
}

Detail::TShearSizes ShearSizes(std::int32_t width, std::int32_t height, const TShearAngles& a) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    Detail::TShearSizes sizes;
    sizes.Width1 = static_cast<std::int64_t>(std::fabs(a.T) * h + w + 0.5f);
    sizes.Height2 = static_cast<std::int64_t>(h * a.C + std::fabs(a.S) * w + 0.5f) + 1;
    sizes.Width3 = static_cast<std::int64_t>(w * a.C + std::fabs(a.S) * h + 0.5f) + 1;
    return sizes;
}

// The first two shears in one walk over the source rows. The first (horizontal, W x H into
// W1 x H) shifts row i into a line of its own; the second (vertical, W1 x H into W1 x H2) needs
// only that line and the one before to place pixel i of every column: column x goes down by
// offsets[x] with weights[x], pixel i taking line i and the carry of line i - 1 (lines -1 and H
// are zero), the arithmetic of ShiftLine per column. So the first intermediate image is never
// held whole, and the second is filled along its rows.
template <int P>
void ShearTwice(const TImageData& image, float t, const std::vector<std::int64_t>& offsets,
                const std::vector<std::uint16_t>& weights, std::int64_t width1,
                std::int64_t height2, std::uint8_t* __restrict dst) {
    const std::int64_t w = image.Width, h = image.Height;
    const std::int64_t stride = width1 * P;
    std::vector<std::uint8_t> lines(static_cast<std::size_t>(2 * stride), 0);
    std::uint8_t* cur = lines.data();
    std::uint8_t* prev = lines.data() + stride;
    const std::int64_t* off = offsets.data();
    const std::uint16_t* wt = weights.data();
    for (std::int64_t i = 0; i <= h; ++i) {
        std::swap(cur, prev);
        std::memset(cur, 0, static_cast<std::size_t>(stride));
        if (i < h) {
            const float v = t >= 0.0f ? (static_cast<float>(i) + 0.5f) * t
                                      : (static_cast<float>(i - h) + 0.5f) * t;
            const TLineShift shift = LineShift(v);
            ShiftLine<P>(image.Bits + i * w * P, w, cur, width1, shift.Offset, shift.Weight);
        }
        for (std::int64_t x = 0; x < width1; ++x) {
            const std::int64_t j = i + off[x];
            if (static_cast<std::uint64_t>(j) >= static_cast<std::uint64_t>(height2)) continue;
            std::uint8_t* o = dst + j * stride + x * P;
            if constexpr (P == 4) {
                std::uint32_t c, p;
                std::memcpy(&c, cur + x * P, 4);
                std::memcpy(&p, prev + x * P, 4);
                const std::uint32_t b = Blend4(c, p, wt[x]);
                std::memcpy(o, &b, 4);
            } else {
                const std::uint16_t weight = wt[x];
                for (int k = 0; k < P; ++k) o[k] = Blend(cur[x * P + k], prev[x * P + k], weight);
            }
        }
    }
}

template <int P>
void ShearRotatePixels(TImageData& image, const TShearAngles& a, const Detail::TShearSizes& z) {
    const std::int64_t w = image.Width;
    const float s = a.S, t = a.T;
    // The second intermediate and the result share one buffer: the third shear turns each row
    // into the row of the same number, so the rows are taken in an order in which a result
    // row only overwrites rows already done (bottom-up when result rows are longer), each row
    // read from a copy of its own.
    const std::int64_t wide = std::max(z.Width1, z.Width3);
    TImageMemory buffer = AllocatePixels(wide, z.Height2, P, image.Format);

    // First and second shear: W x H into W1 x H2.
    {
        std::vector<std::int64_t> offsets(static_cast<std::size_t>(z.Width1));
        std::vector<std::uint16_t> weights(static_cast<std::size_t>(z.Width1));
        float v = s >= 0.0f ? static_cast<float>(w - 1) * s : -s * static_cast<float>(w - z.Width1);
        for (std::size_t x = 0; x < offsets.size(); ++x) {
            const TLineShift shift = LineShift(v);
            offsets[x] = shift.Offset;
            weights[x] = shift.Weight;
            v -= s;
        }
        ShearTwice<P>(image, t, offsets, weights, z.Width1, z.Height2, buffer.get());
    }

    // Third shear, horizontal: W1 x H2 into W3 x H2.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(z.Width1 * P));
    const float v0 = s >= 0.0f
                         ? -t * static_cast<float>(w - 1) * s
                         : (static_cast<float>(1 - z.Height2) - s * static_cast<float>(w - 1)) * t;
    // v for row y is v0 plus t added y times, in single precision as the rows go down.
    std::vector<float> starts(static_cast<std::size_t>(z.Height2));
    float v = v0;
    for (float& start : starts) {
        start = v;
        v += t;
    }
    const bool bottomUp = z.Width3 > z.Width1;
    for (std::int64_t n = 0; n < z.Height2; ++n) {
        const std::int64_t y = bottomUp ? z.Height2 - 1 - n : n;
        std::uint8_t* row = buffer.get() + y * z.Width1 * P;
        std::memcpy(line.data(), row, line.size());
        std::uint8_t* out = buffer.get() + y * z.Width3 * P;
        std::memset(out, 0, static_cast<std::size_t>(z.Width3 * P));
        const TLineShift shift = LineShift(starts[static_cast<std::size_t>(y)]);
        ShiftLine<P>(line.data(), z.Width1, out, z.Width3, shift.Offset, shift.Weight);
    }
    ReplaceBits(image, std::move(buffer), static_cast<std::int32_t>(z.Width3),
                static_cast<std::int32_t>(z.Height2));
}

// The formats the shears work on directly, byte by byte; all others go through A8R8G8B8.
bool IsShearFormat(TPixelFormat format) {
    switch (format) {
        case F::Gray8:
        case F::A8Gray8:
        case F::Gray16:
        case F::Gray32:
        case F::A16Gray16:
        case F::R8G8B8:
        case F::A8R8G8B8:
        case F::X8R8G8B8:
            return true;
        default:
            return false;
    }
}

void ShearRotate(TImageData& image, float angle) {
    if (!IsShearFormat(image.Format)) ConvertOrRaise(image, F::A8R8G8B8);
    const TShearAngles a = ShearAngles(angle);
    const Detail::TShearSizes z = ShearSizes(image.Width, image.Height, a);
    const std::int32_t p = FindFormatInfo(image.Format)->BytesPerPixel;
    // The result must fit a record before any work is done (the intermediates are checked as
    // they are allocated).
    if (z.Width3 > INT32_MAX || z.Height2 > INT32_MAX ||
        !CheckedBufferSize({z.Width3, z.Height2, p}))
        RaiseImageTooLarge(z.Width3, z.Height2, image.Format);
    switch (p) {
        case 1:
            return ShearRotatePixels<1>(image, a, z);
        case 2:
            return ShearRotatePixels<2>(image, a, z);
        case 3:
            return ShearRotatePixels<3>(image, a, z);
        default:
            return ShearRotatePixels<4>(image, a, z);
    }
}

// Brings the angle into 0 .. 360 as repeated subtraction or addition of 360 would; the
// remainder is exact, so the result is the same without looping over huge angles.
float NormalizeAngle(float angle) {
    if (angle >= 360.0f) angle = std::fmod(angle, 360.0f);
    if (angle < 0.0f) {
        angle = std::fmod(angle, 360.0f);
        if (angle < 0.0f) angle += 360.0f;
    }
    return angle == 0.0f ? 0.0f : angle;  // -0.0 from fmod counts as 0
}

// The angle with two decimals and digit groups, as messages show numbers.
std::string FormatAngle(float angle) {
    std::string text = FormatText("%.2f", static_cast<double>(angle));
    const std::size_t start = text[0] == '-' ? 1 : 0;
    const std::size_t point = text.find('.');
    for (std::size_t i = point; i > start + 3; i -= 3) text.insert(i - 3, 1, ',');
    return text;
}

}  // namespace

namespace Detail {

TShearSizes ShearRotationSizes(std::int32_t width, std::int32_t height, float angle) {
    return ShearSizes(width, height, ShearAngles(angle));
}

}  // namespace Detail

void RotateImage(TImageData& image, float angle) {
    if (!TestImage(image) || image.Bits == nullptr) return;
    // An infinite or undefined angle names no rotation.
    if (!std::isfinite(angle)) return;
    const float requested = angle;
    angle = NormalizeAngle(angle);
    if (angle == 0.0f || angle == 360.0f) return;
    try {
        const TPixelFormat original = image.Format;
        if (FindFormatInfo(original)->IsSpecial) ConvertOrRaise(image, F::A8R8G8B8);
        if (angle > 45.0f && angle <= 135.0f) {
            TurnRightAngle(image, 1);
            angle -= 90.0f;
        } else if (angle > 135.0f && angle <= 225.0f) {
            TurnRightAngle(image, 2);
            angle -= 180.0f;
        } else if (angle > 225.0f && angle <= 315.0f) {
            TurnRightAngle(image, 3);
            angle -= 270.0f;
        }
        if (angle != 0.0f) ShearRotate(image, angle);
        if (image.Format != original) ConvertOrRaise(image, original);
    } catch (...) {
        ReRaiseImaging("Error while rotating image %s by %s degrees", ImageToStr(image).c_str(),
                       FormatAngle(requested).c_str());
    }
}

}  // namespace Kovrel
