#include "tests/imaging/formats/NetworkGraphicsFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imaging/ImagingIO.h"
#include "platform/Platform.h"
#include "tests/support/ByteBuilder.h"

namespace Kovrel::Test {

TBytes ZlibCompress(const TBytes& raw, int level) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    TBytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

TBytes UnfilteredRows(const TBytes& raw, std::size_t rowBytes) {
    TBytes out;
    for (std::size_t i = 0; i < raw.size(); i += rowBytes) {
        out.push_back(0);
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i),
                   raw.begin() + static_cast<std::ptrdiff_t>(std::min(i + rowBytes, raw.size())));
    }
    return out;
}

TChunkFile::TChunkFile(const TNGSignature& signature)
    : FBytes(signature.begin(), signature.end()) {}

TChunkFile& TChunkFile::Chunk(const char* type, const TBytes& data) {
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

TChunkFile& TChunkFile::Ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour) {
    return Chunk("IHDR", TByteBuilder()
                             .U32BE(width)
                             .U32BE(height)
                             .U8(static_cast<std::uint32_t>(depth))
                             .U8(static_cast<std::uint32_t>(colour))
                             .Zeros(3)
                             .Bytes());
}

TChunkFile& TChunkFile::Idat(const TBytes& raw, std::size_t rowBytes) {
    return Chunk("IDAT", ZlibCompress(UnfilteredRows(raw, rowBytes)));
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

TChunkFile& TChunkFile::Fdat(std::uint32_t sequence, const TBytes& raw, std::size_t rowBytes) {
    return Chunk(
        "fdAT",
        TByteBuilder().U32BE(sequence).Append(ZlibCompress(UnfilteredRows(raw, rowBytes))).Bytes());
}

TChunkFile& TChunkFile::Mhdr(std::uint32_t width, std::uint32_t height) {
    return Chunk("MHDR", TByteBuilder().U32BE(width).U32BE(height).Zeros(20).Bytes());
}

TChunkFile& TChunkFile::End() { return Chunk("IEND", {}); }

TChunkFile& TChunkFile::Raw(const TBytes& bytes) {
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<TParsedChunk> ParseChunkFile(const TBytes& file) {
    std::vector<TParsedChunk> chunks;
    EXPECT_GE(file.size(), 8u);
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

std::string ChunkTypes(const std::vector<TParsedChunk>& chunks) {
    std::string out;
    for (const TParsedChunk& c : chunks) out += (out.empty() ? "" : " ") + c.Type;
    return out;
}

const TParsedChunk* FindChunk(const std::vector<TParsedChunk>& chunks, const std::string& type) {
    for (const TParsedChunk& c : chunks)
        if (c.Type == type) return &c;
    return nullptr;
}

TBytes NoiseBytes(std::size_t count, std::uint32_t seed) {
    TBytes out(count);
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& b : out) {
        s = s * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(s >> 16);
    }
    return out;
}

TBytes PixelBytes(const TImageData& image) { return TBytes(image.Bits, image.Bits + image.Size); }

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

TBytes FromHex(const std::string& text) {
    TBytes out;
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
