// Every limit the image core and the format handlers keep against hostile input, in one record:
// the fuzz targets lower them all to a memory budget, and tests lower them for a scope. Also the
// one rule for pixel data that a small file only claims to hold.
//
// A handler keeps a limit of its own here only when no generic one fits (JPEG's scan count).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Kovrel {

struct TJpegLimits {
    // Progressive (and other multi-scan) files with more scans than this are refused: each scan
    // passes over the whole image, so a small file of empty scans could otherwise hold the CPU.
    std::int32_t MaxScans = 500;
    // libjpeg may use what the whole-image coefficient buffer of the declared size needs (at
    // most about twice the image buffer) plus this margin for tables and row buffers.
    std::int64_t MemoryMargin = std::int64_t{64} << 20;
};

struct TImagingLimits {
    // Largest byte size of one buffer; `Size` is signed 32-bit, so never more than INT32_MAX.
    // Every size product of the core and of the handlers is checked against it, and so the
    // largest side of an image too.
    std::int64_t MaxBufferSize = INT32_MAX;
    // Images (frames, mipmap levels, cube faces, volume slices, layers) one file may hold.
    std::size_t MaxFrames = 65536;
    // Pixel data up to this byte size is never refused for being short: truncated small files
    // load with the missing part zero (each format says how). Above it, see ClaimedDataFits.
    std::int64_t ClaimAllowance = std::int64_t{16} << 20;
    // Uncompressed data may claim at most this many times the bytes left in the file.
    std::int64_t RawDataRatio = 2;
    // The longest text header (Netpbm, XPM values and colours, Radiance HDR) that is scanned.
    std::int64_t MaxTextHeader = std::int64_t{64} << 10;
    TJpegLimits Jpeg;
};

// The limits in force (process-wide).
TImagingLimits& ImagingLimits();

// The largest expansion of each codec: decoded bytes per stored byte, rounded up. A claim above
// this many times the bytes left cannot come from the file.
inline constexpr std::int64_t kDeflateExpansion = 1032;    // two symbols of >= 1 bit give 258 bytes
inline constexpr std::int64_t kPackBitsExpansion = 64;     // 128 bytes from 2
inline constexpr std::int64_t kTargaRleExpansion = 128;    // 128 pixels from a header and 1 pixel
inline constexpr std::int64_t kPcxRleExpansion = 32;       // 63 bytes from 2
inline constexpr std::int64_t kRadianceRleExpansion = 64;  // 127 bytes from 2
inline constexpr std::int64_t kBitmapRleExpansion = 256;   // 255 pixels from 2 bytes, and slack
// A 12-bit LZW code yields at most 4096 bytes: 4096 x 8 / 12.
inline constexpr std::int64_t kLzwExpansion = 2731;
// Huffman-coded JPEG data spends at least one bit on every 8 x 8 block of every component (a
// progressive DC scan; two in a sequential one): one full-size channel beside three sampled at a
// sixteenth give 1725 output bytes per stored byte.
inline constexpr std::int64_t kJpegHuffmanExpansion = 2048;

// Whether `imageBytes` of pixel data (all sub-images of the file together) can come from the
// `bytesLeft` stored bytes at `maxExpansion` decoded bytes per stored byte (use
// ImagingLimits().RawDataRatio for uncompressed data). Data up to ClaimAllowance always fits.
// Checked before anything is allocated for the data.
[[nodiscard]] bool ClaimedDataFits(std::int64_t imageBytes, std::int64_t bytesLeft,
                                   std::int64_t maxExpansion);

// Raises "<format> image of W x H pixels needs far more data than the file holds." when the
// data does not fit (ClaimedDataFits). `format` is the short name the handler's messages use.
void CheckClaimedData(const char* format, std::int64_t width, std::int64_t height,
                      std::int64_t imageBytes, std::int64_t bytesLeft, std::int64_t maxExpansion);

namespace Detail {

// `base` lowered so that no single allocation a decoder makes for an honest image goes beyond
// `maxAllocation` bytes. The worst case is about four times the image buffer: libjpeg's
// whole-image coefficient buffer (up to twice the image) and a growing memory stream that
// doubles its capacity while a saved copy is written. Limits already lower stay as they are.
inline TImagingLimits InputLimitsForBudget(std::int64_t maxAllocation,
                                           TImagingLimits base = ImagingLimits()) {
    const std::int64_t buffer = std::max<std::int64_t>(maxAllocation / 4, 1);
    base.MaxBufferSize = std::min(base.MaxBufferSize, buffer);
    base.ClaimAllowance = std::min(base.ClaimAllowance, buffer);
    base.Jpeg.MemoryMargin = std::min(base.Jpeg.MemoryMargin, buffer);
    // Each scan walks the whole image; a hundred covers every progressive script in use.
    base.Jpeg.MaxScans = std::min(base.Jpeg.MaxScans, 100);
    // Every frame is decoded into an image of its own and all are kept: a few hundred are more
    // than any animation a fuzzer builds needs, and hold all of them together to 64 budgets.
    base.MaxFrames = std::min<std::size_t>(base.MaxFrames, 256);
    return base;
}

// Sets limits for a scope and puts the previous ones back afterwards. Without a record it only
// remembers them: change single limits through ->.
class TScopedInputLimits {
public:
    TScopedInputLimits() : FSaved(ImagingLimits()) {}
    explicit TScopedInputLimits(const TImagingLimits& limits) : FSaved(ImagingLimits()) {
        ImagingLimits() = limits;
    }
    ~TScopedInputLimits() { ImagingLimits() = FSaved; }
    TScopedInputLimits(const TScopedInputLimits&) = delete;
    TScopedInputLimits& operator=(const TScopedInputLimits&) = delete;

    TImagingLimits* operator->() const { return &ImagingLimits(); }

private:
    TImagingLimits FSaved;
};

}  // namespace Detail

}  // namespace Kovrel
