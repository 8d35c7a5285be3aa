// Facts about a loaded image file and the multi-line report made of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "info/FileInfo.h"
#include "platform/Platform.h"

namespace Kovrel {

class TSingleImage;

struct TBasicFileInfo {
    std::int64_t FileSize = 0;
    std::int64_t UncompressedSize = 0;  // byte size of the pixel data; 0 without a valid image
    float CompressionRatio = 0.0f;      // FileSize x 100 / UncompressedSize (percent), or 0
    std::int64_t SavedSpace = 0;        // UncompressedSize - FileSize; may be negative
    Platform::TLocalTime LastWriteTime;
    Platform::TLocalTime LastAccessTime;
    bool ReadOnly = false;
};

// All fields stay zero, empty or false unless the image is valid.
struct TBasicImageInfo {
    bool Valid = false;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int64_t PixelCount = 0;
    double MegaPixels = 0.0;
    std::string FormatName;  // catalogue name, e.g. "A8R8G8B8"
    std::int32_t BytesPerPixel = 0;
    std::int32_t ChannelCount = 0;
    std::int32_t PaletteEntries = 0;
    bool HasGrayChannel = false;
    bool HasAlphaChannel = false;
    bool RedBlueSwapped = false;
    bool IsIndexed = false;
};

// The file facts followed by the image facts, reached as one flat record
// (info.FileSize, info.Width).
struct TImageFileInfo : TBasicFileInfo, TBasicImageInfo {};

// Line break of the report as the log keeps it; the console passes its own.
inline constexpr std::string_view kReportLineBreak = "\r\n";

// Resets `info` and fills it from `fileRec` and the current image of `image`; returns whether
// that image is valid. `fileName` names the file the image came from.
bool GetImageFileInfo(const TSingleImage& image, const std::string& fileName,
                      const TFileInfoRec& fileRec, TImageFileInfo& info);

// The report, one fact per line, each line starting with `indent`; the lines are joined by
// `lineBreak` and the text has no final line break.
std::string ImageFileInfoToText(const TImageFileInfo& info, std::string_view indent,
                                std::string_view yesText, std::string_view noText,
                                std::string_view lineBreak = kReportLineBreak);

}  // namespace Kovrel
