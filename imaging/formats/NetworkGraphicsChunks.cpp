#include "imaging/formats/NetworkGraphicsChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "imaging/ImagingObjects.h"
#include "imaging/formats/ImagingNetworkGraphics.h"

namespace Kovrel {

namespace {

template <std::size_t N>
void PutU32BE(std::array<std::uint8_t, N>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
}

// A record parsed from chunk data that may be shorter than the record: missing bytes read 0.
template <std::size_t N>
std::array<std::uint8_t, N> Padded(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), N), out.begin());
    return out;
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------

std::array<char, 5> ChunkTypeName(TChunkType type) {
    std::array<char, 5> name{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(type >> (24 - 8 * i));
        // Damaged files carry any bytes here; the name goes into a message.
        name[i] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    return name;
}

TPngPhysicalSize ParsePhysicalSize(std::span<const std::uint8_t> bytes) {
    const auto padded = Padded<kPngPhysicalSizeBytes>(bytes);
    TByteReader r(padded);
    TPngPhysicalSize p;
    p.PixelsPerUnitX = r.U32BE();
    p.PixelsPerUnitY = r.U32BE();
    p.Unit = r.U8();
    return p;
}

std::array<std::uint8_t, kPngPhysicalSizeBytes> SerializePhysicalSize(const TPngPhysicalSize& r) {
    std::array<std::uint8_t, kPngPhysicalSizeBytes> out{};
    PutU32BE(out, 0, r.PixelsPerUnitX);
    PutU32BE(out, 4, r.PixelsPerUnitY);
    out[8] = r.Unit;
    return out;
}

TMngHeader ParseMngHeader(std::span<const std::uint8_t> bytes) {
    const auto padded = Padded<kMngHeaderBytes>(bytes);
    TByteReader r(padded);
    TMngHeader h;
    h.FrameWidth = r.U32BE();
    h.FrameHeight = r.U32BE();
    h.TicksPerSecond = r.U32BE();
    h.NominalLayerCount = r.U32BE();
    h.NominalFrameCount = r.U32BE();
    h.NominalPlayTime = r.U32BE();
    h.SimplicityProfile = r.U32BE();
    return h;
}

std::array<std::uint8_t, kMngHeaderBytes> SerializeMngHeader(const TMngHeader& r) {
    std::array<std::uint8_t, kMngHeaderBytes> out{};
    PutU32BE(out, 0, r.FrameWidth);
    PutU32BE(out, 4, r.FrameHeight);
    PutU32BE(out, 8, r.TicksPerSecond);
    PutU32BE(out, 12, r.NominalLayerCount);
    PutU32BE(out, 16, r.NominalFrameCount);
    PutU32BE(out, 20, r.NominalPlayTime);
    PutU32BE(out, 24, r.SimplicityProfile);
    return out;
}

TJngHeader ParseJngHeader(std::span<const std::uint8_t> bytes) {
    const auto padded = Padded<kJngHeaderBytes>(bytes);
    TByteReader r(padded);
    TJngHeader h;
    h.Width = r.U32BE();
    h.Height = r.U32BE();
    h.ColorType = r.U8();
    h.SampleDepth = r.U8();
    h.CompressionMethod = r.U8();
    h.InterlaceMethod = r.U8();
    h.AlphaSampleDepth = r.U8();
    h.AlphaCompressionMethod = r.U8();
    h.AlphaFilterMethod = r.U8();
    h.AlphaInterlaceMethod = r.U8();
    return h;
}

std::array<std::uint8_t, kJngHeaderBytes> SerializeJngHeader(const TJngHeader& r) {
    std::array<std::uint8_t, kJngHeaderBytes> out{};
    PutU32BE(out, 0, r.Width);
    PutU32BE(out, 4, r.Height);
    out[8] = r.ColorType;
    out[9] = r.SampleDepth;
    out[10] = r.CompressionMethod;
    out[11] = r.InterlaceMethod;
    out[12] = r.AlphaSampleDepth;
    out[13] = r.AlphaCompressionMethod;
    out[14] = r.AlphaFilterMethod;
    out[15] = r.AlphaInterlaceMethod;
    return out;
}

TAnimationControl ParseAnimationControl(std::span<const std::uint8_t> bytes) {
    const auto padded = Padded<kAnimationControlBytes>(bytes);
    TByteReader r(padded);
    TAnimationControl a;
    a.NumFrames = r.U32BE();
    a.NumPlays = r.U32BE();
    return a;
}

std::array<std::uint8_t, kAnimationControlBytes> SerializeAnimationControl(
    const TAnimationControl& r) {
    std::array<std::uint8_t, kAnimationControlBytes> out{};
    PutU32BE(out, 0, r.NumFrames);
    PutU32BE(out, 4, r.NumPlays);
    return out;
}

TFrameControl ParseFrameControl(std::span<const std::uint8_t> bytes) {
    const auto padded = Padded<kFrameControlBytes>(bytes);
    TByteReader r(padded);
    TFrameControl f;
    f.SequenceNumber = r.U32BE();
    f.Width = r.U32BE();
    f.Height = r.U32BE();
    f.XOffset = r.U32BE();
    f.YOffset = r.U32BE();
    f.DelayNumerator = r.U16BE();
    f.DelayDenominator = r.U16BE();
    f.DisposeOp = r.U8();
    f.BlendOp = r.U8();
    return f;
}

std::array<std::uint8_t, kFrameControlBytes> SerializeFrameControl(const TFrameControl& r) {
    std::array<std::uint8_t, kFrameControlBytes> out{};
    PutU32BE(out, 0, r.SequenceNumber);
    PutU32BE(out, 4, r.Width);
    PutU32BE(out, 8, r.Height);
    PutU32BE(out, 12, r.XOffset);
    PutU32BE(out, 16, r.YOffset);
    out[20] = static_cast<std::uint8_t>(r.DelayNumerator >> 8);
    out[21] = static_cast<std::uint8_t>(r.DelayNumerator);
    out[22] = static_cast<std::uint8_t>(r.DelayDenominator >> 8);
    out[23] = static_cast<std::uint8_t>(r.DelayDenominator);
    out[24] = r.DisposeOp;
    out[25] = r.BlendOp;
    return out;
}

namespace Detail {

std::uint32_t ChunkCrc(TChunkType type, std::span<const std::uint8_t> data) {
    const std::array<std::uint8_t, 4> name{
        static_cast<std::uint8_t>(type >> 24), static_cast<std::uint8_t>(type >> 16),
        static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, name.data(), 4);
    // zlib takes 32-bit lengths (chunk data never exceeds 2^31 - 1 bytes) and answers 0 for a
    // null buffer, which empty data may have.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

}  // namespace Detail

// ---- Chunk layer: shared --------------------------------------------------------------------

TFrameInfo& TNGFileHandler::AddFrameInfo() {
    Frames.push_back(std::make_unique<TFrameInfo>());
    return *Frames.back();
}

TFrameInfo* TNGFileHandler::CurrentFrame() {
    return Frames.empty() ? nullptr : Frames.back().get();
}

// ---- Chunk layer: reading -------------------------------------------------------------------

TFrameInfo& TNGFileLoader::AddLoadedFrame() {
    // Every frame costs memory even without data: a file of nothing but headers must not turn
    // each 25 bytes into a frame record.
    if (Frames.size() >= ImagingLimits().MaxFrames)
        RaiseImaging("The file holds more than %zu frames.", ImagingLimits().MaxFrames);
    return AddFrameInfo();
}

void TNGFileLoader::CheckChunkLength(TChunkType type, std::uint32_t length) {
    const std::int64_t left = FSize - FIO.Tell(FHandle);
    if (std::int64_t{length} > left)
        RaiseImaging("Error when reading %s chunk data. File may be corrupted.",
                     ChunkTypeName(type).data());
}

void TNGFileLoader::ReadChunkData(TChunkType type, std::uint32_t length,
                                  std::vector<std::uint8_t>& data) {
    CheckChunkLength(type, length);
    data.resize(length);
    const auto count = static_cast<std::int32_t>(length);
    if (FIO.Read(FHandle, data.data(), count) != count)
        RaiseImaging("Error when reading %s chunk data. File may be corrupted.",
                     ChunkTypeName(type).data());
    std::array<std::uint8_t, 4> crc{};  // not verified
    (void)FIO.Read(FHandle, crc.data(), 4);
}

void TNGFileLoader::AppendChunkData(TChunkType type, std::uint32_t length, TMemoryStream& stream,
                                    std::uint32_t skip) {
    CheckChunkLength(type, length);
    if (length < skip) {
        SkipChunk(length);
        return;
    }
    if (skip > 0) FIO.Seek(FHandle, static_cast<std::int32_t>(skip), TSeekOrigin::Current);
    const auto count = static_cast<std::int32_t>(length - skip);
    const std::int32_t old = stream.Size();
    // A picture's data is most of its file: one block for the rest of the input spares the
    // copies of growing chunk by chunk. Only the first frame does so: the input bounds its
    // total, and later frames of an animation are smaller.
    if (old == 0 && Frames.size() == 1)
        stream.Reserve(static_cast<std::int32_t>(
            std::clamp<std::int64_t>(FSize - FIO.Tell(FHandle), count, kMaxStreamSize)));
    // The frame's data never outgrows the source it comes from, which fits 32 bits.
    stream.SetSize(old + count);
    if (FIO.Read(FHandle, stream.Memory() + old, count) != count)
        RaiseImaging("Error when reading %s chunk data. File may be corrupted.",
                     ChunkTypeName(type).data());
    std::array<std::uint8_t, 4> crc{};
    (void)FIO.Read(FHandle, crc.data(), 4);
}

void TNGFileLoader::SkipChunk(std::uint32_t length) {
    // The CRC of the last chunk may be missing: never seek past the end.
    const std::int64_t target =
        std::min<std::int64_t>(FIO.Tell(FHandle) + std::int64_t{length} + 4, FSize);
    FIO.Seek(FHandle, static_cast<std::int32_t>(target), TSeekOrigin::Begin);
}

void TNGFileLoader::ReadFrameControl(std::span<const std::uint8_t> data) {
    if (Frames.empty()) return;  // an fcTL before IHDR has no image to describe
    TFrameInfo* frame = nullptr;
    if (Frames.size() == 1 && Frames[0]->IDATMemory.Size() == 0) {
        frame = Frames[0].get();
    } else {
        const TFrameInfo& first = *Frames[0];
        const TPngHeader header = first.IHDR;
        const std::vector<std::uint8_t> palette = first.Palette;
        const std::vector<std::uint8_t> transparency = first.Transparency;
        frame = &AddLoadedFrame();
        frame->IHDR = header;
        frame->Palette = palette;
        frame->Transparency = transparency;
    }
    frame->FrameControl = ParseFrameControl(data);
    frame->Width = static_cast<std::int32_t>(frame->FrameControl.Width);
    frame->Height = static_cast<std::int32_t>(frame->FrameControl.Height);
}

bool TNGFileLoader::LoadFile(const TIOFunctionTable& io, TIOHandle handle) {
    FIO = io;
    FHandle = handle;
    FSize = GetInputSize(io, handle);

    TNGSignature signature{};
    if (io.Read(handle, signature.data(), static_cast<std::int32_t>(signature.size())) !=
        static_cast<std::int32_t>(signature.size()))
        return false;
    if (signature == kPngSignature)
        FileType = TNGFileType::PNG;
    else if (signature == kMngSignature)
        FileType = TNGFileType::MNG;
    else if (signature == kJngSignature)
        FileType = TNGFileType::JNG;
    else
        return false;

    std::vector<std::uint8_t> data;
    const auto readHeader = [&](std::uint32_t& length, TChunkType& type) {
        std::array<std::uint8_t, 8> head{};
        if (io.Read(handle, head.data(), 8) != 8) return false;
        TByteReader r(head);
        length = r.U32BE();
        type = r.U32BE();
        return true;
    };

    std::uint32_t length = 0;
    TChunkType type = 0;
    if (FileType == TNGFileType::MNG) {
        if (!readHeader(length, type)) return false;
        ReadChunkData(type, length, data);
        MHDR = ParseMngHeader(data);
    }

    while (readHeader(length, type)) {
        TFrameInfo* frame = CurrentFrame();
        switch (type) {
            case kChunkIHDR: {
                ReadChunkData(type, length, data);
                TFrameInfo& added = AddLoadedFrame();
                added.IHDR = Detail::ParsePngHeader(data);
                added.Width = static_cast<std::int32_t>(added.IHDR.Width);
                added.Height = static_cast<std::int32_t>(added.IHDR.Height);
                added.IsJpegFrame = false;
                break;
            }
            case kChunkJHDR: {
                ReadChunkData(type, length, data);
                TFrameInfo& added = AddLoadedFrame();
                added.JHDR = ParseJngHeader(data);
                added.Width = static_cast<std::int32_t>(added.JHDR.Width);
                added.Height = static_cast<std::int32_t>(added.JHDR.Height);
                added.IsJpegFrame = true;
                break;
            }
            case kChunkACTL:
                ReadChunkData(type, length, data);
                FileType = TNGFileType::APNG;
                AnimationControl = ParseAnimationControl(data);
                break;
            case kChunkFCTL:
                ReadChunkData(type, length, data);
                ReadFrameControl(data);
                break;
            case kChunkIDAT:
            case kChunkFDAT:
            case kChunkJDAT:
            case kChunkJDAA:
                // Image data before any header has no frame to go to.
                if (frame == nullptr) {
                    CheckChunkLength(type, length);
                    SkipChunk(length);
                } else if (type == kChunkIDAT) {
                    AppendChunkData(type, length, frame->IDATMemory);
                } else if (type == kChunkFDAT) {
                    AppendChunkData(type, length, frame->IDATMemory, 4);
                } else {
                    AppendChunkData(
                        type, length,
                        type == kChunkJDAT ? frame->JpegDataMemory : frame->JpegAlphaMemory);
                }
                break;
            case kChunkPLTE:
            case kChunkTRNS: {
                ReadChunkData(type, length, data);
                // Entries past 256 are never used; frames that copy the palette copy no more.
                data.resize(std::min(
                    data.size(), type == kChunkPLTE ? kMaxPaletteBytes : kMaxTransparencyBytes));
                std::vector<std::uint8_t>& global =
                    type == kChunkPLTE ? GlobalPalette : GlobalTransparency;
                if (frame == nullptr) {
                    global = data;
                } else {
                    std::vector<std::uint8_t>& own =
                        type == kChunkPLTE ? frame->Palette : frame->Transparency;
                    if (own.empty()) own = !data.empty() ? data : global;
                }
                break;
            }
            case kChunkBKGD:
                ReadChunkData(type, length, data);
                data.resize(std::min<std::size_t>(data.size(), 8));  // three samples at most
                if (frame != nullptr && frame->Background.empty()) frame->Background = data;
                break;
            case kChunkPHYS:
                ReadChunkData(type, length, data);
                if (frame != nullptr) {
                    frame->PhysicalSize = ParsePhysicalSize(data);
                    frame->HasPhysicalSize = true;
                }
                break;
            default:
                CheckChunkLength(type, length);
                SkipChunk(length);
                break;
        }
        if (type == kChunkMEND) break;
        if (type == kChunkIEND && FileType != TNGFileType::MNG) break;
        if (io.Tell(handle) >= FSize) break;
    }
    return !Frames.empty();
}

void TNGFileLoader::LoadImageFromPNGFrame(const TFrameInfo& frame, TImageData& image) {
    Detail::TPngFrameSource source;
    source.Header = frame.IHDR;
    // An fcTL frame has its own size; a negative one (beyond 2^31) is refused as invalid.
    source.Header.Width = static_cast<std::uint32_t>(frame.Width);
    source.Header.Height = static_cast<std::uint32_t>(frame.Height);
    source.ImageData = frame.IDATMemory.Bytes();
    source.Palette = frame.Palette;
    source.Transparency = frame.Transparency;
    source.Background = frame.Background;
    Detail::DecodePngFrame(source, image);
}

void TNGFileLoader::ApplyFrameMetadata(std::int32_t frameIndex, std::int32_t imageIndex) {
    if (frameIndex < 0 || static_cast<std::size_t>(frameIndex) >= Frames.size()) return;
    const TFrameInfo& frame = *Frames[static_cast<std::size_t>(frameIndex)];
    // Only metres give a size; a zero density would mean a pixel of no size at all.
    if (!frame.HasPhysicalSize || frame.PhysicalSize.Unit != 1 ||
        frame.PhysicalSize.PixelsPerUnitX == 0 || frame.PhysicalSize.PixelsPerUnitY == 0)
        return;
    FFormat.Metadata().SetPhysicalPixelSize(TResolutionUnit::DotsPerMeter,
                                            frame.PhysicalSize.PixelsPerUnitX,
                                            frame.PhysicalSize.PixelsPerUnitY, false, imageIndex);
}

// ---- Chunk layer: writing -------------------------------------------------------------------

TFrameInfo& TNGFileSaver::AddPNGFrameFromImage(const TImageData& image,
                                               std::int32_t metadataIndex) {
    Detail::TPngEncodeSettings settings;
    settings.PreFilter = FFormat.PreFilter();
    settings.CompressLevel = FFormat.CompressLevel();
    settings.Strategy = TNetworkGraphicsFileFormat::ZLibStrategy();
    Detail::TPngEncodedFrame encoded = Detail::EncodePngFrame(image, settings);

    TFrameInfo& frame = AddFrameInfo();
    frame.Width = image.Width;
    frame.Height = image.Height;
    frame.IHDR = encoded.Header;
    frame.Palette = std::move(encoded.Palette);
    frame.Transparency = std::move(encoded.Transparency);
    (void)frame.IDATMemory.Write(encoded.ImageData.data(),
                                 static_cast<std::int32_t>(encoded.ImageData.size()));

    double x = 0, y = 0;
    if (FFormat.Metadata().GetPhysicalPixelSize(TResolutionUnit::DotsPerMeter, x, y, true,
                                                metadataIndex)) {
        const double rx = std::round(x), ry = std::round(y);
        // Only a size that the chunk can express is written.
        if (rx >= 0 && ry >= 0 && rx <= UINT32_MAX && ry <= UINT32_MAX) {
            frame.PhysicalSize = {static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(ry),
                                  1};
            frame.HasPhysicalSize = true;
        }
    }
    return frame;
}

void TNGFileSaver::WriteChunk(TChunkType type, std::span<const std::uint8_t> data) {
    if (data.size() > static_cast<std::size_t>(INT32_MAX))
        RaiseImaging("%s chunk of %zu bytes is too large.", ChunkTypeName(type).data(),
                     data.size());
    std::array<std::uint8_t, 8> head{};
    PutU32BE(head, 0, static_cast<std::uint32_t>(data.size()));
    PutU32BE(head, 4, type);
    std::array<std::uint8_t, 4> crc{};
    PutU32BE(crc, 0, Detail::ChunkCrc(type, data));
    FOut->Write(head);
    FOut->Write(data);
    FOut->Write(crc);
}

void TNGFileSaver::WritePNGFrameHeader(const TFrameInfo& frame) {
    const auto header = Detail::SerializePngHeader(frame.IHDR);
    WriteChunk(kChunkIHDR, header);
    if (!frame.Palette.empty()) WriteChunk(kChunkPLTE, frame.Palette);
    if (!frame.Transparency.empty()) WriteChunk(kChunkTRNS, frame.Transparency);
    if (frame.HasPhysicalSize) {
        const auto physical = SerializePhysicalSize(frame.PhysicalSize);
        WriteChunk(kChunkPHYS, physical);
    }
}

void TNGFileSaver::WritePNGFrame(const TFrameInfo& frame) {
    WritePNGFrameHeader(frame);
    WriteChunk(kChunkIDAT, frame.IDATMemory.Bytes());
    WriteChunk(kChunkIEND, {});
}

bool TNGFileSaver::SaveFile(const TIOFunctionTable& io, TIOHandle handle) {
    if (Frames.empty()) return false;
    FOut.emplace(io, handle);
    switch (FileType) {
        case TNGFileType::PNG:
            FOut->Write(kPngSignature);
            WritePNGFrame(*Frames.front());
            return FOut->Ok();
        default:
            return false;
    }
}

}  // namespace Kovrel
