/*
 * Runs small raw test formats through the handler base class, the handler registry, format
 * detection, and the load and save functions. The fixture registers three handlers, writes
 * generated images to a directory of its own, and compares results by pixel bytes, file bytes and
 * exact error text. A load goes from detection to one handler, while a save goes from the file
 * name or extension to a handler and then through conversion to a storable pixel format. The
 * registry, the options and the shared metadata are global state, so scoped objects undo what a
 * test changes, and registration order decides which handler wins.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/MemoryIO.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;
namespace kvt = ::Kovrel::Test;
using Test::kMultiRawMagic;
using Test::kSingleRawMagic;
using Test::kTestMarkerDefault;
using Test::kTestMarkerOption;
using Test::RawTestBytes;
using Test::TScopedFileFormat;
using Test::TTestGreedyFileFormat;
using Test::TTestMultiRawFileFormat;
using Test::TTestSingleRawFileFormat;

// ---- Helpers --------------------------------------------------------------------------------

// A small image whose pixels differ from each other.
TImageData PatternImage(std::int32_t width, std::int32_t height, TPixelFormat format,
                        std::uint8_t seed) {
    TImageData image;
    // EXPECT is used because the ASSERT macros return without a value and cannot appear in a
    // function that returns an image.
    EXPECT_TRUE(NewImage(width, height, format, image));
    // The sum wraps at 256, and since 7 is odd no byte value repeats within 256 bytes. Seed 10
    // gives 10, 17, 24, 31, 38, 45 for a 2 by 1 R8G8B8 image. The caller owns the pixels and must
    // free them.
    for (std::int32_t i = 0; i < image.Size; ++i)
        image.Bits[i] = static_cast<std::uint8_t>(seed + i * 7);
    return image;
}

// Copies the pixels into a vector so that comparisons go by content rather than by the Bits
// pointer, and so that a snapshot outlives later changes to the image.
std::vector<std::uint8_t> PixelBytes(const TImageData& image) {
    return {image.Bits, image.Bits + image.Size};
}

void ExpectSameImage(const TImageData& actual, const TImageData& expected) {
    // The assertion must come first, because the comparison below reads Size bytes through Bits. A
    // failure leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(TestImage(actual));
    EXPECT_EQ(actual.Width, expected.Width);
    EXPECT_EQ(actual.Height, expected.Height);
    EXPECT_EQ(actual.Format, expected.Format);
    EXPECT_EQ(PixelBytes(actual), PixelBytes(expected));
}

using Test::ReadFileBytes;
using Test::WriteFileBytes;

// Formats an address so that expected texts can name a stream object, as the stream error messages
// do.
std::string Pointer(const void* p) { return FormatText("%p", p); }

// Keeps one option as it was before a test.
class TSavedOption {
public:
    // The value is read at construction, so the object must exist before the test sets the option.
    explicit TSavedOption(std::int32_t id) : FId(id), FValue(GetOption(id)) {}
    ~TSavedOption() { (void)SetOption(FId, FValue); }
    // A copy would write the saved value back a second time, possibly after a later change.
    TSavedOption(const TSavedOption&) = delete;
    TSavedOption& operator=(const TSavedOption&) = delete;

private:
    std::int32_t FId;
    std::int32_t FValue;
};

// The three test handlers registered in this order for each test, in a directory of its own.
class RegistryTest : public ::testing::Test {
protected:
    // The handlers and saved options are members, so they are already in place when SetUp runs,
    // and they go away after TearDown.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test names of parameterised tests contain slashes, so the path can have
        // several levels and needs create_directories. Removing the directory first clears
        // leftovers of an interrupted run, which would upset the checks that a file does not
        // exist.
        FDir = fs::temp_directory_path() /
               (std::string("kovrel_registry_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        // The three images differ in size, format and seed, so a swapped or repeated image shows
        // up in a comparison. Their pixel data take 24, 4 and 16 bytes.
        FImages = {PatternImage(3, 2, TPixelFormat::A8R8G8B8, 1),
                   PatternImage(2, 2, TPixelFormat::Gray8, 50),
                   PatternImage(1, 4, TPixelFormat::A8R8G8B8, 99)};
    }
    void TearDown() override {
        FreeImages(FImages);
        fs::remove_all(FDir);
    }

    std::string PathOf(const std::string& name) const { return (FDir / name).string(); }
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        WriteFileBytes(FDir / name, bytes);
        return PathOf(name);
    }
    std::vector<std::uint8_t> MultiBytes() const { return RawTestBytes(kMultiRawMagic, FImages); }
    // Holds the first image alone, since the single format has one image per block of data.
    std::vector<std::uint8_t> SingleBytes() const {
        return RawTestBytes(kSingleRawMagic, {FImages[0]});
    }

    // Declaration order is registration order, and tests rely on it: multi, single, greedy.
    // Destruction runs backwards, so the options are restored first, while the handlers are still
    // registered.
    TScopedFileFormat<TTestMultiRawFileFormat> FMulti;
    TScopedFileFormat<TTestSingleRawFileFormat> FSingle;
    TScopedFileFormat<TTestGreedyFileFormat> FGreedy;
    TSavedOption FLoadOverride{kOptionLoadOverrideFormat};
    TSavedOption FSaveOverride{kOptionSaveOverrideFormat};
    fs::path FDir;
    TDynImageDataArray FImages;
};

// ---- Masks and names ------------------------------------------------------------------------

// Exposes the protected mask setter.
class TMaskProbe : public TImageFileFormat {
public:
    using TImageFileFormat::AddMasks;
};

// One row of mask text with the lists it must produce. Name becomes part of the test name, so it
// may hold only letters, digits and underscores.
struct TMaskCase {
    const char* Name;
    const char* Masks;
    std::vector<std::string> ExpectedMasks, ExpectedExtensions;
};
class AddMasksTest : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(AddMasksTest, SplitsTrimsAndTakesExtensions) {
    const TMaskCase& c = GetParam();
    TMaskProbe probe;
    // None of the expected lists contains this mask, so the second call must replace the earlier
    // masks and extensions instead of adding to them.
    probe.AddMasks("*.old");
    probe.AddMasks(c.Masks);
    EXPECT_EQ(probe.Masks(), c.ExpectedMasks);
    EXPECT_EQ(probe.Extensions(), c.ExpectedExtensions);
    // With no extension to offer, FirstExtension gives an empty string. The conditional keeps the
    // test from calling front() on an empty vector.
    EXPECT_EQ(probe.FirstExtension(),
              c.ExpectedExtensions.empty() ? std::string() : c.ExpectedExtensions.front());
}

// The text is cut at commas, each piece is trimmed, and empty pieces are dropped: "*.a,, ,*.b"
// gives four pieces, of which two remain. The extension is what follows the last dot, so
// "*.tar.gz" yields "gz". A mask may add no extension, so the two lists can differ in length.
INSTANTIATE_TEST_SUITE_P(
    Masks, AddMasksTest,
    ::testing::Values(TMaskCase{"Two", "*.bmp,*.dib", {"*.bmp", "*.dib"}, {"bmp", "dib"}},
                      TMaskCase{
                          "Trimmed", " *.jpg , *.jpeg ", {"*.jpg", "*.jpeg"}, {"jpg", "jpeg"}},
                      TMaskCase{"LastDotCounts", "*.tar.gz", {"*.tar.gz"}, {"gz"}},
                      TMaskCase{"StarExtensionSkipped", "*.*", {"*.*"}, {}},
                      TMaskCase{"NoDotNoExtension", "README", {"README"}, {}},
                      TMaskCase{"TrailingDotIsTheDot", "name.", {"name."}, {"."}},
                      TMaskCase{"EmptyPiecesSkipped", "*.a,, ,*.b", {"*.a", "*.b"}, {"a", "b"}},
                      TMaskCase{"CaseKept", "*.PNG", {"*.PNG"}, {"PNG"}}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TMatchCase {
    const char* Name;
    const char* FileName;
    const char* Mask;
    bool Matches;
};
class FileMaskTest : public ::testing::TestWithParam<TMatchCase> {};

TEST_P(FileMaskTest, MatchesAsTheRegistryDoes) {
    const TMatchCase& c = GetParam();
    EXPECT_EQ(Detail::MatchesFileMask(c.FileName, c.Mask), c.Matches);
}

// A question mark inside a mask needs a character, so "*.jp?g" rejects "x.jpg", but wildcards left
// over at the end of a mask may match nothing, so "*.bm?" accepts "x.bm". In the backtracking row
// the star first tries the dot before "b", fails at the next character, and must go on to the
// later dot.
INSTANTIATE_TEST_SUITE_P(
    Rules, FileMaskTest,
    ::testing::Values(TMatchCase{"Plain", "photo.bmp", "*.bmp", true},
                      TMatchCase{"CaseIgnored", "PHOTO.Bmp", "*.bMP", true},
                      TMatchCase{"LongerExtension", "photo.bmpx", "*.bmp", false},
                      TMatchCase{"StarMatchesNothing", ".bmp", "*.bmp", true},
                      TMatchCase{"QuestionIsOneChar", "a.b", "?.b", true},
                      TMatchCase{"QuestionNotTwo", "ab.b", "?.b", false},
                      TMatchCase{"QuestionInside", "x.jpeg", "*.jp?g", true},
                      TMatchCase{"QuestionNeedsAChar", "x.jpg", "*.jp?g", false},
                      TMatchCase{"TrailingQuestionIgnored", "x.bm", "*.bm?", true},
                      TMatchCase{"TrailingWildcardsIgnored", "x", "x*?*", true},
                      TMatchCase{"EmptyMaskMatchesAll", "anything.at.all", "", true},
                      TMatchCase{"EmptyNameStar", "", "*", true},
                      TMatchCase{"EmptyNameLiteral", "", "a", false},
                      TMatchCase{"Backtracks", "a.b.bmp", "*.bmp", true}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(FileNameTest, MatchesOnlyTheFileNamePart) {
    const auto format = CreateFileFormat<TTestMultiRawFileFormat>();
    EXPECT_TRUE(format->MatchesFileName("/some/dir/PICTURE.KRW"));
    EXPECT_TRUE(format->MatchesFileName("picture.kraw"));
    // A mask that fits a directory name must not count: the file here is picture.png. The path
    // below ends in a slash, so its file name is empty and cannot fit "*.krw".
    EXPECT_FALSE(format->MatchesFileName("/some/dir.krw/picture.png"));
    EXPECT_FALSE(format->MatchesFileName("/some/dir/"));
}

struct TNumberedCase {
    const char* Name;
    const char* FileName;
    std::int32_t Index;
    const char* Expected;
};
class MultiImageNameTest : public ::testing::TestWithParam<TNumberedCase> {};

TEST_P(MultiImageNameTest, PutsTheIndexBeforeTheExtension) {
    const TNumberedCase& c = GetParam();
    EXPECT_EQ(Detail::MultiImageFileName(c.FileName, c.Index), c.Expected);
}

// The index is padded to at least three digits and is not cut when longer, so 12 becomes 012 and
// 1234 stays whole. A dot in a directory name does not start an extension: "dir.v2/out" gets its
// number at the very end.
INSTANTIATE_TEST_SUITE_P(
    Names, MultiImageNameTest,
    ::testing::Values(TNumberedCase{"First", "out.bmp", 0, "out000.bmp"},
                      TNumberedCase{"TwoDigits", "out.bmp", 12, "out012.bmp"},
                      TNumberedCase{"FourDigits", "out.bmp", 1234, "out1234.bmp"},
                      TNumberedCase{"NoExtension", "dir.v2/out", 1, "dir.v2/out001"},
                      TNumberedCase{"LastDot", "a.b.c", 2, "a.b002.c"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Handler identity and defaults ----------------------------------------------------------

TEST(HandlerBaseTest, UndefinedHandlerKnowsNothing) {
    TImageFileFormat base;
    EXPECT_EQ(base.Name(), "Unknown and unsupported format");
    EXPECT_TRUE(base.Extensions().empty());
    EXPECT_FALSE(base.CanLoad());
    EXPECT_FALSE(base.CanSave());
    EXPECT_FALSE(base.IsMultiImage());
    // A handler built without metadata of its own uses the shared object itself, which is why
    // addresses are compared.
    EXPECT_EQ(&base.Metadata(), &SharedMetadata());
    EXPECT_FALSE(base.TestFormat(nullptr));
    TDynImageDataArray images;
    EXPECT_FALSE(base.LoadFromMemory("x", 1, images));  // cannot load: false, no exception
}

TEST(HandlerBaseTest, DefineFormatRunsOnceAndTakesItsOwnMetadata) {
    // Declared before the handlers because one of them keeps using this object by address, so it
    // must outlive that handler.
    TMetadata own;
    TTestMultiRawFileFormat format;
    EXPECT_EQ(format.Name(), "Unknown and unsupported format");  // constructed, not defined
    format.Define();
    // A repeated call must leave the name, lists and features as the first one set them.
    format.Define();
    EXPECT_EQ(format.Name(), "Kovrel Raw Test Image");
    EXPECT_EQ(format.Extensions(), (std::vector<std::string>{"krw", "kraw"}));
    EXPECT_TRUE(format.CanLoad() && format.CanSave() && format.IsMultiImage());

    // The factory returns a handler that is already defined, unlike the plain constructor used
    // above.
    const auto withOwn = CreateFileFormat<TTestGreedyFileFormat>(&own);
    EXPECT_EQ(&withOwn->Metadata(), &own);
}

// ---- TestData and TestFormat ----------------------------------------------------------------

// Reads three bytes and forgets to move back.
class TCarelessFileFormat : public TImageFileFormat {
protected:
    void DefineFormat() override {
        FName = "Careless";
        FFeatures = {TFormatFeature::CanLoad};
        AddMasks("*.kcl");
    }
    // Accepts data that has three more bytes. The position stays three bytes further on, which
    // lets the next test tell the handler's own behaviour from what TestFormat adds around it.
    bool TestData(TIOHandle handle) override {
        std::array<std::uint8_t, 3> bytes{};
        return GetIO().Read(handle, bytes.data(), 3) == 3;
    }
};

TEST(TestFormatTest, PutsThePositionBackWhenTheHandlerDoesNot) {
    const std::vector<std::uint8_t> bytes(10, 'K');
    const auto careless = CreateFileFormat<TCarelessFileFormat>();
    // Calling TestData directly shows the bare handler: it starts at 2, reads three bytes and
    // stops at 5.
    EXPECT_EQ(kvt::RunTestData(*careless, bytes, 2).PositionAfter, 5);  // its own fault

    kvt::TMemoryIOBlock block(bytes);
    block.Rec().Position = 2;
    // The handler reads through GetIO(), so the memory functions must be in force for as long as
    // TestFormat uses the block's handle.
    const kvt::TScopedIO io(kvt::TMemoryIOBlock::IO());
    EXPECT_TRUE(careless->TestFormat(block.Handle()));
    EXPECT_EQ(block.Position(), 2);
}

// Every registered handler, and the test handlers, leave the position alone by themselves,
// whatever the data.
TEST_F(RegistryTest, EveryHandlerTestDataLeavesThePositionUnchanged) {
    // The samples run from no data and a single byte, where a header read comes up short, to long
    // data without a known start and data that the raw handlers accept. Both the accepting and the
    // rejecting paths must restore the position.
    const std::vector<std::vector<std::uint8_t>> samples = {
        {}, {'K'}, std::vector<std::uint8_t>(300, 0xFF), MultiBytes(), SingleBytes()};
    for (TImageFileFormat* format : GetFileFormats()) {
        for (const auto& sample : samples) {
            // Two bytes of padding put the start at 2, so a handler that rewinds to the beginning
            // of the data instead of to where it started is caught.
            std::vector<std::uint8_t> padded = {0xAA, 0xBB};
            padded.insert(padded.end(), sample.begin(), sample.end());
            const kvt::TTestDataResult r = kvt::RunTestData(*format, padded, 2);
            EXPECT_EQ(r.PositionAfter, 2) << format->Name() << ", " << sample.size() << " bytes";
        }
    }
}

// Covers the full magic, one cut a byte short, and four bytes of other text.
TEST(TestFormatTest, RawHandlerAcceptsOnlyItsMagic) {
    const auto accepted = [](std::vector<std::uint8_t> bytes) {
        return kvt::RunTestData<TTestSingleRawFileFormat>(bytes).Accepted;
    };
    EXPECT_TRUE(accepted(kvt::TByteBuilder().Text("KSR1").Bytes()));
    EXPECT_FALSE(accepted(kvt::TByteBuilder().Text("KSR").Bytes()));
    EXPECT_FALSE(accepted(kvt::TByteBuilder().Text("KRW1").Bytes()));
}

// ---- Registry and detection -----------------------------------------------------------------

TEST_F(RegistryTest, RegistrationAppendsInOrder) {
    // The list is copied so that it can be compared after the second StartImaging call. Handlers
    // registered earlier may come first, so the checks count from the end.
    const std::vector<TImageFileFormat*> formats = GetFileFormats();
    // Stops the test before the unsigned subtractions below could wrap around on a short list.
    ASSERT_GE(formats.size(), 3u);
    EXPECT_EQ(formats[formats.size() - 3], &FMulti.Get());
    EXPECT_EQ(formats[formats.size() - 2], &FSingle.Get());
    EXPECT_EQ(formats[formats.size() - 1], &FGreedy.Get());
    StartImaging();  // started already: nothing changes
    EXPECT_EQ(GetFileFormats(), formats);
}

TEST_F(RegistryTest, FindsByExtensionAndFileNameIgnoringCase) {
    EXPECT_EQ(FindFormatByExt("krw"), &FMulti.Get());
    EXPECT_EQ(FindFormatByExt("KRAW"), &FMulti.Get());
    EXPECT_EQ(FindFormatByExt("Ksr"), &FSingle.Get());
    // The lookup takes the extension without its dot, so a leading dot makes it fail even though
    // "Ksr" is found.
    EXPECT_EQ(FindFormatByExt(".ksr"), nullptr);
    EXPECT_EQ(FindFormatByExt("xyz"), nullptr);
    EXPECT_EQ(FindFormatByFileName("/a/b/OUT.KSR"), &FSingle.Get());
    EXPECT_EQ(FindFormatByFileName("out.xyz"), nullptr);
}

// A load-only handler for the raw extension, registered last.
class TShadowFileFormat : public TImageFileFormat {
protected:
    // Without CanSave, this handler hides the multi handler's extension and cannot do the saving
    // itself.
    void DefineFormat() override {
        FName = "Shadow";
        FFeatures = {TFormatFeature::CanLoad};
        AddMasks("*.krw");
    }
};

TEST_F(RegistryTest, LookupsSearchFromTheLastHandler) {
    // The scoped object registers the handler after the three of the fixture and removes it when
    // the test ends. Both lookups then return it, although the multi handler has the same
    // extension.
    const TScopedFileFormat<TShadowFileFormat> shadow;
    EXPECT_EQ(FindFormatByExt("KRW"), &shadow.Get());
    EXPECT_EQ(FindFormatByFileName("a.krw"), &shadow.Get());
    // The last match decides even when it cannot save.
    EXPECT_FALSE(SaveImageToFile(PathOf("a.krw"), FImages[0]));
    // The refusal must come before the file is created.
    EXPECT_FALSE(fs::exists(PathOf("a.krw")));
}

enum class TContent { Multi, Single, Garbage, Empty };

// An empty string in ByFile or ByStream means that no format was recognised.
struct TDetectCase {
    const char* Name;
    const char* FileName;
    TContent Content;
    const char* ByFile;    // both passes
    const char* ByStream;  // content only
};
class DetectionTest : public RegistryTest, public ::testing::WithParamInterface<TDetectCase> {
protected:
    // Empty leaves the switch and reaches the final return, which yields a vector without bytes.
    std::vector<std::uint8_t> Bytes(TContent content) const {
        switch (content) {
            case TContent::Multi:
                return MultiBytes();
            case TContent::Single:
                return SingleBytes();
            case TContent::Garbage:
                return std::vector<std::uint8_t>(64, 'z');
            case TContent::Empty:
                break;
        }
        return {};
    }
};

TEST_P(DetectionTest, PrefersNameAndContentThenContent) {
    const TDetectCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = Bytes(c.Content);
    EXPECT_EQ(DetermineFileFormat(WriteFile(c.FileName, bytes)), c.ByFile);

    // Streams and memory have no name: the content pass alone, from the current position.
    TMemoryStream stream;
    (void)stream.Write("xyz", 3);
    (void)stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    (void)stream.SetPosition(3);
    // Detection must begin at 3, past the "xyz" prefix, and return there, so that a load can
    // follow without a seek.
    EXPECT_EQ(DetermineStreamFormat(stream), c.ByStream);
    EXPECT_EQ(stream.Position(), 3);
    // For the empty row the size is 0 and data() may be null. Detection must still answer with an
    // empty name instead of raising.
    EXPECT_EQ(DetermineMemoryFormat(bytes.data(), static_cast<std::int32_t>(bytes.size())),
              c.ByStream);
}

// The content pass goes in registration order, the opposite of the lookups by name. With single
// data, greedy accepts as well but was registered later, so "ksr" wins when there is no name. In
// the second row the single handler fits the name a.ksr but rejects the content, so the first pass
// finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Passes, DetectionTest,
    ::testing::Values(
        TDetectCase{"NameAndContent", "a.krw", TContent::Multi, "krw", "krw"},
        // The name points elsewhere; the content pass finds the format.
        TDetectCase{"ContentBeatsWrongName", "a.ksr", TContent::Multi, "krw", "krw"},
        // Greedy and single both accept the content; the name picks greedy in the first pass.
        TDetectCase{"NameBreaksTheTie", "a.kgr", TContent::Single, "kgr", "ksr"},
        TDetectCase{"UnknownNameByContent", "a.txt", TContent::Single, "ksr", "ksr"},
        TDetectCase{"NobodyKnowsIt", "a.krw", TContent::Garbage, "", ""},
        TDetectCase{"EmptyFile", "a.krw", TContent::Empty, "", ""}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(RegistryTest, MissingFileRaisesTheFileErrorUnwrapped) {
    TImageData image;
    try {
        (void)LoadImageFromFile(PathOf("missing.krw"), image);
        FAIL() << "no error";
    } catch (const EFileError& e) {
        // Detection has to open the file before a handler is chosen, so the error arises before
        // the loading prefix could be added.
        EXPECT_EQ(std::string(e.what()).find("Error while loading"), std::string::npos);
    }
}

// ---- Loading --------------------------------------------------------------------------------

TEST_F(RegistryTest, FileStreamAndMemoryLoadsAgree) {
    const std::vector<std::uint8_t> bytes = MultiBytes();
    const std::string path = WriteFile("three.krw", bytes);
    TMemoryStream stream(bytes);
    const auto size = static_cast<std::int32_t>(bytes.size());

    // The single-image functions are given data holding three images and must return the first.
    // The guards free the pixels even when an assertion ends the test early.
    TImageGuard fromFile, fromStream, fromMemory;
    ASSERT_TRUE(LoadImageFromFile(path, fromFile.Get()));
    ASSERT_TRUE(LoadImageFromStream(stream, fromStream.Get()));
    ASSERT_TRUE(LoadImageFromMemory(bytes.data(), size, fromMemory.Get()));
    ExpectSameImage(fromFile.Get(), FImages[0]);
    ExpectSameImage(fromStream.Get(), FImages[0]);
    ExpectSameImage(fromMemory.Get(), FImages[0]);

    TImageArrayGuard allFile, allStream, allMemory;
    ASSERT_TRUE(LoadMultiImageFromFile(path, allFile.Get()));
    // The single load above moved the stream forward, so it must be rewound before the same bytes
    // are read again.
    ASSERT_TRUE(stream.SetPosition(0) == 0);
    ASSERT_TRUE(LoadMultiImageFromStream(stream, allStream.Get()));
    ASSERT_TRUE(LoadMultiImageFromMemory(bytes.data(), size, allMemory.Get()));
    // The list holds pointers, so the guards are not copied and each goes on owning its images.
    for (const TImageArrayGuard* all : {&allFile, &allStream, &allMemory}) {
        ASSERT_EQ(all->Get().size(), FImages.size());
        for (std::size_t i = 0; i < FImages.size(); ++i) ExpectSameImage(all->Get()[i], FImages[i]);
    }
}

TEST_F(RegistryTest, UnrecognisedDataLeavesTheImageUntouched) {
    const std::string path = WriteFile("junk.krw", std::vector<std::uint8_t>(32, 'z'));
    TImageGuard image(PatternImage(2, 2, TPixelFormat::Gray8, 5));
    const std::uint8_t* bits = image->Bits;
    EXPECT_FALSE(LoadImageFromFile(path, image.Get()));
    // An equal pointer shows that the old pixels were neither freed nor replaced. When no format
    // is found, the load must return before it clears the target.
    EXPECT_EQ(image->Bits, bits);
    EXPECT_TRUE(TestImage(image.Get()));
}

TEST_F(RegistryTest, UndecodableDataGivesFalseAndAnEmptyImage) {
    // Greedy recognises it by name and content but decodes nothing.
    const std::string greedy = WriteFile("a.kgr", kvt::TByteBuilder().Text("K???").Bytes());
    // The raw handler recognises it, but the pixels are cut short.
    std::vector<std::uint8_t> truncated = RawTestBytes(kMultiRawMagic, {FImages[0]});
    // The image has 24 bytes of pixels, so 21 remain. The start of the data is intact, so
    // detection still succeeds and the failure comes during decoding.
    truncated.resize(truncated.size() - 3);
    const std::string cut = WriteFile("cut.krw", truncated);

    for (const std::string& path : {greedy, cut}) {
        TImageGuard image(PatternImage(2, 2, TPixelFormat::Gray8, 5));
        EXPECT_FALSE(LoadImageFromFile(path, image.Get())) << path;
        // Once a format is recognised, the target's old pixels are given up before decoding, so a
        // failure here leaves an empty image. With unrecognised data the old image stays.
        EXPECT_FALSE(TestImage(image.Get()));
        TDynImageDataArray images;
        EXPECT_FALSE(LoadMultiImageFromFile(path, images));
        EXPECT_TRUE(images.empty());
    }
}

TEST_F(RegistryTest, LoadClearsTheLoadedMetadataOnly) {
    SharedMetadata().SetMetaItem("Stale", std::int64_t{1});
    SharedMetadata().SetMetaItemForSaving("Kept", std::int64_t{2});
    TImageGuard image;
    ASSERT_TRUE(LoadImageFromFile(WriteFile("a.krw", MultiBytes()), image.Get()));
    EXPECT_FALSE(SharedMetadata().HasMetaItem("Stale"));
    EXPECT_TRUE(SharedMetadata().HasMetaItemForSaving("Kept"));
    // The shared metadata outlives this test, and a load does not clear the items for saving, so
    // they must be removed here or later saves would find them.
    SharedMetadata().ClearMetaItemsForSaving();
}

TEST_F(RegistryTest, LoadOverrideFormatConvertsEveryImage) {
    // The fixture's saved option restores the earlier value afterwards. The three images start as
    // A8R8G8B8 and Gray8, so both colour and gray sources are converted.
    ASSERT_TRUE(SetOption(kOptionLoadOverrideFormat, Ordinal(TPixelFormat::R8G8B8)));
    TImageArrayGuard images;
    // Each MultiBytes() call builds a new vector with equal contents. The temporaries live until
    // the end of the full expression, so the pointer stays valid during the load.
    ASSERT_TRUE(LoadMultiImageFromMemory(
        MultiBytes().data(), static_cast<std::int32_t>(MultiBytes().size()), images.Get()));
    ASSERT_EQ(images.Get().size(), 3u);
    for (const TImageData& image : images.Get()) EXPECT_EQ(image.Format, TPixelFormat::R8G8B8);
}

TEST_F(RegistryTest, EmptyStreamIsAnError) {
    TMemoryStream stream(MultiBytes());
    (void)stream.Seek(0, TSeekOrigin::End);
    TImageData image;
    try {
        (void)LoadImageFromStream(stream, image);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        // Detection answers empty data with an empty name, but loading from a stream that stands
        // at its end raises this error.
        EXPECT_STREQ(e.what(), "Input stream has no data. Check Position property.");
    }
}

// ---- Error messages -------------------------------------------------------------------------

TEST_F(RegistryTest, LoadErrorsAreWrappedWithTheFileAndFormat) {
    // Pixel format 77 makes the raw handler raise.
    std::vector<std::uint8_t> bytes = MultiBytes();
    // A single byte is changed, 16 bytes past the magic. The magic itself stays whole, so the
    // handler is still chosen and the error arises while it decodes.
    bytes[kMultiRawMagic.size() + 8 + 8] = 77;
    const std::string path = WriteFile("bad.krw", bytes);
    TImageData image;
    try {
        (void)LoadImageFromFile(path, image);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        // The wrapper adds the path and the handler's first extension, then repeats the cause's
        // own text unchanged.
        EXPECT_EQ(std::string(e.what()),
                  "Error while loading images from file \"" + path +
                      "\" (file format: krw). Exception Message: Raw test image has unknown "
                      "pixel format 77.");
    }
}

TEST_F(RegistryTest, DataTheHandlerRejectsIsAWrappedError) {
    // Calling the handler directly skips detection, so the handler's own test rejects the data and
    // an error follows. LoadImageFromFile only returns false for such content.
    const std::string path = WriteFile("junk.krw", std::vector<std::uint8_t>(16, 'z'));
    TDynImageDataArray images;
    try {
        (void)FMulti.Get().LoadFromFile(path, images);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error while loading images from file \"" + path +
                      "\" (file format: krw). Exception Message: File \"" + path +
                      "\" is not valid image in \"Kovrel Raw Test Image\" format.");
    }
}

TEST_F(RegistryTest, StreamLoadErrorRestoresThePosition) {
    // The three leading bytes make the start position differ from 0, so a plain rewind would not
    // pass the check for position 3.
    std::vector<std::uint8_t> bytes = {1, 2, 3};
    const std::vector<std::uint8_t> junk(16, 'z');
    bytes.insert(bytes.end(), junk.begin(), junk.end());
    TMemoryStream stream(bytes);
    (void)stream.SetPosition(3);
    TDynImageDataArray images;
    const std::string p = Pointer(&stream);
    try {
        (void)FSingle.Get().LoadFromStream(stream, images);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error while loading images from stream " + p +
                      " (file format: ksr). Exception Message: Stream " + p +
                      " does not contain valid image in \"Kovrel Single Raw Test Image\" format.");
    }
    // The position must be back at 3 although the error leaves by exception, so that the caller
    // can try another format on the same stream.
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_TRUE(images.empty());
}

// Claims to load and save but leaves both to the base.
class TEmptyHandedFileFormat : public TImageFileFormat {
protected:
    void DefineFormat() override {
        FName = "Empty Handed";
        FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
        // The first fixture image has this format, so no conversion stands between the save call
        // and the base class's refusal.
        FSavableFormats = {TPixelFormat::A8R8G8B8};
        AddMasks("*.keh");
    }
    // Accepting any non-null handle takes a load past the content test and on to the base class's
    // error.
    bool TestData(TIOHandle handle) override { return handle != nullptr; }
};

TEST_F(RegistryTest, SaveErrorsKeepTheirClassAndGetTheFileAndFormat) {
    const TScopedFileFormat<TEmptyHandedFileFormat> empty;
    const std::string path = PathOf("out.keh");
    try {
        (void)SaveImageToFile(path, FImages[0]);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error while saving images to file \"" + path +
                      "\" (file format: keh). Exception Message: Image Format \"Empty Handed\" "
                      "does not support saving images.");
    }
    // The file can be created before the handler is asked to write, so a failed save must not
    // leave it on disk.
    EXPECT_FALSE(fs::exists(path));  // no partial result is left behind

    const std::string missingDir = PathOf("no/such/dir/out.krw");
    try {
        (void)SaveImageToFile(missingDir, FImages[0]);
        FAIL() << "no error";
    } catch (const EFileError& e) {  // the class of the cause
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message describes the cause and is not compared.
        EXPECT_EQ(std::string(e.what()).rfind("Error while saving images to file \"" + missingDir +
                                                  "\" (file format: krw). Exception Message: ",
                                              0),
                  0u)
            << e.what();
    }
}

TEST_F(RegistryTest, StreamSaveErrorRestoresThePosition) {
    const TScopedFileFormat<TEmptyHandedFileFormat> empty;
    TMemoryStream stream;
    (void)stream.Write("abc", 3);
    const std::string p = Pointer(&stream);
    try {
        (void)SaveImageToStream("keh", stream, FImages[0]);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error while saving images to stream " + p +
                      " (file format: keh). Exception Message: Image Format \"Empty Handed\" "
                      "does not support saving images.");
    }
    EXPECT_EQ(stream.Position(), 3);

    // Loading is left to the base as well.
    (void)stream.SetPosition(0);
    // After the rewind the three bytes "abc" are left to read and TestData accepts them, so the
    // error comes from the base's loading step.
    TDynImageDataArray images;
    try {
        (void)empty.Get().LoadFromStream(stream, images);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error while loading images from stream " + p +
                      " (file format: keh). Exception Message: Image Format \"Empty Handed\" "
                      "does not support loading images.");
    }
}

// ---- Saving ---------------------------------------------------------------------------------

TEST_F(RegistryTest, SaveAndReloadRoundTripThroughFileStreamAndMemory) {
    for (const TImageData& original : FImages) {
        // The path is used again for each image. The second image is shorter than the first, so
        // the old file must be replaced in full, or its tail would break the byte comparison
        // below.
        const std::string path = PathOf("round.KRW");  // the mask match ignores case
        ASSERT_TRUE(SaveImageToFile(path, original));
        TImageGuard loaded;
        ASSERT_TRUE(LoadImageFromFile(path, loaded.Get()));
        ExpectSameImage(loaded.Get(), original);

        TMemoryStream stream;
        ASSERT_TRUE(SaveImageToStream("krw", stream, original));
        EXPECT_EQ(std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end()),
                  ReadFileBytes(path));

        std::vector<std::uint8_t> block(256, 0xEE);
        // The size goes both ways: it passes in the capacity of the block, 256 bytes, and returns
        // the number of bytes written.
        auto size = static_cast<std::int32_t>(block.size());
        ASSERT_TRUE(SaveImageToMemory("KRW", block.data(), size, original));
        ASSERT_EQ(size, stream.Size());
        // Cuts off the unused 0xEE filler so that the whole vector can be compared with the file.
        block.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(block, ReadFileBytes(path));
    }
}

TEST_F(RegistryTest, SaveNeedsAHandlerThatCanSave) {
    // A missing or load-only handler is reported by false, not by an exception, and before a file
    // is created. The same holds for the invalid image further down.
    EXPECT_FALSE(SaveImageToFile(PathOf("out.xyz"), FImages[0]));
    EXPECT_FALSE(SaveImageToFile(PathOf("out.kgr"), FImages[0]));  // load only
    EXPECT_FALSE(fs::exists(PathOf("out.xyz")));
    EXPECT_FALSE(fs::exists(PathOf("out.kgr")));
    TMemoryStream stream;
    EXPECT_FALSE(SaveImageToStream("xyz", stream, FImages[0]));
    TImageData invalid;
    EXPECT_FALSE(SaveImageToFile(PathOf("out.krw"), invalid));
    EXPECT_FALSE(fs::exists(PathOf("out.krw")));
}

TEST_F(RegistryTest, SingleImageFormatWritesNumberedFiles) {
    ASSERT_TRUE(SaveMultiImageToFile(PathOf("name.ksr"), FImages));
    // The given name serves only as a pattern. The three images go to name000.ksr, name001.ksr and
    // name002.ksr.
    EXPECT_FALSE(fs::exists(PathOf("name.ksr")));
    for (std::size_t i = 0; i < FImages.size(); ++i) {
        const std::string path = PathOf(FormatText("name%03zu.ksr", i));
        TImageGuard loaded;
        ASSERT_TRUE(LoadImageFromFile(path, loaded.Get())) << path;
        ExpectSameImage(loaded.Get(), FImages[i]);
    }
    EXPECT_FALSE(fs::exists(PathOf("name003.ksr")));

    // A multi-image format keeps them in one file.
    ASSERT_TRUE(SaveMultiImageToFile(PathOf("all.krw"), FImages));
    EXPECT_FALSE(fs::exists(PathOf("all000.krw")));
    EXPECT_EQ(ReadFileBytes(PathOf("all.krw")), MultiBytes());
}

TEST_F(RegistryTest, SingleImageFormatWritesStreamImagesOneAfterAnother) {
    TMemoryStream stream;
    ASSERT_TRUE(SaveMultiImageToStream("ksr", stream, FImages));
    (void)stream.SetPosition(0);
    // Each load must stop exactly at the end of its image, because the next call detects the
    // format again from the current position. Reading ahead by even one byte would hide the magic
    // of the following image.
    for (const TImageData& original : FImages) {
        TImageGuard loaded;
        ASSERT_TRUE(LoadImageFromStream(stream, loaded.Get()));
        ExpectSameImage(loaded.Get(), original);
    }
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST_F(RegistryTest, MemorySaveFailsWhenTheBlockIsTooSmall) {
    const std::vector<std::uint8_t> expected = RawTestBytes(kMultiRawMagic, {FImages[0]});
    std::vector<std::uint8_t> block(expected.size());
    auto size = static_cast<std::int32_t>(block.size());
    ASSERT_TRUE(SaveImageToMemory("krw", block.data(), size, FImages[0]));  // exact fit
    EXPECT_EQ(block, expected);

    // One byte less than needed must fail, and the size must keep the passed capacity instead of
    // reporting a partial count.
    size = static_cast<std::int32_t>(block.size()) - 1;
    EXPECT_FALSE(SaveImageToMemory("krw", block.data(), size, FImages[0]));
    EXPECT_EQ(size, static_cast<std::int32_t>(block.size()) - 1);
}

TEST_F(RegistryTest, MakeSavableConvertsWhatTheFormatCannotStore) {
    TImageGuard rgb(PatternImage(2, 1, TPixelFormat::R8G8B8, 10));
    ASSERT_TRUE(SaveImageToFile(PathOf("rgb.krw"), rgb.Get()));
    TImageGuard loaded;
    ASSERT_TRUE(LoadImageFromFile(PathOf("rgb.krw"), loaded.Get()));
    ASSERT_EQ(loaded->Format, TPixelFormat::A8R8G8B8);
    // The six source bytes 10, 17, 24, 31, 38, 45 form two pixels. The conversion appends an alpha
    // byte of 255 to each, which gives eight bytes.
    const std::vector<std::uint8_t> expected = {10, 17, 24, 255, 31, 38, 45, 255};
    EXPECT_EQ(PixelBytes(loaded.Get()), expected);
    // Conversion works on a separate image, so the source keeps its six bytes.
    EXPECT_EQ(PixelBytes(rgb.Get()), (std::vector<std::uint8_t>{10, 17, 24, 31, 38, 45}));
}

// MustBeFreed tells whether the result has pixels of its own. An Override of 0 means that no
// format is forced.
struct TSavableCase {
    const char* Name;
    TPixelFormat Source;
    std::int32_t Override;  // option 130
    TPixelFormat Result;
    bool MustBeFreed;
};
class MakeSavableTest : public RegistryTest, public ::testing::WithParamInterface<TSavableCase> {};

TEST_P(MakeSavableTest, SharesOrConverts) {
    const TSavableCase& c = GetParam();
    ASSERT_TRUE(SetOption(kOptionSaveOverrideFormat, c.Override));
    TImageGuard source(PatternImage(4, 3, c.Source, 3));
    const std::vector<std::uint8_t> before = PixelBytes(source.Get());

    TImageData compatible;
    bool mustBeFreed = false;
    // This form leaves ownership to the caller: the flag alone tells whether the result shares the
    // source's pixels.
    ASSERT_TRUE(FMulti.Get().MakeSavable(source.Get(), compatible, mustBeFreed));
    EXPECT_EQ(compatible.Format, c.Result);
    EXPECT_EQ(mustBeFreed, c.MustBeFreed);
    EXPECT_EQ(compatible.Bits == source->Bits, !c.MustBeFreed);
    // Freeing a shared result would release the source's pixels, which the source guard frees
    // again later, so the flag has to be checked first.
    if (mustBeFreed) FreeImage(compatible);
    EXPECT_EQ(PixelBytes(source.Get()), before);  // the caller's image is never changed

    TSavableImageGuard guard;
    ASSERT_TRUE(FMulti.Get().MakeSavable(source.Get(), guard));
    EXPECT_EQ(guard->Format, c.Result);
    EXPECT_EQ(guard.MustBeFreed(), c.MustBeFreed);
    // The move passes on the duty to free the pixels. The old guard must then report false, or
    // both would free the same memory.
    TSavableImageGuard moved(std::move(guard));
    EXPECT_FALSE(guard.MustBeFreed());
    EXPECT_EQ(moved->Format, c.Result);
}

// The replacement keeps to the kind of the source: Gray16 becomes Gray8, while R8G8B8 becomes
// A8R8G8B8. In the last row two conversions follow each other, from Gray8 to R16G16B16 and on to
// A8R8G8B8, which is why even a gray source ends up as colour.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeSavableTest,
    ::testing::Values(
        TSavableCase{"SavableIsShared", TPixelFormat::A8R8G8B8, 0, TPixelFormat::A8R8G8B8, false},
        TSavableCase{"GrayIsShared", TPixelFormat::Gray8, 0, TPixelFormat::Gray8, false},
        TSavableCase{"ColourConverted", TPixelFormat::R8G8B8, 0, TPixelFormat::A8R8G8B8, true},
        TSavableCase{"GrayConverted", TPixelFormat::Gray16, 0, TPixelFormat::Gray8, true},
        // The override applies even to a savable image.
        TSavableCase{"OverrideSavable", TPixelFormat::A8R8G8B8, Ordinal(TPixelFormat::Gray8),
                     TPixelFormat::Gray8, true},
        // An override the format cannot store is made savable afterwards.
        TSavableCase{"OverrideUnsavable", TPixelFormat::Gray8, Ordinal(TPixelFormat::R16G16B16),
                     TPixelFormat::A8R8G8B8, true}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(RegistryTest, MakeSavableOfAnInvalidImageFails) {
    TImageData invalid;
    TSavableImageGuard guard;
    EXPECT_FALSE(FMulti.Get().MakeSavable(invalid, guard));
    // A failed call must leave the guard without a usable image, so nothing can be saved from it
    // by mistake.
    EXPECT_FALSE(TestImage(guard.Get()));
}

// ---- Options --------------------------------------------------------------------------------

TEST_F(RegistryTest, SettingsAreValidatedBeforeSaving) {
    // Both raw handlers register the marker; the newer one, single, has the id.
    ASSERT_TRUE(SetOption(kTestMarkerOption, 99));
    EXPECT_EQ(FSingle.Get().Marker, 99);  // stored as given
    TMemoryStream stream;
    ASSERT_TRUE(SaveImageToStream("ksr", stream, FImages[0]));
    // SetOption does not check the range. The save does it first, finds 99 unacceptable and puts
    // the default back into the handler itself, not just into the written data.
    EXPECT_EQ(FSingle.Get().Marker, kTestMarkerDefault);
    EXPECT_EQ(stream.Bytes()[8], kTestMarkerDefault);  // the marker field as written

    ASSERT_TRUE(SetOption(kTestMarkerOption, 7));
    TMemoryStream second;
    ASSERT_TRUE(SaveImageToStream("ksr", second, FImages[0]));
    // An accepted value passes the check unchanged. The new stream starts empty, so index 8 is the
    // same marker field as before.
    EXPECT_EQ(second.Bytes()[8], 7);
}

TEST(HandlerOptionTest, RegistrationLeavesWithTheHandler) {
    // No fixture is used here, so its handlers do not hold the option, and this is the value to
    // come back to once both local handlers are gone.
    const std::int32_t before = GetOption(kTestMarkerOption);
    auto first = CreateFileFormat<TTestMultiRawFileFormat>();
    auto second = CreateFileFormat<TTestSingleRawFileFormat>();
    ASSERT_TRUE(SetOption(kTestMarkerOption, 6));
    EXPECT_EQ(second->Marker, 6);
    // Both handlers registered the same id, and a new value reaches the newest registration alone.
    EXPECT_EQ(first->Marker, kTestMarkerDefault);

    // Removing the older handler must take out its own registration, not simply the latest one.
    first.reset();  // out of order: the id stays with the newest
    EXPECT_EQ(GetOption(kTestMarkerOption), 6);
    second.reset();
    EXPECT_EQ(GetOption(kTestMarkerOption), before);

    // The core's own settings are not disturbed by handlers coming and going.
    EXPECT_EQ(GetOption(kOptionBinaryThreshold), 128);
    EXPECT_EQ(GetOption(kOptionColorReductionMask), 255);
}

TEST(HandlerOptionTest, AnIdFallsBackToTheRegistrationBefore) {
    const TScopedFileFormat<TTestMultiRawFileFormat> registered;
    {
        // The inner block ends this handler's life before the outer one's, and its registration
        // goes with it.
        const auto local = CreateFileFormat<TTestSingleRawFileFormat>();
        ASSERT_TRUE(SetOption(kTestMarkerOption, 8));
        EXPECT_EQ(local->Marker, 8);
        EXPECT_EQ(registered.Get().Marker, kTestMarkerDefault);
    }
    ASSERT_TRUE(SetOption(kTestMarkerOption, 5));
    // The outer handler kept its default while it was covered, and the 8 set in the block was not
    // passed on to it. Its registration is now the newest again, so it receives the 5.
    EXPECT_EQ(registered.Get().Marker, 5);
}

}  // namespace
}  // namespace Kovrel
