// The image core: image record, pixel format catalogue, operations and the error routines that
// shape every core message.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/ImagingLimits.h"

namespace Kovrel {

// printf-style formatting into a string; the attribute lets -Wformat=2 check every sentence.
// Text from outside (file names, caught messages) goes in as a "%s" argument, never as `format`.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Base of all Kovrel exceptions. The message is mutable: the core rewrites a caught message
// and raises the same object again.
class EKovrelError : public std::exception {
public:
    explicit EKovrelError(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

private:
    std::string FMessage;
};

class EImagingError : public EKovrelError {
public:
    using EKovrelError::EKovrelError;
};

// The message of any exception, as the core reports it.
std::string ExceptionMessage(const std::exception_ptr& error);

// Raises a new EImagingError with the formatted message. Called while another exception is
// being handled, " Exception Message: " and that exception's message are appended.
[[noreturn]] void RaiseImaging(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Inside a catch block: prefixes the caught exception's message with the formatted sentence and
// " Exception Message: ", then raises the same object again (a foreign exception whose message
// cannot be changed is replaced by an EImagingError with the combined message).
[[noreturn]] void ReRaiseImaging(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr const char* kExceptionMessageGlue = " Exception Message: ";

// ---- Limits and checked sizes ---------------------------------------------------------------

// The product of `factors` as a buffer size, computed in 64 bits. Empty when a factor is
// negative or the product exceeds `limit`; it never wraps. Every size product goes through here.
std::optional<std::int32_t> CheckedBufferSize(std::initializer_list<std::int64_t> factors,
                                              std::int64_t limit = ImagingLimits().MaxBufferSize);

// ---- Pixel formats --------------------------------------------------------------------------

// Ordinals are fixed: they travel as plain integers (option values, comparisons). The ordinals
// between the listed ones name no format.
enum class TPixelFormat : std::int32_t {
    Unknown = 0,
    Default = 1,
    Index8 = 10,
    Gray8 = 40,
    A8Gray8 = 41,
    Gray16 = 42,
    Gray32 = 43,
    Gray64 = 44,
    A16Gray16 = 45,
    X5R1G1B1 = 80,
    R3G3B2 = 81,
    R5G6B5 = 82,
    A1R5G5B5 = 83,
    A4R4G4B4 = 84,
    X1R5G5B5 = 85,
    X4R4G4B4 = 86,
    R8G8B8 = 87,
    A8R8G8B8 = 88,
    X8R8G8B8 = 89,
    R16G16B16 = 90,
    A16R16G16B16 = 91,
    B16G16R16 = 92,
    A16B16G16R16 = 93,
    R32F = 160,
    A32R32G32B32F = 161,
    A32B32G32R32F = 162,
    R16F = 163,
    A16R16G16B16F = 164,
    A16B16G16R16F = 165,
    R32G32B32F = 166,
    B32G32R32F = 167,
    DXT1 = 200,
    DXT3 = 201,
    DXT5 = 202,
    BTC = 203,
    ATI1N = 204,
    ATI2N = 205,
    Binary = 206,
};

constexpr std::int32_t Ordinal(TPixelFormat format) { return static_cast<std::int32_t>(format); }

inline constexpr std::int32_t kMaxPixelFormatOrdinal = 206;
inline constexpr std::size_t kPixelFormatOrdinalCount = 207;
inline constexpr std::size_t kFormatCatalogueSize = 36;

static_assert(sizeof(TPixelFormat) == 4);
static_assert(Ordinal(TPixelFormat::Unknown) == 0 && Ordinal(TPixelFormat::Default) == 1);
static_assert(Ordinal(TPixelFormat::Index8) == 10);
static_assert(Ordinal(TPixelFormat::Gray8) == 40 && Ordinal(TPixelFormat::A8Gray8) == 41 &&
              Ordinal(TPixelFormat::Gray16) == 42 && Ordinal(TPixelFormat::Gray32) == 43 &&
              Ordinal(TPixelFormat::Gray64) == 44 && Ordinal(TPixelFormat::A16Gray16) == 45);
static_assert(Ordinal(TPixelFormat::X5R1G1B1) == 80 && Ordinal(TPixelFormat::R3G3B2) == 81 &&
              Ordinal(TPixelFormat::R5G6B5) == 82 && Ordinal(TPixelFormat::A1R5G5B5) == 83 &&
              Ordinal(TPixelFormat::A4R4G4B4) == 84 && Ordinal(TPixelFormat::X1R5G5B5) == 85 &&
              Ordinal(TPixelFormat::X4R4G4B4) == 86 && Ordinal(TPixelFormat::R8G8B8) == 87 &&
              Ordinal(TPixelFormat::A8R8G8B8) == 88 && Ordinal(TPixelFormat::X8R8G8B8) == 89 &&
              Ordinal(TPixelFormat::R16G16B16) == 90 && Ordinal(TPixelFormat::A16R16G16B16) == 91 &&
              Ordinal(TPixelFormat::B16G16R16) == 92 && Ordinal(TPixelFormat::A16B16G16R16) == 93);
static_assert(Ordinal(TPixelFormat::R32F) == 160 && Ordinal(TPixelFormat::A32R32G32B32F) == 161 &&
              Ordinal(TPixelFormat::A32B32G32R32F) == 162 && Ordinal(TPixelFormat::R16F) == 163 &&
              Ordinal(TPixelFormat::A16R16G16B16F) == 164 &&
              Ordinal(TPixelFormat::A16B16G16R16F) == 165 &&
              Ordinal(TPixelFormat::R32G32B32F) == 166 && Ordinal(TPixelFormat::B32G32R32F) == 167);
static_assert(Ordinal(TPixelFormat::DXT1) == 200 && Ordinal(TPixelFormat::DXT3) == 201 &&
              Ordinal(TPixelFormat::DXT5) == 202 && Ordinal(TPixelFormat::BTC) == 203 &&
              Ordinal(TPixelFormat::ATI1N) == 204 && Ordinal(TPixelFormat::ATI2N) == 205 &&
              Ordinal(TPixelFormat::Binary) == kMaxPixelFormatOrdinal);

// A set of pixel formats: one bit per ordinal 0..206 (26 bytes). Ordinals outside the range are
// never members.
class TPixelFormats {
public:
    constexpr TPixelFormats() = default;
    constexpr TPixelFormats(std::initializer_list<TPixelFormat> formats) {
        for (const TPixelFormat f : formats) Include(f);
    }
    constexpr bool Contains(TPixelFormat format) const {
        const std::int32_t i = Ordinal(format);
        return InRange(i) && (FBits[i / 8] & (1u << (i % 8))) != 0;
    }
    constexpr void Include(TPixelFormat format) {
        const std::int32_t i = Ordinal(format);
        if (InRange(i)) FBits[i / 8] = static_cast<std::uint8_t>(FBits[i / 8] | (1u << (i % 8)));
    }
    constexpr void Exclude(TPixelFormat format) {
        const std::int32_t i = Ordinal(format);
        if (InRange(i)) FBits[i / 8] = static_cast<std::uint8_t>(FBits[i / 8] & ~(1u << (i % 8)));
    }
    constexpr bool IsEmpty() const {
        for (const std::uint8_t b : FBits)
            if (b != 0) return false;
        return true;
    }
    constexpr TPixelFormats operator|(const TPixelFormats& other) const {
        TPixelFormats r = *this;
        for (std::size_t i = 0; i < FBits.size(); ++i)
            r.FBits[i] = static_cast<std::uint8_t>(r.FBits[i] | other.FBits[i]);
        return r;
    }
    friend constexpr bool operator==(const TPixelFormats&, const TPixelFormats&) = default;

private:
    static constexpr bool InRange(std::int32_t i) { return i >= 0 && i <= kMaxPixelFormatOrdinal; }
    std::array<std::uint8_t, 26> FBits{};
};
static_assert(sizeof(TPixelFormats) == 26);

// ---- Colour records -------------------------------------------------------------------------
// Channels lie in memory blue, green, red, alpha; channel numbers 0 blue, 1 green, 2 red,
// 3 alpha are the byte or word positions in these records. Trivial types, so buffers of them
// can be copied as bytes; `{}` zeroes one.

struct TColor24Rec {
    std::uint8_t B, G, R;
};
struct TColor32Rec {
    std::uint8_t B, G, R, A;
};
// alpha << 24 | red << 16 | green << 8 | blue: on a little-endian machine the bytes of a
// TColor32Rec.
using TColor32 = std::uint32_t;
struct TColor48Rec {
    std::uint16_t B, G, R;
};
struct TColor64Rec {
    std::uint16_t B, G, R, A;
};
// Nominal range 0.0 to 1.0, not enforced.
struct TColorFPRec {
    float B, G, R, A;
};
static_assert(std::is_trivial_v<TColor32Rec> && std::is_trivial_v<TColorFPRec>);
static_assert(sizeof(TColor24Rec) == 3 && sizeof(TColor32Rec) == 4 && sizeof(TColor48Rec) == 6 &&
              sizeof(TColor64Rec) == 8 && sizeof(TColorFPRec) == 16);

// A palette: consecutive TColor32Rec entries (an Index8 palette has exactly 256). An image
// record points at the first entry, so `image.Palette[i]` is entry i.
using TPalette32 = TColor32Rec[];
using PPalette32 = TColor32Rec*;

constexpr TColor32 Color32(std::uint8_t alpha, std::uint8_t red, std::uint8_t green,
                           std::uint8_t blue) {
    return static_cast<TColor32>(alpha) << 24 | static_cast<TColor32>(red) << 16 |
           static_cast<TColor32>(green) << 8 | blue;
}
constexpr TColor32 Color32(const TColor32Rec& c) { return Color32(c.A, c.R, c.G, c.B); }
constexpr TColor32Rec Color32Rec(TColor32 c) {
    return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
}

// ---- Image record ---------------------------------------------------------------------------

// One image. A plain record copied by value: copies share `Bits` and `Palette`, only
// CloneImage makes an independent copy. The initial state is all zero (format Unknown).
// Ownership of the buffers is carried by TImageGuard / TImageArrayGuard where code needs it.
struct TImageData {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TPixelFormat Format = TPixelFormat::Unknown;
    std::int32_t Size = 0;         // byte size of Bits
    std::uint8_t* Bits = nullptr;  // rows top to bottom, each directly after the previous one
    PPalette32 Palette = nullptr;  // PaletteEntries entries for indexed formats, else null
};

// Multi-image files (frames, mipmap levels, layers); index 0 is the main image.
using TDynImageDataArray = std::vector<TImageData>;

// Image buffers come from here and go back through ReleaseImageMemory (FreeImage does so), so
// code that replaces `Bits` or `Palette` of a record pairs with FreeImage.
// Zero-filled; throws std::bad_alloc when the memory is not there.
void* AllocateImageMemory(std::size_t size);
// Grows or shrinks a block of AllocateImageMemory, keeping its first bytes; bytes past the old
// size are undefined. A large block usually grows without a copy (its mapping is extended).
// Throws std::bad_alloc and leaves the block as it was when the memory is not there.
void* ResizeImageMemory(void* memory, std::size_t size);
void ReleaseImageMemory(void* memory) noexcept;

// ---- Format catalogue -----------------------------------------------------------------------

// Bit fields of the packed formats, alpha at the most significant end, blue at the lowest bits.
// A missing channel has width 0, mask 0 and max 1 (dividing by a max is always safe).
struct TBitFieldLayout {
    std::uint8_t ABits, RBits, GBits, BBits;
    std::uint32_t AMask, RMask, GMask, BMask;
    std::uint8_t AShift, RShift, GShift, BShift;
    std::uint8_t AMax, RMax, GMax, BMax;
};

struct TFormatInfo;

using TPixelsSizeFunc = std::int32_t (*)(TPixelFormat format, std::int32_t width,
                                         std::int32_t height);
using TAdjustDimensionsProc = void (*)(TPixelFormat format, std::int32_t& width,
                                       std::int32_t& height);
// Pixel accessors; `palette` is used by indexed formats only and may be null otherwise.
using TReadPixel32Func = TColor32 (*)(const void* pixel, const TFormatInfo& info,
                                      const TColor32Rec* palette);
using TReadPixelFPFunc = TColorFPRec (*)(const void* pixel, const TFormatInfo& info,
                                         const TColor32Rec* palette);
using TWritePixel32Proc = void (*)(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                                   TColor32 color);
using TWritePixelFPProc = void (*)(void* pixel, const TFormatInfo& info, const TColor32Rec* palette,
                                   const TColorFPRec& color);

// Which set of pixel accessors serves a format. The routines belong to pixel conversion, which
// installs them per family with SetPixelAccessors; special formats have none.
enum class TPixelAccessorFamily : std::uint8_t {
    None = 0,      // special formats: no per-pixel access
    Generic = 1,   // through the entry: palette, gray, bit fields, 16-bit words, halves
    EightBit = 2,  // Gray8, A8Gray8, R8G8B8, X8R8G8B8: direct bytes
    Direct32 = 3,  // A8R8G8B8: the 32-bit word
    Float = 4,     // 32-bit float formats: float channels directly, 32-bit access generic
};

struct TPixelAccessors {
    TReadPixel32Func ReadPixel32 = nullptr;
    TReadPixelFPFunc ReadPixelFP = nullptr;
    TWritePixel32Proc WritePixel32 = nullptr;
    TWritePixelFPProc WritePixelFP = nullptr;
};

// The catalogue entry of one pixel format.
struct TFormatInfo {
    TPixelFormat Format = TPixelFormat::Unknown;
    char Name[16] = {};              // NUL-padded
    std::int32_t BytesPerPixel = 0;  // 0 for the special formats
    std::int32_t ChannelCount = 0;
    std::int32_t PaletteEntries = 0;  // 256 for Index8
    bool HasGrayChannel = false;
    bool HasAlphaChannel = false;  // for Index8: the palette entries carry it
    bool IsFloatingPoint = false;
    bool IsBitPacked = false;
    bool RedBlueSwapped = false;
    TPixelFormat SwapPartner = TPixelFormat::Unknown;
    bool IsIndexed = false;
    bool IsSpecial = false;  // block-compressed or 1-bit: no per-pixel byte layout
    const TBitFieldLayout* BitLayout = nullptr;
    TPixelsSizeFunc PixelsSize = nullptr;
    TAdjustDimensionsProc AdjustDimensions = nullptr;
    TReadPixel32Func ReadPixel32 = nullptr;
    TReadPixelFPFunc ReadPixelFP = nullptr;
    TWritePixel32Proc WritePixel32 = nullptr;
    TWritePixelFPProc WritePixelFP = nullptr;
    TPixelFormat NearestPlainFormat = TPixelFormat::Unknown;  // special formats only
    TPixelAccessorFamily AccessorFamily = TPixelAccessorFamily::None;
};

// The entry for `format` by direct index, or null (Unknown, unnamed and out-of-range ordinals).
// Default (1) yields the A8R8G8B8 entry.
const TFormatInfo* FindFormatInfo(TPixelFormat format);
// The 36 entries in ordinal order.
std::span<const TFormatInfo> FormatCatalogue();
// Installs the routines of one accessor family into every entry of that family.
void SetPixelAccessors(TPixelAccessorFamily family, const TPixelAccessors& accessors);

// Fills `info` with zeros, then with the entry when there is one.
[[nodiscard]] bool GetFormatInfo(TPixelFormat format, TFormatInfo& info);
[[nodiscard]] bool IsFormatValid(TPixelFormat format);
// The entry's name, or "Unknown and unsupported format".
std::string GetFormatName(TPixelFormat format);

// ---- Image functions ------------------------------------------------------------------------

// Zeroes every field; frees nothing.
void InitImage(TImageData& image) noexcept;
// A zero-filled image (Default becomes A8R8G8B8; block formats round dimensions up to a
// multiple of 4). False, with a zeroed record and nothing allocated, for an unknown format, a
// non-positive dimension or a byte size beyond the buffer limit.
[[nodiscard]] bool NewImage(std::int32_t width, std::int32_t height, TPixelFormat format,
                            TImageData& image);
// The format is catalogued and Size is the positive byte size its dimensions need. Neither
// buffer is examined.
[[nodiscard]] bool TestImage(const TImageData& image);
// Releases the buffers of a valid record, then zeroes it; an invalid one is only zeroed.
void FreeImage(TImageData& image) noexcept;
void FreeImages(TDynImageDataArray& images) noexcept;
// False for an empty array or any invalid image.
[[nodiscard]] bool TestImages(const TDynImageDataArray& images);
// An independent copy of a valid `source`; a clone that shares source's buffer is reset, not
// freed. False, leaving `clone` alone, for an invalid source.
[[nodiscard]] bool CloneImage(const TImageData& source, TImageData& clone);
// A one-line description for error messages.
std::string ImageToStr(const TImageData& image);
// Raises "Image of W x H pixels in format F exceeds the buffer size limit.": an image of that
// size cannot be held in one buffer.
[[noreturn]] void RaiseImageTooLarge(std::int64_t width, std::int64_t height, TPixelFormat format);

// ---- Ownership guards -----------------------------------------------------------------------

// Owns one image record and frees it on destruction.
class TImageGuard {
public:
    TImageGuard() = default;
    explicit TImageGuard(const TImageData& image) noexcept : FImage(image) {}
    ~TImageGuard() { FreeImage(FImage); }
    TImageGuard(TImageGuard&& other) noexcept : FImage(other.Release()) {}
    TImageGuard& operator=(TImageGuard&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    TImageGuard(const TImageGuard&) = delete;
    TImageGuard& operator=(const TImageGuard&) = delete;

    TImageData& Get() noexcept { return FImage; }
    const TImageData& Get() const noexcept { return FImage; }
    TImageData* operator->() noexcept { return &FImage; }
    const TImageData* operator->() const noexcept { return &FImage; }
    // Hands the record over; the guard is left empty.
    TImageData Release() noexcept {
        const TImageData image = FImage;
        InitImage(FImage);
        return image;
    }
    void Reset(const TImageData& image = {}) noexcept {
        FreeImage(FImage);
        FImage = image;
    }

private:
    TImageData FImage;
};

// Owns an array of image records and frees them all on destruction.
class TImageArrayGuard {
public:
    TImageArrayGuard() = default;
    explicit TImageArrayGuard(TDynImageDataArray images) noexcept : FImages(std::move(images)) {}
    ~TImageArrayGuard() { FreeImages(FImages); }
    TImageArrayGuard(TImageArrayGuard&& other) noexcept : FImages(other.Release()) {}
    TImageArrayGuard& operator=(TImageArrayGuard&& other) noexcept {
        if (this != &other) {
            FreeImages(FImages);
            FImages = other.Release();
        }
        return *this;
    }
    TImageArrayGuard(const TImageArrayGuard&) = delete;
    TImageArrayGuard& operator=(const TImageArrayGuard&) = delete;

    TDynImageDataArray& Get() noexcept { return FImages; }
    const TDynImageDataArray& Get() const noexcept { return FImages; }
    TDynImageDataArray Release() noexcept {
        TDynImageDataArray images = std::move(FImages);
        FImages.clear();
        return images;
    }

private:
    TDynImageDataArray FImages;
};

}  // namespace Kovrel
