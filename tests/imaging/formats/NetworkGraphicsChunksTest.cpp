// The network graphics chunk layer: the chunk reader (IDAT over several chunks, chunks without
// a frame, files that end early, chunks longer than the file, MNG and animated PNG chunks, the
// frame limit), the records and their bytes, the chunk writer with its CRCs and short writes,
// and the physical pixel size read from and written to pHYs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingObjects.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/MemoryIO.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;
using Kovrel::Test::TByteBuilder;

// ---- Building PNG data ----------------------------------------------------------------------

Bytes Compress(const Bytes& raw, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

class TPngBuilder {
public:
    TPngBuilder() { FBytes.Append(kPngSignature); }
    TPngBuilder& Chunk(const char* type, const Bytes& data) {
        const TChunkType t = ChunkType4(type);
        FBytes.U32BE(static_cast<std::uint32_t>(data.size()))
            .U32BE(t)
            .Append(data)
            .U32BE(Detail::ChunkCrc(t, data));
        return *this;
    }
    TPngBuilder& Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour,
                      int interlace = 0, int filter = 0) {
        return Chunk("IHDR", TByteBuilder()
                                 .U32BE(width)
                                 .U32BE(height)
                                 .U8(static_cast<std::uint32_t>(depth))
                                 .U8(static_cast<std::uint32_t>(colour))
                                 .U8(0)
                                 .U8(static_cast<std::uint32_t>(filter))
                                 .U8(static_cast<std::uint32_t>(interlace))
                                 .Bytes());
    }
    TPngBuilder& Idat(const Bytes& filteredRows) { return Chunk("IDAT", Compress(filteredRows)); }
    TPngBuilder& End() { return Chunk("IEND", {}); }
    TPngBuilder& Raw(const Bytes& bytes) {
        FBytes.Append(bytes);
        return *this;
    }
    Bytes Build() const { return FBytes.Bytes(); }

    static TChunkType ChunkType4(const char* t) {
        return static_cast<TChunkType>(static_cast<std::uint8_t>(t[0])) << 24 |
               static_cast<TChunkType>(static_cast<std::uint8_t>(t[1])) << 16 |
               static_cast<TChunkType>(static_cast<std::uint8_t>(t[2])) << 8 |
               static_cast<std::uint8_t>(t[3]);
    }

private:
    TByteBuilder FBytes;
};

// An independent reference for the five filters (the formulas of the PNG standard).
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Filters raw rows (file order, no filter bytes) with the type chosen per row.
Bytes FilterRows(const Bytes& raw, std::size_t rowBytes, std::size_t distance,
                 const std::function<int(std::size_t)>& typeOfRow) {
    Bytes out;
    const std::size_t rows = rowBytes == 0 ? 0 : raw.size() / rowBytes;
    for (std::size_t y = 0; y < rows; ++y) {
        const int type = typeOfRow(y);
        out.push_back(static_cast<std::uint8_t>(type));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int x = raw[y * rowBytes + i];
            const int a = i >= distance ? raw[y * rowBytes + i - distance] : 0;
            const int b = y > 0 ? raw[(y - 1) * rowBytes + i] : 0;
            const int c = y > 0 && i >= distance ? raw[(y - 1) * rowBytes + i - distance] : 0;
            const int prediction = type == 1   ? a
                                   : type == 2 ? b
                                   : type == 3 ? (a + b) / 2
                                   : type == 4 ? Paeth(a, b, c)
                                               : 0;
            out.push_back(static_cast<std::uint8_t>(x - prediction));
        }
    }
    return out;
}

Bytes NoFilter(const Bytes& raw, std::size_t rowBytes) {
    return FilterRows(raw, rowBytes, 1, [](std::size_t) { return 0; });
}

// Deterministic pseudo-random bytes.
Bytes Noise(std::size_t count, std::uint32_t seed) {
    Bytes out(count);
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& b : out) {
        s = s * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(s >> 16);
    }
    return out;
}

// ---- Loading and saving through a handler ----------------------------------------------------

using TLoadResult = Kovrel::Test::TLoadedImages;

TLoadResult LoadPng(const Bytes& bytes) {
    return Kovrel::Test::LoadFromBytes<TPNGFileFormat>(bytes);
}

Bytes SavePng(const TImageData& image, TPNGFileFormat& format) {
    TMemoryStream stream;
    const TDynImageDataArray images{image};
    EXPECT_TRUE(format.SaveToStream(stream, images));
    return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

Bytes SavePng(const TImageData& image, std::int32_t preFilter = 5, std::int32_t level = 5) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    format->SetPreFilter(preFilter);
    format->SetCompressLevel(level);
    return SavePng(image, *format);
}

struct TParsedChunk {
    std::string Type;
    Bytes Data;
    bool CrcOk = false;
};

std::vector<TParsedChunk> ParseChunks(const Bytes& file) {
    std::vector<TParsedChunk> chunks;
    EXPECT_GE(file.size(), 8u);
    EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin()));
    std::size_t pos = 8;
    while (pos + 12 <= file.size()) {
        TByteReader r(std::span<const std::uint8_t>(file).subspan(pos));
        const std::uint32_t length = r.U32BE();
        const std::uint32_t type = r.U32BE();
        if (pos + 12 + length > file.size()) break;
        TParsedChunk c;
        c.Type = ChunkTypeName(type).data();
        c.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
        TByteReader crc(std::span<const std::uint8_t>(file).subspan(pos + 8 + length));
        c.CrcOk = crc.U32BE() == Detail::ChunkCrc(type, c.Data);
        chunks.push_back(c);
        pos += 12 + length;
    }
    EXPECT_EQ(pos, file.size());
    return chunks;
}

const TParsedChunk* FindChunk(const std::vector<TParsedChunk>& chunks, const std::string& type) {
    for (const TParsedChunk& c : chunks)
        if (c.Type == type) return &c;
    return nullptr;
}

Bytes PixelBytes(const TImageData& image) { return Bytes(image.Bits, image.Bits + image.Size); }

TImageGuard MakeImage(F format, std::int32_t width, std::int32_t height, std::uint32_t seed = 1) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    const Bytes noise = Noise(static_cast<std::size_t>(image->Size), seed);
    std::memcpy(image->Bits, noise.data(), noise.size());
    // Binary rows end in whole bytes; the bits past the last pixel are 0 (the decoder clears
    // them too).
    if (format == F::Binary && width % 8 != 0) {
        const std::int32_t rowBytes = (width + 7) / 8;
        for (std::int32_t y = 0; y < height; ++y)
            image->Bits[y * rowBytes + rowBytes - 1] &=
                static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    }
    if (image->Palette != nullptr) {
        const Bytes colours = Noise(256 * 4, seed + 7);
        for (std::size_t i = 0; i < 256; ++i)
            image->Palette[i] = {colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], 255};
    }
    return image;
}

enum class TPal { None, BlackWhite, WhiteBlack, Four };

Bytes PaletteBytes(TPal pal) {
    switch (pal) {
        case TPal::BlackWhite:
            return {0, 0, 0, 255, 255, 255};
        case TPal::WhiteBlack:
            return {255, 255, 255, 0, 0, 0};
        case TPal::Four:
            return {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
        default:
            return {};
    }
}

// ---- Reading chunks -------------------------------------------------------------------------

TEST(PngChunks, IdatSplitOverChunksAndChunksWithoutAFrameOrUnknownAreIgnored) {
    const Bytes raw = Noise(6 * 4, 3);
    const Bytes z = Compress(NoFilter(raw, 6));
    const std::size_t third = z.size() / 3;
    const TLoadResult r =
        LoadPng(TPngBuilder()
                    .Chunk("IDAT", {1, 2, 3})  // before any frame
                    .Chunk("bKGD", {0, 1})
                    .Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 1})
                    .Ihdr(6, 4, 8, 0)
                    .Chunk("tEXt", {'a', 0, 'b'})
                    .Chunk("IDAT", Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(third)))
                    .Chunk("IDAT", {})
                    .Chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(third), z.end()))
                    .End()
                    .Build());
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.First()), raw);
}

TEST(PngChunks, AFileThatEndsAfterIdatStillLoadsAndChunksAfterIendAreNotRead) {
    const Bytes raw = Noise(4 * 2, 4);
    const TLoadResult noEnd =
        LoadPng(TPngBuilder().Ihdr(4, 2, 8, 0).Idat(NoFilter(raw, 4)).Build());
    ASSERT_TRUE(noEnd.Ok) << noEnd.Error;
    EXPECT_EQ(PixelBytes(noEnd.First()), raw);
    // A damaged chunk after IEND is never reached.
    const TLoadResult trailing = LoadPng(TPngBuilder()
                                             .Ihdr(4, 2, 8, 0)
                                             .Idat(NoFilter(raw, 4))
                                             .End()
                                             .Raw({0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T'})
                                             .Build());
    ASSERT_TRUE(trailing.Ok) << trailing.Error;
}

TEST(PngChunks, AChunkLongerThanTheFileFailsWithTheChunkMessage) {
    const Bytes file = TPngBuilder()
                           .Ihdr(4, 4, 8, 0)
                           .Raw(TByteBuilder().U32BE(0x40000000).Text("IDAT").Zeros(20).Bytes())
                           .Build();
    const TLoadResult r = LoadPng(file);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("Exception Message: Error when reading IDAT chunk data. File may be "
                           "corrupted."),
              std::string::npos)
        << r.Error;
}

TEST(PngChunks, AFileWithoutAHeaderFailsWithoutAnError) {
    const TLoadResult r = LoadPng(TPngBuilder().Idat({0, 0}).End().Build());
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Error.empty()) << r.Error;
}

TEST(PngChunks, MngSignatureReadsMhdrAndEmbeddedDatastreamsUpToMend) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    const Bytes mhdr = TByteBuilder().U32BE(16).U32BE(8).U32BE(1).Zeros(12).U32BE(473).Bytes();
    TPngBuilder png;
    const Bytes body = png.Chunk("MHDR", mhdr)
                           .Chunk("PLTE", {1, 2, 3})
                           .Ihdr(2, 2, 8, 3)
                           .Chunk("PLTE", {})
                           .Idat({0, 0, 0, 0, 0, 0})
                           .End()
                           .Ihdr(3, 1, 8, 0)
                           .Idat({0, 1, 2, 3})
                           .End()
                           .Chunk("MEND", {})
                           .Ihdr(9, 9, 8, 0)
                           .Build();
    Bytes file(kMngSignature.begin(), kMngSignature.end());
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
    TNGFileLoader::LoadImageFromPNGFrame(*loader.Frames[1], second.Get());
    EXPECT_EQ(PixelBytes(second.Get()), (Bytes{1, 2, 3}));
}

TEST(PngChunks, AnimationChunksMakeFramesThatShareTheFirstHeader) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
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
    const Bytes second = Compress(NoFilter({5, 6}, 1));
    Bytes fdat = TByteBuilder().U32BE(2).Bytes();
    fdat.insert(fdat.end(), second.begin(), second.end());
    const Bytes file = TPngBuilder()
                           .Ihdr(4, 4, 8, 3)
                           .Chunk("PLTE", PaletteBytes(TPal::Four))
                           .Chunk("tRNS", {9})
                           .Chunk("acTL", TByteBuilder().U32BE(2).U32BE(7).Bytes())
                           .Chunk("fcTL", fctl(0, 4, 4, 0, 0))
                           .Idat(NoFilter(Bytes(16), 4))
                           .Chunk("fcTL", fctl(1, 1, 2, 1, 2))
                           .Chunk("fdAT", fdat)
                           .End()
                           .Build();
    Kovrel::Test::TMemoryIOBlock block(file);
    TNGFileLoader loader(*format);
    ASSERT_TRUE(loader.LoadFile(block.IO(), block.Handle()));
    EXPECT_EQ(loader.FileType, TNGFileType::APNG);
    EXPECT_EQ(loader.AnimationControl.NumFrames, 2u);
    EXPECT_EQ(loader.AnimationControl.NumPlays, 7u);
    ASSERT_EQ(loader.Frames.size(), 2u);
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
    std::optional<Detail::TScopedInputLimits> limits(std::in_place);
    (*limits)->MaxFrames = 3;
    TPngBuilder png;
    png.Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(900, 1)).Chunk("tRNS", Bytes(300, 2));
    const Bytes three = png.Build();
    const Bytes five =
        png.Ihdr(1, 1, 8, 0).Ihdr(1, 1, 8, 0).Ihdr(1, 1, 8, 0).Ihdr(1, 1, 8, 0).Build();
    const auto format = CreateFileFormat<TPNGFileFormat>();
    std::string error;
    try {
        Kovrel::Test::TMemoryIOBlock block(five);
        TNGFileLoader loader(*format);
        (void)loader.LoadFile(block.IO(), block.Handle());
    } catch (const EKovrelError& e) {
        error = e.Message();
    }
    limits.reset();
    EXPECT_EQ(error, "The file holds more than 3 frames.");
    Kovrel::Test::TMemoryIOBlock block(three);
    TNGFileLoader loader(*format);
    ASSERT_TRUE(loader.LoadFile(block.IO(), block.Handle()));
    EXPECT_EQ(loader.Frames[0]->Palette.size(), kMaxPaletteBytes);
    EXPECT_EQ(loader.Frames[0]->Transparency.size(), kMaxTransparencyBytes);
}

TEST(PngChunks, RecordsRoundTripThroughTheirBytes) {
    TFrameControl f{1, 2, 3, 4, 5, 6, 7, 1, 2};
    const auto fBytes = SerializeFrameControl(f);
    const TFrameControl g = ParseFrameControl(fBytes);
    EXPECT_EQ(SerializeFrameControl(g), fBytes);
    EXPECT_EQ(fBytes[7], 2);
    const TMngHeader m{1, 2, 3, 4, 5, 6, 473};
    EXPECT_EQ(SerializeMngHeader(ParseMngHeader(SerializeMngHeader(m))), SerializeMngHeader(m));
    const TJngHeader j{7, 8, 14, 8, 8, 0, 8, 0, 0, 0};
    EXPECT_EQ(SerializeJngHeader(ParseJngHeader(SerializeJngHeader(j))), SerializeJngHeader(j));
    EXPECT_EQ(ParseAnimationControl(SerializeAnimationControl({3, 4})).NumPlays, 4u);
    const TPngHeader h{0x01020304, 5, 16, 6, 0, 64, 1};
    EXPECT_EQ(Detail::ParsePngHeader(Detail::SerializePngHeader(h)), h);
    EXPECT_EQ(Detail::SerializePngHeader(h)[0], 1);
    EXPECT_EQ(ParsePhysicalSize(std::array<std::uint8_t, 2>{0, 1}).PixelsPerUnitX, 0x10000u);
    EXPECT_EQ(std::string(ChunkTypeName(kChunkPHYS).data()), "pHYs");
}

// ---- Writing chunks -------------------------------------------------------------------------

TEST(PngSave, WritesSignatureHeaderDataAndEndWithGoodCrcs) {
    TImageGuard image = MakeImage(F::R8G8B8, 3, 2);
    const std::vector<TParsedChunk> chunks = ParseChunks(SavePng(image.Get()));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Type, "IHDR");
    EXPECT_EQ(chunks[0].Data, (Bytes{0, 0, 0, 3, 0, 0, 0, 2, 8, 2, 0, 0, 0}));
    EXPECT_EQ(chunks[1].Type, "IDAT");
    EXPECT_EQ(chunks[2].Type, "IEND");
    EXPECT_TRUE(chunks[2].Data.empty());
    for (const TParsedChunk& c : chunks) EXPECT_TRUE(c.CrcOk) << c.Type;
}

TEST(PngSave, AShortWriteIsReportedAsFailure) {
    TImageGuard image = MakeImage(F::R8G8B8, 16, 16);
    const auto format = CreateFileFormat<TPNGFileFormat>();
    std::vector<std::uint8_t> block(100);
    std::int32_t size = static_cast<std::int32_t>(block.size());
    EXPECT_FALSE(format->SaveToMemory(block.data(), size, TDynImageDataArray{image.Get()}));
}

// ---- Metadata -------------------------------------------------------------------------------

TEST(PngMetadata, PhysicalSizeInMetresIsLoadedAndSaveItemsBecomePhys) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    TMetadata& meta = format->Metadata();
    const Bytes rows = NoFilter(Bytes(4), 2);
    const auto load = [&](std::uint8_t unit) {
        return Kovrel::Test::LoadFromBytes(
            *format, TPngBuilder()
                         .Ihdr(2, 2, 8, 0)
                         .Chunk("pHYs", TByteBuilder().U32BE(2835).U32BE(5670).U8(unit).Bytes())
                         .Idat(rows)
                         .End()
                         .Build());
    };
    ASSERT_TRUE(load(1).Ok);
    double x = 0, y = 0;
    ASSERT_TRUE(meta.GetPhysicalPixelSize(TResolutionUnit::DotsPerMeter, x, y, false));
    EXPECT_NEAR(x, 2835, 1e-6);
    EXPECT_NEAR(y, 5670, 1e-6);
    ASSERT_TRUE(load(0).Ok);  // no unit: only an aspect ratio
    EXPECT_FALSE(meta.GetPhysicalPixelSize(TResolutionUnit::DotsPerMeter, x, y, false));

    TImageGuard image = MakeImage(F::Gray8, 3, 3);
    EXPECT_EQ(FindChunk(ParseChunks(SavePng(image.Get(), *format)), "pHYs"), nullptr);
    meta.SetPhysicalPixelSize(TResolutionUnit::DotsPerInch, 300, 72, true);
    const std::vector<TParsedChunk> chunks = ParseChunks(SavePng(image.Get(), *format));
    meta.ClearMetaItemsForSaving();
    const TParsedChunk* phys = FindChunk(chunks, "pHYs");
    ASSERT_NE(phys, nullptr);
    // 300 and 72 dots per inch: 11811.02 and 2834.65 per metre.
    EXPECT_EQ(phys->Data, TByteBuilder().U32BE(11811).U32BE(2835).U8(1).Bytes());
    EXPECT_EQ(chunks[1].Type, "pHYs");
}

}  // namespace
}  // namespace Kovrel
