/*
 * Builds PNG, MNG and animated PNG files in memory for tests and takes written ones apart again.
 * TChunkFile appends to one byte vector, and its chunk methods all go through Chunk, which adds
 * length and CRC; callers chain them in file order, and nothing checks that the order or the
 * values are valid. Pixel rows get their filter bytes first, are then compressed by ZlibCompress,
 * and end up as chunk data. Going the other way, ParseChunkFile splits a file into chunks and
 * recomputes each CRC. The rest supplies repeatable noise images, short cuts for loading and
 * saving, and outside programs that give a second opinion on a file.
 */
#include "tests/imaging/formats/NetworkGraphicsFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "imaging/ImagingIO.h"
#include "platform/Platform.h"
#include "tests/support/ByteBuilder.h"

namespace Kovrel::Test {

// Compresses everything in one deflate call. With Finish the stream is complete, ending in its
// Adler-32 checksum. Otherwise a sync flush writes out all the data but no final block and no
// checksum, which gives a stream that stops early. The checks are EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
TBytes ZlibCompress(const TBytes& raw, int level, TZlibEnd end) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, level), Z_OK);
    // deflateBound covers a single finishing call; the extra 64 bytes leave room for the marker a
    // sync flush adds. The one call must fit, since there is no loop to supply more output space.
    TBytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
    // zlib declares next_in without const by default, though deflate only reads from it.
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&z, end == TZlibEnd::Finish ? Z_FINISH : Z_SYNC_FLUSH);
    EXPECT_EQ(ret, end == TZlibEnd::Finish ? Z_STREAM_END : Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Puts filter type 0 in front of each row. A short last row is kept: 5 bytes at 2 per row give 0 a
// b 0 c d 0 e. FilterRows would drop that last byte, because it handles whole rows only. rowBytes
// must be above zero for non-empty input, as the loop advances by it.
TBytes UnfilteredRows(const TBytes& raw, std::size_t rowBytes) {
    TBytes out;
    for (std::size_t i = 0; i < raw.size(); i += rowBytes) {
        out.push_back(0);
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i),
                   raw.begin() + static_cast<std::ptrdiff_t>(std::min(i + rowBytes, raw.size())));
    }
    return out;
}

// Returns whichever of left, above and upper left is nearest to a + b - c. The order of the tests
// settles ties and must match the decoder: for a = 11, b = 8, c = 10 the estimate is 9, b and c
// are both 1 away, and b wins.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

int Predict(int type, int a, int b, int c) {
    switch (type) {
        case 1:
            return a;
        case 2:
            return b;
        case 3:
            // The sum is formed in int, so 255 + 255 does not wrap before it is halved.
            return (a + b) / 2;
        case 4:
            return Paeth(a, b, c);
        // Covers type 0 and also numbers that name no filter; in both cases the row bytes are
        // stored unchanged.
        default:
            return 0;
    }
}

// Encodes whole rows, asking typeOfRow once per row from the top down. distance is the number of
// bytes back to the matching byte of the pixel on the left. The type goes into the output as
// given, so a test can also write one that does not exist.
TBytes FilterRows(const TBytes& raw, std::size_t rowBytes, std::size_t distance,
                  const std::function<int(std::size_t)>& typeOfRow) {
    TBytes out;
    const std::size_t rows = rowBytes == 0 ? 0 : raw.size() / rowBytes;
    for (std::size_t y = 0; y < rows; ++y) {
        const int type = typeOfRow(y);
        out.push_back(static_cast<std::uint8_t>(type));
        // Predictions use the raw bytes, not the filtered ones, because a decoder has already
        // restored its neighbours when it reaches a byte.
        const std::uint8_t* row = raw.data() + y * rowBytes;
        const std::uint8_t* prior = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // Neighbours outside the image count as zero, as the PNG filters require.
            const int a = i >= distance ? row[i - distance] : 0;
            const int b = prior != nullptr ? prior[i] : 0;
            const int c = prior != nullptr && i >= distance ? prior[i - distance] : 0;
            // The difference is kept modulo 256. With type 1 and distance 1, the row 10, 13, 9
            // becomes 10, 3, 252, since 9 - 13 is -4.
            out.push_back(static_cast<std::uint8_t>(row[i] - Predict(type, a, b, c)));
        }
    }
    return out;
}

TBytes NoFilter(const TBytes& raw, std::size_t rowBytes) {
    // With type 0 the prediction is zero whatever the neighbours are, so the distance of 1 has no
    // influence.
    return FilterRows(raw, rowBytes, 1, [](std::size_t) { return 0; });
}

TChunkFile::TChunkFile(const TNGSignature& signature)
    : FBytes(signature.begin(), signature.end()) {}

// type must have at least four characters. Data of n bytes adds n + 12 to the file, because the
// length field counts the data alone, while the CRC is computed from type and data.
TChunkFile& TChunkFile::Chunk(const char* type, const TBytes& data) {
    // Each char goes through uint8_t first, so that a negative one is not sign-extended over the
    // other letters.
    const TChunkType t = static_cast<TChunkType>(static_cast<std::uint8_t>(type[0])) << 24 |
                         static_cast<TChunkType>(static_cast<std::uint8_t>(type[1])) << 16 |
                         static_cast<TChunkType>(static_cast<std::uint8_t>(type[2])) << 8 |
                         static_cast<std::uint8_t>(type[3]);
    const TBytes chunk = TByteBuilder()
                             .U32BE(static_cast<std::uint32_t>(data.size()))
                             .U32BE(t)
                             .Append(data)
                             .U32BE(Detail::ChunkCrc(t, data))
                             .Bytes();
    FBytes.insert(FBytes.end(), chunk.begin(), chunk.end());
    return *this;
}

// The parameters name interlace before filter, but the filter byte comes first in the chunk.
// Compression is fixed at 0; the other values are written as given, which allows headers with
// impossible settings.
TChunkFile& TChunkFile::Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour,
                             int interlace, int filter) {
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

TChunkFile& TChunkFile::Idat(const TBytes& raw, std::size_t rowBytes) {
    return FilteredIdat(UnfilteredRows(raw, rowBytes));
}

// Takes rows that already carry their filter bytes. Each call makes a complete zlib stream, so
// spreading one stream over several IDAT chunks has to be done with Chunk.
TChunkFile& TChunkFile::FilteredIdat(const TBytes& filteredRows) {
    return Chunk("IDAT", ZlibCompress(filteredRows));
}

TChunkFile& TChunkFile::Actl(std::uint32_t frames, std::uint32_t plays) {
    return Chunk("acTL", TByteBuilder().U32BE(frames).U32BE(plays).Bytes());
}

TChunkFile& TChunkFile::Fctl(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                             std::uint32_t x, std::uint32_t y, std::uint16_t delayNumerator,
                             std::uint16_t delayDenominator, std::uint8_t dispose,
                             std::uint8_t blend) {
    return Chunk("fcTL", TByteBuilder()
                             .U32BE(sequence)
                             .U32BE(width)
                             .U32BE(height)
                             .U32BE(x)
                             .U32BE(y)
                             .U16BE(delayNumerator)
                             .U16BE(delayDenominator)
                             .U8(dispose)
                             .U8(blend)
                             .Bytes());
}

// The sequence number stays outside the compressed stream, as the first four bytes of the data.
TChunkFile& TChunkFile::Fdat(std::uint32_t sequence, const TBytes& raw, std::size_t rowBytes) {
    return Chunk(
        "fdAT",
        TByteBuilder().U32BE(sequence).Append(ZlibCompress(UnfilteredRows(raw, rowBytes))).Bytes());
}

TChunkFile& TChunkFile::Mhdr(std::uint32_t width, std::uint32_t height) {
    // Two sizes and 20 zero bytes make the full 28 bytes, leaving the five other fields at zero.
    return Chunk("MHDR", TByteBuilder().U32BE(width).U32BE(height).Zeros(20).Bytes());
}

TChunkFile& TChunkFile::End() { return Chunk("IEND", {}); }

// Adds bytes without length or CRC, for damaged or cut-off chunks.
TChunkFile& TChunkFile::Raw(const TBytes& bytes) {
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// Skips the eight signature bytes without looking at them, so it suits each kind of chunk file. A
// wrong CRC is only recorded in CrcOk; what fails the test here is a file that does not end
// exactly at the end of a chunk.
std::vector<TParsedChunk> ParseChunkFile(const TBytes& file) {
    std::vector<TParsedChunk> chunks;
    EXPECT_GE(file.size(), 8u);
    std::size_t pos = 8;
    // Twelve bytes are the smallest chunk: length, type and CRC with no data.
    while (pos + 12 <= file.size()) {
        TByteReader r(std::span<const std::uint8_t>(file).subspan(pos));
        const std::uint32_t length = r.U32BE();
        const std::uint32_t type = r.U32BE();
        // A chunk that runs past the end stops the walk with pos still at its start, so the size
        // check after the loop reports it.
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

std::vector<TParsedChunk> ParsePngChunks(const TBytes& file) {
    // file must be at least as long as the signature, because std::equal is given no end for it.
    EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin()));
    return ParseChunkFile(file);
}

std::string ChunkTypes(const std::vector<TParsedChunk>& chunks) {
    std::string out;
    for (const TParsedChunk& c : chunks) out += (out.empty() ? "" : " ") + c.Type;
    return out;
}

// Returns the first match, or null if there is none. The pointer leads into the caller's vector
// and holds only while that vector exists unchanged.
const TParsedChunk* FindChunk(const std::vector<TParsedChunk>& chunks, const std::string& type) {
    for (const TParsedChunk& c : chunks)
        if (c.Type == type) return &c;
    return nullptr;
}

// The same count, seed and mode give the same bytes on every platform, because unsigned 32-bit
// arithmetic wraps in a defined way. With extremes, values are picked from the ends and the middle
// of the byte range, where filter arithmetic wraps or changes sign.
TBytes NoiseBytes(std::size_t count, std::uint32_t seed, bool extremes) {
    static constexpr std::uint8_t kExtremes[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
    TBytes out(count);
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& b : out) {
        s = s * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so bits 16 to 23 are used.
        // Seed 0 starts at s = 1, steps to 0x41C67EA6 and gives 0xC6, or 198; with extremes, 198 %
        // 9 is 0 and selects the first entry.
        const auto v = static_cast<std::uint8_t>(s >> 16);
        b = extremes ? kExtremes[v % std::size(kExtremes)] : v;
    }
    return out;
}

TImageGuard MakeImage(TPixelFormat format, std::int32_t width, std::int32_t height,
                      std::uint32_t seed) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    const TBytes noise = NoiseBytes(static_cast<std::size_t>(image->Size), seed);
    std::memcpy(image->Bits, noise.data(), noise.size());
    // Clears the unused low bits in the last byte of each row, so that noise there cannot upset a
    // byte-by-byte comparison. For width 10 a row has 2 bytes and the mask is 0xC0, which keeps
    // the two pixels left over.
    if (format == TPixelFormat::Binary && width % 8 != 0) {
        const std::int32_t rowBytes = (width + 7) / 8;
        for (std::int32_t y = 0; y < height; ++y)
            image->Bits[y * rowBytes + rowBytes - 1] &=
                static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    }
    if (image->Palette != nullptr) {
        // A shifted seed keeps the colours from repeating the pixel noise. The last component is
        // fixed at 255, so the palette is fully opaque.
        const TBytes colours = NoiseBytes(256 * 4, seed + 7);
        for (std::size_t i = 0; i < 256; ++i)
            image->Palette[i] = {colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], 255};
    }
    return image;
}

TBytes PaletteBytes(TPal pal) {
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

TLoadedImages LoadPng(const TBytes& bytes) { return LoadFromBytes<TPNGFileFormat>(bytes); }

// Saves with the caller's format object, so its options and metadata take effect. The overload
// below makes a new one each time, and its settings cannot carry over into other saves.
TBytes SavePng(const TImageData& image, TPNGFileFormat& format) {
    return SaveToBytes(format, TDynImageDataArray{image});
}

TBytes SavePng(const TImageData& image, std::int32_t preFilter, std::int32_t level) {
    const auto format = CreateFileFormat<TPNGFileFormat>();
    format->SetPreFilter(preFilter);
    format->SetCompressLevel(level);
    return SavePng(image, *format);
}

// Decodes image data without a chunk file around it, so a header and data that do not fit together
// can be tried directly. On an EKovrelError the message is returned and Pixels stays empty.
TDecodedFrame DecodeFrame(const TPngHeader& header, const TBytes& imageData) {
    Detail::TPngFrameSource source;
    source.Header = header;
    source.ImageData = imageData;
    TDecodedFrame d;
    TImageData image;
    try {
        Detail::DecodePngFrame(source, image);
        // Pixels and format are copied out before FreeImage releases the image.
        d.Pixels.assign(image.Bits, image.Bits + image.Size);
        d.Format = image.Format;
        FreeImage(image);
    } catch (const EKovrelError& e) {
        d.Error = e.Message();
    }
    return d;
}

bool HavePngTools() { return FindTool("pngcheck") && FindTool("convert"); }

// Runs both programs on a temporary copy of the file. A tool that was not found is still called by
// its bare name, so callers should ask HavePngTools first.
TPngToolReport RunPngTools(const TBytes& file) {
    const std::string png = UniqueTempPath("tool.png");
    const std::string pam = UniqueTempPath("tool.pam");
    WriteFileBytes(png, file);
    TPngToolReport report;
    report.CheckCode = Platform::RunProcess({FindTool("pngcheck").value_or("pngcheck"), "-q", png},
                                            {}, report.CheckOutput);
    report.ConvertCode = Platform::RunProcess(
        {FindTool("convert").value_or("convert"), png, "PAM:" + pam}, {}, report.ConvertOutput);
    // The picture has to be read before the temporary files are removed.
    report.Decoded = ReadPamPicture(pam);
    std::remove(png.c_str());
    std::remove(pam.c_str());
    return report;
}

// Returns nothing in two cases: without a Python that has Pillow it does so quietly, so the caller
// can skip, while a script that exits with an error also fails the test and shows its output. The
// script finds args from sys.argv[1] on.
std::optional<std::string> RunPillow(const std::string& script,
                                     const std::vector<std::string>& args) {
    const std::optional<std::string> python = PillowPython();
    if (!python) return std::nullopt;
    std::vector<std::string> argv{*python, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const int code = Platform::RunProcess(argv, {}, output);
    EXPECT_EQ(code, 0) << output;
    if (code != 0) return std::nullopt;
    return output;
}

// Pairs up hex digits and ignores all other characters, so spaces and line breaks may stand
// anywhere: "1F 8b" gives 0x1F, 0x8B. A single digit left at the end is dropped. A "0x" prefix
// does not fit, because its 0 counts as a digit and shifts the pairs.
TBytes FromHex(const std::string& text) {
    TBytes out;
    // Holds the first digit of a pair, or -1 while none is waiting.
    int high = -1;
    for (const char ch : text) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) continue;
        const int digit = std::isdigit(static_cast<unsigned char>(ch))
                              ? ch - '0'
                              : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

}  // namespace Kovrel::Test
