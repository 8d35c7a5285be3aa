/*
 * Gathers the facts of an image file into one flat record and renders that record as a text
 * report. GetImageFileInfo copies the file facts first and adds the image facts when the image has
 * a known format. ImageFileInfoToText works from the record alone, so the image may be gone by the
 * time the report is made. Nothing is kept between the two calls except what the caller holds in
 * the record.
 */
#include "info/ImageInfoReport.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "imaging/Imaging.h"
#include "imaging/ImagingObjects.h"
#include "info/TextUtils.h"

namespace Kovrel {

namespace {

constexpr std::int64_t kBracketedSizeAbove = 1024;

// Two decimals as the size texts round them, with the platform's decimal separator.
std::string ReportDecimals(double value) {
    // TwoDecimals writes "." whatever the locale, so the point is exchanged here afterwards.
    std::string text = TwoDecimals(value);
    const char separator = Platform::DecimalSeparator();
    for (char& c : text) {
        if (c == '.') c = separator;
    }
    return text;
}

// "<n> bytes", with the size text in brackets for sizes above 1 KB.
std::string BytesText(std::int64_t bytes) {
    std::string text = GroupDigits(bytes) + " bytes";
    if (bytes > kBracketedSizeAbove) text += " (" + FormatSize(bytes) + ")";
    return text;
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
// count as blanks.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into the caller's characters and is valid no longer than they are. The
// report relies on this to drop the first line's indent and the last line break, which works for
// indents and breaks made of spaces and control characters.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// The file facts are filled in even when the result is false, so a file whose image did not load
// can still be reported.
bool GetImageFileInfo(const TSingleImage& image, [[maybe_unused]] const std::string& fileName,
                      const TFileInfoRec& fileRec, TImageFileInfo& info) {
    info = {};
    info.FileSize = fileRec.Size;
    info.LastWriteTime = fileRec.LastWriteTime;
    info.LastAccessTime = fileRec.LastAccessTime;
    info.ReadOnly = fileRec.ReadOnly;

    const TImageData* data = image.Valid() ? image.ImageData() : nullptr;
    TFormatInfo format;
    // The null test comes first because the format is read through the pointer. An image whose
    // format GetFormatInfo does not know counts as invalid too.
    const bool valid = data != nullptr && GetFormatInfo(data->Format, format);
    if (valid) info.UncompressedSize = data->Size;
    // In floating point: FileSize x 100 could leave the 64-bit range for absurd sizes.
    if (info.UncompressedSize > 0)
        info.CompressionRatio = static_cast<float>(static_cast<double>(info.FileSize) * 100.0 /
                                                   static_cast<double>(info.UncompressedSize));
    // A file of 250 000 bytes holding 1 000 000 bytes of pixels has a ratio of 25 and saves 750
    // 000. Without a valid image the uncompressed size is 0, so this becomes the negated file
    // size.
    info.SavedSpace = info.UncompressedSize - info.FileSize;
    if (!valid) return false;

    info.Valid = true;
    info.Width = data->Width;
    info.Height = data->Height;
    // Widened before multiplying: 50 000 x 50 000 is 2 500 000 000, beyond a 32-bit integer.
    info.PixelCount = static_cast<std::int64_t>(data->Width) * data->Height;
    if (info.PixelCount > 0) info.MegaPixels = static_cast<double>(info.PixelCount) / 1000000.0;
    info.FormatName = GetFormatName(data->Format);
    info.BytesPerPixel = format.BytesPerPixel;
    info.ChannelCount = format.ChannelCount;
    info.PaletteEntries = format.PaletteEntries;
    info.HasGrayChannel = format.HasGrayChannel;
    info.HasAlphaChannel = format.HasAlphaChannel;
    info.RedBlueSwapped = format.RedBlueSwapped;
    info.IsIndexed = format.IsIndexed;
    return true;
}

std::string ImageFileInfoToText(const TImageFileInfo& info, std::string_view indent,
                                std::string_view yesText, std::string_view noText,
                                std::string_view lineBreak) {
    std::string text;
    const auto line = [&](std::string_view caption, std::string_view value) {
        text.append(indent).append(caption).append(value).append(lineBreak);
    };
    const auto yesNo = [&](bool value) { return value ? yesText : noText; };

    line("File size: ", BytesText(info.FileSize));
    line("Uncompressed image size: ", BytesText(info.UncompressedSize));
    // Zero means that no ratio could be formed or that the file is empty; either way the line is
    // left out.
    if (info.CompressionRatio > 0)
        line("Compression ratio: ", ReportDecimals(info.CompressionRatio) + "%");
    // A file larger than its pixel data, or one without a valid image, gives a negative value and
    // gets no line.
    if (info.SavedSpace > 0) line("Saved space: ", FormatSize(info.SavedSpace));
    line("Last write time: ", Platform::FormatDateTime(info.LastWriteTime));
    line("Last access time: ", Platform::FormatDateTime(info.LastAccessTime));
    line("Read only: ", yesNo(info.ReadOnly));
    line("Valid image: ", yesNo(info.Valid));
    // For an invalid image these fields hold just their defaults, so the report ends with the
    // "Valid image" line.
    if (info.Valid) {
        line("Width: ", GroupDigits(info.Width));
        line("Height: ", GroupDigits(info.Height));
        std::string pixels = GroupDigits(info.PixelCount);
        // 1920 x 1080 gives "2 073 600 (2.07 megapixels)", with the platform's decimal separator.
        if (info.MegaPixels > 0) pixels += " (" + ReportDecimals(info.MegaPixels) + " megapixels)";
        line("Pixels: ", pixels);
        line("Bytes per pixel: ", GroupDigits(info.BytesPerPixel));
        line("Image format: ", info.FormatName);
        line("Channels: ", std::to_string(info.ChannelCount));
        line("Has gray channel: ", yesNo(info.HasGrayChannel));
        line("Has alpha channel: ", yesNo(info.HasAlphaChannel));
        line("RB channels swapped: ", yesNo(info.RedBlueSwapped));
        line("Indexed: ", yesNo(info.IsIndexed));
        if (info.IsIndexed) line("Palette entries: ", std::to_string(info.PaletteEntries));
    }
    // The first line keeps one indent and the text ends without a line break.
    return std::string(indent).append(Trim(text));
}

}  // namespace Kovrel
