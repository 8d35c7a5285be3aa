// The zlib streams of PNG image data (shared by the PNG, MNG and JNG handlers): inflating a
// frame's data piece by piece with its output capped at the bytes the frame needs, compressing
// rows piece by piece as the encoder filters them, and the bound on what compressed data can
// hold.
//
// Hostile data is expected: the decompressed data never grows beyond the bytes the frame needs,
// and inflating always ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct z_stream_s;  // zlib's stream record: only PngZlib.cpp needs its layout

namespace Kovrel::Detail {

// Deflate data cannot expand by more than 1032 to 1 (each symbol takes at least one bit and
// yields at most 258 bytes for two symbols). A frame that needs more than that from its
// compressed bytes is short of data, which is known before anything is allocated for it.
[[nodiscard]] bool PngDataCanHold(std::int64_t compressedSize, std::int64_t decompressedSize);

// Decompresses a zlib stream into exactly `output.size()` bytes. Raises EImagingError with
// "zlib: " and zlib's text for damaged data, and with its own message when the stream ends
// before the output is full or would produce more than fits. Never loops: it ends at the end
// of the stream, at an error, or when the input stops yielding output.
void InflatePngData(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
// Compresses `input` as one zlib stream (window bits 15, memory level 8). zlib errors, such as
// a level or strategy zlib rejects, raise "zlib: " errors.
std::vector<std::uint8_t> DeflatePngData(std::span<const std::uint8_t> input, std::int32_t level,
                                         std::int32_t strategy);

struct TInflateStreamDeleter {
    void operator()(z_stream_s* stream) const;
};
struct TDeflateStreamDeleter {
    void operator()(z_stream_s* stream) const;
};

// Inflates one zlib stream piece by piece into buffers handed over one after another, so a frame
// never needs all of its decompressed data at once. Inflating always ends: at the end of the
// stream, at a zlib error (raised as "zlib: " and zlib's text), or when the input is used up or
// stops yielding output.
class TPngInflater {
public:
    explicit TPngInflater(std::span<const std::uint8_t> input);

    // Fills `output` as far as the stream goes and returns the bytes written: fewer than asked
    // when the stream has no more.
    std::size_t Read(std::span<std::uint8_t> output);

    // All `expected` bytes are out: whatever follows may only end the stream. One more byte of
    // output means the data does not belong to this frame.
    void Finish(std::size_t expected);

    // Bytes written by all Read calls.
    std::size_t Produced() const { return FProduced; }

private:
    std::unique_ptr<z_stream_s, TInflateStreamDeleter> FStream;
    std::size_t FProduced = 0;
    bool FEnded = false;  // nothing more comes out of the stream
};

// Short data fails the frame rather than showing zero rows: a stream that ends early is damaged,
// and a partial picture would pass for a good one.
[[noreturn]] void RaiseIncomplete(std::size_t produced, std::size_t expected);

// Compresses one zlib stream (window bits 15, memory level 8) from pieces written one after
// another. The output has room reserved for the whole stream from the start, (n + n div 10 +
// 267) rounded down to 256 bytes for n input bytes or zlib's own bound when that is more, and is
// handed to zlib a step at a time, so no more of it is touched than the stream fills. zlib
// errors, such as a level or strategy zlib rejects, raise "zlib: " errors.
class TPngDeflater {
public:
    TPngDeflater(std::int32_t level, std::int32_t strategy, std::size_t inputSize);

    void Write(std::span<const std::uint8_t> input);

    // Ends the stream and hands over its bytes.
    std::vector<std::uint8_t> Finish();

private:
    static constexpr std::size_t kOutputStep = 256 * 1024;

    void Run(std::span<const std::uint8_t> input, int flush);

    std::unique_ptr<z_stream_s, TDeflateStreamDeleter> FStream;
    std::vector<std::uint8_t> FOut;
    std::size_t FWritten = 0;
};

}  // namespace Kovrel::Detail
