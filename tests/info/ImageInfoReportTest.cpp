/*
 * Checks the two steps that lead from an image to its text report. The first group fills
 * TImageFileInfo records by hand and compares the text made by ImageFileInfoToText, so it needs no
 * image at all. The second group creates images with NewImage, passes them to GetImageFileInfo
 * with a made-up file record, and checks the resulting fields. The steps meet where a computed
 * record is formatted and compared with the report of the hand-filled JPEG record, so that
 * record's numbers must agree with what GetImageFileInfo computes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingObjects.h"
#include "info/ImageInfoReport.h"

namespace Kovrel {
namespace {

// The report as its lines, for golden comparison line by line.
std::string Joined(const std::vector<std::string>& lines, const std::string& lineBreak = "\r\n") {
    // The break goes between lines and not after the last one, so a report with a trailing line
    // break would not match.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += lineBreak;
        text += lines[i];
    }
    return text;
}

// Passes no line break, so the tests using it also pin the formatter's default, which has to be
// the CR LF that Joined uses by default.
std::string Report(const TImageFileInfo& info) {
    return ImageFileInfoToText(info, "  ", "Yes", "No");
}

// The two times differ in how they print: this one with its time of day, the midnight one below as
// a bare date.
const Platform::TLocalTime kWritten{2024, 5, 6, 7, 8, 9, 0};
const Platform::TLocalTime kMidnight{2024, 5, 7, 0, 0, 0, 0};

// The 640 x 480 RGB JPEG of 45 000 bytes.
TImageFileInfo JpegInfo() {
    TImageFileInfo i;
    i.FileSize = 45000;
    // 640 x 480 pixels x 3 bytes = 921 600. The ratio is 45 000 / 921 600 x 100 = 4.8828125, which
    // a float holds exactly, and the saved space is 921 600 - 45 000 = 876 600. Change one of
    // these and the others must follow, because a later test computes them from a real image.
    i.UncompressedSize = 921600;
    i.CompressionRatio = 4.8828125f;
    i.SavedSpace = 876600;
    i.LastWriteTime = kWritten;
    i.LastAccessTime = kMidnight;
    i.Valid = true;
    i.Width = 640;
    i.Height = 480;
    i.PixelCount = 307200;
    i.MegaPixels = 0.3072;
    i.FormatName = "R8G8B8";
    i.BytesPerPixel = 3;
    i.ChannelCount = 3;
    return i;
}

TEST(ImageFileInfoToTextTest, RgbJpeg) {
    // The comparison covers wording and order as well as values. Sizes are divided by 1024: 45 000
    // / 1024 = 43.945, shown as 43.95 KB, and 876 600 / 1024 = 856.05 KB. PaletteEntries is not
    // set here, and no palette line appears.
    EXPECT_EQ(Report(JpegInfo()), Joined({
                                      "  File size: 45 000 bytes (43.95 KB)",
                                      "  Uncompressed image size: 921 600 bytes (900.00 KB)",
                                      "  Compression ratio: 4.88%",
                                      "  Saved space: 856.05 KB",
                                      "  Last write time: 2024-05-06 07:08:09",
                                      "  Last access time: 2024-05-07",
                                      "  Read only: No",
                                      "  Valid image: Yes",
                                      "  Width: 640",
                                      "  Height: 480",
                                      "  Pixels: 307 200 (0.31 megapixels)",
                                      "  Bytes per pixel: 3",
                                      "  Image format: R8G8B8",
                                      "  Channels: 3",
                                      "  Has gray channel: No",
                                      "  Has alpha channel: No",
                                      "  RB channels swapped: No",
                                      "  Indexed: No",
                                  }));
}

// A file larger than its pixel data: a ratio above 100% and no saved space; the palette size
// closes the report.
TEST(ImageFileInfoToTextTest, IndexedImageEndsWithPaletteEntries) {
    TImageFileInfo i;
    i.FileSize = 70000;
    i.UncompressedSize = 65536;
    // 70 000 / 65 536 x 100 = 106.8115234375, printed with two decimals as 106.81%.
    i.CompressionRatio = 106.8115234375f;
    // 65 536 - 70 000 = -4464. A negative saving drops the whole line from the report instead of
    // printing a minus sign.
    i.SavedSpace = -4464;
    i.LastWriteTime = kWritten;
    i.LastAccessTime = kWritten;
    i.Valid = true;
    i.Width = 256;
    i.Height = 256;
    i.PixelCount = 65536;
    i.MegaPixels = 0.065536;
    i.FormatName = "Index8";
    i.BytesPerPixel = 1;
    i.ChannelCount = 1;
    // A palette size above zero is what adds the closing line; the other reports in this group
    // leave the field unset and end at "Indexed".
    i.PaletteEntries = 256;
    i.HasAlphaChannel = true;
    i.IsIndexed = true;
    EXPECT_EQ(Report(i), Joined({
                             "  File size: 70 000 bytes (68.36 KB)",
                             "  Uncompressed image size: 65 536 bytes (64.00 KB)",
                             "  Compression ratio: 106.81%",
                             "  Last write time: 2024-05-06 07:08:09",
                             "  Last access time: 2024-05-06 07:08:09",
                             "  Read only: No",
                             "  Valid image: Yes",
                             "  Width: 256",
                             "  Height: 256",
                             "  Pixels: 65 536 (0.07 megapixels)",
                             "  Bytes per pixel: 1",
                             "  Image format: Index8",
                             "  Channels: 1",
                             "  Has gray channel: No",
                             "  Has alpha channel: Yes",
                             "  RB channels swapped: No",
                             "  Indexed: Yes",
                             "  Palette entries: 256",
                         }));
}

// Exactly 1024 bytes gets no bracketed size; equal sizes give 100% and no saved space.
TEST(ImageFileInfoToTextTest, GrayImageOfExactlyOneKilobyte) {
    TImageFileInfo i;
    i.FileSize = 1024;
    // 32 x 16 pixels x 2 bytes = 1024, the same as the file size. SavedSpace therefore stays unset
    // and its line is left out, while the ratio is still printed.
    i.UncompressedSize = 1024;
    i.CompressionRatio = 100.0f;
    i.LastWriteTime = kMidnight;
    i.LastAccessTime = kMidnight;
    i.ReadOnly = true;
    i.Valid = true;
    i.Width = 32;
    i.Height = 16;
    i.PixelCount = 512;
    // 512 pixels are 0.000512 megapixels, which two decimals show as 0.00; the line is kept all
    // the same.
    i.MegaPixels = 0.000512;
    i.FormatName = "Gray16";
    i.BytesPerPixel = 2;
    i.ChannelCount = 1;
    i.HasGrayChannel = true;
    EXPECT_EQ(Report(i), Joined({
                             "  File size: 1 024 bytes",
                             "  Uncompressed image size: 1 024 bytes",
                             "  Compression ratio: 100.00%",
                             "  Last write time: 2024-05-07",
                             "  Last access time: 2024-05-07",
                             "  Read only: Yes",
                             "  Valid image: Yes",
                             "  Width: 32",
                             "  Height: 16",
                             "  Pixels: 512 (0.00 megapixels)",
                             "  Bytes per pixel: 2",
                             "  Image format: Gray16",
                             "  Channels: 1",
                             "  Has gray channel: Yes",
                             "  Has alpha channel: No",
                             "  RB channels swapped: No",
                             "  Indexed: No",
                         }));
}

// Large values: digit groups in width, height and pixels, sizes in MB, a tie rounded up.
TEST(ImageFileInfoToTextTest, LargeRgbaImage) {
    TImageFileInfo i;
    i.FileSize = 2500000;
    // 4000 x 3000 pixels x 4 bytes = 48 000 000, and 48 000 000 - 2 500 000 leaves the 45 500 000
    // saved. Sizes of this order are divided by 1024 x 1024: 2 500 000 / 1 048 576 = 2.384, shown
    // as 2.38 MB.
    i.UncompressedSize = 48000000;
    i.CompressionRatio = 5.208333f;
    i.SavedSpace = 45500000;
    i.LastWriteTime = kWritten;
    i.LastAccessTime = kWritten;
    i.Valid = true;
    i.Width = 4000;
    i.Height = 3000;
    i.PixelCount = 12000000;
    i.MegaPixels = 12.0;
    i.FormatName = "A8R8G8B8";
    i.BytesPerPixel = 4;
    i.ChannelCount = 4;
    i.HasAlphaChannel = true;
    EXPECT_EQ(Report(i), Joined({
                             "  File size: 2 500 000 bytes (2.38 MB)",
                             "  Uncompressed image size: 48 000 000 bytes (45.78 MB)",
                             "  Compression ratio: 5.21%",
                             "  Saved space: 43.39 MB",
                             "  Last write time: 2024-05-06 07:08:09",
                             "  Last access time: 2024-05-06 07:08:09",
                             "  Read only: No",
                             "  Valid image: Yes",
                             "  Width: 4 000",
                             "  Height: 3 000",
                             "  Pixels: 12 000 000 (12.00 megapixels)",
                             "  Bytes per pixel: 4",
                             "  Image format: A8R8G8B8",
                             "  Channels: 4",
                             "  Has gray channel: No",
                             "  Has alpha channel: Yes",
                             "  RB channels swapped: No",
                             "  Indexed: No",
                         }));
}

// Without a valid image the report stops after the validity line; a zero pixel size gives no
// ratio and nothing saved.
TEST(ImageFileInfoToTextTest, InvalidImageStopsAfterValidity) {
    // Everything not set below keeps its default, including Valid. The uncompressed size still
    // gets its line, as "0 bytes", whereas the ratio and saved space lines disappear.
    TImageFileInfo i;
    i.FileSize = 10;
    i.LastWriteTime = kWritten;
    i.LastAccessTime = kWritten;
    EXPECT_EQ(Report(i), Joined({
                             "  File size: 10 bytes",
                             "  Uncompressed image size: 0 bytes",
                             "  Last write time: 2024-05-06 07:08:09",
                             "  Last access time: 2024-05-06 07:08:09",
                             "  Read only: No",
                             "  Valid image: No",
                         }));
}

// A small saved space is written by the size formatter as it stands; a pixel count of
// 125 000 is a tie at the second decimal and rounds up.
TEST(ImageFileInfoToTextTest, SmallSavedSpaceAndRoundedMegapixels) {
    TImageFileInfo i = JpegInfo();
    i.FileSize = 500;
    // The formatter takes the fields as given: 1000 bytes do not correspond to 500 x 250 pixels,
    // and the report does not mind.
    i.UncompressedSize = 1000;
    i.CompressionRatio = 50.0f;
    i.SavedSpace = 500;
    i.Width = 500;
    i.Height = 250;
    i.PixelCount = 125000;
    // 0.125 is exact in binary, so this is a true tie: rounding half up gives 0.13, where rounding
    // half to even would give 0.12.
    i.MegaPixels = 0.125;
    const std::string text = Report(i);
    // The line breaks on both sides pin the whole line, so a bracketed size after "500 bytes"
    // would make the search fail.
    EXPECT_NE(text.find("\r\n  Saved space: 500 bytes\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n  Pixels: 125 000 (0.13 megapixels)\r\n"), std::string::npos) << text;
}

// The caller's words, indent and line break; a blank indent stays on the first line only
// once and the text never ends with a line break.
TEST(ImageFileInfoToTextTest, UsesCallersWordsIndentAndLineBreak) {
    TImageFileInfo i = JpegInfo();
    // Width, height and the other image facts are still filled in, so it is the flag alone that
    // ends the report after the validity line.
    i.Valid = false;
    i.ReadOnly = true;
    EXPECT_EQ(ImageFileInfoToText(i, "\t", "ja", "nein", "\n"),
              Joined({"\tFile size: 45 000 bytes (43.95 KB)",
                      "\tUncompressed image size: 921 600 bytes (900.00 KB)",
                      "\tCompression ratio: 4.88%", "\tSaved space: 856.05 KB",
                      "\tLast write time: 2024-05-06 07:08:09", "\tLast access time: 2024-05-07",
                      "\tRead only: ja", "\tValid image: nein"},
                     "\n"));
    const std::string flat = ImageFileInfoToText(i, "", "Yes", "No");
    // "File size: " is 11 characters long, so the text must start with it directly, without an
    // indent.
    EXPECT_EQ(flat.substr(0, 11), "File size: ");
    // "Valid image: No" is 15 characters long; finding it at the very end also rules out a
    // trailing line break.
    EXPECT_EQ(flat.substr(flat.size() - 15), "Valid image: No");
}

// ---- GetImageFileInfo -----------------------------------------------------------------------

TFileInfoRec FileRecord(std::int64_t size) {
    // The three times differ from one another, so a mix-up between them would show in the copied
    // facts. The name stays the same even for tests that pass another path to GetImageFileInfo.
    TFileInfoRec r;
    r.FileName = "/img/in.png";
    r.Size = size;
    r.CreationTime = {2020, 1, 1, 1, 1, 1, 0};
    r.LastWriteTime = kWritten;
    r.LastAccessTime = kMidnight;
    r.ReadOnly = true;
    return r;
}

// Field by field down to the millisecond, as the copied times must match in full.
bool SameTime(const Platform::TLocalTime& a, const Platform::TLocalTime& b) {
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
           a.Minute == b.Minute && a.Second == b.Second && a.Millisecond == b.Millisecond;
}

// One row of the format table: what to create, then what GetImageFileInfo must report for it. Rows
// are written by position, so the four flags at the end must keep the order gray, alpha, swapped,
// indexed.
struct TImageCase {
    const char* Name;
    TPixelFormat Format;
    std::int32_t Width, Height;
    // Expected UncompressedSize in bytes, covering pixel data only: Index8 at 16 x 8 gives 128,
    // with its 256 palette entries not counted.
    std::int64_t DataSize;
    const char* FormatName;
    std::int32_t BytesPerPixel, ChannelCount, PaletteEntries;
    bool Gray, Alpha, Swapped, Indexed;
};
class GetImageFileInfoTest : public ::testing::TestWithParam<TImageCase> {};

TEST_P(GetImageFileInfoTest, TakesImageFactsFromTheCatalogue) {
    const TImageCase& c = GetParam();
    TSingleImage image;
    // NewImage fills the record inside the image object through ImageData(), so the object itself
    // holds the pixels that GetImageFileInfo looks at.
    ASSERT_TRUE(NewImage(c.Width, c.Height, c.Format, *image.ImageData()));
    TImageFileInfo info;
    // A file size of 10 keeps the saving easy to follow: Gray8 at 10 x 3 has 30 bytes and so saves
    // 20.
    ASSERT_TRUE(GetImageFileInfo(image, "/img/in.png", FileRecord(10), info));
    EXPECT_TRUE(info.Valid);
    EXPECT_EQ(info.Width, c.Width);
    EXPECT_EQ(info.Height, c.Height);
    // The width is widened first, so the product is formed in 64 bits like the field it is
    // compared with.
    EXPECT_EQ(info.PixelCount, std::int64_t{c.Width} * c.Height);
    EXPECT_DOUBLE_EQ(info.MegaPixels, static_cast<double>(c.Width * c.Height) / 1e6);
    EXPECT_EQ(info.UncompressedSize, c.DataSize);
    EXPECT_EQ(info.SavedSpace, c.DataSize - 10);
    EXPECT_EQ(info.FormatName, c.FormatName);
    EXPECT_EQ(info.BytesPerPixel, c.BytesPerPixel);
    EXPECT_EQ(info.ChannelCount, c.ChannelCount);
    EXPECT_EQ(info.PaletteEntries, c.PaletteEntries);
    EXPECT_EQ(info.HasGrayChannel, c.Gray);
    EXPECT_EQ(info.HasAlphaChannel, c.Alpha);
    EXPECT_EQ(info.RedBlueSwapped, c.Swapped);
    EXPECT_EQ(info.IsIndexed, c.Indexed);
}

// The rows cover a palette, a gray, an alpha, a swapped and a block-compressed format. B16G16R16
// at 2 x 2 takes 4 x 6 = 24 bytes; DXT1 at 8 x 4 is two 4 x 4 blocks of 8 bytes, 16 in all.
INSTANTIATE_TEST_SUITE_P(
    Formats, GetImageFileInfoTest,
    ::testing::Values(
        TImageCase{"Index8", TPixelFormat::Index8, 16, 8, 128, "Index8", 1, 1, 256, false, true,
                   false, true},
        TImageCase{"Gray8", TPixelFormat::Gray8, 10, 3, 30, "Gray8", 1, 1, 0, true, false, false,
                   false},
        TImageCase{"A8R8G8B8", TPixelFormat::A8R8G8B8, 5, 5, 100, "A8R8G8B8", 4, 4, 0, false, true,
                   false, false},
        TImageCase{"B16G16R16", TPixelFormat::B16G16R16, 2, 2, 24, "B16G16R16", 6, 3, 0, false,
                   false, true, false},
        // Block-compressed: the data size is the compressed blocks, no bytes per pixel.
        TImageCase{"DXT1", TPixelFormat::DXT1, 8, 4, 16, "DXT1", 0, 4, 0, false, true, false,
                   false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GetImageFileInfoFileTest, CopiesFileFactsAndComputesRatio) {
    TSingleImage image;
    // The same size and format as JpegInfo describes, so the computed facts can be held against
    // the hand-written ones.
    ASSERT_TRUE(NewImage(640, 480, TPixelFormat::R8G8B8, *image.ImageData()));
    TImageFileInfo info;
    ASSERT_TRUE(GetImageFileInfo(image, "/img/in.jpg", FileRecord(45000), info));
    EXPECT_EQ(info.FileSize, 45000);
    EXPECT_TRUE(info.ReadOnly);
    EXPECT_TRUE(SameTime(info.LastWriteTime, kWritten));
    EXPECT_TRUE(SameTime(info.LastAccessTime, kMidnight));
    // Compared with a small tolerance, since the value comes from a floating-point division.
    EXPECT_FLOAT_EQ(info.CompressionRatio, 4.8828125f);
    EXPECT_EQ(info.SavedSpace, 876600);
    // The JPEG example, except that this file is read-only.
    std::string expected = Report(JpegInfo());
    // 13 is the length of "Read only: No". Comparing whole reports also covers the format name,
    // channel count and flags, which are not checked one by one here.
    expected.replace(expected.find("Read only: No"), 13, "Read only: Yes");
    EXPECT_EQ(ImageFileInfoToText(info, "  ", "Yes", "No"), expected);
}

// An image object without valid data: the file facts are kept, every image fact is reset,
// also when the record held an earlier file's facts.
TEST(GetImageFileInfoFileTest, InvalidImageResetsImageFacts) {
    TSingleImage valid;
    // The first call must succeed and leave image facts behind: an Index8 image sets the palette
    // size, alpha and indexed fields, so each would show if the second call did not reset it.
    ASSERT_TRUE(NewImage(4, 4, TPixelFormat::Index8, *valid.ImageData()));
    TImageFileInfo info;
    ASSERT_TRUE(GetImageFileInfo(valid, "/img/a.gif", FileRecord(3000), info));

    TSingleImage empty;
    // A false return does not mean an untouched record: the file facts of this second file have
    // replaced those of the first.
    EXPECT_FALSE(GetImageFileInfo(empty, "/img/b.gif", FileRecord(500), info));
    EXPECT_EQ(info.FileSize, 500);
    EXPECT_TRUE(info.ReadOnly);
    EXPECT_EQ(info.UncompressedSize, 0);
    // With an uncompressed size of 0 there is nothing to divide by, so the ratio is exactly zero.
    EXPECT_EQ(info.CompressionRatio, 0.0f);
    // Still computed as the difference, 0 - 500; the report below leaves its line out because it
    // is negative.
    EXPECT_EQ(info.SavedSpace, -500);
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.Width, 0);
    EXPECT_EQ(info.Height, 0);
    EXPECT_EQ(info.PixelCount, 0);
    EXPECT_EQ(info.MegaPixels, 0.0);
    EXPECT_EQ(info.FormatName, "");
    EXPECT_EQ(info.BytesPerPixel, 0);
    EXPECT_EQ(info.ChannelCount, 0);
    EXPECT_EQ(info.PaletteEntries, 0);
    EXPECT_FALSE(info.HasAlphaChannel);
    EXPECT_FALSE(info.IsIndexed);
    // The reset record goes through the formatter as well, showing that it yields the short form
    // ending at the validity line.
    EXPECT_EQ(Report(info), Joined({
                                "  File size: 500 bytes",
                                "  Uncompressed image size: 0 bytes",
                                "  Last write time: 2024-05-06 07:08:09",
                                "  Last access time: 2024-05-07",
                                "  Read only: Yes",
                                "  Valid image: No",
                            }));
}

}  // namespace
}  // namespace Kovrel
