/*
 * Keeps the catalogue of pixel formats and builds every image record and its memory on top of it.
 * A format value goes through FindFormatInfo to its catalogue entry, whose function pointers round
 * the dimensions and compute the byte size; NewImage allocates from that size, and TestImage later
 * recomputes it to decide whether a record is valid. FreeImage and CloneImage rely on that test
 * before they release or read buffers, so Width, Height, Format and Size must stay in step. Size
 * problems come back as 0 or false, while failed allocations are thrown as errors that carry the
 * earlier message along.
 */
#include "imaging/Imaging.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/pixels/ImagingFormats.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace {

// Formats into a stack buffer first and turns to the heap only for long text. The result excludes
// the terminator, so 511 characters still fit in the 512 bytes, while 512 characters need a second
// pass into 513 bytes.
__attribute__((format(printf, 1, 0))) std::string VFormat(const char* format, va_list args) {
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves args
    // fresh for the second.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A negative result means an encoding error; the bare format string is still more useful in a
    // message than nothing.
    if (n < 0) return format;
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), n);
}

}  // namespace

// The arguments must match the printf format exactly: a std::string has to be passed through
// c_str().
std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = VFormat(format, args);
    va_end(args);
    return s;
}

// Rethrows the stored exception, since that is the only way to reach its type and text. A null
// pointer gives an empty string, so callers can append the result without testing it.
std::string ExceptionMessage(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler must stay ahead of the general
        // one or the library's own text would be used.
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Throws EImagingError and never returns. Called inside a catch block it appends the text of the
// exception being handled; called elsewhere the message stands alone.
void RaiseImaging(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = VFormat(format, args);
    va_end(args);
    if (const std::exception_ptr current = std::current_exception())
        message += kExceptionMessageGlue + ExceptionMessage(current);
    throw EImagingError(std::move(message));
}

// Adds context to the exception being handled and keeps its type where possible. It may only be
// called from within a catch block, because rethrow_exception needs a non-null pointer.
void ReRaiseImaging(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = VFormat(format, args);
    va_end(args);
    const std::exception_ptr current = std::current_exception();
    message += kExceptionMessageGlue + ExceptionMessage(current);
    try {
        std::rethrow_exception(current);
    } catch (EKovrelError& e) {
        // The handler holds a reference to the exception object, and the bare throw passes that
        // same object on. A class derived from EKovrelError therefore keeps its type and other
        // data, and outer handlers for it still match.
        e.SetMessage(std::move(message));
        throw;
    } catch (...) {
    }
    // Reached only for exceptions from outside the EKovrelError family, such as bad_alloc. They
    // cannot take a new message, so their text travels inside a new EImagingError.
    throw EImagingError(std::move(message));
}

// ---- Limits and checked sizes ---------------------------------------------------------------

std::optional<std::int32_t> CheckedBufferSize(std::initializer_list<std::int64_t> factors,
                                              std::int64_t limit) {
    // The result is a signed 32-bit value, so a larger limit is cut down to what the return type
    // can hold.
    if (limit > INT32_MAX) limit = INT32_MAX;
    // Negative factors are looked for before zeros, so {-1, 0} gives no value rather than 0.
    for (const std::int64_t f : factors)
        if (f < 0) return std::nullopt;
    // A zero anywhere settles the product before the limit is applied: {0, 5000000000} gives 0,
    // although the second factor alone is over the limit.
    for (const std::int64_t f : factors)
        if (f == 0) return 0;
    // Every partial product stays at or below the limit (< 2^31) and every factor is checked
    // against it before it multiplies, so no step exceeds 2^62.
    std::int64_t product = 1;
    // With a limit of 100, {10, 10} reaches 100 and is accepted, while {10, 11} reaches 110 and is
    // refused.
    for (const std::int64_t f : factors) {
        if (f > limit) return std::nullopt;
        product *= f;
        if (product > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(product);
}

// ---- Image memory ---------------------------------------------------------------------------

namespace {
// From here on a block is a mapping of its own (see Platform::ConfigureAllocator).
constexpr std::size_t kLargeImageMemory = std::size_t{4} << 20;
}  // namespace

// Returns zeroed memory and never null: failure is thrown as bad_alloc. The block must be given
// back through ReleaseImageMemory or resized with ResizeImageMemory.
void* AllocateImageMemory(std::size_t size) {
    // calloc may return null for size 0, which would look like a failure, so at least one byte is
    // requested.
    void* memory = std::calloc(size == 0 ? 1 : size, 1);
    if (memory == nullptr) throw std::bad_alloc();
    // Large blocks are fresh mappings, still untouched: large pages spare most of the page
    // faults of their first write, which otherwise cost as much as the pixel work itself.
    if (size >= kLargeImageMemory) Platform::PreferLargePages(memory, size);
    return memory;
}

// The block may move, so the old pointer must not be used after success. Bytes added by growing
// are not zeroed, unlike those of AllocateImageMemory.
void* ResizeImageMemory(void* memory, std::size_t size) {
    void* resized = std::realloc(memory, size == 0 ? 1 : size);
    // A failed realloc leaves the old block untouched, so the caller still owns it when this
    // throws.
    if (resized == nullptr) throw std::bad_alloc();
    if (size >= kLargeImageMemory) Platform::PreferLargePages(resized, size);
    return resized;
}

// Null is accepted, which FreeImage and the error paths need for images without a palette and for
// buffers that were never allocated.
void ReleaseImageMemory(void* memory) noexcept { std::free(memory); }

// ---- Format catalogue -----------------------------------------------------------------------

namespace {

// Dimensions are rounded in 64 bits; a value whose rounded form does not fit stays as it was
// and the size rule then rejects it.
std::int64_t RoundUpTo4(std::int64_t v) { return (v + 3) & ~std::int64_t{3}; }

// Width times height times bytes per pixel: 640 x 480 in A8R8G8B8 gives 1228800. As with the other
// size functions, 0 stands both for bad dimensions and for a product over the limit.
std::int32_t StandardPixelsSize(TPixelFormat format, std::int32_t width, std::int32_t height) {
    const TFormatInfo* info = FindFormatInfo(format);
    if (info == nullptr || width <= 0 || height <= 0) return 0;
    return CheckedBufferSize({width, height, info->BytesPerPixel}).value_or(0);
}

// Block formats store 4 x 4 pixel blocks; counting blocks keeps the product exact (no
// division after an overflowing multiplication).
std::int32_t BlockPixelsSize(std::int32_t width, std::int32_t height, std::int64_t blockBytes) {
    if (width <= 0 || height <= 0) return 0;
    // A partly filled block counts as a whole one: 5 x 5 pixels round to 8 x 8, which is 2 x 2
    // blocks, and at 8 bytes each that makes 32 bytes.
    return CheckedBufferSize({RoundUpTo4(width) / 4, RoundUpTo4(height) / 4, blockBytes})
        .value_or(0);
}

// 8 bytes for 16 pixels, which is 4 bits per pixel.
std::int32_t Bits4PixelsSize(TPixelFormat, std::int32_t width, std::int32_t height) {
    return BlockPixelsSize(width, height, 8);
}
// 16 bytes for 16 pixels, which is 8 bits per pixel.
std::int32_t Bits8PixelsSize(TPixelFormat, std::int32_t width, std::int32_t height) {
    return BlockPixelsSize(width, height, 16);
}
// 4 bytes for 16 pixels, which is 2 bits per pixel.
std::int32_t Bits2PixelsSize(TPixelFormat, std::int32_t width, std::int32_t height) {
    return BlockPixelsSize(width, height, 4);
}

// Each row starts on a byte boundary; the most significant bit is the leftmost pixel.
std::int32_t Bits1PixelsSize(TPixelFormat, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    // A row of 9 pixels takes (9 + 7) / 8 = 2 bytes. The width is widened first because adding 7
    // to a value near INT32_MAX would overflow 32 bits.
    return CheckedBufferSize({(std::int64_t{width} + 7) / 8, height}).value_or(0);
}

// Does nothing, but gives every entry a callable AdjustDimensions, so NewImage needs no null test.
void KeepDimensions(TPixelFormat, std::int32_t&, std::int32_t&) {}

// Turns 5 x 7 into 8 x 8 and leaves multiples of 4 alone, so a second call changes nothing.
// INT32_MAX would round to 2^31, which does not fit, and is kept.
void RoundDimensionsTo4(TPixelFormat, std::int32_t& width, std::int32_t& height) {
    const std::int64_t w = RoundUpTo4(width), h = RoundUpTo4(height);
    if (w <= INT32_MAX) width = static_cast<std::int32_t>(w);
    if (h <= INT32_MAX) height = static_cast<std::int32_t>(h);
}

// Lays the channels out from the lowest bit as blue, green, red, alpha. For widths 0, 5, 6, 5 the
// shifts are 11 for red and 5 for green, the masks 0xF800, 0x7E0 and 0x1F, and the maxima 31, 63
// and 31. Widths must not exceed 8, since the maxima are stored in a byte.
TBitFieldLayout MakeLayout(unsigned a, unsigned r, unsigned g, unsigned b) {
    const auto maxOf = [](unsigned width) { return (1u << width) - 1; };
    // An absent channel gets a maximum of 1 while its mask stays 0, so dividing by a maximum is
    // possible for every channel.
    const auto maxAtLeast1 = [&](unsigned width) {
        return static_cast<std::uint8_t>(width == 0 ? 1 : maxOf(width));
    };
    const unsigned aShift = r + g + b, rShift = g + b, gShift = b;
    TBitFieldLayout l{};
    l.ABits = static_cast<std::uint8_t>(a);
    l.RBits = static_cast<std::uint8_t>(r);
    l.GBits = static_cast<std::uint8_t>(g);
    l.BBits = static_cast<std::uint8_t>(b);
    l.AMask = maxOf(a) << aShift;
    l.RMask = maxOf(r) << rShift;
    l.GMask = maxOf(g) << gShift;
    l.BMask = maxOf(b);
    l.AShift = static_cast<std::uint8_t>(aShift);
    l.RShift = static_cast<std::uint8_t>(rShift);
    l.GShift = static_cast<std::uint8_t>(gShift);
    l.BShift = 0;
    l.AMax = maxAtLeast1(a);
    l.RMax = maxAtLeast1(r);
    l.GMax = maxAtLeast1(g);
    l.BMax = maxAtLeast1(b);
    return l;
}

// Entry flags, as the catalogue table lists them.
enum : unsigned { kG = 1, kA = 2, kF = 4, kP = 8, kS = 16, kI = 32, kX = 64 };

// Picks an entry's size function in SizeFunction. The TCatalogue constructor also derives the
// rounding from it: each rule except Standard and Bits1 rounds dimensions to multiples of 4.
enum class TSizeRule { Standard, Bits4, Bits8, Bits2, Bits1 };

// One table row, filled by position, so reordering the members silently shifts values between
// columns of the same type.
struct TEntryRow {
    TPixelFormat Format;
    const char* Name;
    // BytesPerPixel is 0 for the block formats and Binary; their sizes come from the size rule,
    // and the Standard rule would give 0 for them.
    std::int32_t BytesPerPixel, ChannelCount, PaletteEntries;
    unsigned Flags;
    // The same format with red and blue exchanged, or Unknown. Partners name each other, so a new
    // pair needs both rows.
    TPixelFormat SwapPartner;
    TSizeRule SizeRule;
    TPixelAccessorFamily Family;
    // Set only in the rows flagged kX, whose accessor family is None; Unknown elsewhere.
    TPixelFormat NearestPlain;
    std::uint8_t A, R, G, B;  // bit-field widths of the packed formats
};

using F = TPixelFormat;
using Fam = TPixelAccessorFamily;
using Rule = TSizeRule;

// clang-format off
constexpr TEntryRow kRows[kFormatCatalogueSize] = {
    {F::Index8,        "Index8",        1,  1, 256, kA | kI,      F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::Gray8,         "Gray8",         1,  1, 0,   kG,           F::Unknown,       Rule::Standard, Fam::EightBit, F::Unknown, 0, 0, 0, 0},
    {F::A8Gray8,       "A8Gray8",       2,  2, 0,   kG | kA,      F::Unknown,       Rule::Standard, Fam::EightBit, F::Unknown, 0, 0, 0, 0},
    {F::Gray16,        "Gray16",        2,  1, 0,   kG,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::Gray32,        "Gray32",        4,  1, 0,   kG,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::Gray64,        "Gray64",        8,  1, 0,   kG,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::A16Gray16,     "A16Gray16",     4,  2, 0,   kG | kA,      F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::X5R1G1B1,      "X5R1G1B1",      1,  3, 0,   kP,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 1, 1, 1},
    {F::R3G3B2,        "R3G3B2",        1,  3, 0,   kP,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 3, 3, 2},
    {F::R5G6B5,        "R5G6B5",        2,  3, 0,   kP,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 5, 6, 5},
    {F::A1R5G5B5,      "A1R5G5B5",      2,  4, 0,   kA | kP,      F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 1, 5, 5, 5},
    {F::A4R4G4B4,      "A4R4G4B4",      2,  4, 0,   kA | kP,      F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 4, 4, 4, 4},
    {F::X1R5G5B5,      "X1R5G5B5",      2,  3, 0,   kP,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 5, 5, 5},
    {F::X4R4G4B4,      "X4R4G4B4",      2,  3, 0,   kP,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 4, 4, 4},
    {F::R8G8B8,        "R8G8B8",        3,  3, 0,   0,            F::Unknown,       Rule::Standard, Fam::EightBit, F::Unknown, 0, 0, 0, 0},
    {F::A8R8G8B8,      "A8R8G8B8",      4,  4, 0,   kA,           F::Unknown,       Rule::Standard, Fam::Direct32, F::Unknown, 0, 0, 0, 0},
    {F::X8R8G8B8,      "X8R8G8B8",      4,  3, 0,   0,            F::Unknown,       Rule::Standard, Fam::EightBit, F::Unknown, 0, 0, 0, 0},
    {F::R16G16B16,     "R16G16B16",     6,  3, 0,   0,            F::B16G16R16,     Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::A16R16G16B16,  "A16R16G16B16",  8,  4, 0,   kA,           F::A16B16G16R16,  Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::B16G16R16,     "B16G16R16",     6,  3, 0,   kS,           F::R16G16B16,     Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::A16B16G16R16,  "A16B16G16R16",  8,  4, 0,   kA | kS,      F::A16R16G16B16,  Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::R32F,          "R32F",          4,  1, 0,   kF,           F::Unknown,       Rule::Standard, Fam::Float,    F::Unknown, 0, 0, 0, 0},
    {F::A32R32G32B32F, "A32R32G32B32F", 16, 4, 0,   kA | kF,      F::A32B32G32R32F, Rule::Standard, Fam::Float,    F::Unknown, 0, 0, 0, 0},
    {F::A32B32G32R32F, "A32B32G32R32F", 16, 4, 0,   kA | kF | kS, F::A32R32G32B32F, Rule::Standard, Fam::Float,    F::Unknown, 0, 0, 0, 0},
    {F::R16F,          "R16F",          2,  1, 0,   kF,           F::Unknown,       Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::A16R16G16B16F, "A16R16G16B16F", 8,  4, 0,   kA | kF,      F::A16B16G16R16F, Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::A16B16G16R16F, "A16B16G16R16F", 8,  4, 0,   kA | kF | kS, F::A16R16G16B16F, Rule::Standard, Fam::Generic,  F::Unknown, 0, 0, 0, 0},
    {F::R32G32B32F,    "R32G32B32F",    12, 3, 0,   kF,           F::B32G32R32F,    Rule::Standard, Fam::Float,    F::Unknown, 0, 0, 0, 0},
    {F::B32G32R32F,    "B32G32R32F",    12, 3, 0,   kF | kS,      F::R32G32B32F,    Rule::Standard, Fam::Float,    F::Unknown, 0, 0, 0, 0},
    {F::DXT1,          "DXT1",          0,  4, 0,   kA | kX,      F::Unknown,       Rule::Bits4,    Fam::None,     F::A8R8G8B8, 0, 0, 0, 0},
    {F::DXT3,          "DXT3",          0,  4, 0,   kA | kX,      F::Unknown,       Rule::Bits8,    Fam::None,     F::A8R8G8B8, 0, 0, 0, 0},
    {F::DXT5,          "DXT5",          0,  4, 0,   kA | kX,      F::Unknown,       Rule::Bits8,    Fam::None,     F::A8R8G8B8, 0, 0, 0, 0},
    {F::BTC,           "BTC",           0,  1, 0,   kX,           F::Unknown,       Rule::Bits2,    Fam::None,     F::Gray8,    0, 0, 0, 0},
    {F::ATI1N,         "ATI1N",         0,  1, 0,   kX,           F::Unknown,       Rule::Bits4,    Fam::None,     F::Gray8,    0, 0, 0, 0},
    {F::ATI2N,         "ATI2N",         0,  2, 0,   kX,           F::Unknown,       Rule::Bits8,    Fam::None,     F::A8R8G8B8, 0, 0, 0, 0},
    {F::Binary,        "Binary",        0,  1, 0,   kX,           F::Unknown,       Rule::Bits1,    Fam::None,     F::Gray8,    0, 0, 0, 0},
};
// clang-format on

constexpr std::size_t kPackedFormatCount = 7;

// There is no default case, so a compiler can warn when a new rule is left out of the switch. The
// return after it serves only values outside the enumeration.
TPixelsSizeFunc SizeFunction(TSizeRule rule) {
    switch (rule) {
        case TSizeRule::Standard:
            return StandardPixelsSize;
        case TSizeRule::Bits4:
            return Bits4PixelsSize;
        case TSizeRule::Bits8:
            return Bits8PixelsSize;
        case TSizeRule::Bits2:
            return Bits2PixelsSize;
        case TSizeRule::Bits1:
            return Bits1PixelsSize;
    }
    return StandardPixelsSize;
}

// Built once, on first use: the constant entries, the seven computed bit layouts and the
// lookup by ordinal (each entry at its own ordinal, A8R8G8B8 also at Default).
class TCatalogue {
public:
    // The lookup points into FEntries and the entries point into FLayouts, so the object must stay
    // where it was built: a copy would still refer to the original's arrays.
    TCatalogue() {
        std::size_t layoutCount = 0;
        for (std::size_t i = 0; i < kFormatCatalogueSize; ++i) {
            const TEntryRow& row = kRows[i];
            TFormatInfo& e = FEntries[i];
            e.Format = row.Format;
            // Copies at most one byte less than the field holds. The terminator comes from
            // FEntries being zeroed at the start.
            std::strncpy(e.Name, row.Name, sizeof e.Name - 1);
            e.BytesPerPixel = row.BytesPerPixel;
            e.ChannelCount = row.ChannelCount;
            e.PaletteEntries = row.PaletteEntries;
            e.HasGrayChannel = (row.Flags & kG) != 0;
            e.HasAlphaChannel = (row.Flags & kA) != 0;
            e.IsFloatingPoint = (row.Flags & kF) != 0;
            e.IsBitPacked = (row.Flags & kP) != 0;
            e.RedBlueSwapped = (row.Flags & kS) != 0;
            e.SwapPartner = row.SwapPartner;
            e.IsIndexed = (row.Flags & kI) != 0;
            e.IsSpecial = (row.Flags & kX) != 0;
            if (e.IsBitPacked) {
                // Layouts are handed out in row order without a bounds test, so kPackedFormatCount
                // must match the number of rows flagged kP. Another packed format needs the
                // constant raised too.
                FLayouts[layoutCount] = MakeLayout(row.A, row.R, row.G, row.B);
                e.BitLayout = &FLayouts[layoutCount++];
            }
            // Only the pointer is stored here. Calling StandardPixelsSize at this point would
            // re-enter Catalogue() while its static object is still under construction.
            e.PixelsSize = SizeFunction(row.SizeRule);
            // Block formats need whole 4 x 4 blocks; Binary packs rows to bytes as they are.
            const bool blocks =
                row.SizeRule != TSizeRule::Standard && row.SizeRule != TSizeRule::Bits1;
            e.AdjustDimensions = blocks ? RoundDimensionsTo4 : KeepDimensions;
            e.NearestPlainFormat = row.NearestPlain;
            e.AccessorFamily = row.Family;
            // These are the starting accessors of the family; SetPixelAccessors can replace them
            // later.
            const TPixelAccessors accessors = Detail::PixelAccessorsOf(row.Family);
            e.ReadPixel32 = accessors.ReadPixel32;
            e.ReadPixelFP = accessors.ReadPixelFP;
            e.WritePixel32 = accessors.WritePixel32;
            e.WritePixelFP = accessors.WritePixelFP;
            FLookup[static_cast<std::size_t>(Ordinal(row.Format))] = &e;
        }
        // Has to follow the loop, which fills the A8R8G8B8 slot. Looking up Default thus returns
        // an entry whose Format reads A8R8G8B8.
        FLookup[static_cast<std::size_t>(Ordinal(TPixelFormat::Default))] =
            FLookup[static_cast<std::size_t>(Ordinal(TPixelFormat::A8R8G8B8))];
    }

    const TFormatInfo* Find(TPixelFormat format) const {
        const std::int32_t i = Ordinal(format);
        // Guards the array against values cast from arbitrary integers. An ordinal in range but
        // without a row gives null too, because FLookup starts out zeroed.
        if (i < 0 || i > kMaxPixelFormatOrdinal) return nullptr;
        return FLookup[static_cast<std::size_t>(i)];
    }
    std::span<const TFormatInfo> Entries() const { return FEntries; }
    // The writable view exists for SetPixelAccessors; FormatCatalogue hands out the constant one.
    std::span<TFormatInfo> Entries() { return FEntries; }

private:
    std::array<TFormatInfo, kFormatCatalogueSize> FEntries{};
    std::array<TBitFieldLayout, kPackedFormatCount> FLayouts{};
    std::array<const TFormatInfo*, kPixelFormatOrdinalCount> FLookup{};
};

// A local static is built on the first call, even one made during another file's static
// initialisation, and concurrent first calls wait for it.
TCatalogue& Catalogue() {
    static TCatalogue catalogue;
    return catalogue;
}

}  // namespace

// Null means the format is unknown, so test the result before use. A non-null pointer refers to
// the shared entry and stays valid as long as the catalogue lives.
const TFormatInfo* FindFormatInfo(TPixelFormat format) { return Catalogue().Find(format); }

std::span<const TFormatInfo> FormatCatalogue() {
    // The cast selects the const overload of Entries, so callers cannot change the shared entries.
    return static_cast<const TCatalogue&>(Catalogue()).Entries();
}

// Replaces all four accessors in every entry of the family, including any that are null in the
// argument. The entries change in place without a lock, so no other thread may be using them
// meanwhile.
void SetPixelAccessors(TPixelAccessorFamily family, const TPixelAccessors& accessors) {
    if (family == TPixelAccessorFamily::None) return;
    for (TFormatInfo& e : Catalogue().Entries()) {
        if (e.AccessorFamily != family) continue;
        e.ReadPixel32 = accessors.ReadPixel32;
        e.ReadPixelFP = accessors.ReadPixelFP;
        e.WritePixel32 = accessors.WritePixel32;
        e.WritePixelFP = accessors.WritePixelFP;
    }
}

// Copies the entry, so accessors set afterwards do not reach the copy, though its BitLayout still
// points into the catalogue. On failure info is left reset, not with its old contents.
bool GetFormatInfo(TPixelFormat format, TFormatInfo& info) {
    info = TFormatInfo{};
    const TFormatInfo* entry = FindFormatInfo(format);
    if (entry == nullptr) return false;
    info = *entry;
    return true;
}

bool IsFormatValid(TPixelFormat format) { return FindFormatInfo(format) != nullptr; }

// Always gives printable text, which lets error messages name a format that failed validation.
std::string GetFormatName(TPixelFormat format) {
    const TFormatInfo* entry = FindFormatInfo(format);
    return entry != nullptr ? std::string(entry->Name) : "Unknown and unsupported format";
}

// ---- Image functions ------------------------------------------------------------------------

void InitImage(TImageData& image) noexcept { image = TImageData{}; }

// Expects an initialised record, because whatever it holds is examined and freed first. Returns
// false with an empty record for an unknown format or an unusable size, and throws when memory
// runs out.
bool NewImage(std::int32_t width, std::int32_t height, TPixelFormat format, TImageData& image) {
    FreeImage(image);
    image.Width = width;
    image.Height = height;
    // The concrete format is stored, so later comparisons never meet Default in a new image.
    image.Format = format == TPixelFormat::Default ? TPixelFormat::A8R8G8B8 : format;
    const TFormatInfo* info = FindFormatInfo(image.Format);
    if (info == nullptr) {
        InitImage(image);
        return false;
    }
    // Must precede the size computation. The image can end up larger than requested: a 5 x 5 DXT1
    // image is recorded as 8 x 8 with 32 bytes, so callers should read the dimensions back.
    info->AdjustDimensions(image.Format, image.Width, image.Height);
    // 0 also when the byte size does not fit the buffer limit: nothing is allocated for it.
    image.Size = info->PixelsSize(image.Format, image.Width, image.Height);
    if (image.Size <= 0) {
        InitImage(image);
        return false;
    }
    try {
        image.Bits =
            static_cast<std::uint8_t*>(AllocateImageMemory(static_cast<std::size_t>(image.Size)));
        if (info->PaletteEntries > 0)
            image.Palette = static_cast<PPalette32>(AllocateImageMemory(
                static_cast<std::size_t>(info->PaletteEntries) * sizeof(TColor32Rec)));
    } catch (...) {
        // If the palette allocation failed, Bits is already owned and would leak. A buffer not yet
        // allocated is still null from the reset in FreeImage.
        ReleaseImageMemory(image.Bits);
        ReleaseImageMemory(image.Palette);
        // Comes before the throw, so the caller's record does not keep pointers to released
        // memory.
        InitImage(image);
        ReRaiseImaging("Error while creating image data with params: Width=%d Height=%d Format=%s.",
                       width, height, GetFormatName(format).c_str());
    }
    return TestImage(image);
}

// Judges the numbers of the record alone and does not look at Bits or Palette. A record whose
// Width was changed without its Size normally fails here, and FreeImage would then not release its
// buffers.
bool TestImage(const TImageData& image) {
    const TFormatInfo* info = FindFormatInfo(image.Format);
    // A positive Size is required as well: a size that does not fit makes PixelsSize 0, and a
    // record claiming huge dimensions with Size 0 must not pass for a valid image.
    return info != nullptr && image.Size > 0 &&
           info->PixelsSize(image.Format, image.Width, image.Height) == image.Size;
}

// Both buffers must come from AllocateImageMemory or ResizeImageMemory. Plain copies of a record
// share its buffers, so only one of them may be freed.
void FreeImage(TImageData& image) noexcept {
    // An invalid record never owns memory the core frees: it is only reset.
    if (TestImage(image)) {
        ReleaseImageMemory(image.Bits);
        ReleaseImageMemory(image.Palette);
    }
    // The empty record has Size 0 and fails TestImage, so freeing the same record twice does
    // nothing the second time.
    InitImage(image);
}

// Records that fail TestImage are dropped without releasing memory. The list itself ends up empty.
void FreeImages(TDynImageDataArray& images) noexcept {
    for (TImageData& image : images) FreeImage(image);
    images.clear();
}

bool TestImages(const TDynImageDataArray& images) {
    // An empty list counts as invalid, so true also promises at least one image.
    if (images.empty()) return false;
    for (const TImageData& image : images)
        if (!TestImage(image)) return false;
    return true;
}

// Makes a deep copy with buffers of its own. An invalid source returns false and leaves clone as
// it was; a failed allocation throws, and clone is then already empty.
bool CloneImage(const TImageData& sourceRecord, TImageData& clone) {
    if (!TestImage(sourceRecord)) return false;
    // A copy of the record, so that cloning a record onto itself still reads the source.
    const TImageData source = sourceRecord;
    // Cloning onto a record that shares the source's buffer must not release that buffer.
    if (TestImage(clone) && clone.Bits != source.Bits)
        FreeImage(clone);
    else
        InitImage(clone);
    const TFormatInfo* info = FindFormatInfo(source.Format);
    // Built in a local record, so clone never shows a half-finished image.
    TImageData copy;
    copy.Width = source.Width;
    copy.Height = source.Height;
    copy.Format = source.Format;
    copy.Size = source.Size;
    try {
        if (info->PaletteEntries > 0) {
            const std::size_t bytes =
                static_cast<std::size_t>(info->PaletteEntries) * sizeof(TColor32Rec);
            copy.Palette = static_cast<PPalette32>(AllocateImageMemory(bytes));
            // Without a source palette, the clone of an indexed image still gets one, filled with
            // zeros by the allocation.
            if (source.Palette != nullptr) std::memcpy(copy.Palette, source.Palette, bytes);
        }
        copy.Bits =
            static_cast<std::uint8_t*>(AllocateImageMemory(static_cast<std::size_t>(source.Size)));
        if (source.Bits != nullptr)
            std::memcpy(copy.Bits, source.Bits, static_cast<std::size_t>(source.Size));
    } catch (...) {
        // The local record is the sole owner of these buffers until it is assigned to clone, so
        // they have to be released here.
        ReleaseImageMemory(copy.Palette);
        ReleaseImageMemory(copy.Bits);
        ReRaiseImaging("Error while cloning image. %s", ImageToStr(sourceRecord).c_str());
    }
    // Hands both buffers over to clone; the local record has no cleanup of its own that could free
    // them again.
    clone = copy;
    return true;
}

namespace {

// Digit groups of three; on POSIX the separator is ',' (the decimal separator being '.').
constexpr char kThousandSeparator = ',';

std::string FormatThousands(std::int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    // The first group takes the remainder, or a full three digits when there is none: 1234567
    // starts with "1" and becomes 1,234,567, while 123456 starts with "123". Without the special
    // case the latter would begin with a separator.
    const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, first);
    for (std::size_t i = first; i < digits.size(); i += 3) {
        out += kThousandSeparator;
        out.append(digits, i, 3);
    }
    return value < 0 ? "-" + out : out;
}

}  // namespace

// An invalid record yields a sentence instead of an exception, so this can be called while another
// error is being reported, as CloneImage does.
std::string ImageToStr(const TImageData& image) {
    const void* address = &image;
    if (!TestImage(image))
        return FormatText("Access violation encountered when getting info on image at address %p.",
                          address);
    // Up to 8192 the size is shown in bytes; above that it is divided and rounded down, so 8193
    // shows as 8 KiB and 1228800 as 1,200 KiB.
    const std::int64_t shown = image.Size <= 8192 ? image.Size : image.Size / 1024;
    // Size is positive here, so dividing it by 1024 always changes it, and equality means that no
    // division took place.
    const char* unit = shown == image.Size ? "B" : "KiB";
    return FormatText(
        "Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %s %s, Bits @%p, "
        "Palette @%p.",
        address, image.Width, image.Height, GetFormatName(image.Format).c_str(),
        FormatThousands(shown).c_str(), unit, static_cast<const void*>(image.Bits),
        static_cast<const void*>(image.Palette));
}

// Takes 64-bit dimensions so that a size too big for an image record can still be reported as it
// was asked for. It always throws.
void RaiseImageTooLarge(std::int64_t width, std::int64_t height, TPixelFormat format) {
    // A new error of its own: no caught message is appended.
    throw EImagingError(
        FormatText("Image of %lld x %lld pixels in format %s exceeds the buffer size limit.",
                   static_cast<long long>(width), static_cast<long long>(height),
                   GetFormatName(format).c_str()));
}

}  // namespace Kovrel
