/*
 * Loads and saves DirectDraw Surface textures, whose mipmap levels, cube faces and volume slices
 * lie in one file as consecutive sub-images. Loading parses the fixed header and, when the pixel
 * format names it, the DX10 extension, maps either to a pixel format, and gathers format,
 * dimensions and counts in one layout record. That record drives both the size check and the read
 * loop, so limits are tested before any image is allocated. Saving goes the other way: the first
 * image fixes format and size, the header is built from it, and every further image is made to
 * match. Both directions take sub-image dimensions from the same routine, which keeps their order
 * identical.
 */
#include "imaging/formats/ImagingDds.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <optional>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingLimits.h"
#include "imaging/ImagingOperations.h"

namespace Kovrel {

namespace Detail {

// The fields are read strictly in file order as little-endian words, so the order of these
// statements is the file layout; moving one shifts every field after it. The magic is the first
// word and is not counted in the header's own Size field.
TDdsHeader ParseDdsHeader(std::span<const std::uint8_t> bytes) {
    TByteReader r(bytes);
    TDdsHeader h;
    h.Magic = r.U32LE();
    h.Size = r.U32LE();
    h.Flags = r.U32LE();
    h.Height = r.U32LE();
    h.Width = r.U32LE();
    h.PitchOrLinearSize = r.U32LE();
    h.Depth = r.U32LE();
    h.MipMapCount = r.U32LE();
    for (std::uint32_t& word : h.Reserved) word = r.U32LE();
    TDdsPixelFormat& pf = h.PixelFormat;
    pf.Size = r.U32LE();
    pf.Flags = r.U32LE();
    pf.FourCC = r.U32LE();
    pf.BitCount = r.U32LE();
    pf.RedMask = r.U32LE();
    pf.GreenMask = r.U32LE();
    pf.BlueMask = r.U32LE();
    pf.AlphaMask = r.U32LE();
    h.Caps = r.U32LE();
    h.Caps2 = r.U32LE();
    h.Caps3 = r.U32LE();
    h.Caps4 = r.U32LE();
    h.Reserved2 = r.U32LE();
    return h;
}

// Mirror of ParseDdsHeader: the two must list the fields in the same order, or saved files would
// not load back.
std::array<std::uint8_t, kDdsHeaderBytes> SerializeDdsHeader(const TDdsHeader& h) {
    std::array<std::uint8_t, kDdsHeaderBytes> out{};
    std::size_t pos = 0;
    // Splits each value into bytes, lowest first, whatever the machine's byte order: 124 becomes
    // 7C 00 00 00. The position is not checked against the array, so the words put must add up to
    // kDdsHeaderBytes.
    const auto put = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out[pos++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const TDdsPixelFormat& pf = h.PixelFormat;
    for (const std::uint32_t v :
         {h.Magic, h.Size, h.Flags, h.Height, h.Width, h.PitchOrLinearSize, h.Depth, h.MipMapCount})
        put(v);
    for (const std::uint32_t v : h.Reserved) put(v);
    for (const std::uint32_t v :
         {pf.Size, pf.Flags, pf.FourCC, pf.BitCount, pf.RedMask, pf.GreenMask, pf.BlueMask,
          pf.AlphaMask, h.Caps, h.Caps2, h.Caps3, h.Caps4, h.Reserved2})
        put(v);
    return out;
}

// Decodes the extension that follows the main header when the pixel format's four-character code
// is DX10; LoadImages reads it before any pixel data.
TDdsDx10Header ParseDdsDx10Header(std::span<const std::uint8_t> bytes) {
    TByteReader r(bytes);
    TDdsDx10Header h;
    h.DxgiFormat = r.U32LE();
    h.ResourceDimension = r.U32LE();
    h.MiscFlags = r.U32LE();
    h.ArraySize = r.U32LE();
    h.MiscFlags2 = r.U32LE();
    return h;
}

namespace {

using F = TPixelFormat;

// The file's four masks are those of the bit-packed format.
bool MasksMatch(const TDdsPixelFormat& pf, F format) {
    // Neither pointer is tested, so this may only be called with formats that have a bit layout;
    // ChooseRgb passes packed 8-bit and 16-bit ones.
    const TBitFieldLayout& l = *FindFormatInfo(format)->BitLayout;
    return pf.AlphaMask == l.AMask && pf.RedMask == l.RMask && pf.GreenMask == l.GMask &&
           pf.BlueMask == l.BMask;
}

// 32-bit colour masks: blue-green-red bytes, the same with red and blue exchanged, or none at
// all. Other layouts (10-10-10-2 and the like) would read as nonsense.
bool IsByteMaskLayout(const TDdsPixelFormat& pf) {
    const auto rgb = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return pf.RedMask == r && pf.GreenMask == g && pf.BlueMask == b;
    };
    return rgb(0x00FF0000, 0x0000FF00, 0x000000FF) || rgb(0x000000FF, 0x0000FF00, 0x00FF0000) ||
           rgb(0, 0, 0);
}

// The field holds either four letters or a plain Direct3D format number, hence the mix of cases.
// The pairs must agree with DdsPixelFormatOf, which writes the same codes when saving.
TDdsFormat ChooseFourCC(std::uint32_t code) {
    switch (code) {
        case DdsFourCC("DXT1"):
            return {F::DXT1};
        case DdsFourCC("DXT3"):
            return {F::DXT3};
        case DdsFourCC("DXT5"):
            return {F::DXT5};
        case DdsFourCC("ATI1"):
            return {F::ATI1N};
        case DdsFourCC("ATI2"):
            return {F::ATI2N};
        case 36:
            return {F::A16B16G16R16};
        case 111:
            return {F::R16F};
        case 113:
            return {F::A16B16G16R16F};
        case 114:
            return {F::R32F};
        case 116:
            return {F::A32B32G32R32F};
        default:
            return {};
    }
}

TDdsFormat ChooseRgb(const TDdsPixelFormat& pf) {
    const bool alpha = (pf.Flags & kDdpfAlphaPixels) != 0;
    // Blue in the third byte means that red is in the first. The result then carries the swap
    // flag, and the loader exchanges the two channels after reading. With no masks at all this is
    // false and the bytes are taken as blue, green, red.
    const bool swapped = pf.BlueMask == 0x00FF0000;
    switch (pf.BitCount) {
        case 8:
            if (!alpha && MasksMatch(pf, F::R3G3B2)) return {F::R3G3B2};
            return {};
        case 16:
            // The alpha flag, not the alpha mask, decides which candidates are tried; within them
            // all four masks must match exactly, otherwise the format is refused.
            if (alpha) {
                for (const F f : {F::A4R4G4B4, F::A1R5G5B5})
                    if (MasksMatch(pf, f)) return {f};
            } else {
                for (const F f : {F::X4R4G4B4, F::X1R5G5B5, F::R5G6B5})
                    if (MasksMatch(pf, f)) return {f};
            }
            return {};
        // The masks are not consulted at 24 bits; only the alpha flag rules a file out.
        case 24:
            if (!alpha) return {F::R8G8B8};
            return {};
        case 32:
            if (!IsByteMaskLayout(pf)) return {};
            return {alpha ? F::A8R8G8B8 : F::X8R8G8B8, swapped};
        default:
            return {};
    }
}

}  // namespace

// The flags are tested in a fixed order and the first one set decides: a file with both the
// four-character and the RGB flag is judged by its code alone, even if that code is unknown.
TDdsFormat ChooseDdsFormat(const TDdsPixelFormat& pf) {
    const bool alpha = (pf.Flags & kDdpfAlphaPixels) != 0;
    if ((pf.Flags & kDdpfFourCC) != 0) return ChooseFourCC(pf.FourCC);
    if ((pf.Flags & kDdpfRgb) != 0) return ChooseRgb(pf);
    if ((pf.Flags & kDdpfLuminance) != 0) {
        if (alpha) return pf.BitCount == 16 ? TDdsFormat{F::A8Gray8} : TDdsFormat{};
        if (pf.BitCount == 8) return {F::Gray8};
        if (pf.BitCount == 16) return {F::Gray16};
        return {};
    }
    if ((pf.Flags & kDdpfBumpDuDv) != 0) {
        // The swap flag goes with red in the lowest byte, here and in the 32-bit bump luminance
        // case below, since the target formats keep blue there.
        if (pf.BitCount == 32 && pf.BlueMask == 0x00FF0000) return {F::X8R8G8B8, true};
        return {};
    }
    if ((pf.Flags & kDdpfBumpLuminance) != 0) {
        if (pf.BitCount == 16) return {F::A8Gray8};
        if (pf.BitCount == 32 && pf.AlphaMask == 0xFF000000) return {F::A8R8G8B8, true};
        if (pf.BitCount == 64) return {F::A16B16G16R16};
        return {};
    }
    return {};
}

// Values that share a storage layout are grouped into one format, so the numeric interpretation
// within a group is lost. For example 28 lies in 27 to 32 and gives A8R8G8B8 with red and blue to
// be swapped, while 87 gives the same format without a swap. The groups do not overlap, so their
// order is free; a value outside them gives an empty result.
TDdsFormat DdsFormatOfDxgi(std::uint32_t v) {
    if (v == 1 || v == 2) return {F::A32B32G32R32F};
    if (v == 5 || v == 6) return {F::B32G32R32F};
    if (v == 9 || (v >= 11 && v <= 14)) return {F::A16B16G16R16};
    if (v == 10) return {F::A16B16G16R16F};
    if (v >= 27 && v <= 32) return {F::A8R8G8B8, true};
    if (v == 39 || v == 42 || v == 43) return {F::Gray32};
    if (v == 40 || v == 41) return {F::R32F};
    if (v >= 48 && v <= 52) return {F::A8Gray8};
    if (v == 53 || (v >= 55 && v <= 59)) return {F::Gray16};
    if (v == 54) return {F::R16F};
    if (v >= 60 && v <= 65) return {F::Gray8};
    if (v >= 70 && v <= 72) return {F::DXT1};
    if (v >= 73 && v <= 75) return {F::DXT3};
    if (v >= 76 && v <= 78) return {F::DXT5};
    if (v >= 79 && v <= 81) return {F::ATI1N};
    if (v >= 82 && v <= 84) return {F::ATI2N};
    if (v == 85) return {F::R5G6B5};
    if (v == 86) return {F::A1R5G5B5};
    if (v == 87 || v == 90) return {F::A8R8G8B8};
    if (v == 88 || v == 92) return {F::X8R8G8B8};
    if (v == 115) return {F::A4R4G4B4};
    return {};
}

// Inverse of ChooseDdsFormat for the formats that can be saved; a change on one side needs the
// matching change on the other. The format must be a known one, as the lookup result is used
// untested.
TDdsPixelFormat DdsPixelFormatOf(TPixelFormat format) {
    const TFormatInfo& info = *FindFormatInfo(format);
    TDdsPixelFormat pf;
    pf.Size = 32;
    // Block, floating-point and wide formats cannot be described by 32-bit channel masks, so they
    // are identified by a code and leave bit count and masks unset.
    if (info.IsSpecial || info.IsFloatingPoint || info.BytesPerPixel > 4) {
        pf.Flags = kDdpfFourCC;
        switch (format) {
            case F::A16B16G16R16:
                pf.FourCC = 36;
                break;
            case F::R32F:
                pf.FourCC = 114;
                break;
            case F::A32B32G32R32F:
                pf.FourCC = 116;
                break;
            case F::R16F:
                pf.FourCC = 111;
                break;
            case F::A16B16G16R16F:
                pf.FourCC = 113;
                break;
            case F::DXT1:
                pf.FourCC = DdsFourCC("DXT1");
                break;
            case F::DXT3:
                pf.FourCC = DdsFourCC("DXT3");
                break;
            case F::DXT5:
                pf.FourCC = DdsFourCC("DXT5");
                break;
            case F::ATI1N:
                pf.FourCC = DdsFourCC("ATI1");
                break;
            case F::ATI2N:
                pf.FourCC = DdsFourCC("ATI2");
                break;
            default:
                break;
        }
        return pf;
    }
    pf.BitCount = static_cast<std::uint32_t>(8 * info.BytesPerPixel);
    // Gray has to be handled before the RGB part, which would look for colour masks. The gray
    // range is given in the red mask: 0xFF for one byte, 0xFFFF for two. A8Gray8 also has two
    // bytes, but splits them into 0xFF for gray and 0xFF00 for alpha.
    if (info.HasGrayChannel) {
        pf.Flags = kDdpfLuminance;
        pf.RedMask = info.BytesPerPixel == 1 ? 0xFF : 0xFFFF;
        if (format == F::A8Gray8) {
            pf.Flags |= kDdpfAlphaPixels;
            pf.RedMask = 0xFF;
            pf.AlphaMask = 0xFF00;
        }
        return pf;
    }
    pf.Flags = kDdpfRgb;
    if (info.HasAlphaChannel) {
        pf.Flags |= kDdpfAlphaPixels;
        // Right for 32-bit pixels only; packed formats replace it below with the mask of their own
        // layout.
        pf.AlphaMask = 0xFF000000;
    }
    if (info.BytesPerPixel >= 3) {
        pf.RedMask = 0x00FF0000;
        pf.GreenMask = 0x0000FF00;
        pf.BlueMask = 0x000000FF;
    } else {
        const TBitFieldLayout& l = *info.BitLayout;
        pf.RedMask = l.RMask;
        pf.GreenMask = l.GMask;
        pf.BlueMask = l.BMask;
        pf.AlphaMask = l.AMask;
    }
    return pf;
}

// Counts the levels down to 1 x 1, the full size included: 8 x 2 gives 4 x 1, 2 x 1 and 1 x 1, so
// 4 levels. An empty dimension gives 0.
std::int32_t GetNumMipMapLevels(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    std::int32_t levels = 1;
    while (width > 1 || height > 1) {
        // The lower bound keeps the shorter side at 1 while the longer one is still being halved.
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        ++levels;
    }
    return levels;
}

// Depth is halved from level to level just as width and height are, but never below one slice. A
// depth of 8 with 4 levels gives 8 + 4 + 2 + 1 = 15 images; a depth of 4 with 5 levels gives 4 + 2
// and then one for each of the 3 remaining levels, 9 in all.
std::int64_t GetVolumeLevelCount(std::int64_t depth, std::int64_t mipCount) {
    std::int64_t count = depth;
    for (std::int64_t level = 1; level < mipCount; ++level) {
        // A shift by 64 or more bits is undefined in C++, so very high levels are answered without
        // shifting.
        const std::int64_t slices = level < 63 ? depth >> level : 0;
        if (slices <= 1) return count + (mipCount - level);  // one slice for every later level
        count += slices;
    }
    return count;
}

// Turns a position in the file into pixel dimensions by replaying the halvings before it.
// Sub-images are numbered from 0 in file order, and a file with a single level gives every face or
// slice the full size.
void ComputeSubImageSize(std::int64_t index, std::int32_t width, std::int32_t height,
                         std::int64_t mipCount, std::int64_t depth, bool isCubeMap, bool isVolume,
                         std::int32_t& subWidth, std::int32_t& subHeight) {
    std::int32_t w = width, h = height;
    const auto halve = [&] {
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    };
    if (mipCount > 1) {
        if (isVolume) {
            // `end` is the index just past the current level's slices. For 16 x 16 pixels, depth 4
            // and 3 levels, index 5 passes the first end, 4, halves to 8 x 8, and stops because
            // the next end is 6; index 6 halves once more to 4 x 4.
            std::int64_t level = 0, end = depth;
            while (index >= end) {
                halve();
                if (w == 1 && h == 1) break;  // every later slice is 1 x 1
                ++level;
                end += std::max<std::int64_t>(level < 63 ? depth >> level : 0, 1);
            }
        } else {
            // Each face stores its whole mipmap chain before the next face begins, so the
            // remainder is the level: with 4 levels, index 6 is level 2 of the second face.
            if (isCubeMap) index %= mipCount;
            for (std::int64_t i = 0; i < index && (w > 1 || h > 1); ++i) halve();
        }
    }
    subWidth = w;
    subHeight = h;
}

}  // namespace Detail

namespace {

using namespace Detail;
using F = TPixelFormat;

constexpr std::uint32_t kMagic = DdsFourCC("DDS ");
constexpr std::uint32_t kHeaderSize = 124;
// Switch options are stored as integers with -1 for true; the code that reads them tests for
// anything but 0.
constexpr std::int32_t kTrue = -1;

// How the sub-images of one file are laid out and read.
struct TDdsLayout {
    TPixelFormat Format = F::Unknown;
    // Red and blue are exchanged in each image once it has been read.
    bool Swap = false;
    std::int32_t Width = 0, Height = 0;  // level 0, as the header gives them
    std::int64_t MipMapCount = 1;        // at least 1
    std::int64_t Depth = 1;              // slices of a volume (at least 1)
    bool CubeMap = false, Volume = false;
    std::int64_t Count = 1;  // sub-images
    // True: a sub-image is one run of bytes. False: its rows are read with a pitch that may
    // include padding.
    bool Linear = true;
    std::uint64_t Stored = 0;   // level 0: linear size or row pitch
    bool UnpaddedRows = false;  // pitch mode: later levels have no row padding either
};

std::int32_t BytesPerPixel(TPixelFormat format) { return FindFormatInfo(format)->BytesPerPixel; }

// Level 0's stored size or pitch, as the header gives it and the mode makes of it.
void ChooseSizeMode(const TDdsHeader& header, TDdsLayout& layout) {
    const TFormatInfo& info = *FindFormatInfo(layout.Format);
    const std::uint32_t flags = header.Flags;
    // Block formats have no rows to pad: their size comes from the format whatever the flags.
    layout.Linear = info.IsSpecial || (flags & kDdsdLinearSize) != 0 ||
                    (flags & (kDdsdLinearSize | kDdsdPitch)) == 0;
    layout.Stored = header.PitchOrLinearSize;
    if (layout.Linear) {
        // A stored value below the computed size is raised to it: a 64 x 32 image of 4-byte pixels
        // needs 8192 bytes, so a header giving 0 or the row pitch 256 ends up with 8192. A larger
        // value is kept, and ReadSubImage skips the surplus.
        const auto size =
            static_cast<std::uint64_t>(info.PixelsSize(layout.Format, layout.Width, layout.Height));
        // A writer may have put the row pitch there.
        if (layout.Stored < size ||
            layout.Stored * static_cast<std::uint64_t>(layout.Height) == size)
            layout.Stored = size;
        return;
    }
    // The comparison with the row must see the header's own pitch, before a short one is replaced.
    // For 4 pixels of 3 bytes and a stored 0, the replacement is 12, equal to the row; comparing
    // afterwards would wrongly mark the later levels as unpadded.
    const std::uint64_t row =
        static_cast<std::uint64_t>(layout.Width) * static_cast<std::uint64_t>(info.BytesPerPixel);
    // A chain whose first pitch is exactly a row has unpadded rows in every level.
    layout.UnpaddedRows = layout.Stored == row;
    // A pitch shorter than a row (0 among them) is no pitch: rows padded to 4 bytes are assumed.
    if (layout.Stored < row) layout.Stored = (row + 3) / 4 * 4;
}

// The bytes of all sub-images' buffers in 64 bits; the adding stops once the sum is above
// `stopAbove`.
std::int64_t TotalImageBytes(const TDdsLayout& layout, std::int64_t stopAbove) {
    const TFormatInfo& info = *FindFormatInfo(layout.Format);
    std::int64_t total = 0;
    // A sum cut short here already exceeds the bound the caller passes, so the missing part cannot
    // change its verdict.
    for (std::int64_t i = 0; i < layout.Count && total <= stopAbove; ++i) {
        std::int32_t w = 0, h = 0;
        ComputeSubImageSize(i, layout.Width, layout.Height, layout.MipMapCount, layout.Depth,
                            layout.CubeMap, layout.Volume, w, h);
        const std::int32_t size = info.PixelsSize(layout.Format, w, h);
        if (size <= 0) RaiseImageTooLarge(w, h, layout.Format);
        total += size;
    }
    return total;
}

// Reads sub-image `index` into `image` (created for it). Bytes the file does not hold stay 0.
void ReadSubImage(TStreamReader& reader, const TDdsLayout& layout, std::int64_t index,
                  TImageData& image) {
    // Sub-images follow one another without offsets, so each call has to leave the reader exactly
    // behind its own data, or the next image would start in the wrong place.
    const auto size = static_cast<std::uint64_t>(image.Size);
    if (layout.Linear) {
        // The header's size describes level 0 alone; later sub-images take theirs from their own
        // dimensions.
        const std::uint64_t stored =
            index == 0 ? layout.Stored
                       : static_cast<std::uint64_t>(
                             FindFormatInfo(layout.Format)
                                 ->PixelsSize(layout.Format, image.Width, image.Height));
        // Capped at the buffer size, because the stored size comes from the file and may be larger
        // than the image.
        const std::int64_t got =
            reader.Read(image.Bits, static_cast<std::int64_t>(std::min(stored, size)));
        // A linear size beyond the buffer: the surplus is skipped, as far as the file goes.
        if (stored > static_cast<std::uint64_t>(got))
            reader.Skip(static_cast<std::int64_t>(
                std::min<std::uint64_t>(stored - static_cast<std::uint64_t>(got), INT64_MAX)));
        return;
    }
    const auto row = static_cast<std::uint64_t>(image.Width) *
                     static_cast<std::uint64_t>(BytesPerPixel(layout.Format));
    std::uint64_t pitch = layout.Stored;
    // Later levels are either unpadded or rounded up to 4 bytes: at 3 bytes per pixel a level 2
    // pixels wide has a row of 6 bytes and a pitch of 8.
    if (index > 0) pitch = layout.UnpaddedRows ? row : (row + 3) / 4 * 4;
    // Without padding the rows are contiguous in the file as they are in memory, so one read does
    // for all of them.
    if (pitch == row) {
        reader.Read(image.Bits, image.Size);
        return;
    }
    // Row by row: the row's bytes, then the padding skipped; no buffer of pitch x height.
    for (std::int32_t y = 0; y < image.Height && reader.Remaining() > 0; ++y) {
        const std::int64_t got = reader.Read(image.Bits + static_cast<std::size_t>(y) * row,
                                             static_cast<std::int64_t>(row));
        // A short row means the file has ended; what was read stays in the image and the rows
        // below keep their initial content.
        if (got < static_cast<std::int64_t>(row)) break;
        // The subtraction cannot wrap: ChooseSizeMode raises a short pitch to at least a row, and
        // the later levels only round upwards.
        reader.Skip(static_cast<std::int64_t>(std::min<std::uint64_t>(pitch - row, INT64_MAX)));
    }
}

// Red and blue exchanged back for files that store them the other way round.
void SwapRedBlue(TImageData& image) {
    // The channels are exchanged in place, and a failure raises rather than handing out an image
    // with wrong colours.
    if (!SwapChannels(image, kChannelRed, kChannelBlue))
        RaiseImaging("DDS red and blue channels of %s could not be exchanged.",
                     ImageToStr(image).c_str());
}

}  // namespace

void TDDSFileFormat::DefineFormat() {
    FName = "DirectDraw Surface";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave, TFormatFeature::MultiImage};
    FSavableFormats = {
        F::Gray8,        F::A8Gray8,  F::Gray16,        F::R3G3B2, F::R5G6B5,        F::A1R5G5B5,
        F::A4R4G4B4,     F::X1R5G5B5, F::X4R4G4B4,      F::R8G8B8, F::A8R8G8B8,      F::X8R8G8B8,
        F::A16B16G16R16, F::R32F,     F::A32B32G32R32F, F::R16F,   F::A16B16G16R16F, F::DXT1,
        F::DXT3,         F::DXT5,     F::ATI1N,         F::ATI2N};
    // The loaded values are results that LoadImages writes; the save values are requests that
    // SaveImages reads. The defaults ask for a plain surface.
    FLoadedCubeMap = 0;
    FLoadedVolume = 0;
    FLoadedMipMapCount = 0;
    FLoadedDepth = 0;
    FSaveCubeMap = 0;
    FSaveVolume = 0;
    FSaveMipMapCount = 1;
    FSaveDepth = 1;
    AddMasks("*.dds");
    RegisterOption(kOptionDDSLoadedCubeMap, FLoadedCubeMap);
    RegisterOption(kOptionDDSLoadedVolume, FLoadedVolume);
    RegisterOption(kOptionDDSLoadedMipMapCount, FLoadedMipMapCount);
    RegisterOption(kOptionDDSLoadedDepth, FLoadedDepth);
    RegisterOption(kOptionDDSSaveCubeMap, FSaveCubeMap);
    RegisterOption(kOptionDDSSaveVolume, FSaveVolume);
    RegisterOption(kOptionDDSSaveMipMapCount, FSaveMipMapCount);
    RegisterOption(kOptionDDSSaveDepth, FSaveDepth);
}

// If both kinds are requested the cube map wins, because the first line has already cleared the
// volume when the second one looks at it. The lower bounds of 1 keep the image counts computed in
// SaveImages from becoming zero or negative.
void TDDSFileFormat::ValidateOptions() {
    if (FSaveCubeMap != 0) FSaveVolume = 0;
    if (FSaveVolume != 0) FSaveCubeMap = 0;
    FSaveDepth = std::max(FSaveDepth, 1);
    FSaveMipMapCount = std::max(FSaveMipMapCount, 1);
}

// Needs the complete header, so a shorter file is refused. The magic is checked here and not again
// in LoadImages.
bool TDDSFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, kDdsHeaderBytes> bytes{};
    if (PeekHeader(handle, bytes) != bytes.size()) return false;
    const TDdsHeader header = ParseDdsHeader(bytes);
    return header.Magic == kMagic && (header.Caps & kDdsCapsTexture) != 0;
}

// Returns false for a header it cannot use: too short, an unsupported format or an empty
// dimension. A usable header that breaks a limit or contradicts itself raises an error instead.
// All sub-images are loaded even if only the first was asked for.
bool TDDSFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    // Reset before anything can fail, so that the options do not go on describing an earlier file.
    FLoadedCubeMap = 0;
    FLoadedVolume = 0;
    FLoadedMipMapCount = 1;
    FLoadedDepth = 1;
    TStreamReader reader(GetIO(), handle);
    std::array<std::uint8_t, kDdsHeaderBytes> head{};
    if (!reader.ReadExact(head)) return false;
    const TDdsHeader header = ParseDdsHeader(head);

    TDdsLayout layout;
    const TDdsPixelFormat& pf = header.PixelFormat;
    // The extension must be consumed here, as the pixel data starts right behind it. Its format
    // number then replaces the header's pixel format entirely.
    if ((pf.Flags & kDdpfFourCC) != 0 && pf.FourCC == DdsFourCC("DX10")) {
        std::array<std::uint8_t, kDdsDx10HeaderBytes> extension{};
        if (!reader.ReadExact(extension)) RaiseImaging("DDS file ends inside its DX10 header.");
        const TDdsDx10Header dx10 = ParseDdsDx10Header(extension);
        const TDdsFormat chosen = DdsFormatOfDxgi(dx10.DxgiFormat);
        layout.Format = chosen.Format;
        layout.Swap = chosen.Swap;
        // Recorded before the format is judged, so both values are present even when the format
        // turns out to be unsupported. The array size does not enter the sub-image count.
        Metadata().SetMetaItem(kMetaDdsDxgiFormat, std::int64_t{dx10.DxgiFormat}, 0);
        Metadata().SetMetaItem(kMetaDdsArraySize, std::int64_t{dx10.ArraySize}, 0);
    } else {
        const TDdsFormat chosen = ChooseDdsFormat(pf);
        layout.Format = chosen.Format;
        layout.Swap = chosen.Swap;
    }
    if (layout.Format == F::Unknown) return false;
    const TFormatInfo& info = *FindFormatInfo(layout.Format);

    // Dimensions are checked before any rounding, sizes in 64 bits.
    if (header.Width == 0 || header.Height == 0) return false;
    // The header's values are unsigned; one above INT32_MAX would turn negative in the signed
    // fields below.
    if (header.Width > INT32_MAX || header.Height > INT32_MAX)
        RaiseImageTooLarge(header.Width, header.Height, layout.Format);
    layout.Width = static_cast<std::int32_t>(header.Width);
    layout.Height = static_cast<std::int32_t>(header.Height);
    if (info.PixelsSize(layout.Format, layout.Width, layout.Height) <= 0)
        RaiseImageTooLarge(layout.Width, layout.Height, layout.Format);
    // Block images are decoded to their plain format for every operation: one that would not
    // fit a buffer then is refused now.
    if (info.IsSpecial) {
        std::int32_t w = layout.Width, h = layout.Height;
        // Rounds up to whole blocks, so a 5 x 5 image in 4 x 4 blocks is measured as 8 x 8.
        info.AdjustDimensions(layout.Format, w, h);
        const TPixelFormat plain = info.NearestPlainFormat;
        if (!CheckedBufferSize({w, h, BytesPerPixel(plain)}))
            RaiseImaging(
                "DDS image of %d x %d pixels in format %s cannot be decoded: its %s "
                "pixels exceed the buffer size limit.",
                layout.Width, layout.Height, info.Name, GetFormatName(plain).c_str());
    }

    // Counts: unsigned, bounded, in 64 bits.
    layout.MipMapCount = std::max<std::uint32_t>(header.MipMapCount, 1);
    // Checked before the count is multiplied by faces or expanded into volume slices.
    if (layout.MipMapCount > kDdsMaxMipMapLevels)
        RaiseImaging("DDS file declares %u mipmap levels; no image has more than %u.",
                     header.MipMapCount, kDdsMaxMipMapLevels);
    layout.Count = layout.MipMapCount;
    if (layout.MipMapCount > 1) {
        FLoadedMipMapCount = static_cast<std::int32_t>(layout.MipMapCount);
        Metadata().SetMetaItem(kMetaDdsMipMapCount, layout.MipMapCount, 0);
    }
    // A volume is the stronger claim: with both bits set the cube bit is ignored.
    if ((header.Caps2 & kDdsCaps2Volume) != 0 && (header.Flags & kDdsdDepth) != 0) {
        layout.Volume = true;
        layout.Depth = std::max<std::uint32_t>(header.Depth, 1);
        layout.Count = GetVolumeLevelCount(layout.Depth, layout.MipMapCount);
        FLoadedVolume = kTrue;
        // Only the reported option is cut to 32 bits; the layout keeps the full depth for its
        // calculations.
        FLoadedDepth = static_cast<std::int32_t>(std::min<std::int64_t>(layout.Depth, INT32_MAX));
    } else if ((header.Caps2 & kDdsCaps2CubeMap) != 0) {
        layout.CubeMap = true;
        // The number of faces is the number of face bits set, so a partial cube map is accepted: 3
        // faces with 4 levels make 12 sub-images.
        const std::int32_t faces = std::popcount(header.Caps2 & kDdsCaps2CubeFaces);
        if (faces == 0) RaiseImaging("DDS cube map names none of its six faces.");
        layout.Count *= faces;
        FLoadedCubeMap = kTrue;
        FLoadedDepth = faces;
    }
    // Also bounds the two loops over the sub-images that follow, since the depth comes straight
    // from the file.
    if (layout.Count > static_cast<std::int64_t>(ImagingLimits().MaxFrames))
        RaiseImaging("DDS file holds %" PRId64 " sub-images; at most %zu are allowed.",
                     layout.Count, ImagingLimits().MaxFrames);

    // Needs the format and dimensions already checked above, as it computes level 0's size from
    // them.
    ChooseSizeMode(header, layout);
    // What a file of this size can hold, all sub-images together, before anything is allocated:
    // past the claim allowance and twice the bytes left, no sum can fit any more.
    const std::int64_t left = reader.Remaining();
    const std::int64_t ratio = ImagingLimits().RawDataRatio;
    const std::int64_t enough = std::max(ImagingLimits().ClaimAllowance, left * ratio);
    CheckClaimedData("DDS", layout.Width, layout.Height, TotalImageBytes(layout, enough), left,
                     ratio);

    for (std::int64_t i = 0; i < layout.Count; ++i) {
        std::int32_t w = 0, h = 0;
        ComputeSubImageSize(i, layout.Width, layout.Height, layout.MipMapCount, layout.Depth,
                            layout.CubeMap, layout.Volume, w, h);
        TImageData image;
        if (!NewImage(w, h, layout.Format, image)) RaiseImageTooLarge(w, h, layout.Format);
        // The image enters the array before its pixels are read, so an error raised while reading
        // or swapping does not leave it without a holder.
        images.push_back(image);
        ReadSubImage(reader, layout, i, images.back());
        if (layout.Swap) SwapRedBlue(images.back());
    }
    return true;
}

void TDDSFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    // The target for opaque integer colour, which none of the branches below picks up. Their order
    // matters: a 12-byte floating-point pixel has to meet the floating-point test before the size
    // test, which would turn it into 16-bit integers.
    TPixelFormat target = F::X8R8G8B8;
    if (info.IsIndexed || info.IsSpecial)
        target = F::A8R8G8B8;
    else if (info.IsFloatingPoint)
        target = info.Format == F::A16R16G16B16F ? F::A16B16G16R16F : F::A32B32G32R32F;
    else if (info.HasGrayChannel)
        target = info.HasAlphaChannel ? F::A8Gray8 : info.BytesPerPixel == 1 ? F::Gray8 : F::Gray16;
    else if (info.BytesPerPixel > 4)
        target = F::A16B16G16R16;
    else if (info.HasAlphaChannel)
        target = F::A8R8G8B8;
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, target);
}

bool TDDSFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images, std::int32_t) {
    // Both ends of the range are included, hence the 1; 64 bits keep this and the products below
    // from overflowing.
    const std::int64_t available = std::int64_t{FLastIndex} - FFirstIndex + 1;
    // For a cube map the depth option is the number of faces: 6 faces with 3 levels need 18
    // images, and with only 17 the file becomes a plain surface.
    const std::int64_t depth = FSaveDepth, mipMaps = FSaveMipMapCount;
    bool cube = FSaveCubeMap != 0, volume = FSaveVolume != 0;
    // A cube map has six faces at most; more, or fewer images than it needs, and the array is
    // saved as a plain surface.
    if (cube && (depth > 6 || available < depth * mipMaps))
        cube = false;
    else if (volume && GetVolumeLevelCount(depth, mipMaps) > available)
        volume = false;
    const TImageData& first = images[static_cast<std::size_t>(FFirstIndex)];
    // A cube map or volume uses the requested level count. A plain surface ignores it and takes as
    // many levels as there are images, up to a full chain: three images starting at 256 x 256 give
    // min(9, 3) = 3.
    std::int64_t levels = mipMaps;
    if (!cube && !volume)
        levels = std::min<std::int64_t>(GetNumMipMapLevels(first.Width, first.Height), available);

    TSavableImageGuard work;
    if (!MakeSavable(first, work)) return false;
    const TFormatInfo& info = *FindFormatInfo(work->Format);

    TDdsHeader header;
    header.Magic = kMagic;
    header.Size = kHeaderSize;
    // The linear-size flag makes the loader read level 0 as one run of bytes, which is how it is
    // written below.
    header.Flags = kDdsdCaps | kDdsdHeight | kDdsdWidth | kDdsdPixelFormat | kDdsdLinearSize;
    header.Height = static_cast<std::uint32_t>(work->Height);
    header.Width = static_cast<std::uint32_t>(work->Width);
    header.PitchOrLinearSize = static_cast<std::uint32_t>(work->Size);
    header.Caps = kDdsCapsTexture;
    std::int64_t total = levels;
    if (levels > 1) {
        header.Flags |= kDdsdMipMapCount;
        header.Caps |= kDdsCapsComplex | kDdsCapsMipMap;
        header.MipMapCount = static_cast<std::uint32_t>(levels);
    }
    if (cube) {
        header.Caps |= kDdsCapsComplex;
        header.Caps2 |= kDdsCaps2CubeMap;
        // Sets one bit per face, counting up from 0x400: three faces give 0x1C00. The loader
        // recovers the number by counting these bits.
        for (std::int64_t face = 0; face < depth; ++face) header.Caps2 |= 0x400u << face;
        total = depth * mipMaps;
    } else if (volume) {
        header.Flags |= kDdsdDepth;
        header.Caps |= kDdsCapsComplex;
        header.Caps2 |= kDdsCaps2Volume;
        header.Depth = static_cast<std::uint32_t>(depth);
        total = GetVolumeLevelCount(depth, mipMaps);
    }
    header.PixelFormat = DdsPixelFormatOf(work->Format);

    TStreamWriter out(GetIO(), handle);
    out.Write(SerializeDdsHeader(header));
    out.Write(work->Bits, static_cast<std::size_t>(work->Size));
    // Index 0 is already written. The checks above keep `total` within the available images, so
    // the array access below stays inside the saved range.
    for (std::int64_t k = 1; k < total && out.Ok(); ++k) {
        std::int32_t w = 0, h = 0;
        ComputeSubImageSize(k, work->Width, work->Height, header.MipMapCount, header.Depth, cube,
                            volume, w, h);
        // Compared with the dimensions the format keeps: a 2 x 2 level of a block format is
        // stored as its one 4 x 4 block, not stretched again.
        info.AdjustDimensions(work->Format, w, h);
        const TImageData& image = images[static_cast<std::size_t>(FFirstIndex + k)];
        // An image that already fits is written directly; otherwise a copy is adapted, which
        // leaves the caller's image untouched.
        if (image.Format == work->Format && image.Width == w && image.Height == h) {
            out.Write(image.Bits, static_cast<std::size_t>(image.Size));
            continue;
        }
        TImageGuard copy;
        // Converting comes before the size comparison because a block format may enlarge the image
        // to whole blocks. A failure here returns false with the header and earlier sub-images
        // already written.
        if (!CloneImage(image, copy.Get()) || !ConvertImage(copy.Get(), work->Format)) return false;
        if ((copy->Width != w || copy->Height != h) &&
            !ResizeImage(copy.Get(), w, h, TStretchFilter::Bilinear))
            return false;
        out.Write(copy->Bits, static_cast<std::size_t>(copy->Size));
    }
    return out.Ok();
}

}  // namespace Kovrel
