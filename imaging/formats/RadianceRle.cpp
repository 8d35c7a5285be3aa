/*
 * Converts Radiance pixels between shared-exponent bytes and blue, green, red floats, and codes
 * the channels of a scanline as runs and literal blocks. For an encoded line,
 * DecodeRadianceScanline fills four channel planes and RgbePlanesToFloats turns those into pixels.
 * In the other direction FloatsToRgbe gives interleaved bytes while EncodeRadianceChannel takes
 * one channel at a time, so the channels have to be separated in between. The only shared state is
 * a table of scales, built on first use and read-only after that.
 */
#include "imaging/formats/RadianceRle.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Kovrel::Detail {

namespace {

// 2^(exponent - 136) for every exponent byte: a mantissa times it is its value, exactly (the
// smallest factors are subnormal floats, still exact for 8-bit mantissas). Exponent 0 is 0.
const std::array<float, 256>& ExponentScales() {
    static const std::array<float, 256> scales = [] {
        std::array<float, 256> s{};
        // Starts at 1 so that entry 0 keeps its zero and exponent 0 gives black for any mantissa.
        // Exponent 129 gives 2^-7, so mantissa 128 decodes to 1.0.
        for (int e = 1; e < 256; ++e) s[static_cast<std::size_t>(e)] = std::ldexp(1.0f, e - 136);
        return s;
    }();
    return scales;
}

// NaN as 0, infinities as the largest finite floats.
float Finite(float value) {
    // Tested first because clamp compares, and every comparison with NaN is false: it would pass
    // through.
    if (std::isnan(value)) return 0.0f;
    return std::clamp(value, -FLT_MAX, FLT_MAX);
}

std::uint8_t Mantissa(float value) {
    // Bounded before the conversion: the product is below 256 for finite values.
    const float rounded = std::nearbyint(std::clamp(value, 0.0f, 255.0f));
    return static_cast<std::uint8_t>(rounded);
}

}  // namespace

TRadianceScanline DecodeRadianceScanline(std::span<const std::uint8_t> data,
                                         std::span<std::uint8_t> planes, std::size_t width,
                                         std::size_t& used) {
    used = 0;
    // Checked once for all four channels; the copies below rely on it. On any failure `used` stays
    // 0, though planes may already be partly filled.
    if (planes.size() < 4 * width) return TRadianceScanline::BadCount;
    std::size_t pos = 0;
    for (std::size_t channel = 0; channel < 4; ++channel) {
        std::uint8_t* out = planes.data() + channel * width;
        std::size_t x = 0;
        while (x < width) {
            if (pos >= data.size()) return TRadianceScanline::Truncated;
            std::size_t count = data[pos++];
            // A count byte of 128 is still a literal block; 131 is a run of 3.
            const bool run = count > kRadianceMaxLiteral;
            if (run) count -= kRadianceMaxLiteral;
            // x is below width here, so the subtraction can't wrap. A count of 0 would make no
            // progress.
            if (count == 0 || count > width - x) return TRadianceScanline::BadCount;
            if (run) {
                if (pos >= data.size()) return TRadianceScanline::Truncated;
                std::memset(out + x, data[pos++], count);
            } else {
                if (count > data.size() - pos) return TRadianceScanline::Truncated;
                std::memcpy(out + x, data.data() + pos, count);
                pos += count;
            }
            x += count;
        }
    }
    used = pos;
    return TRadianceScanline::Ok;
}

// Each round writes what stands before the next long run, then that run. A A C C C C C becomes 130
// A, 133 C; with a B after the second A the start is no longer a single short run, and it becomes
// 3 A A B, 133 C.
void EncodeRadianceChannel(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    const std::size_t n = data.size();
    std::size_t cur = 0;
    while (cur < n) {
        // The next run of at least kRadianceMinRun equal bytes, from cur on.
        std::size_t runStart = cur, runLength = 0, previousLength = 0;
        while (runLength < kRadianceMinRun && runStart < n) {
            // Steps over a run that was too short. Without a long run this reaches n and runLength
            // ends as 1, so data[runStart] is not written below.
            runStart += runLength;
            previousLength = runLength;
            runLength = 1;
            while (runStart + runLength < n && runLength < kRadianceMaxRun &&
                   data[runStart] == data[runStart + runLength])
                ++runLength;
        }
        // A short run right before it is written as a run as well.
        if (previousLength > 1 && previousLength == runStart - cur) {
            out.push_back(static_cast<std::uint8_t>(kRadianceMaxLiteral + previousLength));
            out.push_back(data[cur]);
            cur = runStart;
        }
        while (cur < runStart) {
            const std::size_t count = std::min(runStart - cur, kRadianceMaxLiteral);
            out.push_back(static_cast<std::uint8_t>(count));
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(cur),
                       data.begin() + static_cast<std::ptrdiff_t>(cur + count));
            cur += count;
        }
        if (runLength >= kRadianceMinRun) {
            // At most 128 + 127 = 255, so the count fits its byte. A run of 200 goes out as 127
            // and 73.
            out.push_back(static_cast<std::uint8_t>(kRadianceMaxLiteral + runLength));
            out.push_back(data[runStart]);
            cur += runLength;
        }
    }
}

void RgbeToFloats(const std::uint8_t* rgbe, float* bgr, std::size_t count) {
    const std::array<float, 256>& scales = ExponentScales();
    for (std::size_t i = 0; i < count; ++i, rgbe += 4, bgr += 3) {
        const float scale = scales[rgbe[3]];
        bgr[0] = static_cast<float>(rgbe[2]) * scale;
        bgr[1] = static_cast<float>(rgbe[1]) * scale;
        bgr[2] = static_cast<float>(rgbe[0]) * scale;
    }
}

void RgbePlanesToFloats(const std::uint8_t* planes, float* bgr, std::size_t width) {
    const std::array<float, 256>& scales = ExponentScales();
    const std::uint8_t* red = planes;
    const std::uint8_t* green = planes + width;
    const std::uint8_t* blue = planes + 2 * width;
    const std::uint8_t* exponent = planes + 3 * width;
    for (std::size_t x = 0; x < width; ++x, bgr += 3) {
        const float scale = scales[exponent[x]];
        bgr[0] = static_cast<float>(blue[x]) * scale;
        bgr[1] = static_cast<float>(green[x]) * scale;
        bgr[2] = static_cast<float>(red[x]) * scale;
    }
}

void FloatsToRgbe(const float* bgr, std::uint8_t* rgbe, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, bgr += 3, rgbe += 4) {
        const float blue = Finite(bgr[0]), green = Finite(bgr[1]), red = Finite(bgr[2]);
        const float v = std::max({red, green, blue});
        // Written as a negation so that it takes in zero and negative maxima too; the division by
        // v below needs a positive v.
        if (!(v >= 1e-32f)) {
            std::memset(rgbe, 0, 4);
            continue;
        }
        int e = 0;
        const float m = std::frexp(v, &e);
        // This is 2^(8 - e). For v = 1, frexp gives m = 0.5 and e = 1, so scale is 128: the
        // mantissa is 128 and the exponent byte 129.
        const float scale = m * 256.0f / v;
        rgbe[0] = Mantissa(red * scale);
        rgbe[1] = Mantissa(green * scale);
        rgbe[2] = Mantissa(blue * scale);
        // From 2^127 on e is 128, and 256 would wrap to 0, which decodes as black.
        rgbe[3] = static_cast<std::uint8_t>(std::clamp(e + 128, 0, 255));
    }
}

}  // namespace Kovrel::Detail
