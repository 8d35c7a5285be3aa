// Fixture trees for the batch and pipeline tests: a temporary directory removed afterwards,
// small BMP files written through the image core, and readers for what a run printed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingOperations.h"
#include "tests/support/TestSupport.h"

namespace Kovrel::Test {

// A directory of its own for one test, removed with everything in it.
class TFixtureTree {
public:
    TFixtureTree() : FRoot(UniqueTempPath("tree")) { std::filesystem::create_directories(FRoot); }
    ~TFixtureTree() {
        std::error_code ignored;
        std::filesystem::remove_all(FRoot, ignored);
    }
    TFixtureTree(const TFixtureTree&) = delete;
    TFixtureTree& operator=(const TFixtureTree&) = delete;

    const std::string& Root() const { return FRoot; }
    std::string Path(const std::string& relative) const { return FRoot + "/" + relative; }
    void MakeDir(const std::string& relative) const {
        std::filesystem::create_directories(Path(relative));
    }
    void WriteText(const std::string& relative, const std::string& text) const {
        std::ofstream out(Path(relative), std::ios::binary);
        out << text;
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(Path(relative)));
    }
    // Names in a directory of the tree, sorted.
    std::vector<std::string> List(const std::string& relative = ".") const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Path(relative)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string FRoot;
};

// A BMP signature with an information header that the file is too short for: recognised as
// BMP, then it cannot be read.
inline std::string CorruptBmp() {
    std::string bytes(18, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    bytes[14] = 40;
    return bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Colour of pixel (x, y) of a test picture.
using TPixelSource = std::function<TColor32(std::int32_t x, std::int32_t y)>;

// Every pixel differs from its neighbours, so flips and orientation show.
inline TColor32 Gradient(std::int32_t x, std::int32_t y) {
    return Color32(255, static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16),
                   static_cast<std::uint8_t>(100));
}

// Writes a BMP in `format` (R8G8B8, A8R8G8B8, or Index8 with a gray palette and the red
// channel as index) through the core.
inline void WriteBmp(const std::string& path, std::int32_t width, std::int32_t height,
                     TPixelFormat format = TPixelFormat::R8G8B8,
                     const TPixelSource& source = Gradient) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(width, height, format, image.Get()));
    if (format == TPixelFormat::Index8) FillGrayscalePalette(image->Palette, 256);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const TColor32 c = source(x, y);
            if (format == TPixelFormat::Index8)
                image->Bits[y * width + x] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
            else
                SetPixel32(image.Get(), x, y, c);
        }
    ASSERT_TRUE(SaveImageToFile(path, image.Get())) << path;
}

// The image of a file, in A8R8G8B8; an empty record when it does not load.
inline TImageData ReadArgb(const std::string& path) {
    TImageData image;
    try {
        if (LoadImageFromFile(path, image) && ConvertImage(image, TPixelFormat::A8R8G8B8))
            return image;
    } catch (const std::exception&) {
    }
    FreeImage(image);
    return image;
}

// The pixel format a file loads in.
inline TPixelFormat LoadedFormat(const std::string& path) {
    TImageGuard image;
    try {
        if (LoadImageFromFile(path, image.Get())) return image->Format;
    } catch (const std::exception&) {
    }
    return TPixelFormat::Unknown;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : SplitLines(text))
        if (l == line) return true;
    return false;
}

inline int CountLines(const std::string& text, const std::string& line) {
    int count = 0;
    for (const std::string& l : SplitLines(text))
        if (l == line) ++count;
    return count;
}

// The files a run processed, in order, from its "Processing file i/n ... "path"" lines, with
// `root` + "/" taken off the front.
inline std::vector<std::string> ProcessedFiles(const std::string& stdoutText,
                                               const std::string& root) {
    std::vector<std::string> files;
    for (const std::string& line : SplitLines(stdoutText)) {
        if (line.rfind("Processing file ", 0) != 0) continue;
        const std::size_t open = line.find('"');
        if (open == std::string::npos || line.size() < open + 2) continue;
        std::string path = line.substr(open + 1, line.size() - open - 2);
        if (path.rfind(root + "/", 0) == 0) path.erase(0, root.size() + 1);
        files.push_back(path);
    }
    return files;
}

}  // namespace Kovrel::Test
