// The stream layer of the image core. Format handlers never touch files or streams directly:
// they read and write through a table of seven functions working on an opaque handle, and the
// core picks the implementation (files, caller-supplied streams or raw memory blocks) before it
// calls a handler. Also here: the small stream classes those implementations stand on, the
// block-buffered stream used for files, and TByteReader for parsing headers held in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imaging/Imaging.h"

namespace Kovrel {

// ---- Errors ---------------------------------------------------------------------------------

// Failures of the stream layer itself (the buffered stream's block transfers). Not an
// EImagingError: loading and saving wrap it with their own sentence.
class EStreamError : public EKovrelError {
public:
    using EKovrelError::EKovrelError;
};

// A file that cannot be opened or created.
class EFileError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// ---- Modes and origins ----------------------------------------------------------------------

enum class TOpenMode : int {
    Read = 0,       // read only
    Create = 1,     // a new or truncated file, for writing (reading back is allowed)
    ReadWrite = 2,  // an existing file, or a new one when it does not exist
};
static_assert(static_cast<int>(TOpenMode::Read) == 0 && static_cast<int>(TOpenMode::Create) == 1 &&
              static_cast<int>(TOpenMode::ReadWrite) == 2);

enum class TSeekOrigin : int {
    Begin = 0,
    Current = 1,
    End = 2,
};
static_assert(static_cast<int>(TSeekOrigin::Begin) == 0 &&
              static_cast<int>(TSeekOrigin::Current) == 1 &&
              static_cast<int>(TSeekOrigin::End) == 2);

// Positions and sizes are signed 32-bit: sources of 2 GiB and more are not supported.
inline constexpr std::int32_t kMaxStreamSize = INT32_MAX;

// ---- Streams --------------------------------------------------------------------------------

// A sequential byte stream with a position. Read and Write return the bytes actually moved
// (0 for a count <= 0 or at the end); Seek returns the new position, or -1 when the target is
// negative, does not fit 32 bits, the origin is unknown or the device refused it (the position
// is then unchanged). Seeking past the end is allowed; reading there gives 0 bytes.
class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    virtual std::int32_t Seek(std::int32_t offset, TSeekOrigin origin) = 0;
    virtual std::int32_t Size() const = 0;
    virtual std::int32_t Position() const = 0;

    std::int32_t SetPosition(std::int32_t position) { return Seek(position, TSeekOrigin::Begin); }
};

// A growable stream in memory. Writing past the end grows it; a gap left by seeking past the
// end reads back as zeros. It never grows beyond kMaxStreamSize.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::span<const std::uint8_t> bytes);

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int32_t Seek(std::int32_t offset, TSeekOrigin origin) override;
    std::int32_t Size() const override;
    std::int32_t Position() const override { return FPosition; }

    std::span<const std::uint8_t> Bytes() const { return FData; }
    std::uint8_t* Memory() { return FData.data(); }
    // Grows with zeros or cuts the data; a position beyond the new end moves to the end.
    void SetSize(std::int32_t size);
    // Makes room for `capacity` bytes in one block, so that growing up to it copies nothing.
    void Reserve(std::int32_t capacity);
    void Clear();

private:
    std::vector<std::uint8_t> FData;
    std::int32_t FPosition = 0;
};

// A file on disk through <cstdio>. The C library's own buffering is switched off: the file I/O
// functions put a TBufferedStream in front, and unbuffered writes report failures where they
// happen instead of at close. Files of 2 GiB and more show only their first kMaxStreamSize bytes.
class TFileStream : public TStream {
public:
    // Raises EFileError ("Cannot open file ..." / "Cannot create file ...") on failure.
    static std::unique_ptr<TFileStream> Open(const std::string& fileName, TOpenMode mode);
    ~TFileStream() override;

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int32_t Seek(std::int32_t offset, TSeekOrigin origin) override;
    std::int32_t Size() const override { return FSize; }
    std::int32_t Position() const override { return FPosition; }

private:
    enum class TLastOp { None, Read, Write };
    TFileStream(std::FILE* file, std::int32_t size) : FFile(file), FSize(size) {}
    // The C library needs a seek between a read and a following write (and back).
    void SwitchTo(TLastOp op);

    std::FILE* FFile;
    std::int32_t FSize;
    std::int32_t FPosition = 0;
    TLastOp FLastOp = TLastOp::None;
};

// Wraps another stream (not owned) and keeps one block of it in memory, so that handlers can
// read and write a few bytes at a time while the wrapped stream sees whole blocks. The wrapped
// stream must not be used directly while the buffered stream lives.
class TBufferedStream : public TStream {
public:
    static constexpr std::int32_t kBufSize = 16384;  // a power of two
    static_assert((kBufSize & (kBufSize - 1)) == 0);

    explicit TBufferedStream(TStream& stream);
    // Flushes (errors are swallowed here; call Flush first to see them) and leaves the wrapped
    // stream at the logical position.
    ~TBufferedStream() override;

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    // Raises EStreamError for an unknown origin; a negative or oversized target gives -1.
    std::int32_t Seek(std::int32_t offset, TSeekOrigin origin) override;
    std::int32_t Size() const override { return FSize; }
    std::int32_t Position() const override { return FBufStart + FBufPos; }

    // Writes the block back when it holds unwritten bytes. Raises EStreamError on failure.
    void Flush();

private:
    void ReadBuffer();
    void WriteBuffer();
    // Writes `count` bytes at the buffer's stream position. Raises EStreamError on failure.
    void WriteThrough(const std::uint8_t* data, std::int32_t count);

    std::vector<std::uint8_t> FBuffer;
    std::int32_t FBufStart = 0;    // stream position of the buffer's first byte
    std::int32_t FBufPos = 0;      // position inside the buffer
    std::int32_t FBytesInBuf = 0;  // valid bytes in the buffer; 0: (re)load before use
    std::int32_t FSize = 0;        // size of the stream as seen through the buffer
    bool FDirty = false;
    TStream& FStream;
};

// ---- The I/O function table -----------------------------------------------------------------

using TIOHandle = void*;

// Caller-owned description of a memory block. Reads and writes never leave the block and the
// block never grows.
struct TMemoryIORec {
    std::uint8_t* Data = nullptr;
    std::int32_t Position = 0;
    std::int32_t Size = 0;
};

// What Open receives: a file name (file functions), a stream (stream functions) or the address
// of a memory record (memory functions). A source of the wrong kind gives a null handle.
using TIOSource = std::variant<std::string_view, TStream*, TMemoryIORec*>;

// The seven functions, in their fixed order. Every function tolerates a null handle (nothing
// is moved, Eof is true, Seek and Tell give -1).
struct TIOFunctionTable {
    TIOHandle (*Open)(const TIOSource& source, TOpenMode mode) = nullptr;
    void (*Close)(TIOHandle handle) = nullptr;
    bool (*Eof)(TIOHandle handle) = nullptr;
    std::int32_t (*Seek)(TIOHandle handle, std::int32_t offset, TSeekOrigin origin) = nullptr;
    std::int32_t (*Tell)(TIOHandle handle) = nullptr;
    std::int32_t (*Read)(TIOHandle handle, void* buffer, std::int32_t count) = nullptr;
    std::int32_t (*Write)(TIOHandle handle, const void* buffer, std::int32_t count) = nullptr;

    bool operator==(const TIOFunctionTable&) const = default;
};

// Files: Open takes a file name, opens it with the mode (raises EFileError when it cannot) and
// returns a handle to a TBufferedStream around it. Close flushes (raising EStreamError on a
// failed write, after freeing everything) and closes the file.
extern const TIOFunctionTable kFileIO;
// Caller-supplied streams: the handle is the stream itself; the mode is ignored and Close does
// nothing. Seek, Tell, Read and Write are the stream's own.
extern const TIOFunctionTable kStreamIO;
// Memory blocks: the handle is the TMemoryIORec. Seek is not clamped to the block (a negative
// or oversized target fails and keeps the position); Read and Write are cut at the block's end.
extern const TIOFunctionTable kMemoryIO;

// The calling thread's current table (the file functions at start-up). GetIO hands out a copy,
// which a handler keeps for the duration of one call.
TIOFunctionTable GetIO();
void SetIO(const TIOFunctionTable& io);
void SetFileIO();
void SetStreamIO();
void SetMemoryIO();

// Owns an open handle and closes it when destroyed (errors from Close are swallowed there;
// call Close explicitly on the success path to see a failed final write). Move-only.
class TIOHandleGuard {
public:
    TIOHandleGuard() = default;
    TIOHandleGuard(const TIOFunctionTable& io, TIOHandle handle) : FIO(io), FHandle(handle) {}
    TIOHandleGuard(TIOHandleGuard&& other) noexcept;
    TIOHandleGuard& operator=(TIOHandleGuard&& other) noexcept;
    TIOHandleGuard(const TIOHandleGuard&) = delete;
    TIOHandleGuard& operator=(const TIOHandleGuard&) = delete;
    ~TIOHandleGuard();

    TIOHandle Get() const { return FHandle; }
    const TIOFunctionTable& IO() const { return FIO; }
    explicit operator bool() const { return FHandle != nullptr; }
    // Gives the handle up without closing it.
    TIOHandle Release();
    // Closes now; may raise what the table's Close raises. The guard is empty afterwards.
    void Close();

private:
    TIOFunctionTable FIO;
    TIOHandle FHandle = nullptr;
};

// ---- Utilities on a table and a handle -------------------------------------------------------

// The size of the source; the position is left where it was.
std::int32_t GetInputSize(const TIOFunctionTable& io, TIOHandle handle);

// Reads one text line of at most 1024 bytes (line end included). A line is accepted only when
// at least one byte of the next line follows it; the position is then just after the first
// line-end byte (so CR LF leaves the LF for the next call, which gives an empty line). With
// failOnControl any byte below 32, a line end included, stops the search. On failure the
// position is where it was before the call and `line` holds the bytes read up to the stop.
[[nodiscard]] bool ReadLine(const TIOFunctionTable& io, TIOHandle handle, std::string& line,
                            bool failOnControl);

// Writes `text` followed by `lineEnding` with one Write; true when every byte was written.
[[nodiscard]] bool WriteLine(const TIOFunctionTable& io, TIOHandle handle, std::string_view text,
                             std::string_view lineEnding);

// ---- Handler input and output -----------------------------------------------------------------

// A handler's input through the I/O table, with the size of the input known from the start, so
// that a size, count or offset read from a file is compared with the bytes really there before
// anything is allocated for it. Positions are absolute stream positions. The reader keeps its own
// position: while it is in use the handle is moved only through it.
class TStreamReader {
public:
    TStreamReader(const TIOFunctionTable& io, TIOHandle handle);

    const TIOFunctionTable& IO() const { return FIO; }
    TIOHandle Handle() const { return FHandle; }
    // Where the reader started (the handle's position when it was made).
    std::int64_t Start() const { return FStart; }
    std::int64_t Position() const { return FPosition; }
    std::int64_t Size() const { return FSize; }
    // Bytes from the position to the end; never negative.
    std::int64_t Remaining() const { return std::max<std::int64_t>(FSize - FPosition, 0); }

    // Up to `count` bytes; the number read (fewer at the end of the data, 0 for count <= 0).
    std::int64_t Read(void* buffer, std::int64_t count);
    // Exactly `count` bytes: false when fewer were there (those that were are read).
    [[nodiscard]] bool ReadExact(void* buffer, std::int64_t count);
    [[nodiscard]] bool ReadExact(std::span<std::uint8_t> bytes) {
        return ReadExact(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    // `count` bytes into `block` (resized to them). False, with nothing allocated or read, when
    // `count` is negative or more than Remaining(): a claimed length is checked before it costs
    // memory.
    [[nodiscard]] bool ReadBlock(std::int64_t count, std::vector<std::uint8_t>& block);
    // Up to `maxCount` bytes into `block` (resized to what was read): a text header, or what
    // is left of data that may be cut short.
    void ReadUpTo(std::int64_t maxCount, std::vector<std::uint8_t>& block);
    // Moves forward by `count` bytes, clipped at the end of the data; the bytes skipped.
    std::int64_t Skip(std::int64_t count);
    // Moves to `position` (0..Size()); false, leaving the position, outside that range.
    [[nodiscard]] bool SeekTo(std::int64_t position);
    // Gives back the last `count` bytes read (a decoder that read ahead); at most back to Start().
    void Unread(std::int64_t count);

private:
    TIOFunctionTable FIO;
    TIOHandle FHandle;
    std::int64_t FStart = 0;
    std::int64_t FPosition = 0;
    std::int64_t FSize = 0;
};

// A handler's output through the I/O table. The first write that falls short makes the writer
// fail for good, so a save checks Ok() once at the end instead of after every write.
class TStreamWriter {
public:
    TStreamWriter(const TIOFunctionTable& io, TIOHandle handle) : FIO(io), FHandle(handle) {}

    // Ok() afterwards; nothing more is written once a write failed.
    bool Write(const void* data, std::size_t count);
    bool Write(std::span<const std::uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }
    bool Text(std::string_view text) { return Write(text.data(), text.size()); }
    bool U8(std::uint8_t value) { return Write(&value, 1); }
    bool U16LE(std::uint16_t value);
    bool U16BE(std::uint16_t value);
    bool U32LE(std::uint32_t value);
    bool U32BE(std::uint32_t value);
    // `count` zero bytes.
    bool Zeros(std::size_t count);

    // The handle's position (Tell).
    std::int64_t Position() const;
    // Moves to `position` to patch what was written before (a header's sizes); a failed seek
    // fails the writer.
    bool SeekTo(std::int64_t position);
    bool Ok() const { return FOk; }
    // Marks the output failed (a step the writer does not see went wrong).
    void Fail() { FOk = false; }

private:
    TIOFunctionTable FIO;
    TIOHandle FHandle;
    bool FOk = true;
};

// Bytes of one stored row of `width` pixels of `bitsPerPixel` bits each, padded to a multiple
// of `alignment` bytes (1: whole bytes only; 4: the double words of BMP rows). Computed in 64
// bits; -1 for a negative width, a non-positive bit count or alignment, or a row of 2^40 bytes
// or more, which no buffer can hold.
std::int64_t RowStride(std::int64_t width, std::int64_t bitsPerPixel, std::int64_t alignment = 1);

// ---- Header parsing --------------------------------------------------------------------------

// Reads little- and big-endian fields from a header held in memory. A field that does not fit
// in what is left yields 0, moves to the end and is remembered as an overrun, so a short header
// never reads outside its bytes.
class TByteReader {
public:
    explicit TByteReader(std::span<const std::uint8_t> bytes) : FBytes(bytes) {}

    std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1, false)); }
    std::uint16_t U16LE() { return static_cast<std::uint16_t>(Take(2, false)); }
    std::uint16_t U16BE() { return static_cast<std::uint16_t>(Take(2, true)); }
    std::uint32_t U32LE() { return Take(4, false); }
    std::uint32_t U32BE() { return Take(4, true); }
    std::int16_t I16LE() { return static_cast<std::int16_t>(U16LE()); }
    std::int16_t I16BE() { return static_cast<std::int16_t>(U16BE()); }
    std::int32_t I32LE() { return static_cast<std::int32_t>(U32LE()); }
    std::int32_t I32BE() { return static_cast<std::int32_t>(U32BE()); }
    // Copies out.size() bytes; all zeros and an overrun when they are not all there.
    void Bytes(std::span<std::uint8_t> out);
    void Skip(std::size_t count);

    std::size_t Position() const { return FPos; }
    std::size_t Remaining() const { return FBytes.size() - FPos; }
    bool Overrun() const { return FOverrun; }

private:
    std::uint32_t Take(std::size_t n, bool bigEndian);

    std::span<const std::uint8_t> FBytes;
    std::size_t FPos = 0;
    bool FOverrun = false;
};

}  // namespace Kovrel
