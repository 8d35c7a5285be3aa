/*
 * Turns RGBE scanlines from a stream into rows of three floats per pixel, and such rows back into
 * scanlines. Loading parses the text header, seeks to the offset the parser reports, decides from
 * the first four bytes whether the scanlines are encoded, and then decodes row by row through a
 * sliding window. Vertical order is settled by picking the target row while decoding, horizontal
 * order by mirroring the finished image. Saving gathers converted rows in a buffer and writes it
 * out in large pieces. Both directions size their buffers with LongestScanline and keep encoding
 * to the same range of widths.
 */
#include "imaging/formats/ImagingRadiance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/TextScanner.h"
#include "imaging/formats/RadianceRle.h"

namespace Kovrel {

namespace Detail {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `line` starts with `key` (lower case), whatever the case of the line.
bool StartsWithKey(std::string_view line, std::string_view key) {
    if (line.size() < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (Lower(line[i]) != key[i]) return false;
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<double> FiniteValue(std::string_view text) {
    double value = 0;
    if (!ParseFloatText(Trimmed(text), value) || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "-Y 512 +X 768": the extents with their signs.
bool ReadResolution(std::string_view line, TRadianceHeader& header) {
    TTextScanner scanner(line);
    std::array<std::string_view, 4> tokens;
    for (std::string_view& token : tokens)
        if (!scanner.Token(token)) return false;
    std::string_view extra;
    if (scanner.Token(extra)) return false;
    const auto axis = [](std::string_view token, char name) {
        return token.size() == 2 && (token[0] == '-' || token[0] == '+') && token[1] == name;
    };
    std::uint32_t height = 0, width = 0;
    if (!axis(tokens[0], 'Y') || !axis(tokens[2], 'X') ||
        !ParseDecimal(tokens[1], INT32_MAX, height) || !ParseDecimal(tokens[3], INT32_MAX, width) ||
        height < 1 || width < 1)
        return false;
    // Both numbers are at least 1 and at most INT32_MAX, so neither the cast nor the sign change
    // can overflow. "-Y 512 +X 768" gives ExtentY = -512 and ExtentX = 768.
    header.ExtentY = static_cast<std::int32_t>(height) * (tokens[0][0] == '-' ? -1 : 1);
    header.ExtentX = static_cast<std::int32_t>(width) * (tokens[2][0] == '-' ? -1 : 1);
    return true;
}

}  // namespace

bool ReadRadianceHeader(std::span<const std::uint8_t> text, TRadianceHeader& header,
                        std::size_t& dataOffset) {
    header = {};
    TTextScanner scanner(text);
    std::string_view line;
    TLineEnd end = TLineEnd::None;
    // Skipped lines count towards the limit too: comments and blank lines use up the
    // kRadianceHeaderLines lines within which the resolution line must come.
    for (int i = 0; i < kRadianceHeaderLines && scanner.Line(line, &end); ++i) {
        if (line.empty() || line.front() == '#' || line.front() == '!') continue;
        if (StartsWithKey(line, "format=")) {
            // The offsets 7, 6 and 9 passed to substr are the lengths of the three keys and must
            // change with them. The value is compared exactly, without Trimmed and without regard
            // for other spellings in upper case.
            const std::string_view value = line.substr(7);
            if (value == "32-bit_rle_xyze")
                header.Xyze = true;
            else if (value != "32-bit_rle_rgbe")
                return false;
        } else if (StartsWithKey(line, "gamma=")) {
            // An unusable value is ignored rather than failing the header, and an earlier good one
            // stays in place.
            if (const auto v = FiniteValue(line.substr(6))) header.Gamma = v;
        } else if (StartsWithKey(line, "exposure=")) {
            if (const auto v = FiniteValue(line.substr(9))) header.Exposure = v;
        } else if (line.size() >= 2 && (line[0] == '-' || line[0] == '+') && line[1] == 'Y') {
            // The pixels follow the line end; a line without one has no pixels after it.
            if (end == TLineEnd::None || !ReadResolution(line, header)) return false;
            dataOffset = scanner.Position();
            return true;
        }
    }
    return false;
}

}  // namespace Detail

namespace {

using namespace Detail;

// The longest encoded scanline of `width` pixels: its header, and four channels of runs of one
// pixel (a count and a value each: longer than literal blocks); a flat one is 4 bytes per pixel.
std::size_t LongestScanline(std::size_t width, bool encoded) {
    // At width 1000 this gives 4000 bytes for a flat scanline and 4 + 4 * 2 * 1000 = 8004 for an
    // encoded one.
    if (!encoded) return 4 * width;
    return 4 + 4 * 2 * width;
}

// The scanlines through a window of the stream that always holds a whole scanline, or the rest
// of the data: each one is decoded from memory.
class TScanlineWindow {
public:
    // Twice the longest scanline leaves room for a whole one after a leftover of fewer than
    // `longest` bytes has moved to the front. For encoded rows of width 1000, 2 * 8004 is below
    // kMinimum, so the buffer gets 65536 bytes.
    TScanlineWindow(TStreamReader& reader, std::size_t longest)
        : FReader(reader), FLongest(longest), FBuffer(std::max(2 * longest, kMinimum)) {}

    std::span<const std::uint8_t> Bytes() {
        // Refills only when the unread part is shorter than the longest scanline. Near the end of
        // the data the span can stay shorter than FLongest, so the caller has to check its size.
        if (FEnd - FPos < FLongest) {
            std::memmove(FBuffer.data(), FBuffer.data() + FPos, FEnd - FPos);
            FEnd -= FPos;
            FPos = 0;
            FEnd += static_cast<std::size_t>(FReader.Read(
                FBuffer.data() + FEnd, static_cast<std::int64_t>(FBuffer.size() - FEnd)));
        }
        return {FBuffer.data() + FPos, FEnd - FPos};
    }
    void Consume(std::size_t count) { FPos += count; }

private:
    static constexpr std::size_t kMinimum = std::size_t{1} << 16;
    TStreamReader& FReader;
    std::size_t FLongest;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPos = 0;
    std::size_t FEnd = 0;
};

[[noreturn]] void RaiseTruncated() { RaiseImaging("HDR scanline data ends before the last row."); }

void ReadScanlines(TStreamReader& reader, const TRadianceHeader& header, bool encoded,
                   TImageData& image) {
    const auto width = static_cast<std::size_t>(image.Width);
    TScanlineWindow window(reader, LongestScanline(width, encoded));
    std::vector<std::uint8_t> planes(4 * width);
    // A "+Y" picture stores its rows bottom to top.
    const bool bottomUp = header.ExtentY > 0;
    for (std::int32_t i = 0; i < image.Height; ++i) {
        const std::int32_t y = bottomUp ? image.Height - 1 - i : i;
        auto* row = reinterpret_cast<float*>(image.Bits) + static_cast<std::size_t>(y) * width * 3;
        const std::span<const std::uint8_t> bytes = window.Bytes();
        if (!encoded) {
            if (bytes.size() < 4 * width) RaiseTruncated();
            RgbeToFloats(bytes.data(), row, width);
            window.Consume(4 * width);
            continue;
        }
        if (bytes.size() < 4) RaiseTruncated();
        // Each encoded scanline repeats its width, high byte first: 3 and 0 stand for 3 * 256 + 0
        // = 768. A mismatch means the stream is out of step with the rows.
        if ((std::size_t{bytes[2]} << 8 | bytes[3]) != width) RaiseImaging("Wrong scanline width.");
        std::size_t used = 0;
        // `planes` receives the four channels one after another, `width` bytes each, not
        // interleaved as in the flat form. `used` counts only the bytes behind the 4-byte scanline
        // header, hence the 4 + used passed to Consume.
        switch (DecodeRadianceScanline(bytes.subspan(4), planes, width, used)) {
            case TRadianceScanline::Ok:
                break;
            case TRadianceScanline::Truncated:
                RaiseTruncated();
            case TRadianceScanline::BadCount:
                RaiseImaging("Wrong scanline width.");
        }
        RgbePlanesToFloats(planes.data(), row, width);
        window.Consume(4 + used);
    }
}

}  // namespace

void THdrFileFormat::DefineFormat() {
    FName = "Radiance HDR/RGBE";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    FSavableFormats = {TPixelFormat::R32G32B32F};
    AddMasks("*.hdr");
}

bool THdrFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, 10> bytes{};
    // All ten bytes must be there: "#?RADIANCE" fills them exactly, while "#?RGBE" may be followed
    // by anything.
    if (PeekHeader(handle, bytes) != bytes.size()) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text == "#?RADIANCE" || text.starts_with("#?RGBE");
}

bool THdrFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TStreamReader reader(GetIO(), handle);
    std::vector<std::uint8_t> text;
    // This may read far past the header, whose length is known only after parsing; SeekTo below
    // goes back to the first scanline.
    reader.ReadUpTo(ImagingLimits().MaxTextHeader, text);
    TRadianceHeader header;
    std::size_t dataOffset = 0;
    if (!ReadRadianceHeader(text, header, dataOffset)) RaiseImaging("Bad HDR/RGBE header format.");
    if (header.Xyze) RaiseImaging("XYZ color space not supported.");
    if (header.Gamma) Metadata().SetMetaItem(kMetaHdrGamma, *header.Gamma);
    if (header.Exposure) Metadata().SetMetaItem(kMetaHdrExposure, *header.Exposure);

    const std::int32_t width = std::abs(header.ExtentX);
    const std::int32_t height = std::abs(header.ExtentY);
    constexpr std::int32_t kPixelBytes = 12;  // R32G32B32F
    if (!CheckedBufferSize({width, height, kPixelBytes}))
        RaiseImaging("Bad HDR/RGBE header format.");
    if (!reader.SeekTo(reader.Start() + static_cast<std::int64_t>(dataOffset))) return false;

    // One decision for the whole file, from the first scanline.
    std::array<std::uint8_t, 4> first{};
    const std::int64_t got = reader.Read(first.data(), 4);
    reader.Unread(got);
    // Outside the width limits, or without the bytes 2, 2 and a width high byte below 128, the
    // rows are read as flat pixels. The high byte test agrees with the widest encoded row, as
    // 32767 is 127 * 256 + 255.
    const bool encoded = width >= kRadianceMinEncodedWidth && width <= kRadianceMaxEncodedWidth &&
                         got == 4 && first[0] == 2 && first[1] == 2 && first[2] < 128;
    // Flat RGBE takes 4 bytes per pixel in the file against 12 in memory, so the claim is made in
    // file bytes. It comes before NewImage, so a claim refused here allocates no pixels.
    CheckClaimedData("HDR", width, height, std::int64_t{width} * height * 4, reader.Remaining(),
                     encoded ? kRadianceRleExpansion : ImagingLimits().RawDataRatio);

    TImageGuard image;
    if (!NewImage(width, height, TPixelFormat::R32G32B32F, image.Get())) return false;
    ReadScanlines(reader, header, encoded, image.Get());
    if (header.ExtentX < 0) (void)MirrorImage(image.Get());
    images.push_back(image.Release());
    return true;
}

void THdrFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo&) {
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, TPixelFormat::R32G32B32F);
}

bool THdrFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                std::int32_t index) {
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(index)], savable)) return false;
    const TImageData& image = savable.Get();
    const auto width = static_cast<std::size_t>(image.Width);

    TStreamWriter out(GetIO(), handle);
    out.Text("#?RADIANCE\n#Made with Corvane Imaging Library\nFORMAT=32-bit_rle_rgbe\n\n");
    out.Text(FormatText("-Y %d +X %d\n", image.Height, image.Width));

    const bool encoded =
        image.Width >= kRadianceMinEncodedWidth && image.Width <= kRadianceMaxEncodedWidth;
    std::vector<std::uint8_t> rgbe(4 * width), channel(width), pending;
    constexpr std::size_t kFlushAt = std::size_t{1} << 18;
    // Before each row `pending` holds fewer than kFlushAt bytes, and a row adds at most one
    // longest scanline, so appending stays within the reserved space.
    pending.reserve(kFlushAt + LongestScanline(width, encoded));
    const auto* pixels = reinterpret_cast<const float*>(image.Bits);
    for (std::int32_t y = 0; y < image.Height && out.Ok(); ++y) {
        FloatsToRgbe(pixels + static_cast<std::size_t>(y) * width * 3, rgbe.data(), width);
        if (!encoded) {
            pending.insert(pending.end(), rgbe.begin(), rgbe.end());
        } else {
            // Width 768 gives the bytes 2, 2, 3, 0, the same four that LoadImages and
            // ReadScanlines test on reading.
            pending.insert(pending.end(), {2, 2, static_cast<std::uint8_t>(width >> 8),
                                           static_cast<std::uint8_t>(width & 0xFF)});
            for (std::size_t c = 0; c < 4; ++c) {
                for (std::size_t x = 0; x < width; ++x) channel[x] = rgbe[4 * x + c];
                EncodeRadianceChannel(channel, pending);
            }
        }
        if (pending.size() >= kFlushAt) {
            out.Write(pending);
            pending.clear();
        }
    }
    out.Write(pending);
    return out.Ok();
}

}  // namespace Kovrel
