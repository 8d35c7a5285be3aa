/*
 * Checks an imaging library's input and output layer, from the function tables for files, streams
 * and memory blocks up to the line, header and row helpers built over them. Parameterised tests
 * drive the three tables through one interface: a factory builds a subject holding known bytes,
 * the test works through its table and handle, and finishing the subject returns the bytes to
 * compare. The buffered stream is tested over a recording stream, so the tests can assert which
 * block transfers take place as well as the data. Byte order, clipping at the end, refused seeks
 * and error texts are pinned to exact values. Where writes are buffered, the stream or handle must
 * be flushed or closed before the underlying content is compared.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/ImagingIO.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemoryIO.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Test::TByteBuilder;
using Test::TMemoryIOBlock;

// Bytes 1..251 repeating: never zero, so a zero shows a gap, and misplaced blocks show too.
Bytes Pattern(std::size_t size) {
    Bytes b(size);
    // Index 250 gets 251 and index 251 gets 1 again. As 251 is prime, the sequence does not line
    // up with power-of-two block sizes, so data shifted by such a block does not match.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(1 + i % 251);
    return b;
}

// Copies the half-open range from `from` to `from + count`. The caller must keep that range inside
// `b`, since nothing is checked here. The casts give the signed type that iterator arithmetic
// takes.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A file in the test's temporary directory, removed afterwards.
class TTempFile {
public:
    TTempFile() {
        FPath = Test::UniqueTempPath("io.bin");
        // Clears a leftover under the same name, because tests that open a missing file rely on
        // the path being absent until Store is called.
        std::remove(FPath.c_str());
    }
    // Two copies would share one path, and the first to be destroyed would remove the file under
    // the other.
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    ~TTempFile() { std::remove(FPath.c_str()); }

    const std::string& Path() const { return FPath; }
    void Store(const Bytes& bytes) const {
        // Truncation makes Store replace the old content completely, even when the new bytes are
        // fewer. The stream's destructor closes the file before Store returns.
        std::ofstream out(FPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Load() const {
        std::ifstream in(FPath, std::ios::binary);
        // The streambuf iterators take raw bytes and skip no whitespace, unlike formatted input. A
        // file that cannot be opened yields an empty vector.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string FPath;
};

// ---- The three implementations under one set of tests ---------------------------------------

// One table implementation opened read/write on a source holding `content`.
class TSubject {
public:
    // Subjects are deleted through a unique_ptr to this base, so the destructor has to be virtual
    // for the file to be closed and removed.
    virtual ~TSubject() = default;
    virtual const TIOFunctionTable& IO() const = 0;
    virtual TIOHandle Handle() = 0;
    // Closes the handle and returns what the source holds.
    virtual Bytes Finish() = 0;
};

// Opens the file once and keeps the handle in a guard, as the position and the buffered block
// belong to that open handle.
class TFileSubject : public TSubject {
public:
    explicit TFileSubject(const Bytes& content) {
        // The content must be on disk before the open: ReadWrite keeps what an existing file
        // holds.
        FFile.Store(content);
        FHandle = TIOHandleGuard(kFileIO, kFileIO.Open(FFile.Path(), TOpenMode::ReadWrite));
    }
    const TIOFunctionTable& IO() const override { return kFileIO; }
    TIOHandle Handle() override { return FHandle.Get(); }
    Bytes Finish() override {
        // Written bytes may still wait in the buffer, so the handle is closed before the file is
        // loaded. Loading first would compare the old content.
        FHandle.Close();
        return FFile.Load();
    }

private:
    TTempFile FFile;  // declared first: the handle closes before the file is removed
    TIOHandleGuard FHandle;
};

// Runs the stream table directly on a memory stream. The stream itself serves as the handle, so
// there is no guard here.
class TStreamSubject : public TSubject {
public:
    explicit TStreamSubject(const Bytes& content) : FStream(content) {}
    const TIOFunctionTable& IO() const override { return kStreamIO; }
    // Opens again on each call. This works because the handle is the address of FStream and the
    // position lives in that object, so a seek through one call is seen by the next.
    TIOHandle Handle() override { return kStreamIO.Open(&FStream, TOpenMode::ReadWrite); }
    Bytes Finish() override { return Bytes(FStream.Bytes().begin(), FStream.Bytes().end()); }

private:
    TMemoryStream FStream;
};

// Runs the memory table on a block of fixed size. As with the stream subject, position and size
// live in the record, and opening it again gives the same handle.
class TMemorySubject : public TSubject {
public:
    explicit TMemorySubject(const Bytes& content) : FBlock(content) {}
    const TIOFunctionTable& IO() const override { return kMemoryIO; }
    TIOHandle Handle() override { return kMemoryIO.Open(&FBlock.Rec(), TOpenMode::ReadWrite); }
    Bytes Finish() override { return Bytes(FBlock.Bytes().begin(), FBlock.Bytes().end()); }

private:
    TMemoryIOBlock FBlock;
};

// What Seek does with an origin outside its three values: throw, return -1, or return the
// unchanged position. The tables differ here, so each test row states its own answer.
enum class TInvalidOrigin { Raises, Fails, KeepsPosition };

struct TImplCase {
    const char* Name;
    // A plain function pointer, which the captureless lambdas in the rows convert to. They spell
    // out their return type because make_unique of a derived subject would otherwise give a
    // different type.
    std::unique_ptr<TSubject> (*Make)(const Bytes&);
    bool Grows;  // writing past the end extends the source
    TInvalidOrigin InvalidOrigin;
};

// Gives each test a fresh subject filled with the pattern. FContent keeps the original bytes, from
// which the tests build their expected results.
class IOImplementationTest : public ::testing::TestWithParam<TImplCase> {
protected:
    static constexpr std::int32_t kSize = 30000;  // crosses a buffer block boundary
    void SetUp() override {
        FContent = Pattern(kSize);
        FSubject = GetParam().Make(FContent);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // handle without checking it.
        ASSERT_NE(FSubject->Handle(), nullptr);
    }
    const TIOFunctionTable& IO() const { return FSubject->IO(); }
    TIOHandle H() { return FSubject->Handle(); }

    Bytes FContent;
    std::unique_ptr<TSubject> FSubject;
};

// A read delivers what is left and returns that count; running out is no error. From 29990 a
// request for 100 bytes gives 10, after which Eof is true and the next read gives 0.
TEST_P(IOImplementationTest, ReadsAreCutAtTheEnd) {
    Bytes buf(100);
    EXPECT_EQ(IO().Read(H(), buf.data(), 100), 100);
    EXPECT_EQ(buf, Slice(FContent, 0, 100));
    EXPECT_EQ(IO().Tell(H()), 100);
    EXPECT_FALSE(IO().Eof(H()));

    EXPECT_EQ(IO().Seek(H(), -10, TSeekOrigin::End), kSize - 10);
    EXPECT_EQ(IO().Read(H(), buf.data(), 100), 10);
    EXPECT_EQ(Slice(buf, 0, 10), Slice(FContent, kSize - 10, 10));
    EXPECT_TRUE(IO().Eof(H()));
    EXPECT_EQ(IO().Read(H(), buf.data(), 100), 0);
    // A negative count is treated as nothing to read and leaves the position alone.
    EXPECT_EQ(IO().Read(H(), buf.data(), -5), 0);
    EXPECT_EQ(IO().Tell(H()), kSize);
}

// A target below zero or beyond 32 bits returns -1 and leaves the position where it was. A target
// past the end of the data is accepted.
TEST_P(IOImplementationTest, SeeksFromEachOriginAndRefusesImpossibleTargets) {
    EXPECT_EQ(IO().Seek(H(), 100, TSeekOrigin::Begin), 100);
    EXPECT_EQ(IO().Seek(H(), 50, TSeekOrigin::Current), 150);
    EXPECT_EQ(IO().Seek(H(), -1, TSeekOrigin::End), kSize - 1);
    EXPECT_EQ(IO().Tell(H()), kSize - 1);

    EXPECT_EQ(IO().Seek(H(), -1, TSeekOrigin::Begin), -1);
    // The position is 29999, so going back 30000 would land on -1, one byte before the start.
    EXPECT_EQ(IO().Seek(H(), -kSize, TSeekOrigin::Current), -1);
    EXPECT_EQ(IO().Tell(H()), kSize - 1);
    ASSERT_EQ(IO().Seek(H(), INT32_MAX, TSeekOrigin::Begin), INT32_MAX);
    EXPECT_EQ(IO().Seek(H(), 1, TSeekOrigin::Current), -1);  // would not fit 32 bits
    EXPECT_EQ(IO().Tell(H()), INT32_MAX);
}

// Position 40000 lies 10000 bytes past the data. Eof must be true there as well as exactly at the
// end, or a loop that waits for it would not stop.
TEST_P(IOImplementationTest, PastTheEndReadsNothingAndCountsAsEnd) {
    EXPECT_EQ(IO().Seek(H(), 40000, TSeekOrigin::Begin), 40000);
    std::uint8_t byte = 0;
    EXPECT_EQ(IO().Read(H(), &byte, 1), 0);
    EXPECT_TRUE(IO().Eof(H()));
}

TEST_P(IOImplementationTest, InvalidOrigin) {
    // A position other than zero tells a kept position, 7, from a seek that went to the start.
    ASSERT_EQ(IO().Seek(H(), 7, TSeekOrigin::Begin), 7);
    const auto origin = static_cast<TSeekOrigin>(3);
    switch (GetParam().InvalidOrigin) {
        case TInvalidOrigin::Raises:
            try {
                IO().Seek(H(), 0, origin);
                // FAIL records the failure and returns from the test; it throws nothing, so the
                // handler below cannot mistake it for the expected exception.
                FAIL() << "no exception";
            } catch (const EStreamError& e) {
                EXPECT_STREQ(e.what(), "TBufferedStream.Seek: invalid origin");
            }
            break;
        case TInvalidOrigin::Fails:
            EXPECT_EQ(IO().Seek(H(), 0, origin), -1);
            break;
        case TInvalidOrigin::KeepsPosition:
            EXPECT_EQ(IO().Seek(H(), 0, origin), 7);
            break;
    }
    EXPECT_EQ(IO().Tell(H()), 7);
}

// Writes bytes 16380 to 16389 and checks them twice: through the same handle, where some may still
// be buffered, and in the source after Finish.
TEST_P(IOImplementationTest, OverwritesInPlaceAcrossABlockBoundary) {
    const Bytes patch = TByteBuilder().Fill(10, 0xEE).Bytes();
    ASSERT_EQ(IO().Seek(H(), 16380, TSeekOrigin::Begin), 16380);
    EXPECT_EQ(IO().Write(H(), patch.data(), 10), 10);
    EXPECT_EQ(IO().Tell(H()), 16390);

    Bytes back(14);
    // Reads 16378 to 16391, which is two old bytes, the ten new ones and two old bytes, so a write
    // that is off by one shows at either edge.
    IO().Seek(H(), 16378, TSeekOrigin::Begin);
    ASSERT_EQ(IO().Read(H(), back.data(), 14), 14);
    EXPECT_EQ(back, TByteBuilder()
                        .Append(Slice(FContent, 16378, 2))
                        .Append(patch)
                        .Append(Slice(FContent, 16390, 2))
                        .Bytes());

    Bytes expected = FContent;
    std::copy(patch.begin(), patch.end(), expected.begin() + 16380);
    EXPECT_EQ(FSubject->Finish(), expected);
}

// The write starts at 29997, three bytes before the end. A growing source takes all 10 bytes and
// ends at 30007; a memory block takes 3 and returns 3, because its size is fixed.
TEST_P(IOImplementationTest, WritingPastTheEndGrowsOnlyStreamsAndFiles) {
    const Bytes tail = TByteBuilder().Fill(10, 0xEE).Bytes();
    IO().Seek(H(), -3, TSeekOrigin::End);
    const std::int32_t written = IO().Write(H(), tail.data(), 10);
    Bytes expected = FContent;
    if (GetParam().Grows) {
        EXPECT_EQ(written, 10);
        // The size must already count the added bytes, even though the file's handle has not been
        // closed yet.
        EXPECT_EQ(GetInputSize(IO(), H()), kSize + 7);
        expected.resize(kSize - 3);
        expected.insert(expected.end(), tail.begin(), tail.end());
    } else {
        EXPECT_EQ(written, 3);
        EXPECT_EQ(GetInputSize(IO(), H()), kSize);
        std::fill(expected.end() - 3, expected.end(), std::uint8_t{0xEE});
    }
    EXPECT_EQ(FSubject->Finish(), expected);
}

// GetInputSize works on a handle in use, so whatever moves it makes to find the size must be
// undone before it returns.
TEST_P(IOImplementationTest, InputSizeKeepsThePosition) {
    IO().Seek(H(), 1234, TSeekOrigin::Begin);
    EXPECT_EQ(GetInputSize(IO(), H()), kSize);
    EXPECT_EQ(IO().Tell(H()), 1234);
}

// A null handle acts as an empty source: nothing is moved, Seek fails, and Eof is true so that
// read loops end. Close must accept it too.
TEST_P(IOImplementationTest, NullHandleMovesNothing) {
    std::uint8_t byte = 0;
    EXPECT_EQ(IO().Read(nullptr, &byte, 1), 0);
    EXPECT_EQ(IO().Write(nullptr, &byte, 1), 0);
    EXPECT_EQ(IO().Seek(nullptr, 0, TSeekOrigin::Begin), -1);
    EXPECT_TRUE(IO().Eof(nullptr));
    IO().Close(nullptr);
}

// One row for each table. The row name becomes the end of the test name, so it must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, IOImplementationTest,
    ::testing::Values(TImplCase{"File",
                                [](const Bytes& b) -> std::unique_ptr<TSubject> {
                                    return std::make_unique<TFileSubject>(b);
                                },
                                true, TInvalidOrigin::Raises},
                      TImplCase{"Stream",
                                [](const Bytes& b) -> std::unique_ptr<TSubject> {
                                    return std::make_unique<TStreamSubject>(b);
                                },
                                true, TInvalidOrigin::Fails},
                      TImplCase{"Memory",
                                [](const Bytes& b) -> std::unique_ptr<TSubject> {
                                    return std::make_unique<TMemorySubject>(b);
                                },
                                false, TInvalidOrigin::KeepsPosition}),
    [](const auto& row) { return std::string(row.param.Name); });

// Open takes a path, a stream or a memory record. A source of a kind the table does not serve
// gives a null handle and no exception, so callers have to check the result.
TEST(IOOpenTest, ASourceOfTheWrongKindGivesNoHandle) {
    TMemoryStream stream;
    TMemoryIORec rec;
    EXPECT_EQ(kFileIO.Open(&stream, TOpenMode::Read), nullptr);
    EXPECT_EQ(kStreamIO.Open("name.png", TOpenMode::Read), nullptr);
    EXPECT_EQ(kStreamIO.Open(&rec, TOpenMode::Read), nullptr);
    EXPECT_EQ(kMemoryIO.Open(&stream, TOpenMode::Read), nullptr);
    // For streams and records the handle is the very address passed in; the caller goes on owning
    // the object and must keep it alive while the handle is used.
    EXPECT_EQ(kStreamIO.Open(&stream, TOpenMode::Create), static_cast<TIOHandle>(&stream));
    EXPECT_EQ(kMemoryIO.Open(&rec, TOpenMode::Create), static_cast<TIOHandle>(&rec));
}

// ---- Memory blocks --------------------------------------------------------------------------

TEST(MemoryIOTest, NeverTouchesBytesOutsideTheBlock) {
    // The record covers 8 bytes of a 16-byte area; the rest must stay as it is.
    Bytes area = TByteBuilder().Fill(16, 0x55).Bytes();
    TMemoryIORec rec{area.data(), 0, 8};
    const Bytes ones = TByteBuilder().Fill(16, 0x11).Bytes();
    ASSERT_EQ(kMemoryIO.Seek(&rec, 6, TSeekOrigin::Begin), 6);
    // The position is 6 and the size 8, so 2 of the 16 bytes are stored. The limit is the record's
    // size, not that of the memory behind it.
    EXPECT_EQ(kMemoryIO.Write(&rec, ones.data(), 16), 2);
    EXPECT_EQ(rec.Size, 8);
    EXPECT_EQ(area, TByteBuilder().Fill(6, 0x55).Fill(2, 0x11).Fill(8, 0x55).Bytes());

    Bytes buf(16, 0);
    // Three bytes before the end is position 5. Reading 16 bytes from there gives 3 and stops at
    // 8, and a position equal to the size is still a valid state.
    kMemoryIO.Seek(&rec, -3, TSeekOrigin::End);
    EXPECT_EQ(kMemoryIO.Read(&rec, buf.data(), 16), 3);
    EXPECT_EQ(rec.Position, 8);
}

// The state a record starts in, with one thing wrong in each row. The record is a plain struct
// that callers fill in, so the table has to check it at each transfer.
struct TBadRecCase {
    const char* Name;
    bool NullData;
    std::int32_t Position, Size;
};
class MemoryRecordTest : public ::testing::TestWithParam<TBadRecCase> {};

// Both transfers must return 0 and leave the position as it was. With position 9 and size 8, for
// instance, the count left would be -1, which must not be used as a length.
TEST_P(MemoryRecordTest, ARecordThatIsNotSaneMovesNothing) {
    const TBadRecCase& c = GetParam();
    Bytes area(8, 0x55);
    TMemoryIORec rec{c.NullData ? nullptr : area.data(), c.Position, c.Size};
    Bytes buf(4, 0);
    EXPECT_EQ(kMemoryIO.Read(&rec, buf.data(), 4), 0);
    EXPECT_EQ(kMemoryIO.Write(&rec, buf.data(), 4), 0);
    EXPECT_EQ(rec.Position, c.Position);
    EXPECT_EQ(area, Bytes(8, 0x55));
}

INSTANTIATE_TEST_SUITE_P(Records, MemoryRecordTest,
                         ::testing::Values(TBadRecCase{"NegativePosition", false, -4, 8},
                                           TBadRecCase{"PositionPastSize", false, 9, 8},
                                           TBadRecCase{"NegativeSize", false, 0, -1},
                                           TBadRecCase{"NullData", true, 0, 8}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Memory and file streams ----------------------------------------------------------------

TEST(MemoryStreamTest, GapPastTheEndReadsAsZeros) {
    TMemoryStream s(TByteBuilder().Text("ab").Bytes());
    // The stream holds 2 bytes, so writing at 5 leaves positions 2 to 4 unset. They must read as
    // zeros, giving a size of 6.
    ASSERT_EQ(s.Seek(5, TSeekOrigin::Begin), 5);
    const std::uint8_t c = 'c';
    EXPECT_EQ(s.Write(&c, 1), 1);
    EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().end()),
              TByteBuilder().Text("ab").Zeros(3).Text("c").Bytes());
    // Shrinking cuts the position as well: it stood at 6 after the write and comes back to 2, the
    // new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Size(), 2);
}

// Reading and writing share one position. The read at 1 gives 'b', the write at 2 replaces 'c' by
// 'Z', and the next read gives "de" from 3 and 4, so "abcdef" ends as "abZdef".
TEST(FileStreamTest, SwitchesBetweenReadingAndWritingWithoutSeeks) {
    TTempFile file;
    {
        // The stream lives in an inner block so that it is destroyed, and the file closed, before
        // the content is loaded below.
        auto s = TFileStream::Open(file.Path(), TOpenMode::Create);
        ASSERT_EQ(s->Write("abcdef", 6), 6);
        s->SetPosition(1);
        char c = 0;
        ASSERT_EQ(s->Read(&c, 1), 1);
        EXPECT_EQ(c, 'b');
        EXPECT_EQ(s->Write("Z", 1), 1);  // straight after the read, at position 2
        char two[2] = {};
        EXPECT_EQ(s->Read(two, 2), 2);  // straight after the write
        EXPECT_EQ(std::string(two, 2), "de");
        EXPECT_EQ(s->Size(), 6);
    }
    EXPECT_EQ(file.Load(), TByteBuilder().Text("abZdef").Bytes());
}

struct TOpenCase {
    const char* Name;
    // When false, the file is never stored; TTempFile has made sure that nothing is at the path.
    bool Exists;
    TOpenMode Mode;
    std::int32_t SizeAfterOpen;  // -1: the open fails
    // The message up to and including the quote before the path; the test adds the path and the
    // system's reason. It is unused, and left empty, in rows where the open succeeds.
    const char* MessageStart;
};
class FileOpenTest : public ::testing::TestWithParam<TOpenCase> {};

// Read needs an existing file, Create empties or makes one, and ReadWrite keeps the content or
// makes an empty file. The size is checked through the handle, then on disk after closing.
TEST_P(FileOpenTest, ModesKeepCreateOrTruncate) {
    const TOpenCase& c = GetParam();
    TTempFile file;
    if (c.Exists) file.Store(Pattern(100));
    if (c.SizeAfterOpen < 0) {
        try {
            // The guard closes the handle if the open succeeds against expectation, so the failure
            // leaves no open file behind.
            TIOHandleGuard guard(kFileIO, kFileIO.Open(file.Path(), c.Mode));
            FAIL() << "no exception";
        } catch (const EFileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string(c.MessageStart) + file.Path() + "\". No such file or directory");
        }
        return;
    }
    TIOHandleGuard guard(kFileIO, kFileIO.Open(file.Path(), c.Mode));
    ASSERT_TRUE(guard);
    EXPECT_EQ(GetInputSize(kFileIO, guard.Get()), c.SizeAfterOpen);
    guard.Close();
    EXPECT_EQ(file.Load().size(), static_cast<std::size_t>(c.SizeAfterOpen));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FileOpenTest,
    ::testing::Values(TOpenCase{"ReadExisting", true, TOpenMode::Read, 100, ""},
                      TOpenCase{"ReadMissing", false, TOpenMode::Read, -1, "Cannot open file \""},
                      TOpenCase{"CreateTruncates", true, TOpenMode::Create, 0, ""},
                      TOpenCase{"CreateMissing", false, TOpenMode::Create, 0, ""},
                      TOpenCase{"ReadWriteKeeps", true, TOpenMode::ReadWrite, 100, ""},
                      TOpenCase{"ReadWriteCreates", false, TOpenMode::ReadWrite, 0, ""}),
    [](const auto& row) { return std::string(row.param.Name); });

// Create makes a file but not the directories above it. The message says "create" where the other
// modes say "open", and both give the path in quotes.
TEST(FileIOTest, CreatingInAMissingDirectoryRaisesTheFileError) {
    const std::string path = ::testing::TempDir() + "kovrel_no_such_dir/x.bin";
    try {
        kFileIO.Open(path, TOpenMode::Create);
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + path + "\". No such file or directory");
    }
}

// At system level a directory can be opened for reading on Linux, so the refusal has to come from
// Open itself and not from the first read.
TEST(FileIOTest, ADirectoryIsNoFile) {
    std::string dir = ::testing::TempDir();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    try {
        kFileIO.Open(dir, TOpenMode::Read);
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + dir + "\". Is a directory");
    }
}

// ReadWrite must not truncate. The file keeps its 50000 bytes and differs only at 100 to 104;
// copy_n with 5 leaves out the literal's closing zero.
TEST(FileIOTest, FiveBytesWrittenIntoAnExistingFileChangeOnlyThem) {
    TTempFile file;
    const Bytes original = Pattern(50000);
    file.Store(original);
    {
        TIOHandleGuard guard(kFileIO, kFileIO.Open(file.Path(), TOpenMode::ReadWrite));
        kFileIO.Seek(guard.Get(), 100, TSeekOrigin::Begin);
        ASSERT_EQ(kFileIO.Write(guard.Get(), "12345", 5), 5);
    }  // the guard's destructor closes (and flushes)
    Bytes expected = original;
    std::copy_n("12345", 5, expected.begin() + 100);
    EXPECT_EQ(file.Load(), expected);
}

// The handle is read-only but Write still returns 2, as the bytes go only into the buffer. The
// error appears when the block is written out, so a successful Write on a file is not final until
// Close returns.
TEST(FileIOTest, AFailedFinalWriteIsRaisedByClose) {
    TTempFile file;
    file.Store(Pattern(100));
    TIOHandleGuard guard(kFileIO, kFileIO.Open(file.Path(), TOpenMode::Read));
    ASSERT_EQ(kFileIO.Write(guard.Get(), "xy", 2), 2);  // held in the block for now
    try {
        guard.Close();
        FAIL() << "no exception";
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "TBufferedStream.WriteBuffer: write failed");
    }
    // The guard is empty even though closing threw, so its destructor does not try to close the
    // same handle again.
    EXPECT_FALSE(guard);
    EXPECT_EQ(file.Load(), Pattern(100));
}

TEST(FileIOTest, RoundTripsInOddSizedPieces) {
    TTempFile file;
    const Bytes data = Pattern(100000);
    {
        TIOHandleGuard guard(kFileIO, kFileIO.Open(file.Path(), TOpenMode::Create));
        // Piece sizes run 1, 8, 57, 400, 807 and so on up to 997, so pieces start and end at many
        // different offsets within a block. The added 1 keeps a step from being zero, which would
        // stall the loop.
        for (std::size_t at = 0, step = 1; at < data.size();
             at += step, step = step * 7 % 997 + 1) {
            // Cuts the last piece to the bytes that remain.
            const auto n = static_cast<std::int32_t>(std::min(step, data.size() - at));
            ASSERT_EQ(kFileIO.Write(guard.Get(), data.data() + at, n), n);
        }
        guard.Close();
    }
    EXPECT_EQ(file.Load(), data);

    TIOHandleGuard guard(kFileIO, kFileIO.Open(file.Path(), TOpenMode::Read));
    Bytes back(data.size());
    std::size_t at = 0;
    // The read sizes, 3, 16, 81, 406, 532 and so on, differ from the write sizes. The loop ends
    // when Eof turns true on reaching the size, and each request is cut to the space left in
    // `back`.
    for (std::size_t step = 3; !kFileIO.Eof(guard.Get()); step = step * 5 % 1499 + 1) {
        at += static_cast<std::size_t>(
            kFileIO.Read(guard.Get(), back.data() + at,
                         static_cast<std::int32_t>(std::min(step, back.size() - at))));
    }
    EXPECT_EQ(at, data.size());
    EXPECT_EQ(back, data);
}

// ---- The buffered stream --------------------------------------------------------------------

// A memory stream that records the block transfers it sees and can be told to fail.
class TRecordingStream : public TMemoryStream {
public:
    struct TCall {
        char Op;  // 'R' or 'W'
        std::int32_t Position, Count;
        // Lets whole call lists be compared with EXPECT_EQ.
        bool operator==(const TCall&) const = default;
    };

    using TMemoryStream::TMemoryStream;

    std::int32_t Read(void* buffer, std::int32_t count) override {
        // The call is logged before the transfer, so the position is where it starts, failed calls
        // are logged too, and the count is what was asked for, which may be more than what comes
        // back.
        Calls.push_back({'R', Position(), count});
        return FailRead ? 0 : TMemoryStream::Read(buffer, count);
    }
    std::int32_t Write(const void* buffer, std::int32_t count) override {
        Calls.push_back({'W', Position(), count});
        // Stores one byte less than asked and returns that count, as a full disk might.
        return TMemoryStream::Write(buffer, ShortWrite ? count - 1 : count);
    }
    std::int32_t Seek(std::int32_t offset, TSeekOrigin origin) override {
        // Seeks are left out of the log, so the expected lists hold transfers only.
        return FailSeek ? -1 : TMemoryStream::Seek(offset, origin);
    }
    std::vector<std::uint8_t> Content() const {
        return {TMemoryStream::Bytes().begin(), TMemoryStream::Bytes().end()};
    }

    std::vector<TCall> Calls;
    // Tests set these in mid-run, so that earlier calls succeed and one chosen step fails.
    bool FailRead = false, ShortWrite = false, FailSeek = false;
};

using TCall = TRecordingStream::TCall;
// Taken from the class, so the expected transfers follow the buffer size if it changes.
constexpr std::int32_t kBlock = TBufferedStream::kBufSize;

// Data is loaded in whole blocks starting at multiples of kBlock. The second load asks for a full
// block although the source ends inside it.
TEST(BufferedStreamTest, Reading20000Of30000LoadsTwoBlocks) {
    const Bytes content = Pattern(30000);
    TRecordingStream inner(content);
    TBufferedStream s(inner);
    Bytes buf(20000);
    EXPECT_EQ(s.Read(buf.data(), 20000), 20000);
    EXPECT_EQ(buf, Slice(content, 0, 20000));
    EXPECT_EQ(s.Position(), 20000);
    EXPECT_EQ(inner.Calls, (std::vector<TCall>{{'R', 0, kBlock}, {'R', kBlock, kBlock}}));
}

// Position 5000 lies in the block loaded by the first read, so neither the seek nor the read after
// it transfers anything.
TEST(BufferedStreamTest, SeekingInsideTheBlockCostsNothing) {
    const Bytes content = Pattern(30000);
    TRecordingStream inner(content);
    TBufferedStream s(inner);
    Bytes buf(10);
    s.Read(buf.data(), 10);
    EXPECT_EQ(s.Seek(5000, TSeekOrigin::Begin), 5000);
    EXPECT_EQ(s.Read(buf.data(), 10), 10);
    EXPECT_EQ(buf, Slice(content, 5000, 10));
    EXPECT_EQ(inner.Calls.size(), 1u);

    EXPECT_EQ(s.Seek(-10000, TSeekOrigin::End), 20000);  // another block
    EXPECT_EQ(s.Read(buf.data(), 10), 10);
    EXPECT_EQ(buf, Slice(content, 20000, 10));
    // The buffer holds a single block, so block 0 has to be loaded again after block 1 took its
    // place.
    s.Seek(0, TSeekOrigin::Begin);
    s.Read(buf.data(), 10);
    EXPECT_EQ(inner.Calls,
              (std::vector<TCall>{{'R', 0, kBlock}, {'R', kBlock, kBlock}, {'R', 0, kBlock}}));
}

// Reaching the end of a block leaves it in the buffer; the next one is loaded when a byte of it is
// needed. A caller that stops exactly there pays for no extra load.
TEST(BufferedStreamTest, ReadingToTheBlockEndMovesToTheNextBlockLazily) {
    const Bytes content = Pattern(30000);
    TRecordingStream inner(content);
    TBufferedStream s(inner);
    Bytes buf(kBlock);
    EXPECT_EQ(s.Read(buf.data(), kBlock), kBlock);
    EXPECT_EQ(s.Position(), kBlock);
    EXPECT_EQ(inner.Calls.size(), 1u);
    std::uint8_t byte = 0;
    EXPECT_EQ(s.Read(&byte, 1), 1);
    EXPECT_EQ(byte, content[kBlock]);
    EXPECT_EQ(inner.Calls.back(), (TCall{'R', kBlock, kBlock}));
}

// Writing 5 bytes into a block that is not loaded reads it first, because the whole block is
// written back later. Without that read the other bytes of the block would be lost.
TEST(BufferedStreamTest, APartialOverwriteKeepsTheRestOfTheBlock) {
    const Bytes content = Pattern(50000);
    TRecordingStream inner(content);
    {
        // The inner block ends the buffered stream's life before the checks: its destructor writes
        // the changed block and moves the inner stream to 105, the position after the last write.
        TBufferedStream s(inner);
        s.Seek(100, TSeekOrigin::Begin);
        EXPECT_EQ(s.Write("12345", 5), 5);
        EXPECT_EQ(s.Size(), 50000);
    }
    Bytes expected = content;
    std::copy_n("12345", 5, expected.begin() + 100);
    EXPECT_EQ(inner.Content(), expected);
    EXPECT_EQ(inner.Calls, (std::vector<TCall>{{'R', 0, kBlock}, {'W', 0, kBlock}}));
    EXPECT_EQ(inner.Position(), 105);  // left at the logical position
}

// Nothing is read, as the inner stream is empty. A block that becomes full goes out at once and a
// partly filled one waits for Flush, so the log has two calls before it and three after.
TEST(BufferedStreamTest, FullBlocksAreWrittenAtOnceAndTheRestOnFlush) {
    const Bytes data = Pattern(40000);
    TRecordingStream inner;
    TBufferedStream s(inner);
    EXPECT_EQ(s.Write(data.data(), kBlock), kBlock);
    EXPECT_EQ(inner.Calls, (std::vector<TCall>{{'W', 0, kBlock}}));
    EXPECT_EQ(s.Write(data.data() + kBlock, 40000 - kBlock), 40000 - kBlock);
    EXPECT_EQ(inner.Calls, (std::vector<TCall>{{'W', 0, kBlock}, {'W', kBlock, kBlock}}));
    // Size counts the bytes still in the buffer, while the inner stream holds just the two full
    // blocks until Flush.
    EXPECT_EQ(s.Size(), 40000);
    EXPECT_EQ(inner.Size(), 2 * kBlock);
    s.Flush();
    EXPECT_EQ(inner.Calls.back(), (TCall{'W', 2 * kBlock, 40000 - 2 * kBlock}));
    // A flush with no pending change must cause no transfer.
    s.Flush();  // nothing left to write
    EXPECT_EQ(inner.Calls.size(), 3u);
    EXPECT_EQ(inner.Content(), data);
}

// Three whole blocks bypass the buffer and go out as one write of 3 * kBlock. The last 100 bytes
// stay in the buffer, in the block at 4 * kBlock.
TEST(BufferedStreamTest, WholeBlocksFromABlockBoundaryGoOutInOneCall) {
    const Bytes content = Pattern(5 * kBlock + 10);
    Bytes data = Pattern(3 * kBlock + 100);
    // Reversed, the new data runs downwards where the old content runs upwards, so old bytes left
    // in place stand out.
    std::reverse(data.begin(), data.end());
    TRecordingStream inner(content);
    {
        TBufferedStream s(inner);
        s.Seek(kBlock, TSeekOrigin::Begin);
        EXPECT_EQ(s.Write(data.data(), static_cast<std::int32_t>(data.size())),
                  static_cast<std::int32_t>(data.size()));
        EXPECT_EQ(s.Position(), 4 * kBlock + 100);
        EXPECT_EQ(s.Size(), 5 * kBlock + 10);
        // The tail shares its block with bytes already there: that block is read first.
        EXPECT_EQ(inner.Calls,
                  (std::vector<TCall>{{'W', kBlock, 3 * kBlock}, {'R', 4 * kBlock, kBlock}}));
    }
    Bytes expected = content;
    std::copy(data.begin(), data.end(), expected.begin() + kBlock);
    EXPECT_EQ(inner.Content(), expected);
    // The tail goes back as a full block: its 100 new bytes and the old bytes loaded before them.
    EXPECT_EQ(inner.Calls.back(), (TCall{'W', 4 * kBlock, kBlock}));
}

// A block with unwritten changes also serves reads. Positions 8 and 9 are old, 10 to 14 are
// "hello", 15 and 16 are old, and there has been one load and no write so far.
TEST(BufferedStreamTest, ReadsBackWhatWasWrittenBeforeItReachesTheStream) {
    const Bytes content = Pattern(30000);
    TRecordingStream inner(content);
    TBufferedStream s(inner);
    s.Seek(10, TSeekOrigin::Begin);
    s.Write("hello", 5);
    s.Seek(8, TSeekOrigin::Begin);
    Bytes buf(9);
    EXPECT_EQ(s.Read(buf.data(), 9), 9);
    EXPECT_EQ(buf, TByteBuilder()
                       .Append(Slice(content, 8, 2))
                       .Text("hello")
                       .Append(Slice(content, 15, 2))
                       .Bytes());
    EXPECT_EQ(inner.Calls, (std::vector<TCall>{{'R', 0, kBlock}}));
}

// The read leaves the position at kBlock while the changed block 0 is still in the buffer. Moving
// to 20000 must write that block out before loading the next one over it.
TEST(BufferedStreamTest, ReadingPastAWrittenBlockKeepsTheWrite) {
    const Bytes content = Pattern(30000);
    TRecordingStream inner(content);
    {
        TBufferedStream s(inner);
        s.Seek(100, TSeekOrigin::Begin);
        s.Write("12345", 5);
        s.Seek(0, TSeekOrigin::Begin);
        Bytes buf(kBlock);
        ASSERT_EQ(s.Read(buf.data(), kBlock), kBlock);  // ends exactly at the block's end
        s.Seek(20000, TSeekOrigin::Begin);
        ASSERT_EQ(s.Read(buf.data(), 10), 10);
    }
    Bytes expected = content;
    std::copy_n("12345", 5, expected.begin() + 100);
    EXPECT_EQ(inner.Content(), expected);
}

TEST(BufferedStreamTest, AGapLeftBySeekingPastTheEndIsZeros) {
    // The last block is short, so the buffer still holds most of the block before it; none of
    // that may land in the gap.
    const Bytes content = Pattern(kBlock + 100);
    TRecordingStream inner(content);
    TBufferedStream s(inner);
    Bytes buf(content.size());
    ASSERT_EQ(s.Read(buf.data(), static_cast<std::int32_t>(buf.size())), kBlock + 100);
    // The data ends at kBlock + 100, so the gap covers the 100 positions from there up to kBlock +
    // 199.
    ASSERT_EQ(s.Seek(kBlock + 200, TSeekOrigin::Begin), kBlock + 200);
    const std::uint8_t mark = 0xAB;
    EXPECT_EQ(s.Write(&mark, 1), 1);
    EXPECT_EQ(s.Size(), kBlock + 201);
    s.Flush();
    EXPECT_EQ(inner.Content(), TByteBuilder().Append(content).Zeros(100).U8(mark).Bytes());

    // A block beyond the end that was never loaded: the buffer still holds the block above.
    ASSERT_EQ(s.Seek(3 * kBlock + 50, TSeekOrigin::Begin), 3 * kBlock + 50);
    // The gap now runs from kBlock + 201 to 3 * kBlock + 49 and spans more than one block, so
    // zeros are needed inside the buffered block and in the stretch before it.
    EXPECT_EQ(s.Write(&mark, 1), 1);
    s.Flush();
    EXPECT_EQ(inner.Content(), TByteBuilder()
                                   .Append(content)
                                   .Zeros(100)
                                   .U8(mark)
                                   .Zeros(3 * kBlock + 50 - (kBlock + 201))
                                   .U8(mark)
                                   .Bytes());
}

// The buffered stream goes on reading by the size it took earlier, but 10000 bytes are left. A
// load that brings some bytes gives a short count and no exception; one that brings none raises,
// as the "Read" failure row shows.
TEST(BufferedStreamTest, AStreamShorterThanItsSizeGivesAShortRead) {
    const Bytes content = Pattern(30000);
    TRecordingStream inner(content);
    TBufferedStream s(inner);
    inner.SetSize(10000);  // cut behind the buffered stream's back
    Bytes buf(20000);
    EXPECT_EQ(s.Read(buf.data(), 20000), 10000);
    EXPECT_EQ(Slice(buf, 0, 10000), Slice(content, 0, 10000));
}

// Act sets a fault on the inner stream and then makes the buffered stream run into it. The message
// names the method that failed and the step within it.
struct TFailureCase {
    const char* Name;
    void (*Act)(TRecordingStream& inner, TBufferedStream& s);
    const char* Message;
};
class BufferedStreamFailureTest : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(BufferedStreamFailureTest, RaisesAStreamErrorThatIsNoImagingError) {
    const TFailureCase& c = GetParam();
    TRecordingStream inner(Pattern(30000));
    TBufferedStream s(inner);
    try {
        c.Act(inner, s);
        FAIL() << "no exception";
    } catch (const EKovrelError& e) {
        EXPECT_STREQ(e.what(), c.Message);
        EXPECT_NE(dynamic_cast<const EStreamError*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const EImagingError*>(&e), nullptr);
    }
    // The buffered stream is destroyed before the inner one and may still hold a pending write, as
    // in the "WriteSeek" row. With the faults off, that last flush can succeed instead of throwing
    // from a destructor.
    inner.FailSeek = inner.FailRead = inner.ShortWrite = false;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BufferedStreamFailureTest,
    ::testing::Values(TFailureCase{"ReadSeek",
                                   [](TRecordingStream& inner, TBufferedStream& s) {
                                       // The inner stream is positioned before each load, even for
                                       // the first one at position 0, so this fault hits before
                                       // anything is read.
                                       inner.FailSeek = true;
                                       std::uint8_t b;
                                       s.Read(&b, 1);
                                   },
                                   "TBufferedStream.ReadBuffer: seek failed"},
                      TFailureCase{"Read",
                                   [](TRecordingStream& inner, TBufferedStream& s) {
                                       inner.FailRead = true;
                                       std::uint8_t b;
                                       s.Read(&b, 1);
                                   },
                                   "TBufferedStream.ReadBuffer: read failed"},
                      TFailureCase{"WriteSeek",
                                   [](TRecordingStream& inner, TBufferedStream& s) {
                                       // This write comes before the fault is set, because it has
                                       // to load the block that it changes, which needs a working
                                       // seek. The byte then waits in the buffer until Flush.
                                       s.Write("x", 1);
                                       inner.FailSeek = true;
                                       s.Flush();
                                   },
                                   "TBufferedStream.WriteBuffer: seek failed"},
                      TFailureCase{"Write",
                                   [](TRecordingStream& inner, TBufferedStream& s) {
                                       inner.ShortWrite = true;
                                       const Bytes block(kBlock, 1);
                                       // A full block goes out at once, so the short write raises
                                       // here without a Flush.
                                       s.Write(block.data(), kBlock);
                                   },
                                   "TBufferedStream.WriteBuffer: write failed"},
                      TFailureCase{"Origin",
                                   [](TRecordingStream&, TBufferedStream& s) {
                                       s.Seek(0, static_cast<TSeekOrigin>(3));
                                   },
                                   "TBufferedStream.Seek: invalid origin"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Lines ----------------------------------------------------------------------------------

struct TLineStep {
    bool Ok;
    // What the output string holds after the call. It is set on failure too, to the characters
    // read before the call gave up.
    std::string Line;
    // After an accepted line, the start of the next one; after a refused line, the position the
    // call started from.
    std::int32_t PositionAfter;
};
struct TLineCase {
    const char* Name;
    std::string Data;
    // Passed to ReadLine. When true, any control character ends the call in failure, which
    // includes tabs and line ends.
    bool FailOnControl;
    std::vector<TLineStep> Steps;
};
class ReadLineTest : public ::testing::TestWithParam<TLineCase> {};

// The steps of a case run one after another on the same block, each starting where the last one
// left it. Resetting the line to "junk" shows that ReadLine clears the string, even when there is
// no data.
TEST_P(ReadLineTest, AcceptsALineOnlyWhenTheNextOneStarts) {
    const TLineCase& c = GetParam();
    TMemoryIOBlock block(TByteBuilder().Text(c.Data).Bytes());
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
        const TLineStep& step = c.Steps[i];
        std::string line = "junk";
        EXPECT_EQ(ReadLine(block.IO(), block.Handle(), line, c.FailOnControl), step.Ok)
            << "call " << i;
        EXPECT_EQ(line, step.Line) << "call " << i;
        EXPECT_EQ(block.Position(), step.PositionAfter) << "call " << i;
    }
}

// In "ab\ncd" the first call returns "ab" and stops at 3; the second finds no line end after "cd",
// fails and goes back to 3. "ab\n" fails as nothing follows the line end. CR and LF each end a
// line, so CRLF yields an extra empty line: "ab" leaves the position at 3, between the two, and
// the next call returns "" at 4. A line may hold up to 1022 characters; with 1023 the call fails
// and goes back.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineTest,
    ::testing::Values(
        TLineCase{"Lf", "ab\ncd", false, {{true, "ab", 3}, {false, "cd", 3}}},
        TLineCase{"LfAtTheEnd", "ab\n", false, {{false, "ab", 0}}},
        TLineCase{"CrLf", "ab\r\ncd", false, {{true, "ab", 3}, {true, "", 4}, {false, "cd", 4}}},
        TLineCase{"Cr", "ab\rcd", false, {{true, "ab", 3}}},
        TLineCase{"BlankLines",
                  "\n\nab\nx",
                  false,
                  {{true, "", 1}, {true, "", 2}, {true, "ab", 5}, {false, "x", 5}}},
        TLineCase{"NoData", "", false, {{false, "", 0}}},
        TLineCase{"TabKept", "a\tb\nc", false, {{true, "a\tb", 4}}},
        TLineCase{"TabStops", "a\tb\nc", true, {{false, "a", 0}}},
        TLineCase{"LineEndStopsOnControl", "ab\ncd", true, {{false, "ab", 0}}},
        TLineCase{"Longest",
                  std::string(1022, 'a') + "\nx",
                  false,
                  {{true, std::string(1022, 'a'), 1023}}},
        TLineCase{"TooLong",
                  std::string(1023, 'a') + "\nx",
                  false,
                  {{false, std::string(1023, 'a'), 0}}}),
    [](const auto& row) { return std::string(row.param.Name); });

// Line lengths cycle from 0 to 299 over more than three blocks, so empty lines occur and lines
// cross block ends. ReadLine has to step back across such an end when it refuses the last line.
TEST(ReadLineFileTest, ReadsLinesAcrossBufferBlocks) {
    TTempFile file;
    TByteBuilder text;
    std::vector<std::string> lines;
    for (int i = 0; text.Size() < 3 * static_cast<std::size_t>(kBlock); ++i) {
        lines.push_back(
            std::string(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26)));
        text.Text(lines.back()).Text("\n");
    }
    // The text after the last line end lets the last full line be accepted. It has no line end
    // itself, so reading it fails and ends the loop, with the position 4 bytes before the end of
    // the file.
    text.Text("tail");
    file.Store(text.Bytes());

    TIOHandleGuard guard(kFileIO, kFileIO.Open(file.Path(), TOpenMode::Read));
    std::vector<std::string> back;
    std::string line;
    while (ReadLine(kFileIO, guard.Get(), line, false)) back.push_back(line);
    EXPECT_EQ(back, lines);
    EXPECT_EQ(kFileIO.Tell(guard.Get()), static_cast<std::int32_t>(text.Size()) - 4);
}

// Text and line end are joined before writing, so the log shows a single write of 5 bytes. If the
// target is full, the result is false but what did fit stays: here "abc\r" in 4 bytes.
TEST(WriteLineTest, WritesTextAndLineEndInOneWrite) {
    TRecordingStream stream;
    EXPECT_TRUE(WriteLine(kStreamIO, &stream, "abc", "\r\n"));
    EXPECT_EQ(stream.Calls, (std::vector<TCall>{{'W', 0, 5}}));
    EXPECT_EQ(stream.Content(), TByteBuilder().Text("abc\r\n").Bytes());

    TMemoryIOBlock small(Bytes(4, 0));
    EXPECT_FALSE(WriteLine(small.IO(), small.Handle(), "abc", "\r\n"));
    EXPECT_EQ(Bytes(small.Bytes().begin(), small.Bytes().end()),
              TByteBuilder().Text("abc\r").Bytes());
}

// ---- Current table and handle guard ---------------------------------------------------------

TEST(CurrentIOTest, SelectingAnImplementationMakesItCurrent) {
    Kovrel::Test::TScopedIO scope(kFileIO);
    SetStreamIO();
    EXPECT_EQ(GetIO(), kStreamIO);
    SetMemoryIO();
    EXPECT_EQ(GetIO(), kMemoryIO);
    // The file table is selected last, while the memory table is current, so a setter that did
    // nothing would be noticed.
    SetFileIO();
    EXPECT_EQ(GetIO(), kFileIO);
}

// The close function receives nothing but the handle, so the count has to live in a global. The
// test resets it before use.
int GCloseCount = 0;
void CountingClose(TIOHandle) { ++GCloseCount; }

TEST(IOHandleGuardTest, ClosesExactlyOnceWhateverHappensToIt) {
    // A copy of the memory table with its Close replaced; kMemoryIO itself stays as it is.
    TIOFunctionTable io = kMemoryIO;
    io.Close = CountingClose;
    TMemoryIORec rec;
    GCloseCount = 0;
    {
        TIOHandleGuard a(io, &rec);
        // A move hands the duty to close to the new guard and empties the old one. Of the three
        // guards in this block, just `c` still holds the handle at the end, so the count becomes
        // 1.
        TIOHandleGuard b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), &rec);
        TIOHandleGuard c;
        c = std::move(b);
        EXPECT_EQ(GCloseCount, 0);
    }
    EXPECT_EQ(GCloseCount, 1);
    {
        TIOHandleGuard a(io, &rec);
        // Release gives the handle back to the caller without closing it, so the count does not
        // change when the guard is destroyed.
        EXPECT_EQ(a.Release(), &rec);
    }
    EXPECT_EQ(GCloseCount, 1);
    {
        TIOHandleGuard a(io, &rec);
        TIOHandleGuard b(io, &rec);
        a = std::move(b);  // the handle `a` held is closed first
        EXPECT_EQ(GCloseCount, 2);
        a.Close();
        // The first Close empties the guard, so this one and the destructor do nothing. The count
        // goes from 2 to 3, not further.
        a.Close();
    }
    EXPECT_EQ(GCloseCount, 3);
}

// ---- Header fields --------------------------------------------------------------------------

TEST(ByteReaderTest, ReadsBothByteOrders) {
    const Bytes header = TByteBuilder()
                             .U8(0x7F)
                             .U16LE(0x1234)
                             .U16BE(0x1234)
                             .U32LE(0xA1B2C3D4)
                             .U32BE(0xA1B2C3D4)
                             .U32LE(0xFFFFFFFE)
                             .Bytes();
    TByteReader r(header);
    EXPECT_EQ(r.U8(), 0x7F);
    EXPECT_EQ(r.U16LE(), 0x1234);
    EXPECT_EQ(r.U16BE(), 0x1234);
    EXPECT_EQ(r.U32LE(), 0xA1B2C3D4u);
    EXPECT_EQ(r.U32BE(), 0xA1B2C3D4u);
    EXPECT_EQ(r.I32LE(), -2);
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_FALSE(r.Overrun());  // ending exactly at the end is no overrun
}

// A field that is too long reads as zero, not as part of its bytes, and moves the reader to the
// end. Later fields then give zero as well, so a header parser can read its fields and check
// Overrun once afterwards.
TEST(ByteReaderTest, AFieldThatDoesNotFitYieldsZeroAndIsRemembered) {
    const Bytes header = TByteBuilder().U8(1).U8(2).U8(3).Bytes();
    TByteReader r(header);
    EXPECT_EQ(r.U16BE(), 0x0102);
    EXPECT_EQ(r.U32LE(), 0u);  // one byte left
    EXPECT_TRUE(r.Overrun());
    EXPECT_EQ(r.Position(), 3u);
    EXPECT_EQ(r.U8(), 0);

    TByteReader skip(header);
    skip.Skip(2);
    Bytes out(2, 0xEE);
    // One byte is left and two are wanted. The output is zeroed as a whole: neither the remaining
    // 3 nor the old 0xEE may stay in it.
    skip.Bytes(out);
    EXPECT_EQ(out, Bytes(2, 0));
    EXPECT_TRUE(skip.Overrun());

    TByteReader empty(std::span<const std::uint8_t>{});
    EXPECT_EQ(empty.U8(), 0);
    EXPECT_TRUE(empty.Overrun());
}

}  // namespace
}  // namespace Kovrel

// ---- Handler input and output ----------------------------------------------------------------

namespace Kovrel {
namespace {

// Start is the position the handle had on construction, while Size covers the whole source: from
// 10 in 100 bytes, 90 remain. ReadBlock compares the requested length with that before it sizes
// the vector, so a false length in a file cannot cause a huge allocation.
TEST(StreamReaderTest, KnowsWhatIsLeftAndChecksBlocksBeforeAllocating) {
    TMemoryIOBlock block(Pattern(100));
    block.Rec().Position = 10;  // a file inside a larger source starts where the handle is
    TStreamReader r(TMemoryIOBlock::IO(), block.Handle());
    EXPECT_EQ(r.Start(), 10);
    EXPECT_EQ(r.Size(), 100);
    EXPECT_EQ(r.Remaining(), 90);

    Bytes data;
    EXPECT_FALSE(r.ReadBlock(91, data));  // more than is there: nothing read, nothing held
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(r.ReadBlock(-1, data));
    EXPECT_EQ(r.Position(), 10);
    ASSERT_TRUE(r.ReadBlock(5, data));
    EXPECT_EQ(data, Slice(Pattern(100), 10, 5));

    std::uint8_t four[4] = {};
    EXPECT_TRUE(r.ReadExact(four, 4));
    EXPECT_EQ(four[0], Pattern(100)[15]);
    // The reads of 5 and 4 bytes moved from 10 to 19, so 81 bytes are left to skip.
    EXPECT_EQ(r.Skip(1000), 81);  // clipped at the end
    EXPECT_EQ(r.Remaining(), 0);
    EXPECT_FALSE(r.ReadExact(four, 1));
    EXPECT_EQ(r.Read(four, 4), 0);
    // The reader moves the handle it was given, so other code using that handle carries on from
    // here.
    EXPECT_EQ(block.Position(), 100);
}

// ReadExact takes what is there before it fails: 6 of the 8 bytes arrive and the position moves to
// 6. ReadBlock, in contrast, refuses such a request before reading.
TEST(StreamReaderTest, AShortReadIsAFailureThatKeepsWhatCame) {
    TMemoryIOBlock block(Pattern(6));
    TStreamReader r(TMemoryIOBlock::IO(), block.Handle());
    std::uint8_t buffer[8] = {};
    EXPECT_FALSE(r.ReadExact(buffer, 8));
    EXPECT_EQ(buffer[5], Pattern(6)[5]);
    EXPECT_EQ(r.Position(), 6);
    Bytes up;
    ASSERT_TRUE(r.SeekTo(2));
    r.ReadUpTo(100, up);  // a text header: what there is, up to a limit
    EXPECT_EQ(up, Slice(Pattern(6), 2, 4));
    // Unlike the tables' Seek, the reader refuses a target past the end. A refused seek leaves the
    // position alone.
    EXPECT_FALSE(r.SeekTo(7));
    EXPECT_FALSE(r.SeekTo(-1));
    EXPECT_EQ(r.Position(), 6);
}

// Six bytes read from 4 lead to 10, and giving back 2 leads to 8. Giving back 100 stops at 4,
// where the reader began, so it cannot back into data of the enclosing source.
TEST(StreamReaderTest, UnreadGivesBytesBackButNotBeforeTheStart) {
    TMemoryIOBlock block(Pattern(20));
    block.Rec().Position = 4;
    TStreamReader r(TMemoryIOBlock::IO(), block.Handle());
    std::uint8_t buffer[6] = {};
    ASSERT_TRUE(r.ReadExact(buffer, 6));
    r.Unread(2);
    EXPECT_EQ(r.Position(), 8);
    ASSERT_TRUE(r.ReadExact(buffer, 1));
    EXPECT_EQ(buffer[0], Pattern(20)[8]);
    r.Unread(100);
    EXPECT_EQ(r.Position(), 4);
    EXPECT_EQ(block.Position(), 4);
}

// Wanting nothing succeeds even without a source, while wanting one byte fails.
TEST(StreamReaderTest, ANullHandleHoldsNothing) {
    TStreamReader r(kMemoryIO, nullptr);
    Bytes data;
    EXPECT_EQ(r.Remaining(), 0);
    EXPECT_FALSE(r.ReadBlock(1, data));
    EXPECT_TRUE(r.ReadBlock(0, data));
    EXPECT_EQ(r.Skip(5), 0);
}

TEST(StreamWriterTest, WritesFieldsInBothByteOrdersAndPatches) {
    TMemoryStream stream;
    const TIOHandle handle = kStreamIO.Open(static_cast<TStream*>(&stream), TOpenMode::Create);
    TStreamWriter w(kStreamIO, handle);
    w.U8(1);
    w.U16LE(0x0302);
    w.U16BE(0x0405);
    w.U32LE(0x09080706);
    w.U32BE(0x0A0B0C0D);
    w.Zeros(300);
    w.Text("ok");
    // Remembers the end so that writing can continue there after going back to patch a field whose
    // value is known late.
    const std::int64_t end = w.Position();
    EXPECT_TRUE(w.SeekTo(1));
    w.U8(0xEE);
    EXPECT_TRUE(w.SeekTo(end));
    EXPECT_TRUE(w.Ok());
    const auto bytes = stream.Bytes();
    // The fields take 1 + 2 + 2 + 4 + 4 = 13 bytes; 300 zeros and 2 letters bring the total to
    // 315, with the text starting at index 313.
    ASSERT_EQ(bytes.size(), 315u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 13),
              (Bytes{1, 0xEE, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(bytes[312], 0);
    EXPECT_EQ(bytes[313], 'o');
}

// A failure is kept, so a caller can write a run of fields and check Ok once at the end. Here 4 of
// 5 bytes are used, and a field of 2 bytes no longer fits.
TEST(StreamWriterTest, AShortWriteFailsForGoodAndWritesNothingMore) {
    Bytes memory(5, 0);
    TMemoryIORec rec{memory.data(), 0, 5};
    TStreamWriter w(kMemoryIO, &rec);
    EXPECT_TRUE(w.U32LE(0x11111111));
    EXPECT_FALSE(w.U16LE(0x2222));  // one byte fits, the field does not
    EXPECT_FALSE(w.Ok());
    // Makes room for one byte again and clears it, so the refusal below can come only from the
    // remembered failure and not from a full block.
    rec.Position = 4;
    memory[4] = 0;
    EXPECT_FALSE(w.U8(0x33));  // a failed writer stays failed
    EXPECT_EQ(memory[4], 0);
    TStreamWriter seeker(kMemoryIO, &rec);
    // A refused seek marks the writer as failed too, as further writes would land in the wrong
    // place.
    EXPECT_FALSE(seeker.SeekTo(-1));
    EXPECT_FALSE(seeker.Ok());
}

struct TStrideCase {
    const char* Name;
    // Width is in pixels, Bits is per pixel, and Alignment and Expected are in bytes. -1 means
    // that no stride exists.
    std::int64_t Width, Bits, Alignment, Expected;
};
class RowStrideTest : public ::testing::TestWithParam<TStrideCase> {};

// The bits of a row are rounded up to whole bytes, then to a multiple of the alignment: 5 pixels
// of 24 bits take 15 bytes and give 16 at alignment 4. An empty row is valid and gives 0. A
// negative width, zero bits, zero alignment or a product beyond 64 bits gives -1.
TEST_P(RowStrideTest, PadsToTheAlignmentAndRefusesTheImpossible) {
    const TStrideCase& c = GetParam();
    EXPECT_EQ(RowStride(c.Width, c.Bits, c.Alignment), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowStrideTest,
    ::testing::Values(TStrideCase{"OneBit9", 9, 1, 1, 2}, TStrideCase{"OneBitDword", 9, 1, 4, 4},
                      TStrideCase{"Rgb3Dword", 3, 24, 4, 12}, TStrideCase{"Rgb5Dword", 5, 24, 4, 16},
                      TStrideCase{"FourBit3", 3, 4, 1, 2}, TStrideCase{"Word", 3, 8, 2, 4},
                      TStrideCase{"Empty", 0, 8, 4, 0}, TStrideCase{"NegativeWidth", -1, 8, 1, -1},
                      TStrideCase{"NoBits", 5, 0, 1, -1}, TStrideCase{"NoAlignment", 5, 8, 0, -1},
                      TStrideCase{"Huge", INT64_MAX / 2, 128, 4, -1},
                      TStrideCase{"MaxInt32Width", INT32_MAX, 32, 4, std::int64_t{INT32_MAX} * 4}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel
