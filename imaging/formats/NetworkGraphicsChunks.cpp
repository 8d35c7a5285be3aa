/*
 * Turns chunked PNG, MNG and JNG datastreams into frame records and frame records back into
 * chunks. On loading, LoadFile picks the file type from the signature, then reads chunk headers in
 * a loop and lets ReadChunk store the data in the current frame, the last of Frames; a header
 * chunk must therefore come before the data that belongs to it. Pixels are decoded later, when
 * LoadImageFromFrame hands a frame's collected streams to the PNG or JNG codec. Saving runs the
 * other way: the Add methods encode images into frames, and SaveFile writes them in the order
 * FileType asks for.
 */
#include "imaging/formats/NetworkGraphicsChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "imaging/ImagingObjects.h"
#include "imaging/formats/ImagingNetworkGraphics.h"

namespace Kovrel {

namespace {

// Stores the most significant byte first whatever the machine's byte order: 0x49484452 at offset 4
// puts 49 48 44 52 into bytes 4 to 7. The caller keeps at + 3 below N.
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
    // The braces zero the whole array, and the copy stops at the shorter of the two sizes, so
    // surplus bytes are dropped. Five bytes of a pHYs give the full X density, the top byte of Y,
    // and zeros for the rest.
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), N), out.begin());
    return out;
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------

std::array<char, 5> ChunkTypeName(TChunkType type) {
    // Five zeroed characters of which the loop fills four: the last stays 0 and ends the string
    // for the %s of the messages.
    std::array<char, 5> name{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0, and the cast keeps the low eight bits, so the letters come
        // out in file order.
        const auto c = static_cast<unsigned char>(type >> (24 - 8 * i));
        // Damaged files carry any bytes here; the name goes into a message.
        name[i] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    return name;
}

// Each read moves the reader on, so the order of the statements is the layout of the record;
// moving one shifts all fields after it. The other Parse functions work the same way.
TPngPhysicalSize ParsePhysicalSize(std::span<const std::uint8_t> bytes) {
    const auto padded = Padded<kPngPhysicalSizeBytes>(bytes);
    TByteReader r(padded);
    TPngPhysicalSize p;
    p.PixelsPerUnitX = r.U32BE();
    p.PixelsPerUnitY = r.U32BE();
    p.Unit = r.U8();
    return p;
}

// The offsets must mirror the read order of ParsePhysicalSize: two 4-byte numbers, then the unit
// at byte 8.
std::array<std::uint8_t, kPngPhysicalSizeBytes> SerializePhysicalSize(const TPngPhysicalSize& r) {
    std::array<std::uint8_t, kPngPhysicalSizeBytes> out{};
    PutU32BE(out, 0, r.PixelsPerUnitX);
    PutU32BE(out, 4, r.PixelsPerUnitY);
    out[8] = r.Unit;
    return out;
}

// Seven 4-byte numbers, 28 bytes in all. The loader has already refused a shorter MHDR through
// ReadRecordChunk, so the padding matters just for other callers.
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

// Field n stands at offset 4 * n, in the order ParseMngHeader reads them.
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

// Two 4-byte sizes and eight single bytes make up the 16 bytes. No value is judged here;
// ReadJngHeader checks the size.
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

// The single bytes start at 8, right after the two sizes, and follow the order of ParseJngHeader.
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

// The frame count is taken as the file states it and not compared with the frames that follow.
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

// Five 4-byte numbers fill bytes 0 to 19, the two 16-bit delay parts bytes 20 to 23, and the two
// operations bytes 24 and 25. ReadFrameControl checks the size and position.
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
    // The delay parts are 16 bits wide, so PutU32BE does not fit and they are split by hand: 300
    // (0x012C) is stored as 01 2C.
    out[20] = static_cast<std::uint8_t>(r.DelayNumerator >> 8);
    out[21] = static_cast<std::uint8_t>(r.DelayNumerator);
    out[22] = static_cast<std::uint8_t>(r.DelayDenominator >> 8);
    out[23] = static_cast<std::uint8_t>(r.DelayDenominator);
    out[24] = r.DisposeOp;
    out[25] = r.BlendOp;
    return out;
}

namespace Detail {

// The checksum covers the type and the data but not the length field, as PNG defines it.
// WriteChunk carries the result on over further data.
std::uint32_t ChunkCrc(TChunkType type, std::span<const std::uint8_t> data) {
    // The letters are taken out by shifts, since the bytes of the number in memory would be
    // reversed on a little-endian machine.
    const std::array<std::uint8_t, 4> name{
        static_cast<std::uint8_t>(type >> 24), static_cast<std::uint8_t>(type >> 16),
        static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
    // With a null buffer zlib returns the start value of the checksum.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, name.data(), 4);
    // zlib takes 32-bit lengths (chunk data never exceeds 2^31 - 1 bytes) and answers 0 for a
    // null buffer, which empty data may have.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    // uLong may have 64 bits, but the checksum fills 32, so the cast loses nothing.
    return static_cast<std::uint32_t>(crc);
}

}  // namespace Detail

// ---- Chunk layer: shared --------------------------------------------------------------------

std::int64_t TFrameInfo::DelayMilliseconds() const {
    // Replacing a zero here also keeps the division below defined. A delay of 5/0 becomes 5 * 1000
    // / 100 = 50 ms, and 1/30 gives 33.3, rounded to 33 ms.
    const std::uint32_t denominator = FrameControl.DelayDenominator != 0
                                          ? FrameControl.DelayDenominator
                                          : kDefaultDelayDenominator;
    // At most 65535 s: the product fits a double exactly, and the result 64 bits.
    return std::llround(static_cast<double>(FrameControl.DelayNumerator) * 1000.0 / denominator);
}

// The list holds pointers, so the returned reference stays valid when later frames make the list
// grow.
TFrameInfo& TNGFileHandler::AddFrameInfo() {
    Frames.push_back(std::make_unique<TFrameInfo>());
    return *Frames.back();
}

TFrameInfo* TNGFileHandler::CurrentFrame() {
    return Frames.empty() ? nullptr : Frames.back().get();
}

// ---- Chunk layer: reading -------------------------------------------------------------------

namespace {

// The temporary array with the name lives until the call's full expression ends, so the pointer
// taken from it is good while the message is made.
[[noreturn]] void RaiseChunkError(TChunkType type) {
    RaiseImaging("Error when reading %s chunk data. File may be corrupted.",
                 ChunkTypeName(type).data());
}

// Both values count because an acTL changes FileType from PNG to APNG in the middle of the file,
// and the chunks after it are judged by the new value.
bool IsPngFamily(TNGFileType type) { return type == TNGFileType::PNG || type == TNGFileType::APNG; }

}  // namespace

TFrameInfo& TNGFileLoader::AddLoadedFrame() {
    // Every frame costs memory even without data: a file of nothing but headers must not turn
    // each 25 bytes into a frame record.
    if (Frames.size() >= ImagingLimits().MaxFrames)
        RaiseImaging("The file holds more than %zu frames.", ImagingLimits().MaxFrames);
    // The test above comes before the insertion, so the list never grows past MaxFrames here.
    return AddFrameInfo();
}

void TNGFileLoader::CheckChunkLength(TChunkType type, std::uint32_t length) const {
    // The comparison is made in 64 bits, so a length of 2^31 or more does not turn negative. The
    // four CRC bytes are not counted: a last chunk that lacks them still loads.
    if (std::int64_t{length} > FReader->Remaining()) RaiseChunkError(type);
}

void TNGFileLoader::CheckChunkAllowed(TChunkType type) const {
    switch (type) {
        // The animation chunks belong to PNG files, the JPEG chunks to MNG and JNG: met
        // elsewhere they describe frames that file type does not have.
        case kChunkACTL:
        // An fcTL or fdAT is accepted without an acTL before it; the test looks at the file type
        // and not at the order of chunks.
        case kChunkFCTL:
        case kChunkFDAT:
            if (!IsPngFamily(FileType)) RaiseChunkError(type);
            break;
        case kChunkJHDR:
        case kChunkJDAT:
        case kChunkJDAA:
            if (IsPngFamily(FileType)) RaiseChunkError(type);
            break;
        default:
            break;
    }
}

void TNGFileLoader::ReadChunkData(TChunkType type, std::uint32_t length,
                                  std::vector<std::uint8_t>& data) {
    CheckChunkLength(type, length);
    if (!FReader->ReadBlock(length, data)) RaiseChunkError(type);
    (void)FReader->Skip(4);  // the CRC, not verified
}

void TNGFileLoader::ReadRecordChunk(TChunkType type, std::uint32_t length, std::size_t recordBytes,
                                    std::vector<std::uint8_t>& data) {
    // A record shorter than its layout would be read with made-up zeros.
    if (length < recordBytes) RaiseChunkError(type);
    // The full length is read even if it exceeds the record, so the reader stands at the next
    // chunk afterwards; the parsers ignore the surplus bytes.
    ReadChunkData(type, length, data);
}

void TNGFileLoader::AppendChunkData(TChunkType type, std::uint32_t length, TMemoryStream& stream,
                                    std::uint32_t skip) {
    CheckChunkLength(type, length);
    // Without this test the unsigned subtraction below would wrap to a huge count.
    if (length < skip) RaiseChunkError(type);
    TStreamReader& in = *FReader;
    (void)in.Skip(skip);
    const auto count = static_cast<std::int32_t>(length - skip);
    // The old size is where the new bytes go, so a picture split over many chunks is joined in
    // file order. With 100 bytes stored, an fdAT of length 54 and a skip of 4 grows the stream to
    // 150 and reads 50 bytes at offset 100.
    const std::int32_t old = stream.Size();
    // A picture's data is most of its file: one block for the rest of the input spares the
    // copies of growing chunk by chunk. Only the first frame does so: the input bounds its
    // total, and later frames of an animation are smaller.
    if (old == 0 && Frames.size() == 1)
        stream.Reserve(static_cast<std::int32_t>(
            std::clamp<std::int64_t>(in.Remaining(), count, kMaxStreamSize)));
    // The frame's data never outgrows the source it comes from, which fits 32 bits.
    stream.SetSize(old + count);
    if (!in.ReadExact(stream.Memory() + old, count)) RaiseChunkError(type);
    (void)in.Skip(4);
}

void TNGFileLoader::SkipChunk(TChunkType type, std::uint32_t length) {
    CheckChunkLength(type, length);
    // The CRC of the last chunk may be missing: the skip stops at the end.
    (void)FReader->Skip(std::int64_t{length} + 4);
}

// Applies an fcTL either to the frame that is already there or to a new one. The checks need the
// IHDR and palette of the first frame, which the whole animation shares.
void TNGFileLoader::ReadFrameControl(std::span<const std::uint8_t> data) {
    if (Frames.empty()) return;  // an fcTL before IHDR has no image to describe
    const TFrameControl control = ParseFrameControl(data);
    const TFrameInfo& first = *Frames[0];
    const TPngHeader& header = first.IHDR;
    // Checked before the frame exists: its size must be an image, within the limit, and lie
    // inside the image of the IHDR, which the frames are composed onto.
    if (control.Width == 0 || control.Height == 0 || control.Width > INT32_MAX ||
        control.Height > INT32_MAX)
        RaiseImaging("APNG frame size %u x %u is not valid.", control.Width, control.Height);
    // The layout is asked for the bits per pixel. Formats below 8 bits would divide to 0 in the
    // next check, so a pixel counts as at least one byte.
    const Detail::TPngPixelLayout layout =
        Detail::PngPixelLayout(header.ColorType, header.BitDepth, first.Palette);
    if (!CheckedBufferSize({control.Width, control.Height, std::max(1, layout.BitsPerPixel / 8)}))
        RaiseImaging("APNG frame of %u x %u pixels is too large.", control.Width, control.Height);
    // The sums are made in 64 bits: an offset of 4294967295 plus a width of 2 would wrap to 1 in
    // 32 bits and pass as inside the image.
    if (std::uint64_t{control.XOffset} + control.Width > header.Width ||
        std::uint64_t{control.YOffset} + control.Height > header.Height)
        RaiseImaging(
            "APNG frame of %u x %u pixels at (%u, %u) does not lie within the %u x %u "
            "image.",
            control.Width, control.Height, control.XOffset, control.YOffset, header.Width,
            header.Height);

    TFrameInfo* frame = nullptr;
    // An fcTL that comes before the first image data describes the IHDR image itself, so no frame
    // is added. Once that image has data, an fcTL starts a new frame, and the fdAT chunks that
    // follow go to it.
    if (Frames.size() == 1 && Frames[0]->IDATMemory.Size() == 0) {
        frame = Frames[0].get();
    } else {
        // An fcTL carries no pixel format or colours, so the new frame starts with those of the
        // first frame. Its IHDR keeps the size of the whole image; the frame's own size goes into
        // Width and Height below.
        const TPngHeader ihdr = first.IHDR;
        const std::vector<std::uint8_t> palette = first.Palette;
        const std::vector<std::uint8_t> transparency = first.Transparency;
        frame = &AddLoadedFrame();
        frame->IHDR = ihdr;
        frame->Palette = palette;
        frame->Transparency = transparency;
    }
    frame->FrameControl = control;
    frame->HasFrameControl = true;
    frame->Width = static_cast<std::int32_t>(control.Width);
    frame->Height = static_cast<std::int32_t>(control.Height);
}

// The size is checked before a frame is added, so a refused header leaves no frame behind. The
// limit of INT32_MAX also lets the casts below keep the value.
void TNGFileLoader::ReadJngHeader(std::span<const std::uint8_t> data) {
    const TJngHeader header = ParseJngHeader(data);
    if (header.Width == 0 || header.Height == 0 || header.Width > INT32_MAX ||
        header.Height > INT32_MAX)
        RaiseImaging("JNG image size %u x %u is not valid.", header.Width, header.Height);
    // Four bytes per pixel: the largest image a JNG frame becomes.
    if (!CheckedBufferSize({header.Width, header.Height, 4}))
        RaiseImaging("JNG image of %u x %u pixels is too large.", header.Width, header.Height);
    TFrameInfo& added = AddLoadedFrame();
    added.JHDR = header;
    added.Width = static_cast<std::int32_t>(header.Width);
    added.Height = static_cast<std::int32_t>(header.Height);
    // This flag later sends the frame to the JNG decoder in LoadImageFromFrame.
    added.IsJpegFrame = true;
}

void TNGFileLoader::ReadChunk(TChunkType type, std::uint32_t length,
                              std::vector<std::uint8_t>& data) {
    CheckChunkAllowed(type);
    // Taken before the switch: in the IHDR and JHDR cases this is still the previous frame, or
    // null, and the new one becomes current for the next chunk.
    TFrameInfo* frame = CurrentFrame();
    switch (type) {
        case kChunkIHDR: {
            ReadChunkData(type, length, data);
            // Unlike for JHDR, the size is not checked at this point. A width above INT32_MAX
            // turns negative in the cast below, and LoadImageFromPNGFrame casts it back to the
            // same number for the decoder.
            TFrameInfo& added = AddLoadedFrame();
            added.IHDR = Detail::ParsePngHeader(data);
            added.Width = static_cast<std::int32_t>(added.IHDR.Width);
            added.Height = static_cast<std::int32_t>(added.IHDR.Height);
            added.IsJpegFrame = false;
            break;
        }
        case kChunkJHDR:
            ReadRecordChunk(type, length, kJngHeaderBytes, data);
            ReadJngHeader(data);
            break;
        case kChunkACTL:
            ReadRecordChunk(type, length, kAnimationControlBytes, data);
            // CheckChunkAllowed has let this chunk through just for the PNG family, so an MNG or
            // JNG cannot become an APNG here. A repeated acTL replaces the earlier record.
            FileType = TNGFileType::APNG;
            AnimationControl = ParseAnimationControl(data);
            break;
        case kChunkFCTL:
            ReadRecordChunk(type, length, kFrameControlBytes, data);
            ReadFrameControl(data);
            break;
        case kChunkFDAT:
            if (length < 4) RaiseChunkError(type);  // no room for its sequence number
            if (frame == nullptr)
                SkipChunk(type, length);
            else
                AppendChunkData(type, length, frame->IDATMemory, 4);
            break;
        // The stream follows from the chunk type alone. In a JNG frame an IDAT holds the PNG-coded
        // alpha channel, so IDATMemory has a different meaning there than in a PNG frame.
        case kChunkIDAT:
        case kChunkJDAT:
        case kChunkJDAA:
            // Image data before any header has no frame to go to.
            if (frame == nullptr)
                SkipChunk(type, length);
            else
                AppendChunkData(type, length,
                                type == kChunkIDAT   ? frame->IDATMemory
                                : type == kChunkJDAT ? frame->JpegDataMemory
                                                     : frame->JpegAlphaMemory);
            break;
        case kChunkPLTE:
        case kChunkTRNS: {
            // The data is read in full before it is cut, so that the reader ends up behind the
            // chunk. A tRNS of 300 bytes is then kept as 256.
            ReadChunkData(type, length, data);
            // Entries past 256 are never used; frames that copy the palette copy no more.
            data.resize(std::min(data.size(),
                                 type == kChunkPLTE ? kMaxPaletteBytes : kMaxTransparencyBytes));
            std::vector<std::uint8_t>& global =
                type == kChunkPLTE ? GlobalPalette : GlobalTransparency;
            // Before the first frame the data becomes the file-wide default, and a later chunk
            // replaces an earlier one.
            if (frame == nullptr) {
                global = data;
            } else {
                std::vector<std::uint8_t>& own =
                    type == kChunkPLTE ? frame->Palette : frame->Transparency;
                // The first non-empty table of a frame stays. An empty chunk means "use the global
                // table"; a frame without any such chunk does not receive the global one here.
                if (own.empty()) own = !data.empty() ? data : global;
            }
            break;
        }
        case kChunkBKGD:
            ReadChunkData(type, length, data);
            data.resize(std::min<std::size_t>(data.size(), 8));  // three samples at most
            // The first background that is not empty is kept and later ones are ignored.
            if (frame != nullptr && frame->Background.empty()) frame->Background = data;
            break;
        case kChunkPHYS:
            ReadChunkData(type, length, data);
            if (frame != nullptr) {
                // The last pHYs of a frame wins. One shorter than 9 bytes is not refused: its
                // missing unit reads as 0, and ApplyFrameMetadata passes over it.
                frame->PhysicalSize = ParsePhysicalSize(data);
                frame->HasPhysicalSize = true;
            }
            break;
        // IEND and MEND come here too: their data is skipped first, and LoadFile then looks at the
        // type to decide whether to stop.
        default:
            SkipChunk(type, length);
            break;
    }
}

bool TNGFileLoader::LoadFile(const TIOFunctionTable& io, TIOHandle handle) {
    FReader.emplace(io, handle);
    TStreamReader& in = *FReader;

    TNGSignature signature{};
    if (!in.ReadExact(signature)) return false;
    if (signature == kPngSignature)
        FileType = TNGFileType::PNG;
    else if (signature == kMngSignature)
        FileType = TNGFileType::MNG;
    else if (signature == kJngSignature)
        FileType = TNGFileType::JNG;
    else
        return false;

    // One buffer serves the record chunks of the whole file; image data goes straight into the
    // frame's streams instead.
    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    TChunkType type = 0;
    // Reads length and type into the variables above. Fewer than 8 remaining bytes give false,
    // which ends the chunk loop quietly as the end of the file.
    const auto readHeader = [&] {
        std::array<std::uint8_t, 8> head{};
        if (!in.ReadExact(head)) return false;
        TByteReader r(head);
        length = r.U32BE();
        type = r.U32BE();
        return true;
    };

    if (FileType == TNGFileType::MNG) {
        if (!readHeader()) return false;
        // Everything an MNG holds is read in the frame of its header.
        if (type != kChunkMHDR) RaiseChunkError(kChunkMHDR);
        // MHDR is read here and not in ReadChunk, where a later MHDR would be skipped like an
        // unknown chunk.
        ReadRecordChunk(type, length, kMngHeaderBytes, data);
        MHDR = ParseMngHeader(data);
    }

    while (readHeader()) {
        ReadChunk(type, length, data);
        if (type == kChunkMEND) break;
        // In an MNG an IEND closes just one embedded image, and the next one may follow.
        if (type == kChunkIEND && FileType != TNGFileType::MNG) break;
        if (in.Remaining() == 0) break;
    }
    // True says that the chunks were read, not that a frame was found, so callers must look at
    // Frames before using one.
    return true;
}

// The source holds views of the frame's data, not copies, so the frame must stay unchanged until
// the decoder returns.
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

// Both alpha streams are passed on, whichever the file filled; the header tells how the alpha
// channel was coded.
void TNGFileLoader::LoadImageFromJNGFrame(const TFrameInfo& frame, TImageData& image) {
    Detail::TJngFrameSource source;
    source.Header = frame.JHDR;
    source.JpegData = frame.JpegDataMemory.Bytes();
    source.AlphaJpegData = frame.JpegAlphaMemory.Bytes();
    source.AlphaPngData = frame.IDATMemory.Bytes();
    source.Transparency = frame.Transparency;
    source.Background = frame.Background;
    Detail::DecodeJngFrame(source, image);
}

void TNGFileLoader::LoadImageFromFrame(const TFrameInfo& frame, TImageData& image) {
    if (frame.IsJpegFrame)
        LoadImageFromJNGFrame(frame, image);
    else
        LoadImageFromPNGFrame(frame, image);
}

bool TNGFileLoader::ApplyFrameMetadata(std::int32_t frameIndex, std::int32_t imageIndex) {
    // The negative case is tested first, since the cast would turn it into a huge index.
    if (frameIndex < 0 || static_cast<std::size_t>(frameIndex) >= Frames.size()) return false;
    const TFrameInfo& frame = *Frames[static_cast<std::size_t>(frameIndex)];
    // Only metres give a size; a zero density would mean a pixel of no size at all.
    if (!frame.HasPhysicalSize || frame.PhysicalSize.Unit != 1 ||
        frame.PhysicalSize.PixelsPerUnitX == 0 || frame.PhysicalSize.PixelsPerUnitY == 0)
        return false;
    // The false selects the loaded metadata; TakePhysicalSize passes true at the same place for
    // the save side. A density of 2835 pixels per metre is about 72 per inch.
    FFormat.Metadata().SetPhysicalPixelSize(TResolutionUnit::DotsPerMeter,
                                            frame.PhysicalSize.PixelsPerUnitX,
                                            frame.PhysicalSize.PixelsPerUnitY, false, imageIndex);
    return true;
}

// ---- Chunk layer: writing -------------------------------------------------------------------

namespace {

// Encoded data into a frame's stream, which holds at most kMaxStreamSize bytes.
void StoreData(TMemoryStream& stream, std::span<const std::uint8_t> data, TChunkType type) {
    // The size is checked before the cast to 32 bits in the write below, which would otherwise cut
    // it.
    if (data.size() > static_cast<std::size_t>(kMaxStreamSize))
        RaiseImaging("%s data of %zu bytes is too large.", ChunkTypeName(type).data(), data.size());
    (void)stream.Write(data.data(), static_cast<std::int32_t>(data.size()));
}

// The save-side physical pixel size of `metadataIndex` as a pHYs in metres, when the chunk can
// express it.
void TakePhysicalSize(const TMetadata& metadata, std::int32_t metadataIndex, TFrameInfo& frame) {
    double x = 0, y = 0;
    if (!metadata.GetPhysicalPixelSize(TResolutionUnit::DotsPerMeter, x, y, true, metadataIndex))
        return;
    // The chunk stores whole numbers, so 2834.65 pixels per metre becomes 2835.
    const double rx = std::round(x), ry = std::round(y);
    // Converting a double outside the range of the target type is undefined, so the range is
    // tested first. A NaN fails the comparisons as well and leaves the frame without a pHYs.
    if (rx >= 0 && ry >= 0 && rx <= UINT32_MAX && ry <= UINT32_MAX) {
        frame.PhysicalSize = {static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(ry), 1};
        frame.HasPhysicalSize = true;
    }
}

}  // namespace

TFrameInfo& TNGFileSaver::AddPNGFrameFromImage(const TImageData& image,
                                               std::int32_t metadataIndex) {
    Detail::TPngEncodeSettings settings;
    settings.PreFilter = FFormat.PreFilter();
    settings.CompressLevel = FFormat.CompressLevel();
    settings.Strategy = TNetworkGraphicsFileFormat::ZLibStrategy();
    // Encoding comes before the frame is added, so an image the codec refuses leaves Frames as it
    // was.
    Detail::TPngEncodedFrame encoded = Detail::EncodePngFrame(image, settings);

    TFrameInfo& frame = AddFrameInfo();
    frame.Width = image.Width;
    frame.Height = image.Height;
    frame.IHDR = encoded.Header;
    // The tables are moved, not copied, and must not be read from the encoded result afterwards;
    // its image data is a separate member and still whole.
    frame.Palette = std::move(encoded.Palette);
    frame.Transparency = std::move(encoded.Transparency);
    StoreData(frame.IDATMemory, encoded.ImageData, kChunkIDAT);
    TakePhysicalSize(FFormat.Metadata(), metadataIndex, frame);
    return frame;
}

TFrameInfo& TNGFileSaver::AddJNGFrameFromImage(const TImageData& image,
                                               std::int32_t metadataIndex) {
    Detail::TJngEncodeSettings settings;
    settings.Quality = FFormat.Quality();
    settings.Progressive = FFormat.Progressive();
    settings.LossyAlpha = FFormat.LossyAlpha();
    settings.PreFilter = FFormat.PreFilter();
    settings.CompressLevel = FFormat.CompressLevel();
    settings.Strategy = TNetworkGraphicsFileFormat::ZLibStrategy();
    const Detail::TJngEncodedFrame encoded = Detail::EncodeJngFrame(image, settings);

    TFrameInfo& frame = AddFrameInfo();
    frame.Width = image.Width;
    frame.Height = image.Height;
    // SaveFile chooses between the JNG and PNG writers by this flag when it writes an MNG.
    frame.IsJpegFrame = true;
    frame.JHDR = encoded.Header;
    StoreData(frame.JpegDataMemory, encoded.JpegData, kChunkJDAT);
    // The stream that is filled decides which chunk WriteJNGFrame writes. An image without alpha
    // leaves both empty, and no alpha chunk is written.
    if (encoded.AlphaIsJpeg)
        StoreData(frame.JpegAlphaMemory, encoded.AlphaData, kChunkJDAA);
    else
        StoreData(frame.IDATMemory, encoded.AlphaData, kChunkIDAT);
    TakePhysicalSize(FFormat.Metadata(), metadataIndex, frame);
    return frame;
}

void TNGFileSaver::WriteChunk(TChunkType type, std::span<const std::uint8_t> data,
                              std::span<const std::uint8_t> head) {
    // The length field counts head and data together but not the type or the CRC. An fdAT with a
    // 4-byte number and 100 bytes of data has length 104 and takes 116 bytes in the file.
    const std::size_t size = head.size() + data.size();
    // PNG limits a chunk's length to 2^31 - 1; the test also keeps the casts below from cutting
    // the size.
    if (size > static_cast<std::size_t>(INT32_MAX))
        RaiseImaging("%s chunk of %zu bytes is too large.", ChunkTypeName(type).data(), size);
    std::array<std::uint8_t, 8> header{};
    PutU32BE(header, 0, static_cast<std::uint32_t>(size));
    PutU32BE(header, 4, type);
    // The checksum is started over type and head and continued over the data, which gives the same
    // value as one run over the joined bytes without having to join them.
    uLong crc = Detail::ChunkCrc(type, head);
    // zlib takes 32-bit lengths, which the check above keeps; it answers 0 for a null buffer.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::array<std::uint8_t, 4> tail{};
    PutU32BE(tail, 0, static_cast<std::uint32_t>(crc));
    FOut->Write(header);
    FOut->Write(head);
    FOut->Write(data);
    FOut->Write(tail);
}

void TNGFileSaver::WritePhysicalSize(const TFrameInfo& frame) {
    if (!frame.HasPhysicalSize) return;
    const auto physical = SerializePhysicalSize(frame.PhysicalSize);
    WriteChunk(kChunkPHYS, physical);
}

// The order matters to readers: PNG wants PLTE before tRNS, and both before the first IDAT. Empty
// tables are left out.
void TNGFileSaver::WritePNGFrameHeader(const TFrameInfo& frame) {
    const auto header = Detail::SerializePngHeader(frame.IHDR);
    WriteChunk(kChunkIHDR, header);
    if (!frame.Palette.empty()) WriteChunk(kChunkPLTE, frame.Palette);
    if (!frame.Transparency.empty()) WriteChunk(kChunkTRNS, frame.Transparency);
    WritePhysicalSize(frame);
}

void TNGFileSaver::WritePNGFrame(const TFrameInfo& frame) {
    WritePNGFrameHeader(frame);
    WriteChunk(kChunkIDAT, frame.IDATMemory.Bytes());
    WriteChunk(kChunkIEND, {});
}

void TNGFileSaver::WriteJNGFrame(const TFrameInfo& frame) {
    const auto header = SerializeJngHeader(frame.JHDR);
    WriteChunk(kChunkJHDR, header);
    WritePhysicalSize(frame);
    WriteChunk(kChunkJDAT, frame.JpegDataMemory.Bytes());
    // One alpha chunk type is written per frame; if both streams held data, the JPEG one would be
    // taken.
    if (frame.JpegAlphaMemory.Size() > 0)
        WriteChunk(kChunkJDAA, frame.JpegAlphaMemory.Bytes());
    else if (frame.IDATMemory.Size() > 0)
        WriteChunk(kChunkIDAT, frame.IDATMemory.Bytes());
    WriteChunk(kChunkIEND, {});
}

// Just the first frame's header chunks are written, so the other frames must share its pixel
// format, palette and transparency. FrameControl must be filled in by the caller beforehand, as
// AddPNGFrameFromImage leaves it at zeros.
void TNGFileSaver::WriteAnimatedPNG() {
    const TFrameInfo& first = *Frames.front();
    WritePNGFrameHeader(first);
    // A copy takes the real frame count, so the file matches its frames whatever AnimationControl
    // says; the number of plays is kept.
    TAnimationControl control = AnimationControl;
    control.NumFrames = static_cast<std::uint32_t>(Frames.size());
    WriteChunk(kChunkACTL, SerializeAnimationControl(control));
    // fcTL and fdAT count together, in writing order.
    std::uint32_t sequence = 0;
    // Three frames are numbered fcTL 0, IDAT without a number, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    for (std::size_t i = 0; i < Frames.size(); ++i) {
        const TFrameInfo& frame = *Frames[i];
        TFrameControl frameControl = frame.FrameControl;
        frameControl.SequenceNumber = sequence++;
        WriteChunk(kChunkFCTL, SerializeFrameControl(frameControl));
        // The first frame goes out as IDAT so that readers that know nothing of animation show it
        // as a plain PNG.
        if (i == 0) {
            WriteChunk(kChunkIDAT, frame.IDATMemory.Bytes());
        } else {
            std::array<std::uint8_t, 4> number{};
            PutU32BE(number, 0, sequence++);
            // The number is passed as the head, so it stands in front of the image data within the
            // same chunk and is part of its length and CRC.
            WriteChunk(kChunkFDAT, frame.IDATMemory.Bytes(), number);
        }
    }
    WriteChunk(kChunkIEND, {});
}

bool TNGFileSaver::SaveFile(const TIOFunctionTable& io, TIOHandle handle) {
    // The writers below take the first frame without asking, so an empty list must end here,
    // before anything is written.
    if (Frames.empty()) return false;
    FOut.emplace(io, handle);
    switch (FileType) {
        case TNGFileType::PNG:
            FOut->Write(kPngSignature);
            // Further frames are ignored for this type.
            WritePNGFrame(*Frames.front());
            break;
        case TNGFileType::APNG:
            FOut->Write(kPngSignature);
            WriteAnimatedPNG();
            break;
        case TNGFileType::MNG: {
            FOut->Write(kMngSignature);
            // MHDR is written as it stands; its frame size and counts are not worked out from
            // Frames, so the caller sets them before saving.
            const auto header = SerializeMngHeader(MHDR);
            WriteChunk(kChunkMHDR, header);
            for (const auto& frame : Frames) {
                if (frame->IsJpegFrame)
                    WriteJNGFrame(*frame);
                else
                    WritePNGFrame(*frame);
            }
            WriteChunk(kChunkMEND, {});
            break;
        }
        case TNGFileType::JNG:
            FOut->Write(kJngSignature);
            // The first frame must be one made by AddJNGFrameFromImage: IsJpegFrame is not looked
            // at here, unlike in the MNG case.
            WriteJNGFrame(*Frames.front());
            break;
    }
    // The single writes are not checked one by one; the writer is asked once at the end whether
    // they all went through.
    return FOut->Ok();
}

}  // namespace Kovrel
