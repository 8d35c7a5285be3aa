// Test helpers for the network graphics family: PNG, animated PNG, MNG and JNG datastreams built
// chunk by chunk (with their CRCs), row filters and zlib streams worked out independently of the
// codec, written files parsed back into chunks, the PNG handler driven from memory, and other
// tools (pngcheck, ImageMagick, Pillow) run on the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "imaging/formats/PngFrames.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/TestSupport.h"

namespace Kovrel::Test {

using TBytes = std::vector<std::uint8_t>;

// How a zlib stream of ZlibCompress ends: properly, or flushed without its end (the data then
// stops early).
enum class TZlibEnd { Finish, SyncFlush };
// One zlib stream of `raw`.
TBytes ZlibCompress(const TBytes& raw, int level = 6, TZlibEnd end = TZlibEnd::Finish);
// Rows of `rowBytes` bytes each with filter type 0 in front.
TBytes UnfilteredRows(const TBytes& raw, std::size_t rowBytes);

// The predictors as the PNG standard states them (filter types 1 to 4; 0 for the others).
int Paeth(int a, int b, int c);
int Predict(int type, int a, int b, int c);
// Filters raw rows (file order, `rowBytes` each, no filter bytes) with the type `typeOfRow`
// gives, filter byte first on every row; `distance` is the bytes per pixel (at least 1).
TBytes FilterRows(const TBytes& raw, std::size_t rowBytes, std::size_t distance,
                  const std::function<int(std::size_t)>& typeOfRow);
// The rows with filter type 0.
TBytes NoFilter(const TBytes& raw, std::size_t rowBytes);

// A datastream: the signature, then the chunks in the order they are added.
class TChunkFile {
public:
    explicit TChunkFile(const TNGSignature& signature = kPngSignature);
    TChunkFile& Chunk(const char* type, const TBytes& data);
    TChunkFile& Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour,
                     int interlace = 0, int filter = 0);
    // IDAT with `raw` rows of `rowBytes` (unfiltered, compressed).
    TChunkFile& Idat(const TBytes& raw, std::size_t rowBytes);
    // IDAT with rows that carry their filter bytes already (compressed).
    TChunkFile& FilteredIdat(const TBytes& filteredRows);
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
// The same for a PNG file, whose signature is checked too.
std::vector<TParsedChunk> ParsePngChunks(const TBytes& file);
// The types in order, joined by spaces ("IHDR IDAT IEND").
std::string ChunkTypes(const std::vector<TParsedChunk>& chunks);
const TParsedChunk* FindChunk(const std::vector<TParsedChunk>& chunks, const std::string& type);

// Deterministic pseudo-random bytes; `extremes` draws only from values next to the ends of the
// byte range and its middle, so sums wrap and Paeth distances tie often.
TBytes NoiseBytes(std::size_t count, std::uint32_t seed, bool extremes = false);
// A `format` image of noise from `seed`: Binary rows with their bits past the last pixel clear
// (the decoder clears them too), a palette of noise colours, opaque.
TImageGuard MakeImage(TPixelFormat format, std::int32_t width, std::int32_t height,
                      std::uint32_t seed = 1);

// The palettes of the PNG layout tests.
enum class TPal { None, BlackWhite, WhiteBlack, Four };
TBytes PaletteBytes(TPal pal);

// ---- The PNG handler and its frame codec ----------------------------------------------------

TLoadedImages LoadPng(const TBytes& bytes);
TBytes SavePng(const TImageData& image, TPNGFileFormat& format);
TBytes SavePng(const TImageData& image, std::int32_t preFilter = 5, std::int32_t level = 5);

struct TDecodedFrame {
    std::string Error;  // empty: decoded
    TBytes Pixels;
    TPixelFormat Format = TPixelFormat::Unknown;
};
// One frame of `header` from its zlib image data, as the frame codec decodes it.
TDecodedFrame DecodeFrame(const TPngHeader& header, const TBytes& imageData);

// What pngcheck and ImageMagick make of a PNG file: pngcheck's exit code and output, and
// ImageMagick's exit code, output and decode.
struct TPngToolReport {
    int CheckCode = -1;
    std::string CheckOutput;
    int ConvertCode = -1;
    std::string ConvertOutput;
    std::optional<TRgba16Picture> Decoded;
};
// Whether pngcheck and ImageMagick's convert are on the PATH.
bool HavePngTools();
TPngToolReport RunPngTools(const TBytes& file);

// Runs a Python program (`script`, with Pillow available) with `args`; its standard output, or
// empty when it failed (a test failure then).
std::optional<std::string> RunPillow(const std::string& script,
                                     const std::vector<std::string>& args);
// Bytes from the hexadecimal digits of `text` (white space skipped).
TBytes FromHex(const std::string& text);

}  // namespace Kovrel::Test
