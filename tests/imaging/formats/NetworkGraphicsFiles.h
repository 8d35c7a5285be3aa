// Test helpers for the network graphics family: PNG, animated PNG, MNG and JNG datastreams built
// chunk by chunk (with their CRCs), written files parsed back into chunks, and Pillow run on
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "tests/support/TestSupport.h"

namespace Kovrel::Test {

using TBytes = std::vector<std::uint8_t>;

// One zlib stream of `raw`.
TBytes ZlibCompress(const TBytes& raw, int level = 6);
// Rows of `rowBytes` bytes each with filter type 0 in front.
TBytes UnfilteredRows(const TBytes& raw, std::size_t rowBytes);

// A datastream: the signature, then the chunks in the order they are added.
class TChunkFile {
public:
    explicit TChunkFile(const TNGSignature& signature = kPngSignature);
    TChunkFile& Chunk(const char* type, const TBytes& data);
    TChunkFile& Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour);
    // IDAT with `raw` rows of `rowBytes` (unfiltered, compressed).
    TChunkFile& Idat(const TBytes& raw, std::size_t rowBytes);
    TChunkFile& Actl(std::uint32_t frames, std::uint32_t plays);
    TChunkFile& Fctl(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                     std::uint32_t x, std::uint32_t y, std::uint16_t delayNumerator,
                     std::uint16_t delayDenominator, std::uint8_t dispose, std::uint8_t blend);
    // fdAT with the sequence number and `raw` rows as for Idat.
    TChunkFile& Fdat(std::uint32_t sequence, const TBytes& raw, std::size_t rowBytes);
    TChunkFile& Mhdr(std::uint32_t width, std::uint32_t height);
    TChunkFile& End();  // IEND
    TChunkFile& Raw(const TBytes& bytes);
    TBytes Bytes() const { return FBytes; }

private:
    TBytes FBytes;
};

struct TParsedChunk {
    std::string Type;
    TBytes Data;
    bool CrcOk = false;
};
// The chunks after the 8-byte signature; a test failure when the file does not end with a
// whole chunk.
std::vector<TParsedChunk> ParseChunkFile(const TBytes& file);
// The types in order, joined by spaces ("IHDR IDAT IEND").
std::string ChunkTypes(const std::vector<TParsedChunk>& chunks);
const TParsedChunk* FindChunk(const std::vector<TParsedChunk>& chunks, const std::string& type);

// Deterministic pseudo-random bytes.
TBytes NoiseBytes(std::size_t count, std::uint32_t seed);
// The image's pixel bytes.
TBytes PixelBytes(const TImageData& image);

// Runs a Python program (`script`, with Pillow available) with `args`; its standard output, or
// empty when it failed (a test failure then).
std::optional<std::string> RunPillow(const std::string& script,
                                     const std::vector<std::string>& args);
// Bytes from the hexadecimal digits of `text` (white space skipped).
TBytes FromHex(const std::string& text);

}  // namespace Kovrel::Test
