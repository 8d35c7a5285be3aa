// The chunk layer of the network graphics family (PNG, animated PNG, MNG and JNG): the
// signatures, chunk types and the records of the chunks it keeps, TFrameInfo (one frame's
// chunks), TNGFileLoader (the chunk reader) and TNGFileSaver (the chunk writer). The handlers
// are in ImagingNetworkGraphics.h, the pixel codec of one PNG frame in PngFrames.h, that of a
// JNG frame in JngFrames.h, the composition of animated PNG frames in ApngAnimator.h.
//
// Hostile data is expected: every chunk length is compared with what the source holds before
// anything is read or allocated for it, every record chunk must hold its whole record, and the
// sizes that records declare are checked before a frame is made from them.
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
#include "imaging/formats/JngFrames.h"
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
// TJngHeader (JHDR, 16 bytes) is in JngFrames.h.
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

// Frame delays of fcTL: numerator / denominator seconds, a denominator of 0 meaning 100.
inline constexpr std::uint16_t kDefaultDelayDenominator = 100;
// dispose_op and blend_op of fcTL.
inline constexpr std::uint8_t kDisposeNone = 0;
inline constexpr std::uint8_t kDisposeBackground = 1;
inline constexpr std::uint8_t kDisposePrevious = 2;
inline constexpr std::uint8_t kBlendSource = 0;
inline constexpr std::uint8_t kBlendOver = 1;

// One frame found in a file or made for saving, with copies of its chunks.
class TFrameInfo {
public:
    std::int32_t Width = 0;  // of the frame: from IHDR, JHDR or fcTL
    std::int32_t Height = 0;
    bool IsJpegFrame = false;  // the frame came from a JHDR
    TPngHeader IHDR;
    TJngHeader JHDR;
    TFrameControl FrameControl;     // fcTL
    bool HasFrameControl = false;   // an fcTL came for this frame (before its image data)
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
    // The fcTL delay in milliseconds, rounded to the nearest (a denominator of 0 counts as 100).
    std::int64_t DelayMilliseconds() const;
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

    // Reads the signature and the chunks up to IEND (MEND for MNG; IEND ends nothing there) or
    // the end of the data. False for a signature that is none of PNG, MNG and JNG (and for an
    // MNG that ends after its signature); the frames may be empty otherwise. Raises "Error when
    // reading %s chunk data. File may be corrupted." for a chunk that claims more data than the
    // source holds (before anything is allocated for it), for a record chunk shorter than its
    // record (MHDR, JHDR, acTL, fcTL, and fdAT without its sequence number), for an MNG whose
    // first chunk is not MHDR, and for a chunk of another family member (acTL, fcTL and fdAT
    // outside PNG, JHDR, JDAT and JDAA in PNG). Raises its own message for JHDR and fcTL sizes
    // that cannot be an image, and for an fcTL frame that does not lie within the IHDR image.
    [[nodiscard]] bool LoadFile(const TIOFunctionTable& io, TIOHandle handle);
    // Decodes and post-processes a PNG frame (Detail::DecodePngFrame).
    static void LoadImageFromPNGFrame(const TFrameInfo& frame, TImageData& image);
    // Decodes a JNG frame (Detail::DecodeJngFrame).
    static void LoadImageFromJNGFrame(const TFrameInfo& frame, TImageData& image);
    // Either, by the frame's kind.
    static void LoadImageFromFrame(const TFrameInfo& frame, TImageData& image);
    // A frame whose pHYs is in metres gives the physical pixel size of its image (loaded
    // metadata, under `imageIndex`). False when the frame has none.
    bool ApplyFrameMetadata(std::int32_t frameIndex, std::int32_t imageIndex);

private:
    // Reads the data of a chunk of `length` bytes into `data` and skips its CRC.
    void ReadChunkData(TChunkType type, std::uint32_t length, std::vector<std::uint8_t>& data);
    // ReadChunkData for a record chunk, which must hold at least `recordBytes`.
    void ReadRecordChunk(TChunkType type, std::uint32_t length, std::size_t recordBytes,
                         std::vector<std::uint8_t>& data);
    // Appends the data to `stream`, `skip` leading bytes left out (fdAT's sequence number).
    void AppendChunkData(TChunkType type, std::uint32_t length, TMemoryStream& stream,
                         std::uint32_t skip = 0);
    void SkipChunk(TChunkType type, std::uint32_t length);
    // Raises the chunk error when `length` bytes are not there.
    void CheckChunkLength(TChunkType type, std::uint32_t length) const;
    // Raises the chunk error for a chunk of another family member.
    void CheckChunkAllowed(TChunkType type) const;
    void ReadFrameControl(std::span<const std::uint8_t> data);
    void ReadJngHeader(std::span<const std::uint8_t> data);
    // Dispatches one chunk by type.
    void ReadChunk(TChunkType type, std::uint32_t length, std::vector<std::uint8_t>& data);
    // AddFrameInfo within the frame limit.
    TFrameInfo& AddLoadedFrame();

    std::optional<TStreamReader> FReader;
};

// Turns images into frames and writes them as chunks.
class TNGFileSaver : public TNGFileHandler {
public:
    using TNGFileHandler::TNGFileHandler;

    // Adds a PNG frame made from `image` (one of the formats PNG stores) with the format's
    // PreFilter and CompressLevel and the zlib strategy; the save-side physical pixel size of
    // `metadataIndex` becomes its pHYs.
    TFrameInfo& AddPNGFrameFromImage(const TImageData& image, std::int32_t metadataIndex = 0);
    // Adds a JNG frame made from `image` (Gray8, A8Gray8, R8G8B8 or A8R8G8B8) with the format's
    // Quality, Progressive, LossyAlpha, PreFilter and CompressLevel and the zlib strategy; pHYs
    // as for PNG frames.
    TFrameInfo& AddJNGFrameFromImage(const TImageData& image, std::int32_t metadataIndex = 0);
    // Writes the frames as a datastream of FileType:
    // - PNG: the signature and the first frame as one PNG datastream;
    // - APNG: the signature, the first frame's header chunks, acTL (AnimationControl), then per
    //   frame its fcTL (FrameControl; the sequence numbers are counted here) and its data (IDAT
    //   for the first frame, fdAT for the others), IEND;
    // - MNG: the MNG signature, MHDR, every frame as a PNG or JNG datastream, MEND;
    // - JNG: the JNG signature and the first frame as a JNG datastream.
    // False when a write falls short.
    [[nodiscard]] bool SaveFile(const TIOFunctionTable& io, TIOHandle handle);

private:
    // Writes one chunk: length, type, data, CRC; `head` goes in front of `data` (fdAT's
    // sequence number).
    void WriteChunk(TChunkType type, std::span<const std::uint8_t> data,
                    std::span<const std::uint8_t> head = {});
    // IHDR, PLTE, tRNS and pHYs of a PNG frame.
    void WritePNGFrameHeader(const TFrameInfo& frame);
    void WritePhysicalSize(const TFrameInfo& frame);
    // A whole PNG datastream after the signature: the header chunks, one IDAT with all the
    // frame's data, IEND.
    void WritePNGFrame(const TFrameInfo& frame);
    // A whole JNG datastream after the signature: JHDR, pHYs, one JDAT, the alpha data as one
    // JDAA or IDAT, IEND.
    void WriteJNGFrame(const TFrameInfo& frame);
    void WriteAnimatedPNG();

    std::optional<TStreamWriter> FOut;  // the output of the last SaveFile
};

namespace Detail {

// The PNG CRC-32 over the chunk type and data.
std::uint32_t ChunkCrc(TChunkType type, std::span<const std::uint8_t> data);

}  // namespace Detail

}  // namespace Kovrel
