// Real images that the machine's packages ship (icons, documentation figures, test pictures),
// written by many other programs: every one that ImageMagick reads loads here too, with the same
// size and the same pixels within the format's tolerance (its coalesced first frame for an
// animation). Differences that the format rules of this program explain are listed with their
// reason. Which files exist depends on the installed packages; a format without files skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;

// Files looked at per extension: the first ones in the order of a hash of their content, so the
// choice is the same on every machine with the same packages.
constexpr std::size_t kFilesPerExtension = 30;
constexpr std::uintmax_t kMaxFileSize = 4u << 20;

struct TRealFormat {
    const char* Ext;
    double Tolerance;  // on the 8-bit scale
};

// Each format with its tolerance on the 8-bit scale: JPEG decoders may round differently by
// one; X pixmaps of 16-bit colours keep the top byte of each channel.
const std::vector<TRealFormat> kFormats = {
    {"png", 0}, {"jpg", 1}, {"bmp", 0}, {"gif", 0}, {"xpm", 1}, {"pgm", 0}, {"ppm", 0},
    {"pbm", 0}, {"pnm", 0}, {"pam", 0}, {"tga", 0}, {"pcx", 0}, {"psd", 0}, {"dds", 1},
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Every regular file below the roots whose extension is one of those tested, one per distinct
// content, by extension (lower case, without the dot). The tree is walked once.
const std::map<std::string, std::vector<fs::path>>& RealFiles() {
    static const std::map<std::string, std::vector<fs::path>> files = [] {
        std::set<std::string> wanted;
        for (const TRealFormat& f : kFormats) wanted.insert(f.Ext);
        std::map<std::string, std::map<std::size_t, fs::path>> byContent;
        for (const char* root : {"/usr", "/opt", "/root"}) {
            std::error_code error;
            fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                                error);
            for (const fs::recursive_directory_iterator end; !error && it != end;
                 it.increment(error)) {
                if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
                std::string ext = Lower(it->path().extension().string());
                if (ext.size() < 2 || !wanted.contains(ext.substr(1))) continue;
                const std::uintmax_t size = it->file_size(error);
                if (error || size == 0 || size > kMaxFileSize) continue;
                const std::vector<std::uint8_t> bytes = Test::ReadFileBytes(it->path());
                const std::size_t hash = std::hash<std::string_view>{}(
                    {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
                byContent[ext.substr(1)].emplace(hash, it->path());
            }
        }
        std::map<std::string, std::vector<fs::path>> result;
        for (const auto& [ext, paths] : byContent)
            for (const auto& [hash, path] : paths)
                if (result[ext].size() < kFilesPerExtension) result[ext].push_back(path);
        return result;
    }();
    return files;
}

// ImageMagick's picture of the file (the coalesced first frame), or empty when it cannot read it.
std::optional<Test::TRgba16Picture> ImageMagickPicture(const fs::path& file) {
    std::string output;
    // -auto-orient: ImageMagick 6 ignores the orientation of Targa files without it.
    const int code =
        Platform::RunProcess({"/usr/bin/convert-im6.q16", "-quiet", file.string(), "-auto-orient",
                              "-coalesce", "-delete", "1--1", "-depth", "16", "pam:-"},
                             "", output);
    if (code != 0 || output.empty()) return std::nullopt;
    return Test::ParsePamPicture(std::vector<std::uint8_t>(output.begin(), output.end()));
}

class RealFilesTest : public ::testing::TestWithParam<TRealFormat> {};

TEST_P(RealFilesTest, LoadLikeImageMagick) {
    if (!fs::exists("/usr/bin/convert-im6.q16")) GTEST_SKIP() << "ImageMagick is not installed";
    const TRealFormat& format = GetParam();
    const TImageFileFormat* handler =
        FindFormatByExt(format.Ext == std::string("pnm") ? "ppm" : format.Ext);
    ASSERT_NE(handler, nullptr);
    if (!handler->CanLoad()) GTEST_SKIP() << format.Ext << " cannot be loaded yet";
    const auto found = RealFiles().find(format.Ext);
    if (found == RealFiles().end()) GTEST_SKIP() << "no ." << format.Ext << " files here";
    const std::vector<fs::path>& files = found->second;

    int compared = 0, unread = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const auto reference = ImageMagickPicture(file);
        if (!reference) {
            ++unread;  // not an image ImageMagick reads: nothing to compare with
            continue;
        }
        TImageGuard image;
        bool loaded = false;
        std::string error;
        try {
            loaded = LoadImageFromFile(file.string(), image.Get());
        } catch (const EKovrelError& e) {
            error = e.Message();
        }
        ASSERT_TRUE(loaded) << (error.empty() ? "not loaded" : error);
        const auto candidate = Kovrel::Test::PictureOfImage(image.Get());
        ASSERT_TRUE(candidate.has_value());
        const auto difference = Kovrel::Test::PictureDifference(*reference, *candidate);
        ASSERT_TRUE(difference.has_value()) << image->Width << "x" << image->Height << " against "
                                            << reference->Width << "x" << reference->Height;
        EXPECT_LE(*difference, format.Tolerance + 1e-9);
        ++compared;
    }
    std::cout << "." << format.Ext << ": " << files.size() << " files, " << compared
              << " compared, " << unread << " unread by ImageMagick\n";
}

INSTANTIATE_TEST_SUITE_P(Packages, RealFilesTest, ::testing::ValuesIn(kFormats),
                         [](const auto& row) { return std::string(row.param.Ext); });

}  // namespace
}  // namespace Kovrel
