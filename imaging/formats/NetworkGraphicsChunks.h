// The chunk layer of the network graphics family (PNG, animated PNG, MNG and JNG): the
// signatures, chunk types and the records of the chunks it keeps, TFrameInfo (one frame's
// chunks), TNGFileLoader (the chunk reader) and TNGFileSaver (the chunk writer). The handlers
// are in ImagingNetworkGraphics.h, the pixel codec of one PNG frame in PngFrames.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingIO.h"
#include "imaging/formats/PngFrames.h"

namespace Kovrel {

using TNGSignature = std::array<std::uint8_t, 8>;
inline constexpr TNGSignature kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr TNGSignature kMngSignature{0x8A, 0x4D, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr TNGSignature kJngSignature{0x8B, 0x4A, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The handler base whose settings the loader and the saver use (ImagingNetworkGraphics.h).
class TNetworkGraphicsFileFormat;

// What the signature says the file is; an acTL chunk turns PNG into animated PNG.
enum class TNGFileType : std::int32_t {
    PNG = 0,
    APNG = 1,
    MNG = 2,
    JNG = 3,
};
static_assert(static_cast<std::int32_t>(TNGFileType::PNG) == 0 &&
              static_cast<std::int32_t>(TNGFileType::APNG) == 1 &&
              static_cast<std::int32_t>(TNGFileType::MNG) == 2 &&
              static_cast<std::int32_t>(TNGFileType::JNG) == 3);

// A chunk type as the big-endian number of its four letters ('IHDR' reads 0x49484452).
using TChunkType = std::uint32_t;
constexpr TChunkType ChunkType(const char (&name)[5]) {
    return static_cast<TChunkType>(static_cast<std::uint8_t>(name[0])) << 24 |
           static_cast<TChunkType>(static_cast<std::uint8_t>(name[1])) << 16 |
           static_cast<TChunkType>(static_cast<std::uint8_t>(name[2])) << 8 |
           static_cast<std::uint8_t>(name[3]);
}
// The four letters of a chunk type.
std::array<char, 5> ChunkTypeName(TChunkType type);

inline constexpr TChunkType kChunkIHDR = ChunkType("IHDR");
inline constexpr TChunkType kChunkPLTE = ChunkType("PLTE");
inline constexpr TChunkType kChunkIDAT = ChunkType("IDAT");
inline constexpr TChunkType kChunkIEND = ChunkType("IEND");
inline constexpr TChunkType kChunkTRNS = ChunkType("tRNS");
inline constexpr TChunkType kChunkBKGD = ChunkType("bKGD");
inline constexpr TChunkType kChunkPHYS = ChunkType("pHYs");
inline constexpr TChunkType kChunkACTL = ChunkType("acTL");
inline constexpr TChunkType kChunkFCTL = ChunkType("fcTL");
inline constexpr TChunkType kChunkFDAT = ChunkType("fdAT");
inline constexpr TChunkType kChunkMHDR = ChunkType("MHDR");
inline constexpr TChunkType kChunkMEND = ChunkType("MEND");
inline constexpr TChunkType kChunkJHDR = ChunkType("JHDR");
inline constexpr TChunkType kChunkJDAT = ChunkType("JDAT");
inline constexpr TChunkType kChunkJDAA = ChunkType("JDAA");

// The records of the chunks the layer keeps, numbers in machine order.
struct TPngPhysicalSize {  // pHYs, 9 bytes
    std::uint32_t PixelsPerUnitX = 0;
    std::uint32_t PixelsPerUnitY = 0;
    std::uint8_t Unit = 0;  // 1: metre
};
struct TMngHeader {  // MHDR, 28 bytes
    std::uint32_t FrameWidth = 0;
    std::uint32_t FrameHeight = 0;
    std::uint32_t TicksPerSecond = 0;
    std::uint32_t NominalLayerCount = 0;
    std::uint32_t NominalFrameCount = 0;
    std::uint32_t NominalPlayTime = 0;
    std::uint32_t SimplicityProfile = 0;
};
struct TJngHeader {  // JHDR, 16 bytes
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t SampleDepth = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t InterlaceMethod = 0;
    std::uint8_t AlphaSampleDepth = 0;
    std::uint8_t AlphaCompressionMethod = 0;
    std::uint8_t AlphaFilterMethod = 0;
    std::uint8_t AlphaInterlaceMethod = 0;
};
struct TAnimationControl {  // acTL, 8 bytes
    std::uint32_t NumFrames = 0;
    std::uint32_t NumPlays = 0;
};
struct TFrameControl {  // fcTL, 26 bytes
    std::uint32_t SequenceNumber = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t XOffset = 0;
    std::uint32_t YOffset = 0;
    std::uint16_t DelayNumerator = 0;
    std::uint16_t DelayDenominator = 0;
    std::uint8_t DisposeOp = 0;  // 0 none, 1 background, 2 previous
    std::uint8_t BlendOp = 0;    // 0 source, 1 over
};

inline constexpr std::size_t kPngPhysicalSizeBytes = 9;
inline constexpr std::size_t kMngHeaderBytes = 28;
inline constexpr std::size_t kJngHeaderBytes = 16;
inline constexpr std::size_t kAnimationControlBytes = 8;
inline constexpr std::size_t kFrameControlBytes = 26;

// Parse a record from chunk data (missing bytes read as 0) and write it.
TPngPhysicalSize ParsePhysicalSize(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kPngPhysicalSizeBytes> SerializePhysicalSize(const TPngPhysicalSize& r);
TMngHeader ParseMngHeader(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kMngHeaderBytes> SerializeMngHeader(const TMngHeader& r);
TJngHeader ParseJngHeader(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kJngHeaderBytes> SerializeJngHeader(const TJngHeader& r);
TAnimationControl ParseAnimationControl(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kAnimationControlBytes> SerializeAnimationControl(
    const TAnimationControl& r);
TFrameControl ParseFrameControl(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kFrameControlBytes> SerializeFrameControl(const TFrameControl& r);

// What the loader keeps of PLTE and tRNS: 256 entries are all that is ever used.
inline constexpr std::size_t kMaxPaletteBytes = 256 * 3;
inline constexpr std::size_t kMaxTransparencyBytes = 256;

// One frame found in a file or made for saving, with copies of its chunks.
class TFrameInfo {
public:
    std::int32_t Width = 0;  // of the frame: from IHDR, JHDR or fcTL
    std::int32_t Height = 0;
    bool IsJpegFrame = false;  // the frame came from a JHDR
    TPngHeader IHDR;
    TJngHeader JHDR;
    TFrameControl FrameControl;     // fcTL
    TPngPhysicalSize PhysicalSize;  // pHYs
    bool HasPhysicalSize = false;
    std::vector<std::uint8_t> Palette;       // PLTE data
    std::vector<std::uint8_t> Transparency;  // tRNS data
    std::vector<std::uint8_t> Background;    // bKGD data
    TMemoryStream IDATMemory;                // all IDAT (and fdAT) data of the frame, in order
    TMemoryStream JpegDataMemory;            // JDAT
    TMemoryStream JpegAlphaMemory;           // JDAA

    // PLTE entries: the data length div 3.
    std::int32_t PaletteEntries() const { return static_cast<std::int32_t>(Palette.size() / 3); }
};

// What the loader and the saver share: the file type, the frames and the file-level records.
class TNGFileHandler {
public:
    explicit TNGFileHandler(TNetworkGraphicsFileFormat& format) : FFormat(format) {}
    TNGFileHandler(const TNGFileHandler&) = delete;
    TNGFileHandler& operator=(const TNGFileHandler&) = delete;
    virtual ~TNGFileHandler() = default;

    // A new frame at the end of the list, which becomes the current frame.
    TFrameInfo& AddFrameInfo();
    // The last frame, or null before the first.
    TFrameInfo* CurrentFrame();

    TNGFileType FileType = TNGFileType::PNG;
    std::vector<std::unique_ptr<TFrameInfo>> Frames;
    TMngHeader MHDR;
    TAnimationControl AnimationControl;  // acTL
    // PLTE and tRNS met before any frame (MNG keeps them for the frames that follow).
    std::vector<std::uint8_t> GlobalPalette;
    std::vector<std::uint8_t> GlobalTransparency;

protected:
    TNetworkGraphicsFileFormat& FFormat;
};

// Reads a whole PNG, MNG or JNG datastream into frames.
class TNGFileLoader : public TNGFileHandler {
public:
    using TNGFileHandler::TNGFileHandler;

    // Reads the signature and the chunks up to IEND (MEND for MNG) or the end of the data.
    // False for a signature that is none of PNG, MNG and JNG, or when no frame was found.
    // Raises "Error when reading %s chunk data. File may be corrupted." for a chunk that
    // claims more data than the source holds, before anything is allocated for it.
    [[nodiscard]] bool LoadFile(const TIOFunctionTable& io, TIOHandle handle);
    // Decodes and post-processes a PNG frame (Detail::DecodePngFrame).
    static void LoadImageFromPNGFrame(const TFrameInfo& frame, TImageData& image);
    // A frame whose pHYs is in metres gives the physical pixel size of its image (loaded
    // metadata, under `imageIndex`).
    void ApplyFrameMetadata(std::int32_t frameIndex, std::int32_t imageIndex);

private:
    // Reads the data of a chunk of `length` bytes into `data` and skips its CRC.
    void ReadChunkData(TChunkType type, std::uint32_t length, std::vector<std::uint8_t>& data);
    // Appends the data to `stream`, `skip` leading bytes left out (fdAT's sequence number).
    void AppendChunkData(TChunkType type, std::uint32_t length, TMemoryStream& stream,
                         std::uint32_t skip = 0);
    void SkipChunk(std::uint32_t length);
    // Raises the chunk error when `length` bytes are not there.
    void CheckChunkLength(TChunkType type, std::uint32_t length);
    void ReadFrameControl(std::span<const std::uint8_t> data);
    // AddFrameInfo within the frame limit.
    TFrameInfo& AddLoadedFrame();

    TIOFunctionTable FIO;
    TIOHandle FHandle = nullptr;
    std::int64_t FSize = 0;
};

// Turns images into frames and writes them as chunks.
class TNGFileSaver : public TNGFileHandler {
public:
    using TNGFileHandler::TNGFileHandler;

    // Adds a PNG frame made from `image` (one of the formats PNG stores) with the format's
    // PreFilter and CompressLevel and the zlib strategy; the save-side physical pixel size of
    // `metadataIndex` becomes its pHYs.
    TFrameInfo& AddPNGFrameFromImage(const TImageData& image, std::int32_t metadataIndex = 0);
    // Writes the frames as a datastream of FileType. PNG: the signature and the first frame
    // as one PNG datastream. False when a write falls short, and for the file types whose
    // framing this saver does not write.
    [[nodiscard]] bool SaveFile(const TIOFunctionTable& io, TIOHandle handle);

private:
    // Writes one chunk: length, type, data, CRC.
    void WriteChunk(TChunkType type, std::span<const std::uint8_t> data);
    // IHDR, PLTE, tRNS and pHYs of a PNG frame.
    void WritePNGFrameHeader(const TFrameInfo& frame);
    // A whole PNG datastream after the signature: the header chunks, one IDAT with all the
    // frame's data, IEND.
    void WritePNGFrame(const TFrameInfo& frame);

    std::optional<TStreamWriter> FOut;  // the output of the last SaveFile
};

namespace Detail {

// The PNG CRC-32 over the chunk type and data.
std::uint32_t ChunkCrc(TChunkType type, std::span<const std::uint8_t> data);

}  // namespace Detail

}  // namespace Kovrel
