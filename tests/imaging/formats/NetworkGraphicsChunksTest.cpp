// The network graphics chunk layer: the chunk reader (IDAT over several chunks, chunks without
// a frame, files that end early, chunks longer than the file, MNG and animated PNG chunks, the
// frame limit), the records and their bytes, the chunk writer with its CRCs and short writes,
// and the physical pixel size read from and written to pHYs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingObjects.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/MemoryIO.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;
using Kovrel::Test::TByteBuilder;
using TLoadResult = Kovrel::Test::TLoadedImages;
using Kovrel::Test::FindChunk;
using Kovrel::Test::LoadPng;
using Kovrel::Test::MakeImage;
using Kovrel::Test::NoFilter;
using Kovrel::Test::NoiseBytes;
using Kovrel::Test::PaletteBytes;
using Kovrel::Test::ParsePngChunks;
using Kovrel::Test::PixelBytes;
using Kovrel::Test::SavePng;
using Kovrel::Test::TChunkFile;
using Kovrel::Test::TPal;
using Kovrel::Test::TParsedChunk;
using Kovrel::Test::ZlibCompress;

// ---- Reading chunks -------------------------------------------------------------------------

TEST(PngChunks, IdatSplitOverChunksAndChunksWithoutAFrameOrUnknownAreIgnored) {
    // Six by four grey pixels make 24 bytes; NoFilter puts a zero filter byte in front of each
    // row, so 28 bytes are compressed.
    const Bytes raw = NoiseBytes(6 * 4, 3);
    const Bytes z = ZlibCompress(NoFilter(raw, 6));
    // The cut at a third of the stream falls on no meaningful boundary. Neither piece is a
    // complete zlib stream, so the pixels come out right only if the reader joins the IDAT data in
    // file order before inflating it.
    const std::size_t third = z.size() / 3;
    // The bytes 1, 2, 3 are not a zlib stream, so joining them to the later data would break the
    // decode. They must be dropped because no IHDR has opened a frame yet. The empty IDAT between
    // the two pieces must neither end the data nor add to it.
    const TLoadResult r =
        LoadPng(TChunkFile()
                    .Chunk("IDAT", {1, 2, 3})  // before any frame
                    .Chunk("bKGD", {0, 1})
                    .Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 1})
                    .Ihdr(6, 4, 8, 0)
                    .Chunk("tEXt", {'a', 0, 'b'})
                    .Chunk("IDAT", Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(third)))
                    .Chunk("IDAT", {})
                    .Chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(third), z.end()))
                    .End()
                    .Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.First()), raw);
}

TEST(PngChunks, AFileThatEndsAfterIdatStillLoadsAndChunksAfterIendAreNotRead) {
    const Bytes raw = NoiseBytes(4 * 2, 4);
    // There is no End() here, so the file stops right after the CRC of the IDAT chunk, and running
    // out of chunks has to count as a normal end.
    const TLoadResult noEnd =
        LoadPng(TChunkFile().Ihdr(4, 2, 8, 0).FilteredIdat(NoFilter(raw, 4)).Bytes());
    ASSERT_TRUE(noEnd.Ok) << noEnd.Error;
    EXPECT_EQ(PixelBytes(noEnd.First()), raw);
    // A damaged chunk after IEND is never reached.
    const TLoadResult trailing = LoadPng(TChunkFile()
                                             .Ihdr(4, 2, 8, 0)
                                             .FilteredIdat(NoFilter(raw, 4))
                                             .End()
                                             .Raw({0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T'})
                                             .Bytes());
    ASSERT_TRUE(trailing.Ok) << trailing.Error;
}

// The declared length is 0x40000000, one gibibyte, while only 20 bytes follow the type. The reader
// has to notice the short read and report it under the name of the chunk it was reading.
TEST(PngChunks, AChunkLongerThanTheFileFailsWithTheChunkMessage) {
    const Bytes file = TChunkFile()
                           .Ihdr(4, 4, 8, 0)
                           .Raw(TByteBuilder().U32BE(0x40000000).Text("IDAT").Zeros(20).Bytes())
                           .Bytes();
    const TLoadResult r = LoadPng(file);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("Exception Message: Error when reading IDAT chunk data. File may be "
                           "corrupted."),
              std::string::npos)
        << r.Error;
}

// Without an IHDR no frame is ever made, so the IDAT has nowhere to go. The load then reports
// plain failure through its result, unlike the oversized chunk above, which leaves a message in
// Error.
TEST(PngChunks, AFileWithoutAHeaderFailsWithoutAnError) {
    const TLoadResult r = LoadPng(TChunkFile().FilteredIdat({0, 0}).End().Bytes());
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Error.empty()) << r.Error;
}

TEST(PngChunks, MngSignatureReadsMhdrAndEmbeddedDatastreamsUpToMend) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    // An MHDR payload is seven 32-bit fields, 28 bytes. The 12 zero bytes stand for the three
    // fields between the third one and the simplicity profile.
    const Bytes mhdr = TByteBuilder().U32BE(16).U32BE(8).U32BE(1).Zeros(12).U32BE(473).Bytes();
    TChunkFile png;
    // Two embedded datastreams, each from IHDR to IEND, sit between MHDR and MEND. The PLTE ahead
    // of the first IHDR belongs to no frame and becomes the global palette. The 9 by 9 header
    // after MEND would show up as a third frame if reading went on.
    const Bytes body = png.Chunk("MHDR", mhdr)
                           .Chunk("PLTE", {1, 2, 3})
                           .Ihdr(2, 2, 8, 3)
                           .Chunk("PLTE", {})
                           .FilteredIdat({0, 0, 0, 0, 0, 0})
                           .End()
                           .Ihdr(3, 1, 8, 0)
                           .FilteredIdat({0, 1, 2, 3})
                           .End()
                           .Chunk("MEND", {})
                           .Ihdr(9, 9, 8, 0)
                           .Bytes();
    Bytes file(kMngSignature.begin(), kMngSignature.end());
    // TChunkFile began the body with its own eight-byte signature, so that is skipped and the MNG
    // signature written above takes its place.
    file.insert(file.end(), body.begin() + 8, body.end());
    Kovrel::Test::TMemoryIOBlock block(file);
    TNGFileLoader loader(*format);
    ASSERT_TRUE(loader.LoadFile(block.IO(), block.Handle()));
    EXPECT_EQ(loader.FileType, TNGFileType::MNG);
    EXPECT_EQ(loader.MHDR.FrameWidth, 16u);
    EXPECT_EQ(loader.MHDR.FrameHeight, 8u);
    EXPECT_EQ(loader.MHDR.SimplicityProfile, 473u);
    ASSERT_EQ(loader.Frames.size(), 2u);                     // nothing after MEND
    EXPECT_EQ(loader.Frames[0]->Palette, (Bytes{1, 2, 3}));  // the empty PLTE takes the global one
    EXPECT_EQ(loader.Frames[1]->Width, 3);
    TImageGuard second;
    // The second frame's rows are a filter byte 0 followed by 1, 2, 3, so decoding has to give
    // back just those three pixels.
    TNGFileLoader::LoadImageFromPNGFrame(*loader.Frames[1], second.Get());
    EXPECT_EQ(PixelBytes(second.Get()), (Bytes{1, 2, 3}));
}

TEST(PngChunks, AnimationChunksMakeFramesThatShareTheFirstHeader) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    // Builds the 26 bytes of an fcTL chunk: five 32-bit fields, two 16-bit delay fields and two
    // single bytes. The delay of 1/3 and the dispose and blend values of 1 are fixed, because the
    // checks below need only one known value for each.
    const auto fctl = [](std::uint32_t seq, std::uint32_t w, std::uint32_t h, std::uint32_t x,
                         std::uint32_t y) {
        return TByteBuilder()
            .U32BE(seq)
            .U32BE(w)
            .U32BE(h)
            .U32BE(x)
            .U32BE(y)
            .U16BE(1)
            .U16BE(3)
            .U8(1)
            .U8(1)
            .Bytes();
    };
    // One pixel per row: NoFilter turns 5, 6 into 0, 5, 0, 6, which matches the 1 by 2 size in the
    // second fcTL.
    const Bytes second = ZlibCompress(NoFilter({5, 6}, 1));
    // An fdAT payload starts with a sequence number, which must be taken off before inflating. It
    // is 2 because fcTL and fdAT chunks share one count, and the two fcTL chunks use 0 and 1.
    Bytes fdat = TByteBuilder().U32BE(2).Bytes();
    fdat.insert(fdat.end(), second.begin(), second.end());
    const Bytes file = TChunkFile()
                           .Ihdr(4, 4, 8, 3)
                           .Chunk("PLTE", PaletteBytes(TPal::Four))
                           .Chunk("tRNS", {9})
                           .Chunk("acTL", TByteBuilder().U32BE(2).U32BE(7).Bytes())
                           .Chunk("fcTL", fctl(0, 4, 4, 0, 0))
                           .FilteredIdat(NoFilter(Bytes(16), 4))
                           .Chunk("fcTL", fctl(1, 1, 2, 1, 2))
                           .Chunk("fdAT", fdat)
                           .End()
                           .Bytes();
    Kovrel::Test::TMemoryIOBlock block(file);
    TNGFileLoader loader(*format);
    ASSERT_TRUE(loader.LoadFile(block.IO(), block.Handle()));
    EXPECT_EQ(loader.FileType, TNGFileType::APNG);
    EXPECT_EQ(loader.AnimationControl.NumFrames, 2u);
    EXPECT_EQ(loader.AnimationControl.NumPlays, 7u);
    ASSERT_EQ(loader.Frames.size(), 2u);
    // The second frame has no IHDR, PLTE or tRNS of its own. Its size comes from its fcTL, while
    // the header, palette and transparency are those of the first frame. The stored IHDR therefore
    // still says 4 by 4 although the frame is 1 by 2.
    const TFrameInfo& frame = *loader.Frames[1];
    EXPECT_EQ(frame.Width, 1);
    EXPECT_EQ(frame.Height, 2);
    EXPECT_EQ(frame.FrameControl.SequenceNumber, 1u);
    EXPECT_EQ(frame.FrameControl.XOffset, 1u);
    EXPECT_EQ(frame.FrameControl.DelayDenominator, 3);
    EXPECT_EQ(frame.FrameControl.DisposeOp, 1);
    EXPECT_EQ(frame.IHDR, loader.Frames[0]->IHDR);
    EXPECT_EQ(frame.Palette, PaletteBytes(TPal::Four));
    EXPECT_EQ(frame.Transparency, Bytes{9});
    TImageGuard image;
    TNGFileLoader::LoadImageFromPNGFrame(frame, image.Get());
    EXPECT_EQ(PixelBytes(image.Get()), (Bytes{5, 6}));
}

TEST(PngChunks, FramesBeyondTheLimitFailTheLoadAndPalettesKeep256Entries) {
    // Held in an optional so that the lowered limit can be ended by reset() in the middle of the
    // test, before the second load.
    std::optional<Detail::TScopedInputLimits> limits(std::in_place);
    (*limits)->MaxFrames = 3;
    TChunkFile png;
    // 900 palette bytes are 300 entries of three bytes, and 300 transparency bytes are one for
    // each of them. Both are longer than the loader keeps.
    png.Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(900, 1)).Chunk("tRNS", Bytes(300, 2));
    const Bytes three = png.Bytes();
    // The builder still holds the first header, so four more make five frames, over the limit of
    // 3. The bytes copied before this line contain only that first header.
    const Bytes five =
        png.Ihdr(1, 1, 8, 0).Ihdr(1, 1, 8, 0).Ihdr(1, 1, 8, 0).Ihdr(1, 1, 8, 0).Bytes();
    const auto format = CreateFileFormat<TPNGFileFormat>();
    std::string error;
    // Going over the limit raises an exception instead of returning false. Were nothing thrown,
    // error would stay empty and the comparison below would fail.
    try {
        Kovrel::Test::TMemoryIOBlock block(five);
        TNGFileLoader loader(*format);
        (void)loader.LoadFile(block.IO(), block.Handle());
    } catch (const EKovrelError& e) {
        error = e.Message();
    }
    // Reset comes before the checks and the second load, so that load no longer runs under the
    // limit of 3.
    limits.reset();
    EXPECT_EQ(error, "The file holds more than 3 frames.");
    Kovrel::Test::TMemoryIOBlock block(three);
    TNGFileLoader loader(*format);
    ASSERT_TRUE(loader.LoadFile(block.IO(), block.Handle()));
    EXPECT_EQ(loader.Frames[0]->Palette.size(), kMaxPaletteBytes);
    EXPECT_EQ(loader.Frames[0]->Transparency.size(), kMaxTransparencyBytes);
}

// A round trip alone would miss two fields swapped in both directions or a wrong byte order used
// by both sides, so some bytes are also checked at fixed positions.
TEST(PngChunks, RecordsRoundTripThroughTheirBytes) {
    TFrameControl f{1, 2, 3, 4, 5, 6, 7, 1, 2};
    const auto fBytes = SerializeFrameControl(f);
    const TFrameControl g = ParseFrameControl(fBytes);
    EXPECT_EQ(SerializeFrameControl(g), fBytes);
    // The width, 2, follows the four-byte sequence number as a big-endian value, so its lowest
    // byte is at offset 7.
    EXPECT_EQ(fBytes[7], 2);
    const TMngHeader m{1, 2, 3, 4, 5, 6, 473};
    EXPECT_EQ(SerializeMngHeader(ParseMngHeader(SerializeMngHeader(m))), SerializeMngHeader(m));
    const TJngHeader j{7, 8, 14, 8, 8, 0, 8, 0, 0, 0};
    EXPECT_EQ(SerializeJngHeader(ParseJngHeader(SerializeJngHeader(j))), SerializeJngHeader(j));
    EXPECT_EQ(ParseAnimationControl(SerializeAnimationControl({3, 4})).NumPlays, 4u);
    const TPngHeader h{0x01020304, 5, 16, 6, 0, 64, 1};
    EXPECT_EQ(Detail::ParsePngHeader(Detail::SerializePngHeader(h)), h);
    EXPECT_EQ(Detail::SerializePngHeader(h)[0], 1);
    // Two bytes are fewer than the record needs. The bytes that are absent count as zero, so 00 01
    // is read as 00 01 00 00, which is 0x10000.
    EXPECT_EQ(ParsePhysicalSize(std::array<std::uint8_t, 2>{0, 1}).PixelsPerUnitX, 0x10000u);
    EXPECT_EQ(std::string(ChunkTypeName(kChunkPHYS).data()), "pHYs");
}

// ---- Writing chunks -------------------------------------------------------------------------

TEST(PngSave, WritesSignatureHeaderDataAndEndWithGoodCrcs) {
    // Three by two pixels are small enough for a single IDAT, and with no metadata set no other
    // chunk is expected between header and end.
    TImageGuard image = MakeImage(F::R8G8B8, 3, 2);
    const std::vector<TParsedChunk> chunks = ParsePngChunks(SavePng(image.Get()));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Type, "IHDR");
    // Width 3 and height 2 as big-endian words, then depth 8, colour type 2 for RGB, and zeros for
    // compression, filter and interlace.
    EXPECT_EQ(chunks[0].Data, (Bytes{0, 0, 0, 3, 0, 0, 0, 2, 8, 2, 0, 0, 0}));
    EXPECT_EQ(chunks[1].Type, "IDAT");
    EXPECT_EQ(chunks[2].Type, "IEND");
    EXPECT_TRUE(chunks[2].Data.empty());
    for (const TParsedChunk& c : chunks) EXPECT_TRUE(c.CrcOk) << c.Type;
}

TEST(PngSave, AShortWriteIsReportedAsFailure) {
    TImageGuard image = MakeImage(F::R8G8B8, 16, 16);
    const auto format = CreateFileFormat<TPNGFileFormat>();
    // The signature and the framing of IHDR, IDAT and IEND take 57 bytes, which leaves 43 for
    // image data. The 768 bytes of noise cannot be compressed into that, so the writer must run
    // out of room.
    std::vector<std::uint8_t> block(100);
    std::int32_t size = static_cast<std::int32_t>(block.size());
    EXPECT_FALSE(format->SaveToMemory(block.data(), size, TDynImageDataArray{image.Get()}));
}

// ---- Metadata -------------------------------------------------------------------------------

TEST(PngMetadata, PhysicalSizeInMetresIsLoadedAndSaveItemsBecomePhys) {
    // One format object serves every load and save here, because the metadata under test lives in
    // it.
    const auto format = CreateFileFormat<TPNGFileFormat>();
    TMetadata& meta = format->Metadata();
    const Bytes rows = NoFilter(Bytes(4), 2);
    const auto load = [&](std::uint8_t unit) {
        return Kovrel::Test::LoadFromBytes(
            *format, TChunkFile()
                         .Ihdr(2, 2, 8, 0)
                         .Chunk("pHYs", TByteBuilder().U32BE(2835).U32BE(5670).U8(unit).Bytes())
                         .FilteredIdat(rows)
                         .End()
                         .Bytes());
    };
    ASSERT_TRUE(load(1).Ok);
    double x = 0, y = 0;
    ASSERT_TRUE(meta.GetPhysicalPixelSize(TResolutionUnit::DotsPerMeter, x, y, false));
    EXPECT_NEAR(x, 2835, 1e-6);
    EXPECT_NEAR(y, 5670, 1e-6);
    // This load also follows one that did store a size, so the false result below shows that the
    // earlier values do not survive it.
    ASSERT_TRUE(load(0).Ok);  // no unit: only an aspect ratio
    EXPECT_FALSE(meta.GetPhysicalPixelSize(TResolutionUnit::DotsPerMeter, x, y, false));

    TImageGuard image = MakeImage(F::Gray8, 3, 3);
    EXPECT_EQ(FindChunk(ParsePngChunks(SavePng(image.Get(), *format)), "pHYs"), nullptr);
    meta.SetPhysicalPixelSize(TResolutionUnit::DotsPerInch, 300, 72, true);
    // The parsed chunks are kept in a named vector because FindChunk returns a pointer into it,
    // which is used further down.
    const std::vector<TParsedChunk> chunks = ParsePngChunks(SavePng(image.Get(), *format));
    // The items were set for saving on the shared format and are cleared once the file is written.
    // The chunks are copies and are not affected.
    meta.ClearMetaItemsForSaving();
    const TParsedChunk* phys = FindChunk(chunks, "pHYs");
    ASSERT_NE(phys, nullptr);
    // 300 and 72 dots per inch: 11811.02 and 2834.65 per metre.
    EXPECT_EQ(phys->Data, TByteBuilder().U32BE(11811).U32BE(2835).U8(1).Bytes());
    // PNG requires pHYs to come before the first IDAT; here it directly follows IHDR.
    EXPECT_EQ(chunks[1].Type, "pHYs");
}

}  // namespace
}  // namespace Kovrel
