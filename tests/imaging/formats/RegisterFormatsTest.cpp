// The registry's fixed list: which handler sits where, with its name, masks and extensions.
// What a handler can do (its features, savable formats, options) is checked by its own test.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "imaging/ImagingFileFormat.h"
#include "imaging/formats/ImagingBitmap.h"
#include "imaging/formats/ImagingDds.h"
#include "imaging/formats/ImagingGif.h"
#include "imaging/formats/ImagingJpeg.h"
#include "imaging/formats/ImagingNetworkGraphics.h"
#include "imaging/formats/ImagingPcx.h"
#include "imaging/formats/ImagingPortableMaps.h"
#include "imaging/formats/ImagingPsd.h"
#include "imaging/formats/ImagingRadiance.h"
#include "imaging/formats/ImagingTarga.h"
#include "imaging/formats/ImagingXpm.h"

namespace Kovrel {
namespace {

struct TRegistryRow {
    std::size_t Position;  // 1-based place among the seventeen
    const char* ClassName;
    const std::type_info* Class;
    const char* Name;
    const char* Masks;
    std::vector<std::string> Extensions;
};

#define KOVREL_REGISTRY_ROW(position, type, name, masks, ...)        \
    TRegistryRow {                                                   \
        position, #type, &typeid(type), name, masks, { __VA_ARGS__ } \
    }

const std::vector<TRegistryRow> kRegistry = {
    KOVREL_REGISTRY_ROW(1, TBitmapFileFormat, "Windows Bitmap Image", "*.bmp,*.dib", "bmp", "dib"),
    KOVREL_REGISTRY_ROW(2, TJpegFileFormat, "Joint Photographic Experts Group Image",
                        "*.jpg,*.jpeg,*.jfif,*.jpe,*.jif", "jpg", "jpeg", "jfif", "jpe", "jif"),
    KOVREL_REGISTRY_ROW(3, TPNGFileFormat, "Portable Network Graphics", "*.png", "png"),
    KOVREL_REGISTRY_ROW(4, TMNGFileFormat, "Multiple Network Graphics", "*.mng", "mng"),
    KOVREL_REGISTRY_ROW(5, TJNGFileFormat, "JPEG Network Graphics", "*.jng", "jng"),
    KOVREL_REGISTRY_ROW(6, TGIFFileFormat, "Graphics Interchange Format", "*.gif", "gif"),
    KOVREL_REGISTRY_ROW(7, TDDSFileFormat, "DirectDraw Surface", "*.dds", "dds"),
    KOVREL_REGISTRY_ROW(8, TTargaFileFormat, "Truevision Targa Image", "*.tga", "tga"),
    KOVREL_REGISTRY_ROW(9, TPBMFileFormat, "Portable Bit Map", "*.pbm", "pbm"),
    KOVREL_REGISTRY_ROW(10, TPGMFileFormat, "Portable Gray Map", "*.pgm", "pgm"),
    KOVREL_REGISTRY_ROW(11, TPPMFileFormat, "Portable Pixel Map", "*.ppm", "ppm"),
    KOVREL_REGISTRY_ROW(12, TPAMFileFormat, "Portable Arbitrary Map", "*.pam", "pam"),
    KOVREL_REGISTRY_ROW(13, TPFMFileFormat, "Portable Float Map", "*.pfm", "pfm"),
    KOVREL_REGISTRY_ROW(14, THdrFileFormat, "Radiance HDR/RGBE", "*.hdr", "hdr"),
    KOVREL_REGISTRY_ROW(15, TPSDFileFormat, "Photoshop Image", "*.psd,*.pdd", "psd", "pdd"),
    KOVREL_REGISTRY_ROW(16, TPCXFileFormat, "ZSoft Paintbrush Image", "*.pcx", "pcx"),
    KOVREL_REGISTRY_ROW(17, TXPMFileFormat, "X Window Pixmap", "*.xpm", "xpm"),
};

#undef KOVREL_REGISTRY_ROW

std::string JoinMasks(const std::vector<std::string>& masks) {
    std::string joined;
    for (const std::string& mask : masks) joined += (joined.empty() ? "" : ",") + mask;
    return joined;
}

// The place of a row's handler in the registry (0-based), or -1 when it is not there once.
int PlaceOf(const TRegistryRow& row, const std::vector<TImageFileFormat*>& formats) {
    int place = -1;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const TImageFileFormat& format = *formats[i];
        if (typeid(format) != *row.Class) continue;
        if (place >= 0) return -1;
        place = static_cast<int>(i);
    }
    return place;
}

// These handlers, once each, in this order: detection tries them first to last. A format that
// is none of them adds its line where it belongs without disturbing them.
TEST(RegisterFormats, RegistersEveryHandlerOnceInTheFixedOrder) {
    const std::vector<TImageFileFormat*> formats = GetFileFormats();
    int previous = -1;
    for (std::size_t i = 0; i < kRegistry.size(); ++i) {
        const TRegistryRow& row = kRegistry[i];
        EXPECT_EQ(row.Position, i + 1);
        const int place = PlaceOf(row, formats);
        EXPECT_GT(place, previous) << row.ClassName << " is missing, twice there or out of order";
        previous = place;
    }
}

class RegisterFormatsTest : public ::testing::TestWithParam<TRegistryRow> {};

TEST_P(RegisterFormatsTest, HandlerHasItsNameMasksAndExtensions) {
    const TRegistryRow& row = GetParam();
    const std::vector<TImageFileFormat*> formats = GetFileFormats();
    const int place = PlaceOf(row, formats);
    ASSERT_GE(place, 0) << row.ClassName;
    TImageFileFormat* format = formats[static_cast<std::size_t>(place)];
    EXPECT_EQ(format->Name(), row.Name);
    EXPECT_EQ(JoinMasks(format->Masks()), row.Masks);
    EXPECT_EQ(format->Extensions(), row.Extensions);
    // No other handler takes one of its extensions away.
    for (const std::string& ext : row.Extensions) {
        EXPECT_EQ(FindFormatByExt(ext), format) << ext;
        EXPECT_EQ(FindFormatByFileName("picture." + ext), format) << ext;
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, RegisterFormatsTest, ::testing::ValuesIn(kRegistry),
                         [](const auto& row) { return std::string(row.param.ClassName); });

}  // namespace
}  // namespace Kovrel
