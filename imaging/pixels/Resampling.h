// Resampling of pixel rectangles: a nearest-neighbour stretch in 16.16 fixed point and a
// separable resampler that weights source pixels with one of ten kernels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Imaging.h"

namespace Kovrel {

// ---- Kernels --------------------------------------------------------------------------------

// Ordinals are fixed: they index KernelFunction and KernelRadius.
enum class TResampleKernel : std::uint8_t {
    Box = 0,
    Triangle = 1,
    Cosine = 2,
    Hermite = 3,
    Quadratic = 4,
    Gaussian = 5,
    BSpline = 6,
    Lanczos3 = 7,
    Mitchell = 8,
    CatmullRom = 9,
};
inline constexpr std::size_t kResampleKernelCount = 10;
static_assert(static_cast<int>(TResampleKernel::Box) == 0 &&
              static_cast<int>(TResampleKernel::Triangle) == 1 &&
              static_cast<int>(TResampleKernel::Cosine) == 2 &&
              static_cast<int>(TResampleKernel::Hermite) == 3 &&
              static_cast<int>(TResampleKernel::Quadratic) == 4 &&
              static_cast<int>(TResampleKernel::Gaussian) == 5 &&
              static_cast<int>(TResampleKernel::BSpline) == 6 &&
              static_cast<int>(TResampleKernel::Lanczos3) == 7 &&
              static_cast<int>(TResampleKernel::Mitchell) == 8 &&
              static_cast<int>(TResampleKernel::CatmullRom) == 9);

// A kernel: the weight of a source pixel at signed distance `x` (in source pixels) from the
// sampling centre. Single-precision arithmetic except where a kernel says otherwise.
using TKernelFunction = float (*)(float x);

float BoxKernel(float x);         // 1 for -0.5 < x <= 0.5
float TriangleKernel(float x);    // 1 - |x| below 1
float CosineKernel(float x);      // (cos(pi x) + 1) / 2 below 1, in double
float HermiteKernel(float x);     // a^2 (2a - 3) + 1 below 1
float QuadraticKernel(float x);   // 0.75 - a^2 below 0.5, 0.5 (a - 1.5)^2 below 1.5
float GaussianKernel(float x);    // exp(-2 x^2) sqrt(2 / pi), no cut-off of its own
float BSplineKernel(float x);     // cubic B-spline, support 2
float Lanczos3Kernel(float x);    // sinc(a) sinc(a / 3) below 3
float MitchellKernel(float x);    // Mitchell-Netravali with B = C = 1/3
float CatmullRomKernel(float x);  // Catmull-Rom spline, support 2

// A table with one value per kernel, indexed by TResampleKernel.
template <typename T>
struct TKernelTable {
    std::array<T, kResampleKernelCount> Values;
    constexpr T operator[](TResampleKernel kernel) const {
        return Values[static_cast<std::size_t>(kernel)];
    }
};

// The function of each kernel; constant, so ready before any code runs.
inline constexpr TKernelTable<TKernelFunction> KernelFunction{{
    &BoxKernel,
    &TriangleKernel,
    &CosineKernel,
    &HermiteKernel,
    &QuadraticKernel,
    &GaussianKernel,
    &BSplineKernel,
    &Lanczos3Kernel,
    &MitchellKernel,
    &CatmullRomKernel,
}};

// The half-width of each kernel's support, in source pixels when enlarging.
inline constexpr TKernelTable<float> KernelRadius{{
    1.0f,   // Box
    1.0f,   // Triangle
    1.0f,   // Cosine
    1.0f,   // Hermite
    1.5f,   // Quadratic
    1.25f,  // Gaussian
    2.0f,   // BSpline
    3.0f,   // Lanczos3
    2.0f,   // Mitchell
    2.0f,   // CatmullRom
}};

// ---- Contributor tables ---------------------------------------------------------------------

// One contribution of a source position along one axis.
struct TPointRec {
    std::int32_t SourceIndex = 0;
    float Weight = 0.0f;
};
// The contributions to one destination position, in the order they were generated (indices
// may repeat where positions outside the source were clamped onto its edge).
using TCluster = std::vector<TPointRec>;
// One cluster per destination position along one axis, index 0 for the first.
using TMappingTable = std::vector<TCluster>;

// The contributors for destination positions dstLow .. dstHigh - 1 from source positions
// srcLow .. srcHigh - 1. Empty when either range is empty. The weights of each cluster sum to 1
// by correcting its middle contributor. Throws std::bad_alloc when the table would exceed the
// buffer limit.
TMappingTable BuildContributors(std::int32_t dstLow, std::int32_t dstHigh, std::int32_t srcLow,
                                std::int32_t srcHigh, TKernelFunction kernel, float radius);

struct TSourceSpan {
    std::int32_t Min = 0;
    std::int32_t Max = 0;
};
// The smallest and largest SourceIndex over all clusters; {0, 0} for a table without entries.
TSourceSpan SourceSpan(const TMappingTable& table);

// ---- Rectangle routines ---------------------------------------------------------------------

// Copies the source rectangle stretched onto the destination rectangle, whole pixels picked in
// 16.16 fixed point from the top-left corner. Both images have the same ordinary format and the
// rectangles lie inside their images (the caller clips them); anything else writes nothing.
void NearestRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY,
                 std::int32_t srcWidth, std::int32_t srcHeight, TImageData& destination,
                 std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                 std::int32_t dstHeight);

// Resamples the source rectangle onto the destination rectangle with `kernel`: a vertical pass
// per destination row into a float line buffer, then a horizontal pass. Pixels are read and
// written as the format's float accessors do, so integer formats clamp and round, float formats
// keep values outside 0..1. Same preconditions as NearestRect; indexed formats are not
// supported. Allocation failures propagate.
void ResampleRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY,
                  std::int32_t srcWidth, std::int32_t srcHeight, TImageData& destination,
                  std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                  std::int32_t dstHeight, TResampleKernel kernel);

namespace Detail {

// Which inner loops ResampleRect may use: the per-format loops for the common formats, or only
// the catalogue's ReadPixelFP/WritePixelFP for every pixel. Both give the same bits; tests
// compare them.
enum class TResamplePath : std::uint8_t { Fastest = 0, Accessors = 1 };

void ResampleRect(const TImageData& source, std::int32_t srcX, std::int32_t srcY,
                  std::int32_t srcWidth, std::int32_t srcHeight, TImageData& destination,
                  std::int32_t dstX, std::int32_t dstY, std::int32_t dstWidth,
                  std::int32_t dstHeight, TResampleKernel kernel, TResamplePath path);

// True when ResampleRect has its own inner loops for `format`.
bool HasSpecialisedResampler(TPixelFormat format);

// Bytes those loops may use to keep source rows converted to floats (16 MiB unless lowered;
// rows beyond it are converted again). Tests lower it to reach the re-converting path.
std::int64_t& ResampleRowCacheBudget();

}  // namespace Detail

}  // namespace Kovrel
