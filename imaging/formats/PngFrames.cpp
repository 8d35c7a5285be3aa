#include "imaging/formats/PngFrames.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/ImagingIO.h"
#include "imaging/pixels/ImagingFormats.h"

// x86-64 always has SSE2; anything newer would need a check at run time, so nothing newer is used.
#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64)
#define KOVREL_PNG_SSE2 1
#include <emmintrin.h>
#else
#define KOVREL_PNG_SSE2 0
#endif

namespace Kovrel::Detail {

namespace {

using F = TPixelFormat;

// ---- Byte helpers ---------------------------------------------------------------------------

inline std::uint16_t LoadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline void StoreBE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t LoadNative16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void StoreNative16(std::uint8_t* p, std::uint32_t v) {
    const auto w = static_cast<std::uint16_t>(v);
    std::memcpy(p, &w, 2);
}

// ---- zlib -----------------------------------------------------------------------------------

[[noreturn]] void RaiseZLib(int code) { RaiseImaging("zlib: %s", zError(code)); }

struct TInflateStreamDeleter {
    void operator()(z_stream* stream) const {
        inflateEnd(stream);
        delete stream;
    }
};
struct TDeflateStreamDeleter {
    void operator()(z_stream* stream) const {
        deflateEnd(stream);
        delete stream;
    }
};

// Inflates one zlib stream piece by piece into buffers handed over one after another, so a frame
// never needs all of its decompressed data at once. Inflating always ends: at the end of the
// stream, at a zlib error (raised as "zlib: " and zlib's text), or when the input is used up or
// stops yielding output.
class TPngInflater {
public:
    explicit TPngInflater(std::span<const std::uint8_t> input) {
        auto z = std::make_unique<z_stream>();
        *z = z_stream{};
        const int ret = inflateInit(z.get());
        if (ret != Z_OK) RaiseZLib(ret);
        FStream.reset(z.release());
        FStream->next_in = const_cast<Bytef*>(input.data());
        FStream->avail_in = static_cast<uInt>(input.size());
    }

    // Fills `output` as far as the stream goes and returns the bytes written: fewer than asked
    // when the stream has no more.
    std::size_t Read(std::span<std::uint8_t> output) {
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

    // All `expected` bytes are out: whatever follows may only end the stream. One more byte of
    // output means the data does not belong to this frame.
    void Finish(std::size_t expected) {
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

    // Bytes written by all Read calls.
    std::size_t Produced() const { return FProduced; }

private:
    std::unique_ptr<z_stream, TInflateStreamDeleter> FStream;
    std::size_t FProduced = 0;
    bool FEnded = false;  // nothing more comes out of the stream
};

// Short data fails the frame rather than showing zero rows: a stream that ends early is damaged,
// and a partial picture would pass for a good one.
[[noreturn]] void RaiseIncomplete(std::size_t produced, std::size_t expected) {
    RaiseImaging("PNG image data is incomplete: %zu of %zu bytes decompressed.", produced,
                 expected);
}

// Compresses one zlib stream (window bits 15, memory level 8) from pieces written one after
// another. The output has room reserved for the whole stream from the start, (n + n div 10 +
// 267) rounded down to 256 bytes for n input bytes or zlib's own bound when that is more, and is
// handed to zlib a step at a time, so no more of it is touched than the stream fills. zlib
// errors, such as a level or strategy zlib rejects, raise "zlib: " errors.
class TPngDeflater {
public:
    TPngDeflater(std::int32_t level, std::int32_t strategy, std::size_t inputSize) {
        auto z = std::make_unique<z_stream>();
        *z = z_stream{};
        const int ret = deflateInit2(z.get(), level, Z_DEFLATED, 15, 8, strategy);
        if (ret != Z_OK) RaiseZLib(ret);
        FStream.reset(z.release());
        const std::size_t estimate = (inputSize + inputSize / 10 + 267) & ~std::size_t{255};
        FOut.reserve(std::max<std::size_t>(
            estimate, deflateBound(FStream.get(), static_cast<uLong>(inputSize))));
    }

    void Write(std::span<const std::uint8_t> input) { Run(input, Z_NO_FLUSH); }

    // Ends the stream and hands over its bytes.
    std::vector<std::uint8_t> Finish() {
        Run({}, Z_FINISH);
        FOut.resize(FWritten);
        return std::move(FOut);
    }

private:
    static constexpr std::size_t kOutputStep = 256 * 1024;

    void Run(std::span<const std::uint8_t> input, int flush) {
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

    std::unique_ptr<z_stream, TDeflateStreamDeleter> FStream;
    std::vector<std::uint8_t> FOut;
    std::size_t FWritten = 0;
};

// ---- Filters --------------------------------------------------------------------------------

// Picks the left byte when its distance is not greater than both others, else the upper byte
// when its distance is not greater than the upper-left's, else the upper-left byte. Written
// with masks instead of branches: on noisy data the branches would mispredict half the time.
inline int PaethPredictor(int a, int b, int c) {
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = (pa ^ (pa >> 31)) - (pa >> 31);
    pb = (pb ^ (pb >> 31)) - (pb >> 31);
    pc = (pc ^ (pc >> 31)) - (pc >> 31);
    const int upper = -static_cast<int>(pb < pa);  // all ones: b is nearer than a
    const int best = (b & upper) | (a & ~upper);
    const int bestDistance = (pb & upper) | (pa & ~upper);
    const int corner = -static_cast<int>(pc < bestDistance);
    return (c & corner) | (best & ~corner);
}

// Sub, Average and Paeth chain every byte to the one a pixel to its left, so a row is reversed
// one pixel at a time. The routines below take the filter distance D at compile time: the D
// bytes of a pixel are independent, so their chains run side by side (in the lanes of one SSE2
// register where available). Bytes past the last whole pixel, which PNG rows never have, take
// the plain per-byte rule.

using TUnfilterRowProc = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// The portable versions, for builds without SSE2.
template <std::size_t D>
void UnfilterSubBytes(std::uint8_t* row, const std::uint8_t*, std::size_t rowBytes) {
    for (std::size_t i = D; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - D]);
}

template <std::size_t D>
void UnfilterAverageBytes(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    std::array<int, D> a{};
    for (std::size_t k = 0; k < D; ++k) {
        row[k] = static_cast<std::uint8_t>(row[k] + (prior[k] >> 1));
        a[k] = row[k];
    }
    std::size_t i = D;
    for (; i + D <= rowBytes; i += D) {
        for (std::size_t k = 0; k < D; ++k) {
            const int x = (row[i + k] + ((a[k] + prior[i + k]) >> 1)) & 0xFF;
            row[i + k] = static_cast<std::uint8_t>(x);
            a[k] = x;
        }
    }
    for (; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - D] + prior[i]) >> 1));
}

template <std::size_t D>
void UnfilterPaethBytes(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    std::array<int, D> a{}, c{};
    for (std::size_t k = 0; k < D; ++k) {
        row[k] = static_cast<std::uint8_t>(row[k] + prior[k]);
        a[k] = row[k];
        c[k] = prior[k];
    }
    std::size_t i = D;
    for (; i + D <= rowBytes; i += D) {
        for (std::size_t k = 0; k < D; ++k) {
            const int b = prior[i + k];
            const int x = (row[i + k] + PaethPredictor(a[k], b, c[k])) & 0xFF;
            row[i + k] = static_cast<std::uint8_t>(x);
            a[k] = x;
            c[k] = b;
        }
    }
    for (; i < rowBytes; ++i)
        row[i] =
            static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - D], prior[i], prior[i - D]));
}

// No chain here: the compiler vectorises this loop on its own.
void UnfilterUp(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    for (std::size_t i = 0; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

#if KOVREL_PNG_SSE2

// The D bytes (up to 8) at `p` as a little-endian number, and back. Only those bytes are touched;
// the pieces stay in registers.
template <std::size_t D>
inline std::uint64_t LoadBytes(const std::uint8_t* p) {
    if constexpr (D >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    } else if constexpr (D >= 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v | LoadBytes<D - 4>(p + 4) << 32;
    } else if constexpr (D >= 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v | LoadBytes<D - 2>(p + 2) << 16;
    } else if constexpr (D == 1) {
        return p[0];
    } else {
        return 0;
    }
}
template <std::size_t D>
inline void StoreBytes(std::uint8_t* p, std::uint64_t v) {
    if constexpr (D >= 8) {
        std::memcpy(p, &v, 8);
    } else if constexpr (D >= 4) {
        const auto low = static_cast<std::uint32_t>(v);
        std::memcpy(p, &low, 4);
        StoreBytes<D - 4>(p + 4, v >> 32);
    } else if constexpr (D >= 2) {
        const auto low = static_cast<std::uint16_t>(v);
        std::memcpy(p, &low, 2);
        StoreBytes<D - 2>(p + 2, v >> 16);
    } else if constexpr (D == 1) {
        p[0] = static_cast<std::uint8_t>(v);
    }
}

// D bytes in the low bytes of a register, the rest zero, and back.
template <std::size_t D>
inline __m128i LoadPixel(const std::uint8_t* p) {
    return _mm_cvtsi64_si128(static_cast<long long>(LoadBytes<D>(p)));
}
template <std::size_t D>
inline void StorePixel(std::uint8_t* p, __m128i pixel) {
    StoreBytes<D>(p, static_cast<std::uint64_t>(_mm_cvtsi128_si64(pixel)));
}

// Runs `step` (filtered pixel, pixel above -> unfiltered pixel, the bytes of a pixel in the low
// lanes) over the whole pixels of a row, left to right, and returns the bytes done. Pixels of
// three and six bytes move as four and eight: each wide store spills into the next pixel, which
// is therefore loaded before it. The last pixel moves with its own size, so nothing past the row
// is read or written.
template <std::size_t D, class TStep>
inline std::size_t RunPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes,
                             TStep& step) {
    constexpr std::size_t W = D == 3 ? 4 : D == 6 ? 8 : D;
    std::size_t i = 0;
    if constexpr (W != D) {
        if (rowBytes >= D + W) {
            __m128i x = LoadPixel<W>(row);
            for (; i + D + W <= rowBytes; i += D) {
                const __m128i next = LoadPixel<W>(row + i + D);
                StorePixel<W>(row + i, step(x, LoadPixel<W>(prior + i)));
                x = next;
            }
            StorePixel<D>(row + i, step(x, LoadPixel<D>(prior + i)));
            i += D;
        }
    }
    for (; i + D <= rowBytes; i += D)
        StorePixel<D>(row + i, step(LoadPixel<D>(row + i), LoadPixel<D>(prior + i)));
    return i;
}

// `v` shifted up by `bytes` within the register.
template <std::size_t Bytes>
inline __m128i ShiftUp(__m128i v) {
    return _mm_slli_si128(v, static_cast<int>(Bytes));
}

// The last pixel of a register of D-byte pixels (D = 1, 2, 4, 8) repeated over all of it.
template <std::size_t D>
inline __m128i RepeatLastPixel(__m128i v) {
    if constexpr (D == 8) {
        return _mm_unpackhi_epi64(v, v);
    } else if constexpr (D == 4) {
        return _mm_shuffle_epi32(v, 0xFF);
    } else if constexpr (D == 2) {
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
    } else {
        const __m128i last = _mm_srli_si128(v, 15);
        const __m128i pair = _mm_unpacklo_epi8(last, last);
        return _mm_shuffle_epi32(_mm_shufflelo_epi16(pair, 0), 0);
    }
}

template <std::size_t D>
void UnfilterSubPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    std::size_t i = 0;
    if constexpr (D == 3 || D == 6) {
        __m128i a = _mm_setzero_si128();
        auto step = [&a](__m128i x, __m128i) { return a = _mm_add_epi8(a, x); };
        i = RunPixels<D>(row, prior, rowBytes, step);
    } else {
        // Sixteen bytes at a time: the running sums of the pixels within the register, plus the
        // last pixel of the register before.
        __m128i carry = _mm_setzero_si128();
        for (; i + 16 <= rowBytes; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            if constexpr (D <= 1) x = _mm_add_epi8(x, ShiftUp<1>(x));
            if constexpr (D <= 2) x = _mm_add_epi8(x, ShiftUp<2>(x));
            if constexpr (D <= 4) x = _mm_add_epi8(x, ShiftUp<4>(x));
            x = _mm_add_epi8(_mm_add_epi8(x, ShiftUp<8>(x)), carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
            carry = RepeatLastPixel<D>(x);
        }
        if (i == 0) i = D;  // the first pixel has nothing to its left
    }
    for (; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - D]);
}

template <std::size_t D>
void UnfilterAveragePixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    // In complements: with n = ~a, ~(x + ((a + b) >> 1)) = avg(n, ~b) - x, where avg rounds up
    // as the instruction does. That leaves two steps between one pixel and the next.
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i n = ones;
    auto step = [&](__m128i x, __m128i b) {
        n = _mm_sub_epi8(_mm_avg_epu8(n, _mm_xor_si128(b, ones)), x);
        return _mm_xor_si128(n, ones);
    };
    std::size_t i = RunPixels<D>(row, prior, rowBytes, step);
    for (; i < rowBytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - D] + prior[i]) >> 1));
}

// PaethPredictor in 16-bit lanes (the distances need nine bits). The sums of the filtered pixel
// with each candidate are formed first, so a pixel's choice is the last step before the next.
template <std::size_t D>
void UnfilterPaethPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = zero, c = zero;
    auto step = [&](__m128i x8, __m128i b8) {
        const __m128i x = _mm_unpacklo_epi8(x8, zero);
        const __m128i b = _mm_unpacklo_epi8(b8, zero);
        const __m128i xb = _mm_and_si128(_mm_add_epi16(x, b), low);
        const __m128i xc = _mm_and_si128(_mm_add_epi16(x, c), low);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i ca = _mm_sub_epi16(c, a);
        const __m128i pb = _mm_max_epi16(ac, ca);
        const __m128i pc = _mm_max_epi16(_mm_add_epi16(bc, ac), _mm_sub_epi16(ca, bc));
        const __m128i upper = _mm_cmpgt_epi16(pa, pb);  // b is nearer than a
        const __m128i corner = _mm_cmpgt_epi16(_mm_min_epi16(pa, pb), pc);
        const __m128i xa = _mm_and_si128(_mm_add_epi16(x, a), low);
        const __m128i best = _mm_or_si128(_mm_and_si128(upper, xb), _mm_andnot_si128(upper, xa));
        a = _mm_or_si128(_mm_and_si128(corner, xc), _mm_andnot_si128(corner, best));
        c = b;
        return _mm_packus_epi16(a, a);
    };
    std::size_t i = RunPixels<D>(row, prior, rowBytes, step);
    for (; i < rowBytes; ++i)
        row[i] =
            static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - D], prior[i], prior[i - D]));
}

#else

template <std::size_t D>
void UnfilterSubPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    UnfilterSubBytes<D>(row, prior, rowBytes);
}
template <std::size_t D>
void UnfilterAveragePixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    UnfilterAverageBytes<D>(row, prior, rowBytes);
}
template <std::size_t D>
void UnfilterPaethPixels(std::uint8_t* row, const std::uint8_t* prior, std::size_t rowBytes) {
    UnfilterPaethBytes<D>(row, prior, rowBytes);
}

#endif

// The routines by filter distance: PNG pixels take 1, 2, 3, 4, 6 or 8 bytes (null for others).
struct TUnfilterProcs {
    TUnfilterRowProc Sub, Average, Paeth;
};
template <std::size_t D>
constexpr TUnfilterProcs UnfilterProcsOf() {
    return {UnfilterSubPixels<D>, UnfilterAveragePixels<D>, UnfilterPaethPixels<D>};
}
constexpr std::array<TUnfilterProcs, 9> kUnfilterByDistance{
    TUnfilterProcs{},     UnfilterProcsOf<1>(), UnfilterProcsOf<2>(),
    UnfilterProcsOf<3>(), UnfilterProcsOf<4>(), TUnfilterProcs{},
    UnfilterProcsOf<6>(), TUnfilterProcs{},     UnfilterProcsOf<8>()};

const TUnfilterProcs& UnfilterProcsFor(std::size_t distance) {
    static constexpr TUnfilterProcs kNone{};
    return distance < kUnfilterByDistance.size() ? kUnfilterByDistance[distance] : kNone;
}

// ---- Rows between file order and the pixel format ---------------------------------------------

// How one row moves between the file's sample order and the image's pixel layout.
enum class TRowKind {
    Copy,     // the bytes as they are (8-bit gray, gray + alpha, palette)
    Packed,   // Binary: eight pixels a byte as in the file, the bits past the row cleared
    Expand1,  // 1, 2 or 4 bits per sample, one byte per pixel in the image
    Expand2,
    Expand4,
    Words,  // 16-bit samples, big-endian in the file, machine order in the image
    Rgb8,   // red and blue exchanged
    Rgba8,
    Rgb16,  // red and blue exchanged, and 16-bit samples
    Rgba16,
};

TRowKind DecodeRowKind(TPixelFormat format, std::int32_t bitsPerPixel) {
    switch (format) {
        case F::Gray8:
        case F::Index8:
            if (bitsPerPixel == 1) return TRowKind::Expand1;
            if (bitsPerPixel == 2) return TRowKind::Expand2;
            if (bitsPerPixel == 4) return TRowKind::Expand4;
            return TRowKind::Copy;
        case F::Gray16:
        case F::A16Gray16:
            return TRowKind::Words;
        case F::R8G8B8:
            return TRowKind::Rgb8;
        case F::A8R8G8B8:
            return TRowKind::Rgba8;
        case F::R16G16B16:
            return TRowKind::Rgb16;
        case F::A16R16G16B16:
            return TRowKind::Rgba16;
        case F::Binary:
            return TRowKind::Packed;
        default:
            return TRowKind::Copy;  // A8Gray8
    }
}

// Red and blue exchanged in `count` pixels of three bytes.
void SwapRedBlue24(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    const std::size_t bytes = 3 * count;
    std::size_t i = 0;
#if KOVREL_PNG_SSE2
    // Byte k of the result is byte k + 2, k or k - 2 of the row as k is the first, second or
    // third byte of its pixel: three loads two bytes apart, masked and merged, sixteen pixels a
    // step. The first pixel and the last ones are left to the loop below, so the loads stay
    // inside the row.
    static constexpr auto kMasks = [] {
        std::array<std::array<std::uint8_t, 48>, 3> m{};  // by byte of the pixel
        for (std::size_t k = 0; k < 48; ++k) m[k % 3][k] = 0xFF;
        return m;
    }();
    const auto maskAt = [](std::size_t position, std::size_t k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMasks[position].data() + 16 * k));
    };
    if (bytes >= 3 + 48 + 2) {
        const __m128i later0 = maskAt(0, 0), later1 = maskAt(0, 1), later2 = maskAt(0, 2);
        const __m128i same0 = maskAt(1, 0), same1 = maskAt(1, 1), same2 = maskAt(1, 2);
        const __m128i early0 = maskAt(2, 0), early1 = maskAt(2, 1), early2 = maskAt(2, 2);
        const auto swap16 = [&](std::size_t at, __m128i later, __m128i same, __m128i early) {
            const auto load = [&](std::size_t offset) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + offset));
            };
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(load(at + 2), later), _mm_and_si128(load(at), same)),
                _mm_and_si128(load(at - 2), early));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v);
        };
        for (i = 3; i + 48 + 2 <= bytes; i += 48) {
            swap16(i, later0, same0, early0);
            swap16(i + 16, later1, same1, early1);
            swap16(i + 32, later2, same2, early2);
        }
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
#endif
    for (; i < bytes; i += 3) {
        dst[i] = src[i + 2];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i];
    }
}

// Red and blue exchanged in `count` pixels of four bytes (a loop the compiler vectorises).
void SwapRedBlue32(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    for (std::size_t x = 0; x < count; ++x) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * x, 4);
        v = (v & 0xFF00FF00) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

// One file row (unfiltered) into one image row. `intrapixel` undoes filter method 64: green is
// added to red and blue, modulo the sample range.
void DecodeRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
               std::size_t fileRowBytes, std::size_t imageRowBytes, bool scaleGray,
               bool intrapixel) {
    const auto count = static_cast<std::size_t>(width);
    const auto rowBytes = static_cast<std::int32_t>(fileRowBytes);
    const std::uint32_t add = intrapixel ? 1u : 0u;
    switch (kind) {
        case TRowKind::Copy:
            std::memcpy(dst, src, std::min(fileRowBytes, imageRowBytes));
            break;
        case TRowKind::Packed:
            std::memcpy(dst, src, std::min(fileRowBytes, imageRowBytes));
            if (width % 8 != 0 && imageRowBytes > 0)
                dst[imageRowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
            break;
        case TRowKind::Expand1:
            ExpandBits1To8(src, dst, width, 1, rowBytes, scaleGray);
            break;
        case TRowKind::Expand2:
            ExpandBits2To8(src, dst, width, 1, rowBytes, scaleGray);
            break;
        case TRowKind::Expand4:
            ExpandBits4To8(src, dst, width, 1, rowBytes, scaleGray);
            break;
        case TRowKind::Words:
            for (std::size_t i = 0; i < fileRowBytes; i += 2)
                StoreNative16(dst + i, LoadBE16(src + i));
            break;
        case TRowKind::Rgb8:
        case TRowKind::Rgba8: {
            const bool rgb = kind == TRowKind::Rgb8;
            if (!intrapixel) {
                if (rgb)
                    SwapRedBlue24(src, dst, count);
                else
                    SwapRedBlue32(src, dst, count);
                break;
            }
            const std::size_t step = rgb ? 3 : 4;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                const std::uint32_t g = src[1];
                dst[0] = static_cast<std::uint8_t>(src[2] + g);
                dst[1] = static_cast<std::uint8_t>(g);
                dst[2] = static_cast<std::uint8_t>(src[0] + g);
                if (step == 4) dst[3] = src[3];
            }
            break;
        }
        case TRowKind::Rgb16:
        case TRowKind::Rgba16: {
            const std::size_t step = kind == TRowKind::Rgb16 ? 6 : 8;
            for (std::size_t x = 0; x < count; ++x, src += step, dst += step) {
                const std::uint32_t g = LoadBE16(src + 2);
                const std::uint32_t gAdd = g * add;
                StoreNative16(dst, LoadBE16(src + 4) + gAdd);
                StoreNative16(dst + 2, g);
                StoreNative16(dst + 4, LoadBE16(src) + gAdd);
                if (step == 8) StoreNative16(dst + 6, LoadBE16(src + 6));
            }
            break;
        }
    }
}

// One image row into file sample order. Every conversion the encoder needs (the byte order of
// 16-bit samples, the red/blue exchange) is its own inverse, so it is DecodeRow's without
// intrapixel.
void EncodeRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
               std::size_t rowBytes) {
    switch (kind) {
        case TRowKind::Words:
        case TRowKind::Rgb8:
        case TRowKind::Rgba8:
        case TRowKind::Rgb16:
        case TRowKind::Rgba16:
            DecodeRow(kind, src, dst, width, rowBytes, rowBytes, false, false);
            break;
        default:
            std::memcpy(dst, src, rowBytes);
            break;
    }
}

TRowKind EncodeRowKind(TPixelFormat format) {
    switch (format) {
        case F::Gray16:
        case F::A16Gray16:
        case F::B16G16R16:  // stored red first already: only the byte order changes
        case F::A16B16G16R16:
            return TRowKind::Words;
        case F::R8G8B8:
            return TRowKind::Rgb8;
        case F::A8R8G8B8:
            return TRowKind::Rgba8;
        case F::R16G16B16:
            return TRowKind::Rgb16;
        case F::A16R16G16B16:
            return TRowKind::Rgba16;
        default:
            return TRowKind::Copy;
    }
}

// Bytes of one image row: Binary packs eight pixels into a byte.
std::size_t ImageRowBytes(const TImageData& image, const TFormatInfo& info) {
    if (image.Format == F::Binary) return (static_cast<std::size_t>(image.Width) + 7) / 8;
    return static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(info.BytesPerPixel);
}

// ---- Post-processing ----------------------------------------------------------------------

void ApplyPalette(TImageData& image, std::span<const std::uint8_t> palette,
                  std::span<const std::uint8_t> transparency) {
    TColor32Rec* entries = image.Palette;
    for (std::size_t i = 0; i < 256; ++i) entries[i] = {255, 255, 255, 255};
    const std::size_t colors = std::min<std::size_t>(palette.size() / 3, 256);
    for (std::size_t i = 0; i < colors; ++i) {
        entries[i].R = palette[3 * i];
        entries[i].G = palette[3 * i + 1];
        entries[i].B = palette[3 * i + 2];
    }
    const std::size_t alphas = std::min<std::size_t>(transparency.size(), 256);
    for (std::size_t i = 0; i < alphas; ++i) entries[i].A = transparency[i];
}

// A tRNS or bKGD colour: up to three 16-bit samples, blue first for truecolour; gray samples of
// depth 1, 2 and 4 scaled to the 8-bit range like the pixels.
std::array<std::uint16_t, 3> ReadColorSamples(std::span<const std::uint8_t> bytes, bool gray,
                                              std::uint8_t bitDepth) {
    TByteReader reader(bytes.first(std::min<std::size_t>(bytes.size(), 8)));
    const std::uint32_t s0 = reader.U16BE();
    const std::uint32_t s1 = reader.U16BE();
    const std::uint32_t s2 = reader.U16BE();
    if (gray) {
        const std::uint32_t scale = bitDepth == 1   ? 255
                                    : bitDepth == 2 ? 85
                                    : bitDepth == 4 ? 17
                                                    : 1;
        const auto g = static_cast<std::uint16_t>(s0 * scale);
        return {g, g, g};
    }
    return {static_cast<std::uint16_t>(s2), static_cast<std::uint16_t>(s1),
            static_cast<std::uint16_t>(s0)};
}

// Gray and truecolour frames with a tRNS colour gain an alpha channel: pixels of that colour
// become the background (bKGD, or the colour itself) with alpha 0, all others are opaque.
void ApplyTransparentColor(TImageData& image, const TPngFrameSource& source) {
    const bool gray = image.Format == F::Gray8 || image.Format == F::Gray16;
    const std::uint8_t depth = source.Header.BitDepth;
    const auto key = ReadColorSamples(source.Transparency, gray, depth);
    const auto back =
        source.Background.empty() ? key : ReadColorSamples(source.Background, gray, depth);
    const TPixelFormat target = image.Format == F::Gray8    ? F::A8Gray8
                                : image.Format == F::Gray16 ? F::A16Gray16
                                : image.Format == F::R8G8B8 ? F::A8R8G8B8
                                                            : F::A16R16G16B16;
    TImageGuard result;
    if (!NewImage(image.Width, image.Height, target, result.Get()))
        RaiseImaging("PNG image of %d x %d pixels is too large.", image.Width, image.Height);
    const std::size_t count =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    const std::uint8_t* src = image.Bits;
    std::uint8_t* dst = result->Bits;
    const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
    switch (image.Format) {
        case F::Gray8:
            for (std::size_t i = 0; i < count; ++i, ++src, dst += 2) {
                const bool hit = *src == low(key[0]);
                dst[0] = hit ? low(back[0]) : *src;
                dst[1] = hit ? 0 : 255;
            }
            break;
        case F::Gray16:
            for (std::size_t i = 0; i < count; ++i, src += 2, dst += 4) {
                const std::uint16_t v = LoadNative16(src);
                const bool hit = v == key[0];
                StoreNative16(dst, hit ? back[0] : v);
                StoreNative16(dst + 2, hit ? 0 : 0xFFFF);
            }
            break;
        case F::R8G8B8:
            for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
                const bool hit =
                    src[0] == low(key[0]) && src[1] == low(key[1]) && src[2] == low(key[2]);
                for (std::size_t c = 0; c < 3; ++c) dst[c] = hit ? low(back[c]) : src[c];
                dst[3] = hit ? 0 : 255;
            }
            break;
        default:  // R16G16B16
            for (std::size_t i = 0; i < count; ++i, src += 6, dst += 8) {
                const std::uint16_t b = LoadNative16(src), g = LoadNative16(src + 2),
                                    r = LoadNative16(src + 4);
                const bool hit = b == key[0] && g == key[1] && r == key[2];
                StoreNative16(dst, hit ? back[0] : b);
                StoreNative16(dst + 2, hit ? back[1] : g);
                StoreNative16(dst + 4, hit ? back[2] : r);
                StoreNative16(dst + 6, hit ? 0 : 0xFFFF);
            }
            break;
    }
    FreeImage(image);
    image = result.Release();
}

// Adam7: unfilters every pass row in place and puts its pixels at their places in `raw`
// (file sample order, `rowBytes` per row, zero-filled on entry).
void DeinterlacePasses(std::uint8_t* data, std::uint8_t* raw, std::int32_t width,
                       std::int32_t height, std::int32_t bitsPerPixel, std::size_t rowBytes,
                       std::size_t distance, const std::uint8_t* zeros) {
    std::size_t offset = 0;
    const auto bpp = static_cast<std::size_t>(bitsPerPixel);
    for (const TAdam7Pass& pass : kAdam7Passes) {
        if (pass.StartColumn >= width || pass.StartRow >= height) continue;
        const std::int32_t passWidth =
            (width + pass.ColumnStep - pass.StartColumn - 1) / pass.ColumnStep;
        const std::int32_t passHeight = (height + pass.RowStep - pass.StartRow - 1) / pass.RowStep;
        const auto passRowBytes = static_cast<std::size_t>(PngRowBytes(passWidth, bitsPerPixel));
        const std::uint8_t* prior = zeros;
        for (std::int32_t py = 0; py < passHeight; ++py) {
            std::uint8_t* row = data + offset;
            offset += passRowBytes + 1;
            if (!UnfilterPngRow(row[0], row + 1, prior, passRowBytes, distance))
                RaiseImaging("PNG row filter type %u is not valid.", unsigned{row[0]});
            const std::uint8_t* src = row + 1;
            std::uint8_t* dst =
                raw + static_cast<std::size_t>(pass.StartRow + py * pass.RowStep) * rowBytes;
            if (bpp >= 8) {
                const std::size_t bytes = bpp / 8;
                for (std::int32_t px = 0; px < passWidth; ++px) {
                    const auto x =
                        static_cast<std::size_t>(pass.StartColumn + px * pass.ColumnStep);
                    std::memcpy(dst + x * bytes, src + static_cast<std::size_t>(px) * bytes, bytes);
                }
            } else {
                const unsigned mask = (1u << bpp) - 1;
                for (std::int32_t px = 0; px < passWidth; ++px) {
                    const std::size_t srcBit = static_cast<std::size_t>(px) * bpp;
                    const unsigned value = (src[srcBit / 8] >> (8 - bpp - srcBit % 8)) & mask;
                    const std::size_t dstBit =
                        static_cast<std::size_t>(pass.StartColumn + px * pass.ColumnStep) * bpp;
                    dst[dstBit / 8] = static_cast<std::uint8_t>(dst[dstBit / 8] |
                                                                value << (8 - bpp - dstBit % 8));
                }
            }
            prior = row + 1;
        }
    }
}

}  // namespace

// ---- Header ---------------------------------------------------------------------------------

TPngHeader ParsePngHeader(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kPngHeaderSize> padded{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), padded.size()), padded.begin());
    TByteReader reader(padded);
    TPngHeader h;
    h.Width = reader.U32BE();
    h.Height = reader.U32BE();
    h.BitDepth = reader.U8();
    h.ColorType = reader.U8();
    h.Compression = reader.U8();
    h.Filter = reader.U8();
    h.Interlace = reader.U8();
    return h;
}

std::array<std::uint8_t, kPngHeaderSize> SerializePngHeader(const TPngHeader& h) {
    std::array<std::uint8_t, kPngHeaderSize> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(h.Width >> (24 - 8 * i));
        out[4 + i] = static_cast<std::uint8_t>(h.Height >> (24 - 8 * i));
    }
    out[8] = h.BitDepth;
    out[9] = h.ColorType;
    out[10] = h.Compression;
    out[11] = h.Filter;
    out[12] = h.Interlace;
    return out;
}

TPngPixelLayout PngPixelLayout(std::uint8_t colorType, std::uint8_t bitDepth,
                               std::span<const std::uint8_t> palette) {
    const bool d8 = bitDepth == 8, d16 = bitDepth == 16;
    switch (colorType) {
        case kPngColorGray:
            if (bitDepth == 1) return {F::Binary, 1};
            if (bitDepth == 2 || bitDepth == 4 || d8) return {F::Gray8, bitDepth};
            if (d16) return {F::Gray16, 16};
            break;
        case kPngColorTrue:
            if (d8) return {F::R8G8B8, 24};
            if (d16) return {F::R16G16B16, 48};
            break;
        case kPngColorPalette:
            if (bitDepth == 1 && palette.size() / 3 == 2) {
                static constexpr std::array<std::uint8_t, 6> kBlackWhite{0, 0, 0, 255, 255, 255};
                if (std::equal(kBlackWhite.begin(), kBlackWhite.end(), palette.begin()))
                    return {F::Binary, 1};
            }
            if (bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || d8) return {F::Index8, bitDepth};
            break;
        case kPngColorGrayAlpha:
            if (d8) return {F::A8Gray8, 16};
            if (d16) return {F::A16Gray16, 32};
            break;
        case kPngColorTrueAlpha:
            if (d8) return {F::A8R8G8B8, 32};
            if (d16) return {F::A16R16G16B16, 64};
            break;
        default:
            break;
    }
    return {};
}

// ---- Sizes ----------------------------------------------------------------------------------

std::int64_t PngRowBytes(std::int64_t width, std::int32_t bitsPerPixel) {
    return (width * bitsPerPixel + 7) / 8;
}

std::optional<std::int32_t> PngImageDataSize(std::int32_t width, std::int32_t height,
                                             std::int32_t bitsPerPixel, bool interlaced) {
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return std::nullopt;
    if (!interlaced) return CheckedBufferSize({height, PngRowBytes(width, bitsPerPixel) + 1});
    std::int64_t total = 0;
    for (const TAdam7Pass& pass : kAdam7Passes) {
        if (pass.StartColumn >= width || pass.StartRow >= height) continue;
        const std::int64_t passWidth =
            (std::int64_t{width} + pass.ColumnStep - pass.StartColumn - 1) / pass.ColumnStep;
        const std::int64_t passHeight =
            (std::int64_t{height} + pass.RowStep - pass.StartRow - 1) / pass.RowStep;
        total += passHeight * (PngRowBytes(passWidth, bitsPerPixel) + 1);
        if (total > ImagingLimits().MaxBufferSize) return std::nullopt;
    }
    return CheckedBufferSize({total});
}

bool PngDataCanHold(std::int64_t compressedSize, std::int64_t decompressedSize) {
    // The slack covers the stream header, block headers and code tables of tiny streams.
    constexpr std::int64_t kMaxDeflateRatio = 1032;
    constexpr std::int64_t kSlack = 4096;
    return decompressedSize <= compressedSize * kMaxDeflateRatio + kSlack;
}

// ---- Filters --------------------------------------------------------------------------------

bool UnfilterPngRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior,
                    std::size_t rowBytes, std::size_t distance) {
    const std::size_t d = std::min(distance, rowBytes);
    const TUnfilterProcs& procs = UnfilterProcsFor(d);
    switch (type) {
        case kPngFilterNone:
            return true;
        case kPngFilterSub:
            if (procs.Sub != nullptr) {
                procs.Sub(row, prior, rowBytes);
                return true;
            }
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - d]);
            return true;
        case kPngFilterUp:
            UnfilterUp(row, prior, rowBytes);
            return true;
        case kPngFilterAverage:
            if (procs.Average != nullptr) {
                procs.Average(row, prior, rowBytes);
                return true;
            }
            for (std::size_t i = 0; i < d; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - d] + prior[i]) >> 1));
            return true;
        case kPngFilterPaeth:
            if (procs.Paeth != nullptr) {
                procs.Paeth(row, prior, rowBytes);
                return true;
            }
            for (std::size_t i = 0; i < d; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            for (std::size_t i = d; i < rowBytes; ++i)
                row[i] = static_cast<std::uint8_t>(
                    row[i] + PaethPredictor(row[i - d], prior[i], prior[i - d]));
            return true;
        default:
            return false;
    }
}

void FilterPngRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prior,
                  std::uint8_t* out, std::size_t rowBytes, std::size_t distance) {
    const std::size_t d = std::min(distance, rowBytes);
    switch (type) {
        case kPngFilterSub:
            for (std::size_t i = 0; i < d; ++i) out[i] = row[i];
            for (std::size_t i = d; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - row[i - d]);
            break;
        case kPngFilterUp:
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            break;
        case kPngFilterAverage:
            for (std::size_t i = 0; i < d; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
            for (std::size_t i = d; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - d] + prior[i]) >> 1));
            break;
        case kPngFilterPaeth:
            for (std::size_t i = 0; i < d; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            for (std::size_t i = d; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(
                    row[i] - PaethPredictor(row[i - d], prior[i], prior[i - d]));
            break;
        default:
            std::memcpy(out, row, rowBytes);
            break;
    }
}

std::uint64_t PngFilterCost(std::span<const std::uint8_t> filtered) {
    std::uint64_t sum = 0;
    for (const std::uint8_t b : filtered) sum += b < 128 ? b : 256u - b;
    return sum;
}

// ---- zlib -----------------------------------------------------------------------------------

void InflatePngData(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    TPngInflater inflater(input);
    if (inflater.Read(output) != output.size()) RaiseIncomplete(inflater.Produced(), output.size());
    inflater.Finish(output.size());
}

std::vector<std::uint8_t> DeflatePngData(std::span<const std::uint8_t> input, std::int32_t level,
                                         std::int32_t strategy) {
    TPngDeflater deflater(level, strategy, input.size());
    deflater.Write(input);
    return deflater.Finish();
}

// ---- Decoding -------------------------------------------------------------------------------

namespace {

// Inflating in pieces of about this size keeps the rows in the cache between zlib, the filters
// and the pixel placement, while each zlib call still has enough room to run at full speed.
constexpr std::size_t kInflatePieceBytes = 128 * 1024;

// A non-interlaced frame: inflates a few rows at a time into a small buffer, reverses their
// filters and hands each row to `decodeRow` (file sample order, row number). The buffer starts
// with the unfiltered row above the piece (zeros for the first row).
template <class TDecodeRow>
void DecodeRows(std::span<const std::uint8_t> imageData, std::int32_t height, std::size_t rowBytes,
                std::size_t distance, const TDecodeRow& decodeRow) {
    const std::size_t stride = rowBytes + 1;
    const std::size_t expected = stride * static_cast<std::size_t>(height);
    const std::size_t pieceRows =
        std::clamp<std::size_t>(kInflatePieceBytes / stride, 1, static_cast<std::size_t>(height));
    std::vector<std::uint8_t> buffer(rowBytes + pieceRows * stride);
    std::uint8_t* const above = buffer.data();
    std::uint8_t* const piece = buffer.data() + rowBytes;
    TPngInflater inflater(imageData);
    const std::uint8_t* prior = above;
    for (std::int32_t y = 0; y < height;) {
        const std::size_t rows =
            std::min(pieceRows, static_cast<std::size_t>(height) - static_cast<std::size_t>(y));
        if (inflater.Read({piece, rows * stride}) != rows * stride)
            RaiseIncomplete(inflater.Produced(), expected);
        for (std::size_t r = 0; r < rows; ++r, ++y) {
            std::uint8_t* row = piece + r * stride;
            if (!UnfilterPngRow(row[0], row + 1, prior, rowBytes, distance))
                RaiseImaging("PNG row filter type %u is not valid.", unsigned{row[0]});
            decodeRow(row + 1, y);
            prior = row + 1;
        }
        if (y < height) {
            std::memcpy(above, prior, rowBytes);
            prior = above;
        }
    }
    inflater.Finish(expected);
}

}  // namespace

void DecodePngFrame(const TPngFrameSource& source, TImageData& image) {
    FreeImage(image);
    const TPngHeader& h = source.Header;
    const TPngPixelLayout layout = PngPixelLayout(h.ColorType, h.BitDepth, source.Palette);
    if (layout.Format == F::Unknown)
        RaiseImaging("PNG colour type %u with bit depth %u is not valid.", unsigned{h.ColorType},
                     unsigned{h.BitDepth});
    if (h.Interlace > kPngInterlaceAdam7)
        RaiseImaging("PNG interlace method %u is not valid.", unsigned{h.Interlace});
    if (h.Width == 0 || h.Height == 0 || h.Width > INT32_MAX || h.Height > INT32_MAX)
        RaiseImaging("PNG image size %u x %u is not valid.", h.Width, h.Height);
    const auto width = static_cast<std::int32_t>(h.Width);
    const auto height = static_cast<std::int32_t>(h.Height);
    const std::int32_t bpp = layout.BitsPerPixel;
    const bool interlaced = h.Interlace == kPngInterlaceAdam7;

    // Every size is checked before anything is allocated for it.
    const TFormatInfo& info = *FindFormatInfo(layout.Format);
    const std::optional<std::int32_t> dataSize = PngImageDataSize(width, height, bpp, interlaced);
    const std::optional<std::int32_t> imageSize =
        layout.Format == F::Binary ? CheckedBufferSize({(std::int64_t{width} + 7) / 8, height})
                                   : CheckedBufferSize({width, height, info.BytesPerPixel});
    if (!dataSize || !imageSize)
        RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);
    if (!PngDataCanHold(static_cast<std::int64_t>(source.ImageData.size()), *dataSize))
        RaiseImaging(
            "PNG image data is incomplete: %zu compressed bytes cannot hold the %d bytes "
            "of the image.",
            source.ImageData.size(), *dataSize);

    TImageGuard out;
    if (!NewImage(width, height, layout.Format, out.Get()))
        RaiseImaging("PNG image of %d x %d pixels is too large.", width, height);

    const auto rowBytes = static_cast<std::size_t>(PngRowBytes(width, bpp));
    const auto distance = static_cast<std::size_t>((bpp + 7) / 8);
    const std::size_t imageRowBytes = ImageRowBytes(out.Get(), info);
    const TRowKind kind = DecodeRowKind(layout.Format, bpp);
    const bool scaleGray = h.ColorType == kPngColorGray;
    const bool intrapixel = h.Filter == kPngFilterIntrapixel &&
                            (h.ColorType == kPngColorTrue || h.ColorType == kPngColorTrueAlpha);
    const auto decodeRow = [&](const std::uint8_t* src, std::int32_t y) {
        DecodeRow(kind, src, out->Bits + static_cast<std::size_t>(y) * imageRowBytes, width,
                  rowBytes, imageRowBytes, scaleGray, intrapixel);
    };

    if (!interlaced) {
        DecodeRows(source.ImageData, height, rowBytes, distance, decodeRow);
    } else {
        // Adam7 frames are rare: they are inflated whole, and the passes gathered into file rows.
        std::vector<std::uint8_t> data(static_cast<std::size_t>(*dataSize));
        InflatePngData(source.ImageData, data);
        const std::vector<std::uint8_t> zeros(rowBytes);
        std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(height));
        DeinterlacePasses(data.data(), raw.data(), width, height, bpp, rowBytes, distance,
                          zeros.data());
        data = {};
        for (std::int32_t y = 0; y < height; ++y)
            decodeRow(raw.data() + static_cast<std::size_t>(y) * rowBytes, y);
    }

    if (out->Format == F::Index8)
        ApplyPalette(out.Get(), source.Palette, source.Transparency);
    else if (!source.Transparency.empty() &&
             (out->Format == F::Gray8 || out->Format == F::Gray16 || out->Format == F::R8G8B8 ||
              out->Format == F::R16G16B16))
        ApplyTransparentColor(out.Get(), source);
    image = out.Release();
}

// ---- Encoding -------------------------------------------------------------------------------

bool PngColorTypeOf(TPixelFormat format, std::uint8_t& colorType, std::uint8_t& bitDepth) {
    struct TRow {
        TPixelFormat Format;
        std::uint8_t ColorType, BitDepth;
    };
    static constexpr std::array<TRow, 12> kRows{{{F::Gray8, kPngColorGray, 8},
                                                 {F::Gray16, kPngColorGray, 16},
                                                 {F::A8Gray8, kPngColorGrayAlpha, 8},
                                                 {F::A16Gray16, kPngColorGrayAlpha, 16},
                                                 {F::Binary, kPngColorGray, 1},
                                                 {F::Index8, kPngColorPalette, 8},
                                                 {F::A8R8G8B8, kPngColorTrueAlpha, 8},
                                                 {F::A16R16G16B16, kPngColorTrueAlpha, 16},
                                                 {F::A16B16G16R16, kPngColorTrueAlpha, 16},
                                                 {F::R8G8B8, kPngColorTrue, 8},
                                                 {F::R16G16B16, kPngColorTrue, 16},
                                                 {F::B16G16R16, kPngColorTrue, 16}}};
    for (const TRow& row : kRows) {
        if (row.Format == format) {
            colorType = row.ColorType;
            bitDepth = row.BitDepth;
            return true;
        }
    }
    return false;
}

namespace {

// The rows of an image in file order, filtered one after another as `PreFilter` chooses, each
// against the row before it.
class TPngRowFilter {
public:
    TPngRowFilter(const TImageData& image, std::int32_t preFilter) : FImage(image) {
        std::uint8_t colorType = 0, bitDepth = 0;
        const TFormatInfo* info = FindFormatInfo(image.Format);
        if (!TestImage(image) || info == nullptr ||
            !PngColorTypeOf(image.Format, colorType, bitDepth))
            RaiseImaging("PNG cannot store the image. %s", ImageToStr(image).c_str());
        FRowBytes = ImageRowBytes(image, *info);
        FDistance = static_cast<std::size_t>(std::max(1, info->BytesPerPixel));
        if (!CheckedBufferSize({image.Height, static_cast<std::int64_t>(FRowBytes) + 1}))
            RaiseImaging("PNG image of %d x %d pixels is too large.", image.Width, image.Height);

        if (preFilter < 0 || preFilter > kPngPreFilterAdaptive) preFilter = kPngPreFilterDefault;
        const bool truecolor = colorType == kPngColorTrue || colorType == kPngColorTrueAlpha;
        if (preFilter < kPngFilterTypeCount)
            FFixed = static_cast<std::uint8_t>(preFilter);
        else if (preFilter == kPngPreFilterDefault)
            FFixed = truecolor ? kPngFilterPaeth : kPngFilterNone;
        else
            FAdaptive = bitDepth >= 8 && colorType != kPngColorPalette;

        FKind = EncodeRowKind(image.Format);
        FCurrent.resize(FRowBytes);
        FPrior.resize(FRowBytes);
        // The adaptive choice keeps one row per filter type, allocated once per image.
        if (FAdaptive)
            for (auto& c : FCandidates) c.resize(FRowBytes);
    }

    // The bytes of a filtered row, its filter byte included.
    std::size_t Stride() const { return FRowBytes + 1; }

    // Writes the next row (from row 0 on), filter byte first, to `dst`.
    void FilterNextRow(std::uint8_t* dst) {
        EncodeRow(FKind, FImage.Bits + FNextRow * FRowBytes, FCurrent.data(), FImage.Width,
                  FRowBytes);
        ++FNextRow;
        if (FAdaptive) {
            std::uint8_t best = 0;
            std::uint64_t bestCost = UINT64_MAX;
            for (std::uint8_t t = 0; t < kPngFilterTypeCount; ++t) {
                FilterPngRow(t, FCurrent.data(), FPrior.data(), FCandidates[t].data(), FRowBytes,
                             FDistance);
                const std::uint64_t cost = PngFilterCost(FCandidates[t]);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = t;
                }
            }
            dst[0] = best;
            std::memcpy(dst + 1, FCandidates[best].data(), FRowBytes);
        } else {
            dst[0] = FFixed;
            FilterPngRow(FFixed, FCurrent.data(), FPrior.data(), dst + 1, FRowBytes, FDistance);
        }
        FCurrent.swap(FPrior);
    }

private:
    const TImageData& FImage;
    std::size_t FRowBytes = 0;
    std::size_t FDistance = 1;
    bool FAdaptive = false;
    std::uint8_t FFixed = kPngFilterNone;
    TRowKind FKind = TRowKind::Copy;
    std::size_t FNextRow = 0;
    std::vector<std::uint8_t> FCurrent, FPrior;
    std::array<std::vector<std::uint8_t>, kPngFilterTypeCount> FCandidates;
};

// Filtering and compressing in pieces of about this size keeps the filtered rows in the cache
// until zlib takes them.
constexpr std::size_t kDeflatePieceBytes = 128 * 1024;

}  // namespace

std::vector<std::uint8_t> FilterPngImage(const TImageData& image, std::int32_t preFilter) {
    TPngRowFilter filter(image, preFilter);
    std::vector<std::uint8_t> out(filter.Stride() * static_cast<std::size_t>(image.Height));
    for (std::size_t offset = 0; offset < out.size(); offset += filter.Stride())
        filter.FilterNextRow(out.data() + offset);
    return out;
}

TPngEncodedFrame EncodePngFrame(const TImageData& image, const TPngEncodeSettings& settings) {
    TPngEncodedFrame frame;
    std::uint8_t colorType = 0, bitDepth = 0;
    if (!PngColorTypeOf(image.Format, colorType, bitDepth))
        RaiseImaging("PNG cannot store the image. %s", ImageToStr(image).c_str());
    frame.Header.Width = static_cast<std::uint32_t>(image.Width);
    frame.Header.Height = static_cast<std::uint32_t>(image.Height);
    frame.Header.BitDepth = bitDepth;
    frame.Header.ColorType = colorType;
    if (image.Format == F::Index8 && image.Palette != nullptr) {
        frame.Palette.resize(256 * 3);
        bool translucent = false;
        for (std::size_t i = 0; i < 256; ++i) {
            const TColor32Rec& c = image.Palette[i];
            frame.Palette[3 * i] = c.R;
            frame.Palette[3 * i + 1] = c.G;
            frame.Palette[3 * i + 2] = c.B;
            translucent = translucent || c.A != 255;
        }
        if (translucent) {
            frame.Transparency.resize(256);
            for (std::size_t i = 0; i < 256; ++i) frame.Transparency[i] = image.Palette[i].A;
        }
    }
    // The rows go to zlib a few at a time, so the filtered image never exists as a whole.
    TPngRowFilter filter(image, settings.PreFilter);
    const std::size_t stride = filter.Stride();
    const auto height = static_cast<std::size_t>(image.Height);
    TPngDeflater deflater(settings.CompressLevel, settings.Strategy, stride * height);
    const std::size_t pieceRows = std::clamp<std::size_t>(kDeflatePieceBytes / stride, 1, height);
    std::vector<std::uint8_t> piece(pieceRows * stride);
    for (std::size_t y = 0; y < height; y += pieceRows) {
        const std::size_t rows = std::min(pieceRows, height - y);
        for (std::size_t r = 0; r < rows; ++r) filter.FilterNextRow(piece.data() + r * stride);
        deflater.Write({piece.data(), rows * stride});
    }
    frame.ImageData = deflater.Finish();
    return frame;
}

}  // namespace Kovrel::Detail
