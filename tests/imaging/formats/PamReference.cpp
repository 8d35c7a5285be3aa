/*
 * Compares an image with a reference picture stored as a binary PGM, PPM or PAM file. Both sides
 * are first brought to the same form, four 16-bit samples per pixel in the order red, green, blue,
 * alpha: the file through its header and sample parser, the image through a converted copy. The
 * largest sample difference, in steps of an 8-bit channel, is then held against the tolerance.
 * Failures on the way travel as empty optionals, which MatchesPamFile turns into messages.
 */
#include "tests/imaging/formats/PamReference.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "imaging/ImagingOperations.h"

namespace Kovrel::Test {

namespace {

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// P5/P6 header tokens, comments skipped; `pos` ends after the single white-space byte.
bool ReadTokens(const std::vector<std::uint8_t>& d, std::size_t& pos, int count,
                std::vector<long>& out) {
    // Each pass skips white space, then consumes either one comment or one token, so comments may
    // stand between tokens or directly after one.
    while (static_cast<int>(out.size()) < count) {
        while (pos < d.size() && IsSpace(d[pos])) ++pos;
        if (pos < d.size() && d[pos] == '#') {
            while (pos < d.size() && d[pos] != '\r' && d[pos] != '\n') ++pos;
            continue;
        }
        std::string token;
        while (pos < d.size() && !IsSpace(d[pos]) && d[pos] != '#')
            token += static_cast<char>(d[pos++]);
        // White space and comments are already handled here, so an empty token means the data has
        // ended.
        if (token.empty()) return false;
        char* end = nullptr;
        out.push_back(std::strtol(token.c_str(), &end, 10));
        if (*end != '\0') return false;
    }
    // Exactly one byte is skipped, because the first sample may itself have the value of a
    // white-space character, such as 10.
    if (pos >= d.size() || !IsSpace(d[pos])) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<TRgba16Picture> ParsePamPicture(const std::vector<std::uint8_t>& d) {
    if (d.size() < 3 || d[0] != 'P') return std::nullopt;
    long width = 0, height = 0, depth = 0, maxval = 0;
    std::size_t pos = 2;
    if (d[1] == '5' || d[1] == '6') {
        std::vector<long> t;
        if (!ReadTokens(d, pos, 3, t)) return std::nullopt;
        width = t[0];
        height = t[1];
        maxval = t[2];
        depth = d[1] == '5' ? 1 : 3;
    } else if (d[1] == '7') {
        std::map<std::string, std::string> fields;
        bool done = false;
        while (!done) {
            // The search starts right after the two magic bytes, so the first line is normally
            // empty and gets skipped. After ENDHDR, pos stands on the first sample byte.
            const auto nl = std::find(d.begin() + static_cast<std::ptrdiff_t>(pos), d.end(), '\n');
            if (nl == d.end()) return std::nullopt;
            std::string line(d.begin() + static_cast<std::ptrdiff_t>(pos), nl);
            pos = static_cast<std::size_t>(nl - d.begin()) + 1;
            std::istringstream words(line);
            std::string key, value;
            words >> key >> value;
            if (key.empty() || key[0] == '#' || key == "P7") continue;
            if (key == "ENDHDR")
                done = true;
            else
                fields[key] = value;
        }
        // A field missing from the header reads as an empty string, which atol turns into 0, and
        // the range check below then rejects the picture.
        width = std::atol(fields["WIDTH"].c_str());
        height = std::atol(fields["HEIGHT"].c_str());
        depth = std::atol(fields["DEPTH"].c_str());
        maxval = std::atol(fields["MAXVAL"].c_str());
    } else {
        return std::nullopt;
    }
    if (width < 1 || height < 1 || depth < 1 || depth > 4 || maxval < 1 || maxval > 65535 ||
        width * height > 100'000'000)
        return std::nullopt;
    const std::size_t bps = maxval < 256 ? 1 : 2;
    const std::size_t count = static_cast<std::size_t>(width * height * depth);
    // Both header branches leave pos at or below the data size, so the subtraction cannot wrap.
    // Bytes after the last sample are ignored.
    if (d.size() - pos < count * bps) return std::nullopt;
    TRgba16Picture p;
    p.Width = static_cast<std::int32_t>(width);
    p.Height = static_cast<std::int32_t>(height);
    p.Samples.resize(static_cast<std::size_t>(width * height) * 4);
    // Scales a sample to 0..65535; two-byte samples have the high byte first. For maxval 255 the
    // factor 257 is exact: 255 * 257 = 65535. Other ranges round to nearest: with maxval 100, 50
    // gives (3276750 + 50) / 100 = 32768. The product fits 32 bits even for 65535 * 65535, and min
    // caps samples above maxval.
    const auto sample = [&](std::size_t i) -> std::uint16_t {
        const std::uint32_t v = bps == 1 ? d[pos + i] : (d[pos + 2 * i] << 8 | d[pos + 2 * i + 1]);
        if (maxval == 255) return static_cast<std::uint16_t>(v * 257);
        if (maxval == 65535) return static_cast<std::uint16_t>(v);
        return static_cast<std::uint16_t>(
            std::min<std::uint32_t>(65535, (v * 65535 + static_cast<std::uint32_t>(maxval) / 2) /
                                               static_cast<std::uint32_t>(maxval)));
    };
    for (std::size_t i = 0; i < static_cast<std::size_t>(width * height); ++i) {
        std::uint16_t* out = &p.Samples[4 * i];
        const std::size_t s = i * static_cast<std::size_t>(depth);
        // Depth 1 and 2 are gray, copied to all three colors; depth 2 and 4 carry alpha, and the
        // others become opaque.
        if (depth <= 2) {
            out[0] = out[1] = out[2] = sample(s);
            out[3] = depth == 2 ? sample(s + 1) : 65535;
        } else {
            out[0] = sample(s);
            out[1] = sample(s + 1);
            out[2] = sample(s + 2);
            out[3] = depth == 4 ? sample(s + 3) : 65535;
        }
    }
    return p;
}

std::optional<TRgba16Picture> ReadPamPicture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return ParsePamPicture(bytes);
}

// Conversion changes its argument in place, so it runs on a clone. A format with more than 8 bits
// per channel has to be listed in wide, or it is compared at 8-bit precision.
std::optional<TRgba16Picture> PictureOfImage(const TImageData& image) {
    const bool wide =
        image.Format == TPixelFormat::Gray16 || image.Format == TPixelFormat::A16Gray16 ||
        image.Format == TPixelFormat::R16G16B16 || image.Format == TPixelFormat::A16R16G16B16;
    TImageGuard copy;
    if (!CloneImage(image, copy.Get())) return std::nullopt;
    if (!ConvertImage(copy.Get(), wide ? TPixelFormat::A16R16G16B16 : TPixelFormat::A8R8G8B8))
        return std::nullopt;
    TRgba16Picture p;
    p.Width = copy->Width;
    p.Height = copy->Height;
    const std::size_t pixels =
        static_cast<std::size_t>(p.Width) * static_cast<std::size_t>(p.Height);
    p.Samples.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint16_t* out = &p.Samples[4 * i];
        if (wide) {
            // The pixel index runs on across row ends, so this relies on rows stored without
            // padding.
            const auto* w = reinterpret_cast<const TColor64Rec*>(copy->Bits) + i;
            out[0] = w->R;
            out[1] = w->G;
            out[2] = w->B;
            out[3] = w->A;
        } else {
            const auto* c = reinterpret_cast<const TColor32Rec*>(copy->Bits) + i;
            out[0] = static_cast<std::uint16_t>(c->R * 257);
            out[1] = static_cast<std::uint16_t>(c->G * 257);
            out[2] = static_cast<std::uint16_t>(c->B * 257);
            out[3] = static_cast<std::uint16_t>(c->A * 257);
        }
    }
    return p;
}

// Where the reference alpha is 0, only alpha is compared, since the color there is invisible;
// swapping the arguments can therefore change the result. A largest difference of 514 returns 514
// / 257 = 2.0.
std::optional<double> PictureDifference(const TRgba16Picture& reference,
                                        const TRgba16Picture& candidate) {
    if (reference.Width != candidate.Width || reference.Height != candidate.Height ||
        reference.Samples.size() != candidate.Samples.size())
        return std::nullopt;
    int worst = 0;
    for (std::size_t p = 0; p < reference.Samples.size(); p += 4) {
        const bool transparent = reference.Samples[p + 3] == 0;
        for (std::size_t c = transparent ? 3 : 0; c < 4; ++c)
            worst = std::max(
                worst, std::abs(int{reference.Samples[p + c]} - int{candidate.Samples[p + c]}));
    }
    return worst / 257.0;
}

::testing::AssertionResult MatchesPamFile(const TImageData& image, const std::string& path,
                                          double tolerance) {
    const auto reference = ReadPamPicture(path);
    if (!reference) return ::testing::AssertionFailure() << "cannot read " << path;
    const auto ours = PictureOfImage(image);
    if (!ours) return ::testing::AssertionFailure() << "cannot convert the image";
    const auto difference = PictureDifference(*reference, *ours);
    if (!difference)
        return ::testing::AssertionFailure()
               << "sizes differ: " << reference->Width << "x" << reference->Height << " and "
               << ours->Width << "x" << ours->Height;
    // A difference equal to the tolerance passes, so a tolerance of 0 demands identical samples
    // wherever they are compared.
    if (*difference > tolerance)
        return ::testing::AssertionFailure()
               << "differs by " << *difference << " (at most " << tolerance << ") from " << path;
    return ::testing::AssertionSuccess();
}

}  // namespace Kovrel::Test
