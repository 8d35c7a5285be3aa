/*
 * Gives image code one set of byte I/O calls over files, streams and memory blocks. A function
 * table opens a source into an opaque handle and then does the seeking, reading and writing
 * through it; the file table puts a block buffer in front of an unbuffered C file, the stream and
 * memory tables hand back the caller's own object. The current table is per thread, and GetIO
 * copies it, so a running load or save keeps its table when another is selected. The reader,
 * writer, line and row helpers build on a table and report short data by result or by a sticky
 * flag.
 */
#include "imaging/ImagingIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Platform.h"

namespace Kovrel {

namespace {

// The target of a seek in 64 bits, or -1 for an unknown origin.
std::int64_t SeekTarget(std::int64_t position, std::int64_t size, std::int32_t offset,
                        TSeekOrigin origin) {
    // Offsets are signed and added in 64 bits, so a position near the 32-bit limit cannot wrap.
    // With size 100, offset -10 from End gives 90. The -1 for an unknown origin is turned down by
    // FitsPosition in the same way as a target before the start.
    switch (origin) {
        case TSeekOrigin::Begin:
            return offset;
        case TSeekOrigin::Current:
            return position + offset;
        case TSeekOrigin::End:
            return size + offset;
    }
    return -1;
}

// Targets past the end of the data pass; only negative ones and those above kMaxStreamSize fail.
// Callers cast to 32 bits after this check, so it must come first.
bool FitsPosition(std::int64_t target) { return target >= 0 && target <= kMaxStreamSize; }

// The part of `count` that keeps position + count within kMaxStreamSize.
std::int32_t CutToLimit(std::int32_t position, std::int32_t count) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::int64_t{kMaxStreamSize} - position));
}

}  // namespace

// ---- TMemoryStream --------------------------------------------------------------------------

TMemoryStream::TMemoryStream(std::span<const std::uint8_t> bytes)
    : FData(bytes.begin(), bytes.end()) {
    // Positions and counts are 32-bit, so input beyond kMaxStreamSize is cut off here; otherwise
    // the cast in Size could give a wrong value.
    if (FData.size() > static_cast<std::size_t>(kMaxStreamSize)) FData.resize(kMaxStreamSize);
}

std::int32_t TMemoryStream::Size() const { return static_cast<std::int32_t>(FData.size()); }

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    // Seek may leave the position past the end, which makes this zero or negative and the read
    // returns 0. With 10 bytes, position 8 and count 5, two bytes are copied.
    const std::int64_t available = std::int64_t{Size()} - FPosition;
    if (count <= 0 || available <= 0) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, available));
    std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    const std::int32_t n = CutToLimit(FPosition, count);
    if (n <= 0) return 0;
    const std::size_t end = static_cast<std::size_t>(FPosition) + static_cast<std::size_t>(n);
    if (end > FData.size()) FData.resize(end);  // a gap past the old end is zero-filled
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int32_t TMemoryStream::Seek(std::int32_t offset, TSeekOrigin origin) {
    const std::int64_t target = SeekTarget(FPosition, Size(), offset, origin);
    // A refused target returns -1 and leaves the position where it was. Moving past the end does
    // not grow the data; a later Write does that.
    if (!FitsPosition(target)) return -1;
    FPosition = static_cast<std::int32_t>(target);
    return FPosition;
}

void TMemoryStream::SetSize(std::int32_t size) {
    // A negative size counts as 0. Growing fills with zeros, and after shrinking the position is
    // pulled back to the new end.
    FData.resize(static_cast<std::size_t>(std::max(size, 0)));
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Reserve(std::int32_t capacity) {
    FData.reserve(static_cast<std::size_t>(std::clamp(capacity, 0, kMaxStreamSize)));
}

void TMemoryStream::Clear() {
    // Clearing a vector keeps its capacity; shrink_to_fit asks for that memory to be given back as
    // well.
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

// ---- TFileStream ----------------------------------------------------------------------------

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& fileName, TOpenMode mode) {
    // Stays null when the mode is none of the three enumerators, which is reported as an invalid
    // mode before the disk is touched.
    const char* how = nullptr;
    bool creating = false;
    switch (mode) {
        case TOpenMode::Read:
            how = "rb";
            break;
        case TOpenMode::Create:
            how = "w+b";
            creating = true;
            break;
        case TOpenMode::ReadWrite:
            how = "r+b";
            break;
    }
    if (!how)
        throw EFileError(FormatText("Cannot open file \"%s\". Invalid mode", fileName.c_str()));

    // The C library opens a directory for reading without complaint; it is no file.
    if (Platform::DirectoryExists(fileName))
        throw EFileError(
            FormatText(creating ? "Cannot create file \"%s\". %s" : "Cannot open file \"%s\". %s",
                       fileName.c_str(), std::strerror(EISDIR)));

    // A pipe, socket or device is no image file: opening a pipe for reading would wait for a
    // writer and hold the whole batch. Writing into one stays possible.
    if (mode == TOpenMode::Read && Platform::GetFileFacts(fileName).IsOther)
        throw EFileError(
            FormatText("Cannot open file \"%s\". Not a regular file", fileName.c_str()));

    // The C standard does not require fopen to set errno, so it is cleared first; a value still 0
    // after a failure becomes "Unknown error". It is copied at once because later library calls
    // may change it.
    errno = 0;
    std::FILE* file = std::fopen(fileName.c_str(), how);
    int error = errno;
    if (!file && mode == TOpenMode::ReadWrite) {
        // An existing file is opened as it is ("r+b" never truncates); only a missing one is
        // created.
        if (std::FILE* probe = std::fopen(fileName.c_str(), "rb")) {
            // The file exists but could not be opened for update, for example because it is
            // read-only. `file` stays null and `error` still holds the reason from the first
            // attempt, so that is what gets raised.
            std::fclose(probe);
        } else {
            // The second attempt creates the file, so its own error and the "Cannot create"
            // wording replace those of the first one.
            errno = 0;
            file = std::fopen(fileName.c_str(), "w+b");
            error = errno;
            creating = true;
        }
    }
    if (!file) {
        const char* reason = error ? std::strerror(error) : "Unknown error";
        throw EFileError(
            FormatText(creating ? "Cannot create file \"%s\". %s" : "Cannot open file \"%s\". %s",
                       fileName.c_str(), reason));
    }
    // Blocks are buffered by TBufferedStream, so a second buffer in the C library would only copy
    // the bytes again. setvbuf has to come before any other operation on the opened file.
    std::setvbuf(file, nullptr, _IONBF, 0);

    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    // ftell gives -1 on failure. The file must also be back at offset 0, because a new stream
    // counts its position from there and does not ask the C library again.
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        throw EFileError(FormatText("Cannot open file \"%s\". Seek failed", fileName.c_str()));
    }
    // For a file longer than kMaxStreamSize just the first kMaxStreamSize bytes can be reached,
    // since sizes and positions are 32-bit.
    const auto visible =
        static_cast<std::int32_t>(std::min<long>(size, static_cast<long>(kMaxStreamSize)));
    return std::unique_ptr<TFileStream>(new TFileStream(file, visible));
}

TFileStream::~TFileStream() { std::fclose(FFile); }

// C requires a positioning call between reading and writing on a file opened for update. Seeking
// to FPosition meets that without moving; two reads in a row, or the first operation after a real
// seek, need no call.
void TFileStream::SwitchTo(TLastOp op) {
    if (FLastOp != TLastOp::None && FLastOp != op) std::fseek(FFile, FPosition, SEEK_SET);
    FLastOp = op;
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
    const std::int64_t available = std::int64_t{FSize} - FPosition;
    if (count <= 0 || available <= 0) return 0;
    SwitchTo(TLastOp::Read);
    // The read is cut to the size known to this object, and the position then advances by what
    // fread delivered, so a short read keeps FPosition in step with the file.
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(count, available));
    const std::size_t n = std::fread(buffer, 1, wanted, FFile);
    FPosition += static_cast<std::int32_t>(n);
    return static_cast<std::int32_t>(n);
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    const std::int32_t wanted = CutToLimit(FPosition, count);
    if (wanted <= 0) return 0;
    SwitchTo(TLastOp::Write);
    const std::size_t n = std::fwrite(buffer, 1, static_cast<std::size_t>(wanted), FFile);
    FPosition += static_cast<std::int32_t>(n);
    // Overwriting inside the file leaves the size alone; only a write that ends past the old end
    // raises it.
    FSize = std::max(FSize, FPosition);
    return static_cast<std::int32_t>(n);
}

std::int32_t TFileStream::Seek(std::int32_t offset, TSeekOrigin origin) {
    const std::int64_t target = SeekTarget(FPosition, FSize, offset, origin);
    if (!FitsPosition(target)) return -1;
    // The buffered stream seeks before every block it reads or writes, mostly to where the file
    // already is: that costs no system call. The last operation is kept, so a switch between
    // reading and writing still gets the seek the C library needs.
    if (target == FPosition) return FPosition;
    if (std::fseek(FFile, static_cast<long>(target), SEEK_SET) != 0) return -1;
    FPosition = static_cast<std::int32_t>(target);
    // The fseek just made already separates reads from writes, so SwitchTo needs no further one.
    FLastOp = TLastOp::None;
    return FPosition;
}

// ---- TBufferedStream ------------------------------------------------------------------------

TBufferedStream::TBufferedStream(TStream& stream)
    : FBuffer(static_cast<std::size_t>(kBufSize)), FSize(stream.Size()), FStream(stream) {}

// Leaves the wrapped stream at the logical position. After 10 bytes have been read from the start
// it may stand a whole block further on; the seek puts it back at 10, so its owner continues right
// behind the bytes used here.
TBufferedStream::~TBufferedStream() {
    try {
        Flush();
    } catch (...) {
        // A destructor cannot report; Close of the file functions flushes first and raises.
    }
    FStream.Seek(Position(), TSeekOrigin::Begin);
}

// Loads the block that starts at FBufStart, a multiple of kBufSize. FBytesInBuf is the number of
// valid bytes in it, and 0 means that the block is not loaded. Changed bytes must be flushed
// before this call because the buffer is overwritten.
void TBufferedStream::ReadBuffer() {
    if (FStream.Seek(FBufStart, TSeekOrigin::Begin) != FBufStart)
        throw EStreamError("TBufferedStream.ReadBuffer: seek failed");
    const std::int32_t n = FStream.Read(FBuffer.data(), kBufSize);
    FBytesInBuf = std::clamp(n, 0, kBufSize);
    // Callers load only blocks that begin before FSize, so getting nothing is an error here and
    // not the normal end of the data.
    if (FBytesInBuf < 1) throw EStreamError("TBufferedStream.ReadBuffer: read failed");
}

void TBufferedStream::WriteBuffer() { WriteThrough(FBuffer.data(), FBytesInBuf); }

void TBufferedStream::WriteThrough(const std::uint8_t* data, std::int32_t count) {
    // The wrapped stream may stand anywhere after an earlier block read or write, so it is moved
    // to the block start each time. A short write raises, which is why Write can return its full
    // count whenever it returns normally.
    if (FStream.Seek(FBufStart, TSeekOrigin::Begin) != FBufStart)
        throw EStreamError("TBufferedStream.WriteBuffer: seek failed");
    if (FStream.Write(data, count) < count)
        throw EStreamError("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::Flush() {
    if (!FDirty) return;
    WriteBuffer();
    // Cleared only after the write went through. When WriteBuffer raises, the block stays dirty
    // and a later Flush tries it again.
    FDirty = false;
}

// Copies from the current block first, then loads following blocks until the count is met.
// Starting 10 bytes before a block end, a read of 30 takes 10 bytes, moves to the next block,
// takes 20 and leaves FBufPos at 20.
std::int32_t TBufferedStream::Read(void* buffer, std::int32_t count) {
    const std::int64_t available = std::int64_t{FSize} - Position();
    if (count <= 0 || available <= 0) return 0;
    count = static_cast<std::int32_t>(std::min<std::int64_t>(count, available));
    auto* out = static_cast<std::uint8_t*>(buffer);

    if (FBytesInBuf == 0) ReadBuffer();
    // The difference is negative when the position lies behind the valid bytes of a block that
    // came in short; the clamp turns that into an empty copy.
    std::int32_t copied = std::clamp(FBytesInBuf - FBufPos, 0, count);
    std::memcpy(out, FBuffer.data() + FBufPos, static_cast<std::size_t>(copied));
    FBufPos += copied;
    while (copied < count) {
        // More is wanted than the block held; when the block itself ended early, the wrapped
        // stream holds less than the size says and the read stops with what it got.
        if (FBufPos < kBufSize) break;
        // The next ReadBuffer replaces the buffer contents, so changed bytes have to be written
        // while FBufStart still names their block.
        Flush();
        FBufStart += kBufSize;
        FBufPos = 0;
        ReadBuffer();
        const std::int32_t n = std::min(count - copied, FBytesInBuf);
        std::memcpy(out + copied, FBuffer.data(), static_cast<std::size_t>(n));
        copied += n;
        FBufPos = n;
    }
    if (FBufPos == kBufSize) {
        // Leaving a block: bytes written into it earlier must reach the stream first.
        Flush();
        FBufStart += kBufSize;
        FBufPos = 0;
        FBytesInBuf = 0;
    }
    return copied;
}

// Collects bytes in the current block and writes it out when it fills up. A block that already has
// data in the stream is loaded before it is partly overwritten, because WriteBuffer later writes
// the block from its first byte.
std::int32_t TBufferedStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    count = CutToLimit(Position(), count);
    if (count <= 0) return 0;
    const std::int32_t total = count;
    const auto* in = static_cast<const std::uint8_t*>(buffer);

    // Whole blocks from a block boundary go straight to the wrapped stream: none of them would
    // stay in the buffer, and a large write then costs one call instead of one per block.
    if (FBufPos == 0 && FBytesInBuf == 0 && !FDirty && count >= kBufSize) {
        // The mask rounds down to a multiple of kBufSize, which works only for a power of two.
        // With a block of 4096, a count of 10000 sends 8192 bytes directly and leaves 1808 for the
        // buffer.
        const std::int32_t whole = count & ~(kBufSize - 1);
        WriteThrough(in, whole);
        // FBufPos and FBytesInBuf are still 0, so moving the block start is enough to describe a
        // fresh, unloaded block behind the written bytes.
        FBufStart += whole;
        FSize = std::max(FSize, FBufStart);
        in += whole;
        count -= whole;
        if (count == 0) return total;
    }

    // A partial overwrite keeps the rest of the block.
    if (FBytesInBuf == 0 && FBufStart < FSize) ReadBuffer();
    // A write past the valid bytes (after a seek beyond the end) leaves a gap of zeros, never
    // what an older block left in the buffer.
    if (FBufPos > FBytesInBuf)
        std::fill(FBuffer.begin() + FBytesInBuf, FBuffer.begin() + FBufPos, std::uint8_t{0});
    // The first part is limited to the room left in the block. From position 4000 in a block of
    // 4096, a write of 200 puts 96 bytes here and 104 through the loop.
    std::int32_t copied = std::min(count, kBufSize - FBufPos);
    std::memcpy(FBuffer.data() + FBufPos, in, static_cast<std::size_t>(copied));
    FDirty = true;
    FBufPos += copied;
    while (copied < count) {
        // The loop is entered only when the block has been filled to its end, so the whole buffer
        // is valid and goes out.
        FBytesInBuf = kBufSize;
        WriteBuffer();
        FBufStart += kBufSize;
        FBufPos = 0;
        FBytesInBuf = 0;
        // The next block is loaded when the stream has data there, so that bytes behind the end of
        // this write survive. Past the old end there is nothing to keep and a load would raise.
        if (FBufStart < FSize) ReadBuffer();
        const std::int32_t n = std::min(count - copied, kBufSize);
        std::memcpy(FBuffer.data(), in + copied, static_cast<std::size_t>(n));
        copied += n;
        FBufPos = n;
    }
    // A short overwrite inside loaded data must not drop the bytes behind it: with 500 valid bytes
    // and a write ending at 20, the count stays 500.
    FBytesInBuf = std::max(FBytesInBuf, FBufPos);
    FSize = std::max(FSize, FBufStart + FBytesInBuf);
    if (FBufPos == kBufSize) {
        // A full block goes out at once.
        WriteBuffer();
        FDirty = false;
        FBufStart += kBufSize;
        FBufPos = 0;
        FBytesInBuf = 0;
    }
    return total;
}

std::int32_t TBufferedStream::Seek(std::int32_t offset, TSeekOrigin origin) {
    if (origin != TSeekOrigin::Begin && origin != TSeekOrigin::Current &&
        origin != TSeekOrigin::End)
        throw EStreamError("TBufferedStream.Seek: invalid origin");
    const std::int64_t target = SeekTarget(Position(), FSize, offset, origin);
    if (!FitsPosition(target)) return -1;
    // Rounds the target down to its block start. With a block of 4096, target 5000 gives block
    // 4096 and FBufPos 904. A move inside the current block keeps the buffer and its unwritten
    // changes.
    const auto block = static_cast<std::int32_t>(target & ~std::int64_t{kBufSize - 1});
    if (block != FBufStart) {
        Flush();
        FBufStart = block;
        FBytesInBuf = 0;
    }
    // Nothing is read yet; the next Read or Write loads the block if it needs it. FBufPos may now
    // lie behind FBytesInBuf, a case both of them handle.
    FBufPos = static_cast<std::int32_t>(target) - block;
    return static_cast<std::int32_t>(target);
}

// ---- File functions -------------------------------------------------------------------------

namespace {

// What a file handle points to: the file and the buffered stream in front of it.
struct TFileHandle {
    // The order matters: members are destroyed in reverse, so the buffered stream goes first and
    // can still flush to the file and seek in it.
    std::unique_ptr<TFileStream> File;
    std::unique_ptr<TBufferedStream> Buffered;
};

TBufferedStream* BufferedOf(TIOHandle handle) {
    return handle ? static_cast<TFileHandle*>(handle)->Buffered.get() : nullptr;
}

// Gives null when the source holds no file name, while a file that cannot be opened raises
// EFileError. The unique_ptr frees the record if a step raises; after release the caller owns the
// handle and must pass it to FileClose.
TIOHandle FileOpen(const TIOSource& source, TOpenMode mode) {
    const auto* name = std::get_if<std::string_view>(&source);
    if (!name) return nullptr;
    auto handle = std::make_unique<TFileHandle>();
    handle->File = TFileStream::Open(std::string(*name), mode);
    handle->Buffered = std::make_unique<TBufferedStream>(*handle->File);
    return handle.release();
}

void FileClose(TIOHandle handle) {
    if (!handle) return;
    // Everything is freed also when the final write fails; the failure is raised afterwards.
    std::unique_ptr<TFileHandle> owned(static_cast<TFileHandle*>(handle));
    owned->Buffered->Flush();
}

// ---- Stream functions -----------------------------------------------------------------------

TStream* StreamOf(TIOHandle handle) { return static_cast<TStream*>(handle); }

// The handle is the caller's own stream pointer, so the mode has no effect and the stream must
// outlive the handle.
TIOHandle StreamOpen(const TIOSource& source, TOpenMode) {
    TStream* const* stream = std::get_if<TStream*>(&source);
    return stream ? static_cast<TIOHandle>(*stream) : nullptr;
}

// The stream belongs to the caller and stays open at its current position.
void StreamClose(TIOHandle) {}

// Eof, seek, tell, read and write of the file and stream tables: both reach a TStream through
// the handle (the file table through its buffered stream).
template <TStream* (*StreamOfHandle)(TIOHandle)>
bool StreamEofOf(TIOHandle handle) {
    // A null handle counts as being at the end, so loops that run until Eof stop at once.
    const TStream* s = StreamOfHandle(handle);
    return !s || s->Position() >= s->Size();
}

template <TStream* (*StreamOfHandle)(TIOHandle)>
std::int32_t StreamSeekOf(TIOHandle handle, std::int32_t offset, TSeekOrigin origin) {
    TStream* s = StreamOfHandle(handle);
    return s ? s->Seek(offset, origin) : -1;
}

template <TStream* (*StreamOfHandle)(TIOHandle)>
std::int32_t StreamTellOf(TIOHandle handle) {
    const TStream* s = StreamOfHandle(handle);
    return s ? s->Position() : -1;
}

template <TStream* (*StreamOfHandle)(TIOHandle)>
std::int32_t StreamReadOf(TIOHandle handle, void* buffer, std::int32_t count) {
    TStream* s = StreamOfHandle(handle);
    return s ? s->Read(buffer, count) : 0;
}

template <TStream* (*StreamOfHandle)(TIOHandle)>
std::int32_t StreamWriteOf(TIOHandle handle, const void* buffer, std::int32_t count) {
    TStream* s = StreamOfHandle(handle);
    return s ? s->Write(buffer, count) : 0;
}

// The templates above take a function that returns exactly TStream*. BufferedOf returns the
// derived pointer type, so it cannot be passed itself and this function does the conversion.
TStream* FileStreamOf(TIOHandle handle) { return BufferedOf(handle); }

// ---- Memory functions -----------------------------------------------------------------------

TMemoryIORec* MemoryOf(TIOHandle handle) { return static_cast<TMemoryIORec*>(handle); }

// The handle is the caller's record itself, so position changes are visible in it after the handle
// has been closed.
TIOHandle MemoryOpen(const TIOSource& source, TOpenMode) {
    TMemoryIORec* const* rec = std::get_if<TMemoryIORec*>(&source);
    return rec ? static_cast<TIOHandle>(*rec) : nullptr;
}

void MemoryClose(TIOHandle) {}

bool MemoryEof(TIOHandle handle) {
    const TMemoryIORec* m = MemoryOf(handle);
    return !m || m->Position >= m->Size;
}

std::int32_t MemorySeek(TIOHandle handle, std::int32_t offset, TSeekOrigin origin) {
    TMemoryIORec* m = MemoryOf(handle);
    if (!m) return -1;
    std::int64_t target = 0;
    switch (origin) {
        case TSeekOrigin::Begin:
            target = offset;
            break;
        case TSeekOrigin::Current:
            target = std::int64_t{m->Position} + offset;
            break;
        case TSeekOrigin::End:
            target = std::int64_t{m->Size} + offset;
            break;
        default:
            return m->Position;  // an unknown origin leaves the position alone
    }
    // Not clamped to the block, but a position must stay a valid non-negative 32-bit value.
    if (!FitsPosition(target)) return -1;
    m->Position = static_cast<std::int32_t>(target);
    return m->Position;
}

std::int32_t MemoryTell(TIOHandle handle) {
    const TMemoryIORec* m = MemoryOf(handle);
    return m ? m->Position : -1;
}

// Bytes that may move at the record's position: none when the record is not sane.
std::int32_t MemoryAvailable(const TMemoryIORec* m, std::int32_t count) {
    // The position may have been set past the end by MemorySeek, or the caller may have filled the
    // record with unusable values. With Size 100, Position 90 and count 20, the result is 10.
    if (!m || !m->Data || count <= 0 || m->Size <= 0 || m->Position < 0 || m->Position >= m->Size)
        return 0;
    return std::min(count, m->Size - m->Position);
}

std::int32_t MemoryRead(TIOHandle handle, void* buffer, std::int32_t count) {
    TMemoryIORec* m = MemoryOf(handle);
    const std::int32_t n = MemoryAvailable(m, count);
    // Also covers a null record, for which the count is 0, so `m` is not dereferenced below.
    if (n == 0) return 0;
    std::memcpy(buffer, m->Data + m->Position, static_cast<std::size_t>(n));
    m->Position += n;
    return n;
}

// The block has a fixed size. What does not fit is left out, and the caller notices by a result
// smaller than `count`.
std::int32_t MemoryWrite(TIOHandle handle, const void* buffer, std::int32_t count) {
    TMemoryIORec* m = MemoryOf(handle);
    const std::int32_t n = MemoryAvailable(m, count);
    if (n == 0) return 0;
    std::memcpy(m->Data + m->Position, buffer, static_cast<std::size_t>(n));
    m->Position += n;
    return n;
}

}  // namespace

// The entries are matched by position: open, close, end test, seek, tell, read, write. A new
// member in the table type has to take the same place in the three tables.
constexpr TIOFunctionTable kFileIO = {FileOpen,
                                      FileClose,
                                      StreamEofOf<FileStreamOf>,
                                      StreamSeekOf<FileStreamOf>,
                                      StreamTellOf<FileStreamOf>,
                                      StreamReadOf<FileStreamOf>,
                                      StreamWriteOf<FileStreamOf>};
constexpr TIOFunctionTable kStreamIO = {StreamOpen,
                                        StreamClose,
                                        StreamEofOf<StreamOf>,
                                        StreamSeekOf<StreamOf>,
                                        StreamTellOf<StreamOf>,
                                        StreamReadOf<StreamOf>,
                                        StreamWriteOf<StreamOf>};
constexpr TIOFunctionTable kMemoryIO = {MemoryOpen, MemoryClose, MemoryEof,  MemorySeek,
                                        MemoryTell, MemoryRead,  MemoryWrite};

namespace {
// One per thread, like the registry that selects it.
thread_local TIOFunctionTable GCurrentIO = kFileIO;
}  // namespace

TIOFunctionTable GetIO() { return GCurrentIO; }
// Affects the calling thread only, and only later GetIO calls; a copy taken earlier keeps working
// with its own functions.
void SetIO(const TIOFunctionTable& io) { GCurrentIO = io; }
void SetFileIO() { GCurrentIO = kFileIO; }
void SetStreamIO() { GCurrentIO = kStreamIO; }
void SetMemoryIO() { GCurrentIO = kMemoryIO; }

// ---- TIOHandleGuard -------------------------------------------------------------------------

TIOHandleGuard::TIOHandleGuard(TIOHandleGuard&& other) noexcept
    : FIO(other.FIO), FHandle(std::exchange(other.FHandle, nullptr)) {}

TIOHandleGuard& TIOHandleGuard::operator=(TIOHandleGuard&& other) noexcept {
    if (this != &other) {
        try {
            // The old handle is closed with its own table before that table is replaced. The
            // operator is noexcept, so an error from closing must be caught here or it would end
            // the program.
            Close();
        } catch (...) {
        }
        FIO = other.FIO;
        FHandle = std::exchange(other.FHandle, nullptr);
    }
    return *this;
}

TIOHandleGuard::~TIOHandleGuard() {
    try {
        Close();
    } catch (...) {
        // Nothing can be reported from here; Close on the success path raises instead.
    }
}

// Hands the handle over without closing it; from then on the caller has to close it with the
// matching table.
TIOHandle TIOHandleGuard::Release() { return std::exchange(FHandle, nullptr); }

void TIOHandleGuard::Close() {
    // The handle is taken out before the close function runs, so when that raises, the destructor
    // finds null and does not close it a second time.
    if (TIOHandle handle = std::exchange(FHandle, nullptr); handle && FIO.Close) FIO.Close(handle);
}

// ---- Utilities ------------------------------------------------------------------------------

std::int32_t GetInputSize(const TIOFunctionTable& io, TIOHandle handle) {
    const std::int32_t position = io.Tell(handle);
    io.Seek(handle, 0, TSeekOrigin::End);
    const std::int32_t size = io.Tell(handle);
    io.Seek(handle, position, TSeekOrigin::Begin);
    return size;
}

// Gathers text up to a line end and succeeds once a further text byte shows that the line end is
// over. For "ab", LF, "cd" it reads four bytes, goes back to offset 3 and returns "ab". Without
// such a byte within kMaxLine bytes the result is false.
bool ReadLine(const TIOFunctionTable& io, TIOHandle handle, std::string& line, bool failOnControl) {
    constexpr std::int32_t kMaxLine = 1024;
    constexpr std::uint8_t kCR = 13, kLF = 10;
    line.clear();
    std::int32_t readCount = 0;
    bool lineEndSeen = false;
    std::int32_t afterLineEnd = 0;
    while (readCount < kMaxLine) {
        if (io.Eof(handle)) break;
        std::uint8_t byte = 0;
        if (io.Read(handle, &byte, 1) != 1) break;
        ++readCount;
        if (failOnControl && byte < 32) break;
        if (byte != kCR && byte != kLF) {
            if (lineEndSeen) {
                io.Seek(handle, afterLineEnd, TSeekOrigin::Begin);
                return true;
            }
            line.push_back(static_cast<char>(byte));
        } else if (!lineEndSeen) {
            lineEndSeen = true;
            afterLineEnd = io.Tell(handle);
        }
    }
    // readCount includes the line-end bytes, so the relative seek lands where the call began.
    // `line` keeps the text gathered so far.
    io.Seek(handle, -readCount, TSeekOrigin::Current);
    return false;
}

bool WriteLine(const TIOFunctionTable& io, TIOHandle handle, std::string_view text,
               std::string_view lineEnding) {
    const std::size_t total = text.size() + lineEnding.size();
    // The table takes a signed 32-bit count, so the length is checked before the cast. Text and
    // ending go out in one call.
    if (total > static_cast<std::size_t>(kMaxStreamSize)) return false;
    std::string whole;
    whole.reserve(total);
    whole.append(text).append(lineEnding);
    const auto count = static_cast<std::int32_t>(total);
    return io.Write(handle, whole.data(), count) == count;
}

// ---- TStreamReader ----------------------------------------------------------------------------

namespace {

// The table moves at most this much in one call (counts are signed 32-bit).
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

}  // namespace

// Notes the start, the position and the size once. The reader then counts for itself, so nothing
// else should move the handle while it is in use.
TStreamReader::TStreamReader(const TIOFunctionTable& io, TIOHandle handle)
    : FIO(io), FHandle(handle) {
    if (FHandle == nullptr) return;
    FStart = FPosition = std::max<std::int32_t>(FIO.Tell(FHandle), 0);
    // Tell may give -1, hence the 0 above, and the handle may stand past the end; raising the size
    // to the position keeps the remaining count from going negative.
    FSize = std::max<std::int64_t>(GetInputSize(FIO, FHandle), FPosition);
}

std::int64_t TStreamReader::Read(void* buffer, std::int64_t count) {
    count = std::min(count, Remaining());
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        // Splits large requests to fit the 32-bit count: one and a half times 2^30 bytes take two
        // calls. A piece that comes back short ends the loop, and the position advances by what
        // arrived.
        const auto piece = static_cast<std::int32_t>(std::min(count - done, kMaxTransfer));
        const std::int32_t got = FIO.Read(FHandle, out + done, piece);
        if (got <= 0) break;
        done += got;
        if (got < piece) break;
    }
    FPosition += done;
    return done;
}

bool TStreamReader::ReadExact(void* buffer, std::int64_t count) {
    if (count < 0) return false;
    // After a false result the bytes that did arrive stay consumed; a caller that wants to try
    // again has to go back with Unread or SeekTo.
    return Read(buffer, count) == count;
}

bool TStreamReader::ReadBlock(std::int64_t count, std::vector<std::uint8_t>& block) {
    // Checked before the resize, so a damaged length field cannot ask for a huge allocation. In
    // this case neither the block nor the position changes.
    if (count < 0 || count > Remaining()) return false;
    block.resize(static_cast<std::size_t>(count));
    const std::int64_t got = Read(block.data(), count);
    if (got == count) return true;
    // The source held less than its size said (a file that shrank): keep what came.
    block.resize(static_cast<std::size_t>(got));
    return false;
}

void TStreamReader::ReadUpTo(std::int64_t maxCount, std::vector<std::uint8_t>& block) {
    // Sized for the most that can come and then cut to what was read. A negative maximum gives an
    // empty block.
    block.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(maxCount, 0, Remaining())));
    block.resize(
        static_cast<std::size_t>(Read(block.data(), static_cast<std::int64_t>(block.size()))));
}

std::int64_t TStreamReader::Skip(std::int64_t count) {
    // Limited to the rest of the data: with 10 bytes left, Skip(25) moves 10 and returns 10. A
    // failed seek returns 0.
    count = std::clamp<std::int64_t>(count, 0, Remaining());
    if (count > 0 && !SeekTo(FPosition + count)) return 0;
    return count;
}

bool TStreamReader::SeekTo(std::int64_t position) {
    // Stricter than the tables, which allow positions past the end. The limit at kMaxStreamSize
    // also keeps the cast below exact.
    if (FHandle == nullptr || position < 0 || position > FSize || position > kMaxStreamSize)
        return false;
    if (position == FPosition) return true;
    if (FIO.Seek(FHandle, static_cast<std::int32_t>(position), TSeekOrigin::Begin) != position)
        return false;
    FPosition = position;
    return true;
}

// Does not go back before the position at which the reader was created: with FStart 100 and
// FPosition 108, Unread(20) ends at 100.
void TStreamReader::Unread(std::int64_t count) {
    (void)SeekTo(std::max(FPosition - std::max<std::int64_t>(count, 0), FStart));
}

// ---- TStreamWriter ----------------------------------------------------------------------------

bool TStreamWriter::Write(const void* data, std::size_t count) {
    // A failure stays recorded in FOk and later writes do nothing, so a caller can write a run of
    // fields and check the result once at the end.
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (FOk && count > 0) {
        const auto piece = static_cast<std::int32_t>(
            std::min<std::size_t>(count, static_cast<std::size_t>(kMaxTransfer)));
        if (FIO.Write(FHandle, in, piece) != piece) FOk = false;
        in += piece;
        count -= static_cast<std::size_t>(piece);
    }
    return FOk;
}

bool TStreamWriter::U16LE(std::uint16_t value) {
    // The low byte goes first whatever the byte order of the machine: 0x1234 is written as 34 12.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value),
                               static_cast<std::uint8_t>(value >> 8)};
    return Write(b, 2);
}

bool TStreamWriter::U16BE(std::uint16_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value)};
    return Write(b, 2);
}

bool TStreamWriter::U32LE(std::uint32_t value) {
    std::uint8_t b[4];
    // Shifts by 0, 8, 16 and 24, so 0x11223344 is written as 44 33 22 11.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return Write(b, 4);
}

bool TStreamWriter::U32BE(std::uint32_t value) {
    std::uint8_t b[4];
    // Shifts by 24, 16, 8 and 0, so 0x11223344 is written as 11 22 33 44.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
    return Write(b, 4);
}

bool TStreamWriter::Zeros(std::size_t count) {
    static constexpr std::uint8_t kZeros[256] = {};
    while (FOk && count > 0) {
        // Writes from a fixed block of zeros instead of allocating: 600 bytes go out as 256, 256
        // and 88.
        const std::size_t piece = std::min(count, sizeof kZeros);
        Write(kZeros, piece);
        count -= piece;
    }
    return FOk;
}

std::int64_t TStreamWriter::Position() const { return FIO.Tell(FHandle); }

bool TStreamWriter::SeekTo(std::int64_t position) {
    if (!FOk) return false;
    // The range test comes first so that the cast is exact. A seek that fails also sets the flag,
    // which keeps later writes from landing at the wrong place.
    if (position < 0 || position > kMaxStreamSize ||
        FIO.Seek(FHandle, static_cast<std::int32_t>(position), TSeekOrigin::Begin) != position)
        FOk = false;
    return FOk;
}

std::int64_t RowStride(std::int64_t width, std::int64_t bitsPerPixel, std::int64_t alignment) {
    constexpr std::int64_t kMaxRow = std::int64_t{1} << 40;
    if (width < 0 || bitsPerPixel <= 0 || alignment <= 0) return -1;
    // width < 2^40 / bits keeps the product below 2^43: no overflow in the steps below.
    if (width > 0 && width > (kMaxRow * 8) / bitsPerPixel) return -1;
    // Bits are rounded up to bytes, then bytes up to the alignment. Three pixels of 24 bits are 72
    // bits or 9 bytes, padded to 12 for an alignment of 4. A width of 0 gives 0, and -1 stands for
    // arguments or rows out of range.
    const std::int64_t bytes = (width * bitsPerPixel + 7) / 8;
    const std::int64_t padded = (bytes + alignment - 1) / alignment * alignment;
    return padded >= kMaxRow ? -1 : padded;
}

// ---- TByteReader ----------------------------------------------------------------------------

std::uint32_t TByteReader::Take(std::size_t n, bool bigEndian) {
    // Takes the whole value or nothing. Running short moves to the end and sets FOverrun, so a
    // caller can read a group of fields and test the flag afterwards; a 0 alone does not tell a
    // missing value from a stored one.
    if (n > Remaining()) {
        FPos = FBytes.size();
        FOverrun = true;
        return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t byte = FBytes[FPos + i];
        // The bytes 12 34 give 0x3412 in little-endian and 0x1234 in big-endian order. The value
        // has 32 bits, so `n` must not exceed 4.
        value |= bigEndian ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
    }
    FPos += n;
    return value;
}

void TByteReader::Bytes(std::span<std::uint8_t> out) {
    if (out.size() > Remaining()) {
        // The target is filled with zeros instead of a partial copy, so the caller does not work
        // on leftover contents.
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        FPos = FBytes.size();
        FOverrun = true;
        return;
    }
    std::copy_n(FBytes.begin() + static_cast<std::ptrdiff_t>(FPos), out.size(), out.begin());
    FPos += out.size();
}

void TByteReader::Skip(std::size_t count) {
    // Comparing with the remaining count avoids adding a large `count` to FPos, which could wrap
    // around and pass as a valid position.
    if (count > Remaining()) {
        FPos = FBytes.size();
        FOverrun = true;
        return;
    }
    FPos += count;
}

}  // namespace Kovrel
