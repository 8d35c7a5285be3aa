// The zlib streams of PNG image data (shared by the PNG, MNG and JNG handlers): inflating a
// frame's data piece by piece with its output capped at the bytes the frame needs, compressing
// a frame's filtered rows in one piece, and the bound on what compressed data can hold.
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

// A byte buffer in image memory (AllocateImageMemory): a large one is a fresh mapping whose pages
// cost only once they are written, so room for the worst case stays cheap, and it can be cut to
// its final size without a copy.
class TPngBuffer {
public:
    TPngBuffer() = default;
    explicit TPngBuffer(std::size_t size);

    std::uint8_t* Data() { return FData.get(); }
    const std::uint8_t* Data() const { return FData.get(); }
    std::size_t Size() const { return FSize; }
    std::span<std::uint8_t> Span() { return {FData.get(), FSize}; }
    std::span<const std::uint8_t> Span() const { return {FData.get(), FSize}; }
    // Keeps the first `size` bytes (no more than there are).
    void Shrink(std::size_t size);

private:
    struct TRelease {
        void operator()(std::uint8_t* memory) const noexcept;
    };
    std::unique_ptr<std::uint8_t, TRelease> FData;
    std::size_t FSize = 0;
};

// Compresses `input` as one zlib stream in one piece. Levels 1 to 9 with the default (0) or the
// filtered (1) strategy go through the whole-buffer compressor, at the same level number: it is
// more than twice as fast as zlib on image rows, and its streams are usually a little smaller.
// Level 0 and the other strategies (Huffman only, RLE, fixed) keep zlib (window bits 15, memory
// level 8), so every setting keeps its meaning. Errors, such as a level or strategy zlib rejects,
// raise "zlib: " errors with zlib's text.
TPngBuffer DeflatePngBuffer(std::span<const std::uint8_t> input, std::int32_t level,
                            std::int32_t strategy);
// The same stream as a vector of its exact size.
std::vector<std::uint8_t> DeflatePngData(std::span<const std::uint8_t> input, std::int32_t level,
                                         std::int32_t strategy);

struct TInflateStreamDeleter {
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

}  // namespace Kovrel::Detail
