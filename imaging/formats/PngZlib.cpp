#include "imaging/formats/PngZlib.h"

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

void TDeflateStreamDeleter::operator()(z_stream* stream) const {
    deflateEnd(stream);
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

TPngDeflater::TPngDeflater(std::int32_t level, std::int32_t strategy, std::size_t inputSize) {
    auto z = std::make_unique<z_stream>();
    *z = z_stream{};
    const int ret = deflateInit2(z.get(), level, Z_DEFLATED, 15, 8, strategy);
    if (ret != Z_OK) RaiseZLib(ret);
    FStream.reset(z.release());
    const std::size_t estimate = (inputSize + inputSize / 10 + 267) & ~std::size_t{255};
    FOut.reserve(std::max<std::size_t>(estimate,
                                       deflateBound(FStream.get(), static_cast<uLong>(inputSize))));
}

void TPngDeflater::Write(std::span<const std::uint8_t> input) { Run(input, Z_NO_FLUSH); }

std::vector<std::uint8_t> TPngDeflater::Finish() {
    Run({}, Z_FINISH);
    FOut.resize(FWritten);
    return std::move(FOut);
}

void TPngDeflater::Run(std::span<const std::uint8_t> input, int flush) {
    z_stream& z = *FStream;
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        if (FOut.size() - FWritten < kOutputStep) FOut.resize(FOut.size() + kOutputStep);
        z.next_out = FOut.data() + FWritten;
        z.avail_out = static_cast<uInt>(FOut.size() - FWritten);
        const int ret = deflate(&z, flush);
        FWritten = FOut.size() - z.avail_out;
        if (ret == Z_STREAM_END) return;
        if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseZLib(ret);
        // Without the finish flag zlib returns once it has taken all the input.
        if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0) return;
    }
}

std::vector<std::uint8_t> DeflatePngData(std::span<const std::uint8_t> input, std::int32_t level,
                                         std::int32_t strategy) {
    TPngDeflater deflater(level, strategy, input.size());
    deflater.Write(input);
    return deflater.Finish();
}

}  // namespace Kovrel::Detail
