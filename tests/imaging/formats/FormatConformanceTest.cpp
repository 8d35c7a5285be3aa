// The checks of the registry-wide conformance suite (tests/support/FormatConformance.h), which
// each handler's test file instantiates for its handler with KOVREL_FORMAT_CONFORMANCE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/MemoryIO.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriterLosses.h"

namespace Kovrel::Test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Prefix loads: every length below kPrefixEvery, then kPrefixSpread more over the rest.
constexpr std::size_t kPrefixEvery = 256;
constexpr std::size_t kPrefixSpread = 64;

// The picture of the round trips: odd sizes, so rows end inside a byte and need padding.
constexpr std::int32_t kWidth = 17;
constexpr std::int32_t kHeight = 11;
// Each row starts with a run of this many equal pixels, for the run-length coders.
constexpr std::int32_t kRunLength = 5;

// Junk in front of the data where a test starts at an offset.
const Bytes kLeadingJunk = {0xA5, 0x5A, 0xC3};

class TRandom {
public:
    explicit TRandom(std::uint32_t seed) : FState(seed * 2654435761u + 1) {}
    std::uint32_t Next() {
        FState ^= FState << 13;
        FState ^= FState >> 17;
        FState ^= FState << 5;
        return FState;
    }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 24); }
    // A channel value on the 16-bit scale, so that every depth gets varied values.
    float Channel() { return static_cast<float>(Next() >> 16) / 65535.0f; }
    TColorFPRec Color() { return {Channel(), Channel(), Channel(), Channel()}; }

private:
    std::uint32_t FState;
};

// A picture in `format`: varied values in every channel (alpha too) written through the
// catalogue's accessors, so that padding bits stay zero; indices into a palette of varied
// colours and alphas for Index8; plain random bytes for the block and 1-bit formats.
bool MakePicture(TPixelFormat format, TImageData& image) {
    if (!NewImage(kWidth, kHeight, format, image)) return false;
    const TFormatInfo* info = FindFormatInfo(format);
    TRandom random(static_cast<std::uint32_t>(Ordinal(format)));
    if (info->IsSpecial || (!info->IsIndexed && !info->WritePixelFP)) {
        for (std::int32_t i = 0; i < image.Size; ++i) image.Bits[i] = random.Byte();
        return true;
    }
    if (info->IsIndexed) {
        for (std::int32_t i = 0; i < info->PaletteEntries; ++i)
            image.Palette[i] = {random.Byte(), random.Byte(), random.Byte(), random.Byte()};
        for (std::int32_t y = 0; y < image.Height; ++y) {
            const std::uint8_t run = random.Byte();
            for (std::int32_t x = 0; x < image.Width; ++x)
                image.Bits[y * image.Width + x] = x < kRunLength ? run : random.Byte();
        }
        return true;
    }
    for (std::int32_t y = 0; y < image.Height; ++y) {
        const TColorFPRec run = random.Color();
        for (std::int32_t x = 0; x < image.Width; ++x) {
            std::uint8_t* pixel = image.Bits + (static_cast<std::ptrdiff_t>(y) * image.Width + x) *
                                                   info->BytesPerPixel;
            info->WritePixelFP(pixel, *info, nullptr, x < kRunLength ? run : random.Color());
        }
    }
    return true;
}

// The first place where two images differ, for messages.
std::string Difference(const TImageData& a, const TImageData& b) {
    std::string text = ImageToStr(a) + " came back as " + ImageToStr(b);
    if (a.Size == b.Size && a.Bits && b.Bits) {
        for (std::int32_t i = 0; i < a.Size; ++i)
            if (a.Bits[i] != b.Bits[i])
                return text + ", first difference at byte " + std::to_string(i);
    }
    return text;
}

void ExpectSameImages(const TDynImageDataArray& a, const TDynImageDataArray& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(std::string(what) + ", image " + std::to_string(i));
        ASSERT_EQ(a[i].Format, b[i].Format);
        ASSERT_EQ(a[i].Width, b[i].Width);
        ASSERT_EQ(a[i].Height, b[i].Height);
        ASSERT_EQ(a[i].Size, b[i].Size);
        EXPECT_EQ(std::memcmp(a[i].Bits, b[i].Bits, static_cast<std::size_t>(a[i].Size)), 0)
            << Difference(a[i], b[i]);
        const TFormatInfo* info = FindFormatInfo(a[i].Format);
        ASSERT_NE(info, nullptr);
        if (info->PaletteEntries > 0) {
            ASSERT_TRUE(a[i].Palette && b[i].Palette);
            EXPECT_EQ(
                std::memcmp(a[i].Palette, b[i].Palette,
                            sizeof(TColor32Rec) * static_cast<std::size_t>(info->PaletteEntries)),
                0);
        }
    }
}

// Every image of the handler's own load from memory; a failure names the error.
bool LoadAll(TImageFileFormat& format, const Bytes& bytes, TDynImageDataArray& images) {
    try {
        return format.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()), images);
    } catch (const EKovrelError& e) {
        ADD_FAILURE() << e.Message();
        return false;
    }
}

// The first `length` bytes through the handler: loaded into valid images, or false, or an
// EKovrelError. Anything else escapes and fails the test.
void ExpectPrefixLoadsOrFailsCleanly(TImageFileFormat& format, const Bytes& bytes,
                                     std::size_t length) {
    TImageArrayGuard images;
    try {
        if (format.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(length), images.Get())) {
            EXPECT_TRUE(TestImages(images.Get())) << length << " bytes";
        }
    } catch (const EKovrelError&) {
        // A clear error is a clean failure.
    }
}

void ExpectEveryPrefixLoadsOrFailsCleanly(TImageFileFormat& format, const Bytes& bytes) {
    for (const std::size_t n : PrefixLengths(bytes.size(), kPrefixEvery, kPrefixSpread))
        ExpectPrefixLoadsOrFailsCleanly(format, bytes, n);
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// The bytes a save through the registry writes into a block large enough.
Bytes SavedBytes(std::string_view ext, const TImageData& image) {
    Bytes block(std::size_t{1} << 20);
    auto size = static_cast<std::int32_t>(block.size());
    EXPECT_TRUE(SaveImageToMemory(ext, block.data(), size, image));
    block.resize(static_cast<std::size_t>(std::max(size, 0)));
    return block;
}

// Accepts its first `allowance` bytes, then refuses every write, like a full disk.
class TRefusingStream : public TMemoryStream {
public:
    explicit TRefusingStream(std::int32_t allowance) : FAllowance(allowance) {}
    std::int32_t Write(const void* buffer, std::int32_t count) override {
        const std::int32_t accepted = std::clamp(count, 0, FAllowance);
        FAllowance -= accepted;
        return accepted > 0 ? TMemoryStream::Write(buffer, accepted) : 0;
    }

private:
    std::int32_t FAllowance;
};

// ---- Per handler ---------------------------------------------------------------------------

TEST_P(FormatConformanceTest, DeclaresExactFormatsAsTheLossyWriterListSays) {
    TImageFileFormat* format = RegisteredFormat(GetParam().Ext);
    ASSERT_NE(format, nullptr);
    const TPixelFormats savable = format->CanSave() ? format->GetSavableFormats() : TPixelFormats{};
    for (const TFormatInfo& info : FormatCatalogue()) {
        if (GetParam().Exact.Contains(info.Format)) {
            EXPECT_TRUE(savable.Contains(info.Format))
                << info.Name << " is declared exact but is not savable";
        }
    }
    if (WriterLoss(*format) == TWriterLoss::Pixels) {
        EXPECT_TRUE(GetParam().Exact.IsEmpty()) << "a lossy writer (kLossyWriters) is exact";
    } else if (format->CanSave()) {
        EXPECT_FALSE(GetParam().Exact.IsEmpty())
            << "a writer not named lossy in kLossyWriters declares no exact format";
    }
}

// On its samples and their short prefixes, on a file it wrote, on every sample and hostile file
// of the tree and the files the other writers write, and on empty, 1-byte and uniform data; each
// from the start and from an offset. Through the handler's own TestData, so that the registry's
// repair does not hide a handler that forgets.
TEST_P(FormatConformanceTest, TestDataLeavesThePositionWhereItWas) {
    TImageFileFormat* format = RegisteredFormat(GetParam().Ext);
    ASSERT_NE(format, nullptr);
    {
        const TScopedIO io(TMemoryIOBlock::IO());
        EXPECT_FALSE(Detail::CallTestData(*format, nullptr));
    }
    struct TData {
        std::string Name;
        Bytes Data;
        bool Own;  // must be accepted
    };
    std::vector<TData> data = {{"empty", {}, false},
                               {"one zero byte", {0x00}, false},
                               {"one 0xFF byte", {0xFF}, false},
                               {"300 zero bytes", Bytes(300, 0x00), false},
                               {"300 0xFF bytes", Bytes(300, 0xFF), false}};
    for (const TSampleFile& sample : GetParam().Samples()) {
        data.push_back({sample.Name, sample.Bytes, true});
        for (std::size_t n = 1; n < std::min<std::size_t>(sample.Bytes.size(), 64); ++n)
            data.push_back({sample.Name + " cut to " + std::to_string(n),
                            Bytes(sample.Bytes.begin(), sample.Bytes.begin() + n), false});
    }
    // Whatever the tree holds: every format's samples and hostile files.
    for (const char* folder : {"data", "hostile"}) {
        const fs::path root = fs::path(KOVREL_SOURCE_DIR) / "tests" / folder;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                data.push_back({fs::relative(entry.path(), root.parent_path()).generic_string(),
                                ReadFileBytes(entry.path()), false});
        }
    }
    TImageGuard picture;
    ASSERT_TRUE(MakePicture(TPixelFormat::A8R8G8B8, picture.Get()));
    for (TImageFileFormat* writer : GetFileFormats()) {
        if (!writer->CanSave()) continue;
        TMemoryStream saved;
        ASSERT_TRUE(writer->SaveToStream(saved, {picture.Get()}, true)) << writer->Name();
        data.push_back({"a file of " + writer->Name(),
                        Bytes(saved.Bytes().begin(), saved.Bytes().end()), writer == format});
    }
    for (const TData& d : data) {
        for (const bool offset : {false, true}) {
            const Bytes bytes = offset ? Concat(kLeadingJunk, d.Data) : d.Data;
            const auto start = static_cast<std::int32_t>(offset ? kLeadingJunk.size() : 0);
            const TTestDataResult r = RunTestData(*format, bytes, start);
            EXPECT_EQ(r.PositionAfter, start) << d.Name << ", starting at " << start;
            if (d.Own) {
                EXPECT_TRUE(r.Accepted) << d.Name << " not recognised, starting at " << start;
            }
        }
    }
}

TEST_P(FormatConformanceTest, SamplesAreDetectedAndLoadAlikeFromFileStreamAndMemory) {
    TImageFileFormat* format = RegisteredFormat(GetParam().Ext);
    ASSERT_NE(format, nullptr);
    const std::vector<TSampleFile> samples = GetParam().Samples();
    ASSERT_FALSE(samples.empty());
    for (const TSampleFile& sample : samples) {
        SCOPED_TRACE(sample.Name);
        const Bytes& bytes = sample.Bytes;
        EXPECT_EQ(FindFormatForMemory(bytes.data(), static_cast<std::int32_t>(bytes.size())),
                  format);

        TImageArrayGuard fromMemory, fromStream, fromFile;
        ASSERT_TRUE(LoadAll(*format, bytes, fromMemory.Get()));
        try {
            // From where the stream stands, not from its start.
            TMemoryStream stream(Concat(kLeadingJunk, bytes));
            ASSERT_EQ(stream.SetPosition(static_cast<std::int32_t>(kLeadingJunk.size())),
                      static_cast<std::int32_t>(kLeadingJunk.size()));
            ASSERT_TRUE(format->LoadFromStream(stream, fromStream.Get()));
            const std::string path = UniqueTempPath("sample." + format->FirstExtension());
            Kovrel::Test::WriteFileBytes(path, bytes);
            const bool loaded = format->LoadFromFile(path, fromFile.Get());
            std::remove(path.c_str());
            ASSERT_TRUE(loaded);
        } catch (const EKovrelError& e) {
            FAIL() << e.Message();
        }
        ExpectSameImages(fromMemory.Get(), fromStream.Get(), "stream against memory");
        ExpectSameImages(fromMemory.Get(), fromFile.Get(), "file against memory");
    }
}

TEST_P(FormatConformanceTest, EveryPrefixOfEverySampleLoadsOrFailsCleanly) {
    TImageFileFormat* format = RegisteredFormat(GetParam().Ext);
    ASSERT_NE(format, nullptr);
    for (const TSampleFile& sample : GetParam().Samples()) {
        SCOPED_TRACE(sample.Name);
        ExpectEveryPrefixLoadsOrFailsCleanly(*format, sample.Bytes);
    }
}

// ---- Per savable format --------------------------------------------------------------------

// The handler and the picture of one case.
struct TRoundTrip {
    TImageFileFormat* Format = nullptr;
    TImageGuard Picture;
    Bytes Saved;  // the picture saved through the registry into memory
};

void Prepare(const TRoundTripCase& c, TRoundTrip& r) {
    r.Format = RegisteredFormat(c.Format.Ext);
    ASSERT_NE(r.Format, nullptr);
    ASSERT_TRUE(MakePicture(c.Pixels, r.Picture.Get())) << GetFormatName(c.Pixels);
    ASSERT_TRUE(r.Format->IsSavable(r.Picture.Get()));
    r.Saved = SavedBytes(c.Format.Ext, r.Picture.Get());
    ASSERT_FALSE(r.Saved.empty());
}

TEST_P(FormatRoundTripTest, LoadsBackWhatItSaved) {
    const TRoundTripCase& c = GetParam();
    TRoundTrip r;
    ASSERT_NO_FATAL_FAILURE(Prepare(c, r));
    const auto size = static_cast<std::int32_t>(r.Saved.size());
    EXPECT_EQ(FindFormatForMemory(r.Saved.data(), size), r.Format);
    TImageGuard back;
    ASSERT_TRUE(LoadImageFromMemory(r.Saved.data(), size, back.Get()));
    if (c.Format.Exact.Contains(c.Pixels)) {
        // A file may load in another layout of the same channels (B16G16R16 as R16G16B16):
        // converted back, it must give the very bytes.
        const std::string loaded = ImageToStr(back.Get());
        if (back->Format != c.Pixels) {
            ASSERT_TRUE(ConvertImage(back.Get(), c.Pixels)) << loaded;
        }
        EXPECT_TRUE(SamePixels(r.Picture.Get(), back.Get(), WriterLoss(*r.Format)))
            << Difference(r.Picture.Get(), back.Get()) << " (loaded as " << loaded << ")";
    } else {
        EXPECT_EQ(back->Width, r.Picture->Width);
        EXPECT_EQ(back->Height, r.Picture->Height);
    }
}

// A stream is written from where it stands and left at the end of what was written.
TEST_P(FormatRoundTripTest, WritesTheSameBytesToMemoryStreamAndFile) {
    const TRoundTripCase& c = GetParam();
    TRoundTrip r;
    ASSERT_NO_FATAL_FAILURE(Prepare(c, r));

    TMemoryStream stream(kLeadingJunk);
    ASSERT_EQ(stream.Seek(0, TSeekOrigin::End), static_cast<std::int32_t>(kLeadingJunk.size()));
    ASSERT_TRUE(SaveImageToStream(c.Format.Ext, stream, r.Picture.Get()));
    EXPECT_EQ(Bytes(stream.Bytes().begin(), stream.Bytes().end()), Concat(kLeadingJunk, r.Saved));
    EXPECT_EQ(stream.Position(), stream.Size());

    const std::string path = UniqueTempPath("saved." + r.Format->FirstExtension());
    ASSERT_TRUE(SaveImageToFile(path, r.Picture.Get()));
    EXPECT_EQ(ReadFileBytes(path), r.Saved);
    std::remove(path.c_str());
}

TEST_P(FormatRoundTripTest, EveryPrefixOfTheWrittenFileLoadsOrFailsCleanly) {
    TRoundTrip r;
    ASSERT_NO_FATAL_FAILURE(Prepare(GetParam(), r));
    ExpectEveryPrefixLoadsOrFailsCleanly(*r.Format, r.Saved);
}

// A block too small is a failed save (false), and so is a stream that refuses some of the
// bytes (false or an EImagingError): a file left half-written is never a success.
TEST_P(FormatRoundTripTest, FailsWhenTheBytesCannotBeWritten) {
    const TRoundTripCase& c = GetParam();
    TRoundTrip r;
    ASSERT_NO_FATAL_FAILURE(Prepare(c, r));
    const auto full = static_cast<std::int32_t>(r.Saved.size());
    for (const std::int32_t room : {0, 1, full / 2, full - 1}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(full) + " bytes");
        Bytes block(static_cast<std::size_t>(std::max(room, 1)));
        std::int32_t size = room;
        try {
            EXPECT_FALSE(SaveImageToMemory(c.Format.Ext, block.data(), size, r.Picture.Get()));
        } catch (const EKovrelError& e) {
            ADD_FAILURE() << "a block too small raised instead of failing: " << e.Message();
        }
        TRefusingStream stream(room);
        try {
            EXPECT_FALSE(SaveImageToStream(c.Format.Ext, stream, r.Picture.Get()));
        } catch (const EImagingError&) {
            // A clear error is a failed save too.
        }
    }
}

}  // namespace
}  // namespace Kovrel::Test
