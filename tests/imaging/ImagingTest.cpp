/*
 * Checks a catalogue of pixel formats, the size arithmetic based on it and the life cycle of image
 * records against expected values written out by hand. Tables of cases feed parameterised tests,
 * and plain tests cover sequences such as free after alteration or clone onto a shared record. The
 * image tests create records with NewImage, judge them with TestImage or the helpers below, and
 * hand the buffers to a guard or FreeImage so that each has one owner. Pixel accessors and the
 * buffer limit are shared beyond a single test, so the tests that change them must also put them
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imaging/Imaging.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;

// Expected ImageToStr texts are built with this same conversion, because the look of %p differs
// between C libraries and a literal address could not be written down anyway.
std::string Pointer(const void* p) {
    char text[64];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Covers all six fields, since a failed NewImage and a finished FreeImage must leave neither a
// stale pointer nor a stale size behind.
bool IsZeroed(const TImageData& image) {
    return image.Width == 0 && image.Height == 0 && image.Format == F::Unknown && image.Size == 0 &&
           image.Bits == nullptr && image.Palette == nullptr;
}

// The caller must pass the true length of the buffer, as every byte may be read. A length of 0
// counts as all zero.
bool AllZero(const void* memory, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// ---- Catalogue --------------------------------------------------------------------------------

enum class TRule { Standard, Bits4, Bits8, Bits2, Bits1 };

// The catalogue as the design lists it, typed independently of the implementation.
struct TCatalogueRow {
    F Format;
    // Also becomes the suffix of the generated test's name, so it has to be unique and limited to
    // letters, digits and underscores.
    const char* Name;
    // BytesPerPixel is 0 in the X rows: their pixels do not fill whole bytes or are stored in
    // blocks, so the expected size comes from Rule instead.
    int BytesPerPixel, Channels, Palette;
    const char* Flags;  // G gray, A alpha, F float, P packed, S swapped, I indexed, X special
    // F::Unknown when there is no partner. Otherwise the partner's row has to name this one in
    // return, as R16G16B16 and B16G16R16 do.
    F Swap;
    // Selects both the expected byte count and whether dimensions are rounded up to multiples of
    // 4.
    TRule Rule;
    TPixelAccessorFamily Family;
    // Set for the X rows only; the others hold F::Unknown.
    F Nearest;
};

using Fam = TPixelAccessorFamily;
// clang-format off
const TCatalogueRow kCatalogue[] = {
    {F::Index8, "Index8", 1, 1, 256, "AI", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::Gray8, "Gray8", 1, 1, 0, "G", F::Unknown, TRule::Standard, Fam::EightBit, F::Unknown},
    {F::A8Gray8, "A8Gray8", 2, 2, 0, "GA", F::Unknown, TRule::Standard, Fam::EightBit, F::Unknown},
    {F::Gray16, "Gray16", 2, 1, 0, "G", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::Gray32, "Gray32", 4, 1, 0, "G", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::Gray64, "Gray64", 8, 1, 0, "G", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::A16Gray16, "A16Gray16", 4, 2, 0, "GA", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::X5R1G1B1, "X5R1G1B1", 1, 3, 0, "P", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::R3G3B2, "R3G3B2", 1, 3, 0, "P", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::R5G6B5, "R5G6B5", 2, 3, 0, "P", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::A1R5G5B5, "A1R5G5B5", 2, 4, 0, "AP", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::A4R4G4B4, "A4R4G4B4", 2, 4, 0, "AP", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::X1R5G5B5, "X1R5G5B5", 2, 3, 0, "P", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::X4R4G4B4, "X4R4G4B4", 2, 3, 0, "P", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::R8G8B8, "R8G8B8", 3, 3, 0, "", F::Unknown, TRule::Standard, Fam::EightBit, F::Unknown},
    {F::A8R8G8B8, "A8R8G8B8", 4, 4, 0, "A", F::Unknown, TRule::Standard, Fam::Direct32, F::Unknown},
    {F::X8R8G8B8, "X8R8G8B8", 4, 3, 0, "", F::Unknown, TRule::Standard, Fam::EightBit, F::Unknown},
    {F::R16G16B16, "R16G16B16", 6, 3, 0, "", F::B16G16R16, TRule::Standard, Fam::Generic, F::Unknown},
    {F::A16R16G16B16, "A16R16G16B16", 8, 4, 0, "A", F::A16B16G16R16, TRule::Standard, Fam::Generic, F::Unknown},
    {F::B16G16R16, "B16G16R16", 6, 3, 0, "S", F::R16G16B16, TRule::Standard, Fam::Generic, F::Unknown},
    {F::A16B16G16R16, "A16B16G16R16", 8, 4, 0, "AS", F::A16R16G16B16, TRule::Standard, Fam::Generic, F::Unknown},
    {F::R32F, "R32F", 4, 1, 0, "F", F::Unknown, TRule::Standard, Fam::Float, F::Unknown},
    {F::A32R32G32B32F, "A32R32G32B32F", 16, 4, 0, "AF", F::A32B32G32R32F, TRule::Standard, Fam::Float, F::Unknown},
    {F::A32B32G32R32F, "A32B32G32R32F", 16, 4, 0, "AFS", F::A32R32G32B32F, TRule::Standard, Fam::Float, F::Unknown},
    {F::R16F, "R16F", 2, 1, 0, "F", F::Unknown, TRule::Standard, Fam::Generic, F::Unknown},
    {F::A16R16G16B16F, "A16R16G16B16F", 8, 4, 0, "AF", F::A16B16G16R16F, TRule::Standard, Fam::Generic, F::Unknown},
    {F::A16B16G16R16F, "A16B16G16R16F", 8, 4, 0, "AFS", F::A16R16G16B16F, TRule::Standard, Fam::Generic, F::Unknown},
    {F::R32G32B32F, "R32G32B32F", 12, 3, 0, "F", F::B32G32R32F, TRule::Standard, Fam::Float, F::Unknown},
    {F::B32G32R32F, "B32G32R32F", 12, 3, 0, "FS", F::R32G32B32F, TRule::Standard, Fam::Float, F::Unknown},
    {F::DXT1, "DXT1", 0, 4, 0, "AX", F::Unknown, TRule::Bits4, Fam::None, F::A8R8G8B8},
    {F::DXT3, "DXT3", 0, 4, 0, "AX", F::Unknown, TRule::Bits8, Fam::None, F::A8R8G8B8},
    {F::DXT5, "DXT5", 0, 4, 0, "AX", F::Unknown, TRule::Bits8, Fam::None, F::A8R8G8B8},
    {F::BTC, "BTC", 0, 1, 0, "X", F::Unknown, TRule::Bits2, Fam::None, F::Gray8},
    {F::ATI1N, "ATI1N", 0, 1, 0, "X", F::Unknown, TRule::Bits4, Fam::None, F::Gray8},
    {F::ATI2N, "ATI2N", 0, 2, 0, "X", F::Unknown, TRule::Bits8, Fam::None, F::A8R8G8B8},
    {F::Binary, "Binary", 0, 1, 0, "X", F::Unknown, TRule::Bits1, Fam::None, F::Gray8},
};
// clang-format on

class CatalogueEntryTest : public ::testing::TestWithParam<TCatalogueRow> {};

// Fetches a copy of the entry, compares it field by field with the row, then calls the entry's two
// function pointers to check the behaviour and not just the data.
TEST_P(CatalogueEntryTest, MatchesTheDesignTable) {
    const TCatalogueRow& row = GetParam();
    const auto has = [&](char flag) { return std::strchr(row.Flags, flag) != nullptr; };
    TFormatInfo info;
    ASSERT_TRUE(GetFormatInfo(row.Format, info));
    EXPECT_EQ(info.Format, row.Format);
    EXPECT_STREQ(info.Name, row.Name);
    // EXPECT_STREQ stops at the first terminator, so this separately pins index 15 as a
    // terminator. That limits names to 15 characters; A32R32G32B32F uses 13.
    EXPECT_EQ(info.Name[15], '\0');
    EXPECT_EQ(info.BytesPerPixel, row.BytesPerPixel);
    EXPECT_EQ(info.ChannelCount, row.Channels);
    EXPECT_EQ(info.PaletteEntries, row.Palette);
    EXPECT_EQ(info.HasGrayChannel, has('G'));
    EXPECT_EQ(info.HasAlphaChannel, has('A'));
    EXPECT_EQ(info.IsFloatingPoint, has('F'));
    EXPECT_EQ(info.IsBitPacked, has('P'));
    EXPECT_EQ(info.RedBlueSwapped, has('S'));
    EXPECT_EQ(info.IsIndexed, has('I'));
    EXPECT_EQ(info.IsSpecial, has('X'));
    EXPECT_EQ(info.SwapPartner, row.Swap);
    // A bit layout must be present exactly for packed formats, so a caller can rely on either the
    // flag or the pointer.
    EXPECT_EQ(info.BitLayout != nullptr, has('P'));
    EXPECT_EQ(info.AccessorFamily, row.Family);
    EXPECT_EQ(info.NearestPlainFormat, row.Nearest);
    // Follows the link and back again. The assertion on the pointer has to come first because the
    // next check dereferences it.
    if (row.Swap != F::Unknown) {
        const TFormatInfo* partner = FindFormatInfo(row.Swap);
        ASSERT_NE(partner, nullptr);
        EXPECT_EQ(partner->SwapPartner, row.Format);
    }

    // Size and dimension rules on a 5 x 3 request.
    ASSERT_NE(info.PixelsSize, nullptr);
    ASSERT_NE(info.AdjustDimensions, nullptr);
    // Neither 5 nor 3 is a multiple of 4, so any rounding becomes visible: block formats turn 5 x
    // 3 into 8 x 4.
    std::int32_t w = 5, h = 3;
    info.AdjustDimensions(row.Format, w, h);
    // Binary is left out of the block formats: it packs pixels within each row and keeps its
    // dimensions.
    const bool blocks = row.Rule != TRule::Standard && row.Rule != TRule::Bits1;
    EXPECT_EQ(w, blocks ? 8 : 5);
    EXPECT_EQ(h, blocks ? 4 : 3);
    int expectedSize = 0;
    // Block formats are counted on the rounded 8 x 4 = 32 pixels: 16 bytes at 4 bits, 32 at 8 bits
    // and 8 at 2 bits. Binary rounds each row up to whole bytes, so 5 pixels take 1 byte and 3
    // rows take 3.
    switch (row.Rule) {
        case TRule::Standard:
            expectedSize = 15 * row.BytesPerPixel;
            break;
        case TRule::Bits4:
            expectedSize = 8 * 4 / 2;
            break;
        case TRule::Bits8:
            expectedSize = 8 * 4;
            break;
        case TRule::Bits2:
            expectedSize = 8 * 4 / 4;
            break;
        case TRule::Bits1:
            expectedSize = 1 * 3;
            break;
    }
    // The raw 5 x 3 is passed on purpose: PixelsSize has to do its own rounding and must not
    // depend on an earlier AdjustDimensions call.
    EXPECT_EQ(info.PixelsSize(row.Format, 5, 3), expectedSize);
    // Zero and negative dimensions both give 0, so a negative byte count never reaches a caller.
    EXPECT_EQ(info.PixelsSize(row.Format, 0, 3), 0);
    EXPECT_EQ(info.PixelsSize(row.Format, 5, -3), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CatalogueEntryTest, ::testing::ValuesIn(kCatalogue),
                         [](const auto& row) { return std::string(row.param.Name); });

// Sweeps ordinals past both ends of the range and demands an entry for the listed formats and for
// Default, and null for everything else.
TEST(CatalogueTest, LookupHoldsEachEntryAtItsOrdinalAndA8R8G8B8AtDefault) {
    TPixelFormats listed;
    for (const TCatalogueRow& row : kCatalogue) listed.Include(row.Format);
    for (int ordinal = -5; ordinal <= 300; ++ordinal) {
        const F format = static_cast<F>(ordinal);
        const TFormatInfo* entry = FindFormatInfo(format);
        SCOPED_TRACE(ordinal);
        // Ordinal 1 is Default, which has no row of its own. Comparing pointers shows that it
        // shares the A8R8G8B8 entry instead of having a second copy that could drift apart.
        if (ordinal == 1) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry, FindFormatInfo(F::A8R8G8B8));
        } else if (listed.Contains(format)) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->Format, format);
        } else {
            EXPECT_EQ(entry, nullptr);
        }
        EXPECT_EQ(IsFormatValid(format), entry != nullptr);
    }
    const auto all = FormatCatalogue();
    ASSERT_EQ(all.size(), std::size(kCatalogue));
    // Order matters as well as content: a format added to the catalogue needs its row at the same
    // position in kCatalogue.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].Format, kCatalogue[i].Format);
}

TEST(CatalogueTest, AccessorsStartEmptyAndAreInstalledPerFamily) {
    // Conversion routines may already be installed; remember them so the suite stays intact.
    struct TSaved {
        Fam Family;
        TPixelAccessors Accessors;
    };
    std::vector<TSaved> saved;
    // Fam::None is omitted because its formats are special and must keep null accessors, as the
    // loop further down checks.
    for (const Fam family : {Fam::Generic, Fam::EightBit, Fam::Direct32, Fam::Float}) {
        // One entry per family is enough to save from, since SetPixelAccessors installs the same
        // four functions for a whole family.
        const auto it =
            std::find_if(FormatCatalogue().begin(), FormatCatalogue().end(),
                         [&](const TFormatInfo& e) { return e.AccessorFamily == family; });
        ASSERT_NE(it, FormatCatalogue().end());
        saved.push_back(
            {family, {it->ReadPixel32, it->ReadPixelFP, it->WritePixel32, it->WritePixelFP}});
    }
    // Captures nothing, which lets it convert to a plain function pointer. Its address then serves
    // as a marker to look for in the catalogue.
    const TReadPixel32Func read32 = [](const void*, const TFormatInfo&, const TColor32Rec*) {
        return TColor32{0x12345678};
    };
    // Entries are expected to change in place: the loop below reads the catalogue again and must
    // find the marker in the EightBit family and nowhere else.
    SetPixelAccessors(Fam::EightBit, {read32, nullptr, nullptr, nullptr});
    for (const TFormatInfo& e : FormatCatalogue()) {
        SCOPED_TRACE(e.Name);
        if (e.AccessorFamily == Fam::EightBit)
            EXPECT_EQ(e.ReadPixel32, read32);
        else
            EXPECT_NE(e.ReadPixel32, read32);
        if (e.IsSpecial) {
            EXPECT_EQ(e.ReadPixel32, nullptr);
            EXPECT_EQ(e.ReadPixelFP, nullptr);
            EXPECT_EQ(e.WritePixel32, nullptr);
            EXPECT_EQ(e.WritePixelFP, nullptr);
        }
    }
    TFormatInfo copy;
    ASSERT_TRUE(GetFormatInfo(F::Gray8, copy));
    // The null pixel and palette pointers are fine here because the marker function ignores its
    // arguments. The copy was taken after installation, so it carries the new pointer.
    EXPECT_EQ(copy.ReadPixel32(nullptr, copy, nullptr), 0x12345678u);
    // Puts back the pointers of all four families, including the three EightBit ones that were
    // cleared above.
    for (const TSaved& s : saved) SetPixelAccessors(s.Family, s.Accessors);
}

// Widths, masks and maxima run in A, R, G, B order. Blue has no shift member because it sits at
// bit 0 in every layout.
struct TLayoutCase {
    F Format;
    std::uint8_t A, R, G, B;
    std::uint32_t AMask, RMask, GMask, BMask;
    std::uint8_t AShift, RShift, GShift;
    // A format without alpha has an AMax of 1, not the 0 that a field of no bits would suggest.
    std::uint8_t AMax, RMax, GMax, BMax;
};
class BitLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

// Each field starts where the ones below it end. In R5G6B5 blue takes bits 0 to 4, green has shift
// 5 and mask 63 << 5 = 0x07E0, red has shift 11 and mask 31 << 11 = 0xF800, and the absent alpha
// gets shift 16, just past red.
TEST_P(BitLayoutTest, FieldsPackFromTheTopInAlphaRedGreenBlueOrder) {
    const TLayoutCase& c = GetParam();
    const TFormatInfo* info = FindFormatInfo(c.Format);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->BitLayout, nullptr);
    const TBitFieldLayout& l = *info->BitLayout;
    EXPECT_EQ(std::make_tuple(l.ABits, l.RBits, l.GBits, l.BBits),
              std::make_tuple(c.A, c.R, c.G, c.B));
    EXPECT_EQ(std::make_tuple(l.AMask, l.RMask, l.GMask, l.BMask),
              std::make_tuple(c.AMask, c.RMask, c.GMask, c.BMask));
    // The literal 0 is cast so that both tuples hold four 8-bit values; the blue shift is expected
    // to be 0 for every case.
    EXPECT_EQ(std::make_tuple(l.AShift, l.RShift, l.GShift, l.BShift),
              std::make_tuple(c.AShift, c.RShift, c.GShift, std::uint8_t{0}));
    EXPECT_EQ(std::make_tuple(l.AMax, l.RMax, l.GMax, l.BMax),
              std::make_tuple(c.AMax, c.RMax, c.GMax, c.BMax));
    // The fields tile the word without overlap.
    EXPECT_EQ(l.AMask & l.RMask, 0u);
    EXPECT_EQ((l.RMask | l.GMask) & l.BMask, 0u);
}

// Each row lists four widths, four masks, three shifts and four maxima. For R3G3B2 the masks are 7
// << 5 = 0xE0, 7 << 2 = 0x1C and 3 = 0x03.
INSTANTIATE_TEST_SUITE_P(
    Packed, BitLayoutTest,
    ::testing::Values(
        TLayoutCase{F::X5R1G1B1, 0, 1, 1, 1, 0, 0x4, 0x2, 0x1, 3, 2, 1, 1, 1, 1, 1},
        TLayoutCase{F::R3G3B2, 0, 3, 3, 2, 0, 0xE0, 0x1C, 0x03, 8, 5, 2, 1, 7, 7, 3},
        TLayoutCase{F::R5G6B5, 0, 5, 6, 5, 0, 0xF800, 0x07E0, 0x1F, 16, 11, 5, 1, 31, 63, 31},
        TLayoutCase{F::A1R5G5B5, 1, 5, 5, 5, 0x8000, 0x7C00, 0x03E0, 0x1F, 15, 10, 5, 1, 31, 31,
                    31},
        TLayoutCase{F::A4R4G4B4, 4, 4, 4, 4, 0xF000, 0x0F00, 0x00F0, 0x0F, 12, 8, 4, 15, 15, 15,
                    15},
        TLayoutCase{F::X1R5G5B5, 0, 5, 5, 5, 0, 0x7C00, 0x03E0, 0x1F, 15, 10, 5, 1, 31, 31, 31},
        TLayoutCase{F::X4R4G4B4, 0, 4, 4, 4, 0, 0x0F00, 0x00F0, 0x0F, 12, 8, 4, 1, 15, 15, 15}),
    [](const auto& row) { return GetFormatName(row.param.Format); });

struct TNameCase {
    // A separate label is needed because several cases expect the same name, and that text has
    // spaces, which test names cannot contain.
    const char* Label;
    std::int32_t Ordinal;
    const char* Name;
};
class FormatNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(FormatNameTest, NamesCataloguedFormatsOnly) {
    const TNameCase& c = GetParam();
    EXPECT_EQ(GetFormatName(static_cast<F>(c.Ordinal)), c.Name);
    TFormatInfo info;
    // This and the next line put non-zero values into the record, so the checks after a failed
    // lookup prove that GetFormatInfo clears it and does not merely leave it untouched.
    info.BytesPerPixel = 99;
    info.PixelsSize = FindFormatInfo(F::Gray8)->PixelsSize;
    const bool found = GetFormatInfo(static_cast<F>(c.Ordinal), info);
    // Ties the two lookups together: a format has a real name exactly when GetFormatInfo finds it.
    EXPECT_EQ(found, std::string(c.Name) != "Unknown and unsupported format");
    if (!found) {
        EXPECT_EQ(info.BytesPerPixel, 0);
        EXPECT_EQ(info.PixelsSize, nullptr);
        EXPECT_EQ(info.Name[0], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FormatNameTest,
    ::testing::Values(TNameCase{"Unknown", 0, "Unknown and unsupported format"},
                      TNameCase{"Default", 1, "A8R8G8B8"},
                      TNameCase{"Unnamed2", 2, "Unknown and unsupported format"},
                      TNameCase{"Ordinal300", 300, "Unknown and unsupported format"},
                      TNameCase{"Negative", -1, "Unknown and unsupported format"},
                      TNameCase{"HalfSwapped", 165, "A16B16G16R16F"},
                      TNameCase{"Binary", 206, "Binary"}),
    [](const auto& row) { return std::string(row.param.Label); });

// Ordinals 0 to 206 are representable, with Binary as the highest, so 207 is the first one
// outside.
TEST(PixelFormatsTest, IsABitSetOverTheOrdinalRange) {
    TPixelFormats set{F::Index8, F::Binary};
    EXPECT_TRUE(set.Contains(F::Index8));
    EXPECT_TRUE(set.Contains(F::Binary));
    EXPECT_FALSE(set.Contains(F::Gray8));
    set.Include(static_cast<F>(207));  // out of range: ignored
    set.Include(static_cast<F>(-1));
    EXPECT_FALSE(set.Contains(static_cast<F>(207)));
    set.Exclude(F::Index8);
    // Equality with a one-element set also shows that the two ignored inclusions left no stray bit
    // behind.
    EXPECT_EQ(set, TPixelFormats{F::Binary});
    EXPECT_EQ(set | TPixelFormats{F::Gray8}, (TPixelFormats{F::Gray8, F::Binary}));
    EXPECT_TRUE(TPixelFormats{}.IsEmpty());
}

// Color32 takes alpha first, and alpha lands in the top byte: 0x11223344 splits into A = 0x11, R =
// 0x22, G = 0x33 and B = 0x44. The record stores them in the opposite order, blue first.
TEST(ColorTest, PackedValueHasTheBytesOfTheRecord) {
    EXPECT_EQ(Color32(0x11, 0x22, 0x33, 0x44), 0x11223344u);
    const TColor32Rec rec = Color32Rec(0x11223344u);
    EXPECT_EQ(std::make_tuple(rec.B, rec.G, rec.R, rec.A), std::make_tuple(0x44, 0x33, 0x22, 0x11));
    EXPECT_EQ(Color32(rec), 0x11223344u);
    const TColor32 value = 0x11223344u;
    TColor32Rec inMemory;
    std::memcpy(&inMemory, &value, 4);  // little-endian: blue first
    EXPECT_EQ(Color32(inMemory), value);
}

// ---- Sizes and limits -------------------------------------------------------------------------

struct TCheckedCase {
    const char* Name;
    std::vector<std::int64_t> Factors;  // two or three
    std::int64_t Limit;
    std::int64_t Expected;  // -1: rejected
};
class CheckedSizeTest : public ::testing::TestWithParam<TCheckedCase> {};

TEST_P(CheckedSizeTest, NeverWraps) {
    const TCheckedCase& c = GetParam();
    const auto& f = c.Factors;
    // The factors are passed as a braced list, whose length is fixed where it is written, so the
    // two-factor and three-factor cases need separate calls.
    const auto size = f.size() == 2 ? CheckedBufferSize({f[0], f[1]}, c.Limit)
                                    : CheckedBufferSize({f[0], f[1], f[2]}, c.Limit);
    // Folding a missing result into -1 is unambiguous, because an accepted size is at least 0.
    EXPECT_EQ(size.has_value() ? *size : -1, c.Expected);
}

constexpr std::int64_t kMax = INT32_MAX;
// The limit is inclusive: 46340 x 46340 = 2147395600 fits, while 65536 x 32768 = 2^31 is one too
// many. Two factors of 2^40 would overflow even 64 bits, so the check cannot simply multiply and
// compare. A limit above INT32_MAX does not help either: twice INT32_MAX is still refused.
INSTANTIATE_TEST_SUITE_P(
    Products, CheckedSizeTest,
    ::testing::Values(TCheckedCase{"Fits", {46340, 46340}, kMax, 2147395600},
                      TCheckedCase{"Exactly", {kMax, 1}, kMax, kMax},
                      TCheckedCase{"JustOver", {65536, 32768}, kMax, -1},
                      TCheckedCase{"ThreeWay", {46341, 46341, 4}, kMax, -1},
                      TCheckedCase{
                          "HugeFactors", {std::int64_t{1} << 40, std::int64_t{1} << 40}, kMax, -1},
                      TCheckedCase{"HugeTimesZero", {std::int64_t{1} << 40, 0}, kMax, 0},
                      TCheckedCase{"Negative", {-1, 5}, kMax, -1},
                      TCheckedCase{"LowerLimit", {10, 100}, 1000, 1000},
                      TCheckedCase{"OverLowerLimit", {10, 101}, 1000, -1},
                      TCheckedCase{"LimitAboveInt32", {kMax, 2}, kMax * 4, -1}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TPixelsSizeCase {
    const char* Name;
    F Format;
    std::int32_t Width, Height;
    // 0 stands for a size that does not fit, so callers must treat it as a failure and not as an
    // empty image.
    std::int32_t Expected;
};
class PixelsSizeTest : public ::testing::TestWithParam<TPixelsSizeCase> {};

TEST_P(PixelsSizeTest, GivesZeroWhenTheSizeDoesNotFit) {
    const TPixelsSizeCase& c = GetParam();
    const TFormatInfo* info = FindFormatInfo(c.Format);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->PixelsSize(c.Format, c.Width, c.Height), c.Expected);
}

// For A8R8G8B8, 32767 x 16384 x 4 = 2147418112 fits and one more column gives 2^31, hence 0. DXT1
// at 46341 squared makes 11586 x 11586 blocks of 8 bytes, 1073883168 in all. A Binary row of
// INT32_MAX pixels rounds up to 268435456 bytes, and 17 such rows exceed the range.
INSTANTIATE_TEST_SUITE_P(
    Edges, PixelsSizeTest,
    ::testing::Values(
        TPixelsSizeCase{"Argb32767x16384", F::A8R8G8B8, 32767, 16384, 2147418112},
        TPixelsSizeCase{"Argb32768x16384", F::A8R8G8B8, 32768, 16384, 0},
        TPixelsSizeCase{"Float11585x11586", F::A32R32G32B32F, 11585, 11586, 0},
        // Counted in blocks, a size whose pixel product exceeds 2^31 before halving still fits.
        TPixelsSizeCase{"Dxt1_46341", F::DXT1, 46341, 46341, 1073883168},
        TPixelsSizeCase{"Dxt1MaxWidth", F::DXT1, INT32_MAX, 4, 0},
        TPixelsSizeCase{"Dxt5MaxBoth", F::DXT5, INT32_MAX, INT32_MAX, 0},
        TPixelsSizeCase{"BinaryMaxWidth", F::Binary, INT32_MAX, 1, 268435456},
        TPixelsSizeCase{"BinaryMaxWidthTallRows", F::Binary, INT32_MAX, 17, 0},
        TPixelsSizeCase{"DefaultIsArgb", F::Default, 3, 3, 36}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(AdjustDimensionsTest, RoundsWithoutWrapping) {
    const TFormatInfo* info = FindFormatInfo(F::DXT1);
    // INT32_MAX - 3 = 2147483644 is already a multiple of 4 and stays as it is. INT32_MAX itself
    // would have to become 2^31, which a 32-bit integer cannot hold.
    std::int32_t w = INT32_MAX, h = INT32_MAX - 3;
    info->AdjustDimensions(F::DXT1, w, h);
    EXPECT_EQ(w, INT32_MAX);  // rounding would not fit: left for the size rule to reject
    EXPECT_EQ(h, INT32_MAX - 3);
    w = -5;
    h = 1;
    info->AdjustDimensions(F::DXT1, w, h);
    // The exact value is left open; what counts is that rounding does not turn a negative width
    // into a positive one that would pass as valid.
    EXPECT_LE(w, 0);
    EXPECT_EQ(h, 4);
}

// ---- NewImage ---------------------------------------------------------------------------------

struct TNewImageCase {
    const char* Name;
    std::int32_t Width, Height;
    F Format;
    bool Ok;
    F StoredFormat;
    // The Stored values and Size are compared only when Ok is true; a failed case is checked with
    // IsZeroed instead.
    std::int32_t StoredWidth, StoredHeight, Size;
};
class NewImageTest : public ::testing::TestWithParam<TNewImageCase> {};

TEST_P(NewImageTest, CreatesZeroFilledImagesOrLeavesAZeroedRecord) {
    const TNewImageCase& c = GetParam();
    TImageData image;
    ASSERT_TRUE(NewImage(2, 2, F::Gray8, image));  // NewImage replaces whatever was there
    const bool ok = NewImage(c.Width, c.Height, c.Format, image);
    // The guard takes the buffers over while image keeps pointing at them for the checks below, so
    // image must not be freed as well. It is set up before the first assertion so that an early
    // return still releases them.
    TImageGuard guard(image);
    ASSERT_EQ(ok, c.Ok);
    if (!ok) {
        EXPECT_TRUE(IsZeroed(image));
        return;
    }
    EXPECT_TRUE(TestImage(image));
    EXPECT_EQ(image.Format, c.StoredFormat);
    EXPECT_EQ(image.Width, c.StoredWidth);
    EXPECT_EQ(image.Height, c.StoredHeight);
    // Sizes follow the stored dimensions, not the requested ones: a 5 x 5 DXT1 image is kept as 8
    // x 8 and takes 64 / 2 = 32 bytes. Binary at 9 x 2 needs 2 bytes per row, so 4.
    EXPECT_EQ(image.Size, c.Size);
    ASSERT_NE(image.Bits, nullptr);
    EXPECT_TRUE(AllZero(image.Bits, static_cast<std::size_t>(image.Size)));
    // Only the indexed format gets a palette, with 256 entries that start out zeroed like the
    // pixels.
    if (c.StoredFormat == F::Index8) {
        ASSERT_NE(image.Palette, nullptr);
        EXPECT_TRUE(AllZero(image.Palette, 256 * sizeof(TColor32Rec)));
    } else {
        EXPECT_EQ(image.Palette, nullptr);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sizes, NewImageTest,
    ::testing::Values(
        TNewImageCase{"Dxt1RoundsUp", 5, 5, F::DXT1, true, F::DXT1, 8, 8, 32},
        TNewImageCase{"Dxt3", 5, 5, F::DXT3, true, F::DXT3, 8, 8, 64},
        TNewImageCase{"Dxt5", 5, 5, F::DXT5, true, F::DXT5, 8, 8, 64},
        TNewImageCase{"Btc", 5, 5, F::BTC, true, F::BTC, 8, 8, 16},
        TNewImageCase{"Ati1n", 5, 5, F::ATI1N, true, F::ATI1N, 8, 8, 32},
        TNewImageCase{"Ati2n", 1, 1, F::ATI2N, true, F::ATI2N, 4, 4, 16},
        TNewImageCase{"BinaryKeepsDimensions", 9, 2, F::Binary, true, F::Binary, 9, 2, 4},
        TNewImageCase{"DefaultBecomesArgb", 7, 3, F::Default, true, F::A8R8G8B8, 7, 3, 84},
        TNewImageCase{"Index8HasPalette", 3, 3, F::Index8, true, F::Index8, 3, 3, 9},
        TNewImageCase{"Float", 2, 3, F::A32B32G32R32F, true, F::A32B32G32R32F, 2, 3, 96},
        TNewImageCase{"ZeroWidth", 0, 10, F::Gray8, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"ZeroHeight", 10, 0, F::Gray8, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"NegativeWidth", -3, 4, F::Gray8, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"NegativeBlockWidth", -5, 5, F::DXT1, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"UnknownFormat", 10, 10, F::Unknown, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"UnnamedOrdinal", 10, 10, static_cast<F>(2), false, F::Unknown, 0, 0, 0},
        TNewImageCase{"OrdinalBeyondRange", 10, 10, static_cast<F>(300), false, F::Unknown, 0, 0, 0},
        TNewImageCase{"SizeOverflowArgb", 65536, 65536, F::A8R8G8B8, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"SizeOverflowGray", 46341, 46341, F::Gray8, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"SizeOverflowFloat", 11585, 11586, F::A32R32G32B32F, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"SizeOverflowDxt1", INT32_MAX, INT32_MAX, F::DXT1, false, F::Unknown, 0, 0, 0},
        TNewImageCase{"SizeOverflowBinary", INT32_MAX, 17, F::Binary, false, F::Unknown, 0, 0, 0}),
    [](const auto& row) { return std::string(row.param.Name); });
// clang-format on

// Lowers the buffer limit for one test.
class LoweredLimitTest : public ::testing::Test {
protected:
    void SetUp() override { FLimits->MaxBufferSize = 1000; }

private:
    // googletest builds a new fixture for each test, so this member, and with it the lowered
    // limit, lasts for a single test.
    Detail::TScopedInputLimits FLimits;
};

TEST_F(LoweredLimitTest, NewImageRefusesBuffersAboveTheLimit) {
    TImageGuard image;
    // 10 x 25 x 4 is exactly 1000, which shows that a buffer of the limit's own size is still
    // accepted.
    EXPECT_TRUE(NewImage(10, 25, F::A8R8G8B8, image.Get()));   // 1000 bytes
    EXPECT_FALSE(NewImage(16, 16, F::A8R8G8B8, image.Get()));  // 1024 bytes
    // The 10 x 25 image from the first call is gone too: a refused request still clears the record
    // it was given.
    EXPECT_TRUE(IsZeroed(image.Get()));
    EXPECT_FALSE(NewImage(64, 64, F::DXT5, image.Get()));  // 4096 bytes
}

// ---- TestImage, FreeImage, CloneImage ---------------------------------------------------------

TEST(TestImageTest, ChecksFormatAndSizeOnly) {
    EXPECT_FALSE(TestImage(TImageData{}));
    // Default is judged as A8R8G8B8, so 4 x 4 needs 64 bytes.
    TImageData record{4, 4, F::Default, 64, nullptr, nullptr};
    EXPECT_TRUE(TestImage(record));  // buffers are not examined
    record.Size = 63;
    EXPECT_FALSE(TestImage(record));
    // Dimensions whose byte size does not fit can never pass, whatever Size claims.
    EXPECT_FALSE(TestImage(TImageData{65536, 65536, F::A8R8G8B8, 0, nullptr, nullptr}));
    // The size rule returns 0 for such dimensions, which equals the Size given here. Comparing the
    // two alone would accept the record, so a size of 0 has to be rejected in its own right.
    EXPECT_FALSE(TestImage(TImageData{0, 4, F::Gray8, 0, nullptr, nullptr}));
}

TEST(FreeImageTest, ResetsAnAlteredRecordWithoutReleasingItsBuffers) {
    TImageData image;
    ASSERT_TRUE(NewImage(4, 4, F::Index8, image));
    // Copies the record but not the buffers, and so keeps the only way to reach them once
    // FreeImage has cleared image.
    const TImageData original = image;
    // With Size at 17 instead of 16 the record no longer passes TestImage, and FreeImage then
    // clears the fields without releasing what they point to.
    image.Size += 1;
    EXPECT_FALSE(TestImage(image));
    FreeImage(image);
    EXPECT_TRUE(IsZeroed(image));
    // The buffers are still ours to use and release.
    original.Bits[15] = 7;
    // Writes to the last of the 256 palette entries, so the whole palette must still be allocated.
    original.Palette[255].A = 9;
    // The unaltered record is valid again, so this FreeImage does release both buffers. A second
    // copy is needed because original is const.
    TImageData owner = original;
    FreeImage(owner);
    EXPECT_TRUE(IsZeroed(owner));
}

TEST(FreeImageTest, FreeImagesEmptiesTheArrayAndTestImagesNeedsEveryImageValid) {
    TDynImageDataArray images(2);
    // An empty list counts as invalid, although no image in it fails.
    EXPECT_FALSE(TestImages({}));
    EXPECT_FALSE(TestImages(images));
    ASSERT_TRUE(NewImage(2, 2, F::Gray8, images[0]));
    EXPECT_FALSE(TestImages(images));
    ASSERT_TRUE(NewImage(3, 1, F::R8G8B8, images[1]));
    EXPECT_TRUE(TestImages(images));
    // FreeImages also removes the elements, so indexing the array afterwards would be out of
    // range.
    FreeImages(images);
    EXPECT_TRUE(images.empty());
}

class CloneImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so the tests below can
        // assume a valid source.
        ASSERT_TRUE(NewImage(3, 2, F::Index8, FSource.Get()));
        for (int i = 0; i < 6; ++i) FSource->Bits[i] = static_cast<std::uint8_t>(i + 1);
        // The members are given in B, G, R, A order, which is why a later test expects an alpha of
        // 40.
        FSource->Palette[5] = {10, 20, 30, 40};
    }
    TImageGuard FSource;
};

TEST_F(CloneImageTest, MakesAnIndependentCopy) {
    TImageGuard clone;
    ASSERT_TRUE(NewImage(9, 9, F::Gray16, clone.Get()));  // a valid clone is freed first
    ASSERT_TRUE(CloneImage(FSource.Get(), clone.Get()));
    // Pixels and palette both need new buffers; sharing either would have two guards releasing the
    // same memory.
    EXPECT_NE(clone->Bits, FSource->Bits);
    EXPECT_NE(clone->Palette, FSource->Palette);
    EXPECT_EQ(std::make_tuple(clone->Width, clone->Height, clone->Format, clone->Size),
              std::make_tuple(3, 2, F::Index8, 6));
    EXPECT_EQ(std::memcmp(clone->Bits, FSource->Bits, 6), 0);
    EXPECT_EQ(std::memcmp(clone->Palette, FSource->Palette, 256 * 4), 0);
    clone->Bits[0] = 99;
    EXPECT_EQ(FSource->Bits[0], 1);
}

// The target holds the same pointers as the source. Freeing it first, as for any other valid
// clone, would destroy the pixels that are about to be copied.
TEST_F(CloneImageTest, OntoASharedCopyLeavesTheSourceIntact) {
    TImageData shared = FSource.Get();
    ASSERT_TRUE(CloneImage(FSource.Get(), shared));
    // Ownership is taken only after the clone has its own buffers; before that, two guards would
    // hold the same ones.
    TImageGuard clone(shared);
    EXPECT_NE(clone->Bits, FSource->Bits);
    EXPECT_TRUE(TestImage(FSource.Get()));
    EXPECT_EQ(FSource->Bits[5], 6);  // still readable: the shared buffer was not released
    EXPECT_EQ(FSource->Palette[5].A, 40);
}

TEST_F(CloneImageTest, OntoItselfStillCopiesTheSource) {
    const TImageData before = FSource.Get();
    // Source and clone are one record here. It ends up with new buffers and the old ones are not
    // released, so they fall to the caller, who can reach them only through the earlier copy.
    ASSERT_TRUE(CloneImage(FSource.Get(), FSource.Get()));
    EXPECT_NE(FSource->Bits, before.Bits);
    EXPECT_EQ(FSource->Bits[5], 6);
    TImageData old = before;  // the record no longer points at the old buffers
    FreeImage(old);
}

TEST_F(CloneImageTest, InvalidSourceLeavesTheCloneAlone) {
    TImageData invalid = FSource.Get();
    // 3 x 2 pixels of one byte need 6 bytes, so a Size of 5 makes the source invalid.
    invalid.Size = 5;
    TImageGuard clone;
    ASSERT_TRUE(NewImage(2, 2, F::Gray8, clone.Get()));
    const TImageData before = clone.Get();
    EXPECT_FALSE(CloneImage(invalid, clone.Get()));
    // The same pointer proves that the clone was neither freed nor replaced. This differs from
    // NewImage, which clears its record on failure.
    EXPECT_EQ(clone->Bits, before.Bits);
    EXPECT_EQ(clone->Format, F::Gray8);
}

// ---- ImageToStr -------------------------------------------------------------------------------

struct TDescribeCase {
    const char* Name;
    std::int32_t Width, Height;
    F Format;
    const char* SizeText;
};
class ImageToStrTest : public ::testing::TestWithParam<TDescribeCase> {};

TEST_P(ImageToStrTest, DescribesValidImages) {
    const TDescribeCase& c = GetParam();
    TImageGuard image;
    ASSERT_TRUE(NewImage(c.Width, c.Height, c.Format, image.Get()));
    // The text contains the address of the record itself, so the expected string and the call must
    // both use the guard's own record and not a copy.
    const std::string expected =
        "Image @" + Pointer(&image.Get()) + " info: Width = " + std::to_string(c.Width) +
        "px, Height = " + std::to_string(c.Height) + "px, Format = " + GetFormatName(c.Format) +
        ", Size = " + c.SizeText + ", Bits @" + Pointer(image->Bits) + ", Palette @" +
        Pointer(image->Palette) + ".";
    EXPECT_EQ(ImageToStr(image.Get()), expected);
}

// Up to 8192 bytes the size is shown in bytes, and from 8193 in whole KiB rounded down: 40000 /
// 1024 gives 39 and 4000000 / 1024 gives 3,906. Thousands are grouped with commas in both units.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageToStrTest,
    ::testing::Values(TDescribeCase{"KiB", 100, 100, F::A8R8G8B8, "39 KiB"},
                      TDescribeCase{"GroupedBytes", 32, 32, F::A8R8G8B8, "4,096 B"},
                      TDescribeCase{"LastByteCount", 8192, 1, F::Gray8, "8,192 B"},
                      TDescribeCase{"FirstKiB", 8193, 1, F::Gray8, "8 KiB"},
                      TDescribeCase{"GroupedKiB", 1000, 1000, F::A8R8G8B8, "3,906 KiB"},
                      TDescribeCase{"Small", 3, 1, F::Index8, "3 B"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ImageToStrTest, ReportsAnInvalidRecordByItsAddress) {
    // A 4 x 4 Gray8 image needs 16 bytes, so it is the Size of 15 that makes the record invalid,
    // not the null buffers.
    TImageData record{4, 4, F::Gray8, 15, nullptr, nullptr};
    EXPECT_EQ(ImageToStr(record),
              "Access violation encountered when getting info on image at address " +
                  Pointer(&record) + ".");
}

// ---- Guards -----------------------------------------------------------------------------------

TEST(ImageGuardTest, HandsOverOwnershipOnMoveAndRelease) {
    TImageGuard first;
    ASSERT_TRUE(NewImage(2, 2, F::Gray8, first.Get()));
    std::uint8_t* bits = first->Bits;
    TImageGuard second(std::move(first));
    // The moved-from guard must be left zeroed; otherwise both guards would release the same
    // buffer at the end of the test.
    EXPECT_TRUE(IsZeroed(first.Get()));
    EXPECT_EQ(second->Bits, bits);
    // From here until the record enters the array guard nothing owns the buffer, so an early exit
    // in between would leak it.
    TImageData released = second.Release();
    EXPECT_TRUE(IsZeroed(second.Get()));
    EXPECT_EQ(released.Bits, bits);
    TImageArrayGuard images;
    images.Get().push_back(released);
    TImageArrayGuard moved = std::move(images);
    EXPECT_TRUE(images.Get().empty());
    // Exactly one record arrives, so the buffer created at the top has passed through four guards
    // and ends with a single owner.
    ASSERT_EQ(moved.Get().size(), 1u);
}

}  // namespace
}  // namespace Kovrel
