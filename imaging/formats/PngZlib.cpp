#include "imaging/formats/PngZlib.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "imaging/Imaging.h"

namespace Kovrel::Detail {

namespace {

[[noreturn]] void RaiseZLib(int code) { RaiseImaging("zlib: %s", zError(code)); }

}  // namespace

void TInflateStreamDeleter::operator()(z_stream* stream) const {
    inflateEnd(stream);
    delete stream;
}

// ---- Inflating ------------------------------------------------------------------------------

TPngInflater::TPngInflater(std::span<const std::uint8_t> input) {
    auto z = std::make_unique<z_stream>();
    *z = z_stream{};
    const int ret = inflateInit(z.get());
    if (ret != Z_OK) RaiseZLib(ret);
    FStream.reset(z.release());
    FStream->next_in = const_cast<Bytef*>(input.data());
    FStream->avail_in = static_cast<uInt>(input.size());
}

std::size_t TPngInflater::Read(std::span<std::uint8_t> output) {
    z_stream& z = *FStream;
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    while (!FEnded && z.avail_out != 0) {
        const uInt inBefore = z.avail_in, outBefore = z.avail_out;
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            FEnded = true;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseZLib(ret);
        // With room left in the output, zlib holds nothing back: the input has run dry.
        if (z.avail_out != 0 &&
            (z.avail_in == 0 || (z.avail_in == inBefore && z.avail_out == outBefore)))
            FEnded = true;
    }
    FProduced += output.size() - z.avail_out;
    return output.size() - z.avail_out;
}

void TPngInflater::Finish(std::size_t expected) {
    if (FEnded) return;
    z_stream& z = *FStream;
    std::array<std::uint8_t, 64> spare{};
    for (;;) {
        const uInt inBefore = z.avail_in;
        z.next_out = spare.data();
        z.avail_out = static_cast<uInt>(spare.size());
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out != spare.size())
            RaiseImaging("PNG image data decompresses to more than the %zu bytes of the image.",
                         expected);
        if (ret == Z_STREAM_END) return;
        if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseZLib(ret);
        // The stream stops without its end: the rows are complete, so the frame stands.
        if (z.avail_in == 0 || z.avail_in == inBefore) return;
    }
}

void RaiseIncomplete(std::size_t produced, std::size_t expected) {
    RaiseImaging("PNG image data is incomplete: %zu of %zu bytes decompressed.", produced,
                 expected);
}

void InflatePngData(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    TPngInflater inflater(input);
    if (inflater.Read(output) != output.size()) RaiseIncomplete(inflater.Produced(), output.size());
    inflater.Finish(output.size());
}

bool PngDataCanHold(std::int64_t compressedSize, std::int64_t decompressedSize) {
    // The slack covers the stream header, block headers and code tables of tiny streams.
    constexpr std::int64_t kMaxDeflateRatio = 1032;
    constexpr std::int64_t kSlack = 4096;
    return decompressedSize <= compressedSize * kMaxDeflateRatio + kSlack;
}

// ---- Deflating ------------------------------------------------------------------------------

TPngBuffer::TPngBuffer(std::size_t size)
    : FData(static_cast<std::uint8_t*>(AllocateImageMemory(size))), FSize(size) {}

void TPngBuffer::TRelease::operator()(std::uint8_t* memory) const noexcept {
    ReleaseImageMemory(memory);
}

void TPngBuffer::Shrink(std::size_t size) {
    if (size >= FSize) return;
    // Cutting a block copies nothing: a large one keeps its pages, a small one its place.
    FData.reset(static_cast<std::uint8_t*>(ResizeImageMemory(FData.release(), size)));
    FSize = size;
}

namespace {

struct TCompressorRelease {
    void operator()(libdeflate_compressor* compressor) const noexcept {
        libdeflate_free_compressor(compressor);
    }
};

TPngBuffer DeflateWholeBuffer(std::span<const std::uint8_t> input, std::int32_t level) {
    const std::unique_ptr<libdeflate_compressor, TCompressorRelease> compressor(
        libdeflate_alloc_compressor(level));
    if (compressor == nullptr) RaiseZLib(Z_MEM_ERROR);
    TPngBuffer out(libdeflate_zlib_compress_bound(compressor.get(), input.size()));
    const std::size_t written = libdeflate_zlib_compress(compressor.get(), input.data(),
                                                         input.size(), out.Data(), out.Size());
    // The bound always holds the stream; nothing written would mean a fault in the compressor.
    if (written == 0) RaiseZLib(Z_BUF_ERROR);
    out.Shrink(written);
    return out;
}

struct TDeflateStreamRelease {
    void operator()(z_stream* stream) const noexcept {
        deflateEnd(stream);
        delete stream;
    }
};

TPngBuffer DeflateStream(std::span<const std::uint8_t> input, std::int32_t level,
                         std::int32_t strategy) {
    if (input.size() > UINT32_MAX) RaiseZLib(Z_BUF_ERROR);
    auto z = std::make_unique<z_stream>();
    *z = z_stream{};
    const int ret = deflateInit2(z.get(), level, Z_DEFLATED, 15, 8, strategy);
    if (ret != Z_OK) RaiseZLib(ret);
    const std::unique_ptr<z_stream, TDeflateStreamRelease> stream(z.release());
    // Room for the whole stream at once: (n + n div 10 + 267) rounded down to 256 bytes, or
    // zlib's own bound when that is more. Pages past the end of the stream are never touched.
    const std::size_t n = input.size();
    const std::size_t estimate = (n + n / 10 + 267) & ~std::size_t{255};
    TPngBuffer out(
        std::max<std::size_t>(estimate, deflateBound(stream.get(), static_cast<uLong>(n))));
    if (out.Size() > UINT32_MAX) RaiseZLib(Z_BUF_ERROR);
    stream->next_in = const_cast<Bytef*>(input.data());
    stream->avail_in = static_cast<uInt>(n);
    stream->next_out = out.Data();
    stream->avail_out = static_cast<uInt>(out.Size());
    const int result = deflate(stream.get(), Z_FINISH);
    // With the bound as room, one call ends the stream; anything else is zlib's error.
    if (result != Z_STREAM_END) RaiseZLib(result == Z_OK ? Z_BUF_ERROR : result);
    out.Shrink(out.Size() - stream->avail_out);
    return out;
}

}  // namespace

TPngBuffer DeflatePngBuffer(std::span<const std::uint8_t> input, std::int32_t level,
                            std::int32_t strategy) {
    // The whole-buffer compressor makes its own choice of matches and blocks, which is what the
    // default and the filtered strategy ask for; the others name a way of coding it does not
    // offer.
    if (level >= 1 && level <= 9 && (strategy == Z_DEFAULT_STRATEGY || strategy == Z_FILTERED))
        return DeflateWholeBuffer(input, level);
    return DeflateStream(input, level, strategy);
}

std::vector<std::uint8_t> DeflatePngData(std::span<const std::uint8_t> input, std::int32_t level,
                                         std::int32_t strategy) {
    const TPngBuffer out = DeflatePngBuffer(input, level, strategy);
    return {out.Data(), out.Data() + out.Size()};
}

}  // namespace Kovrel::Detail
