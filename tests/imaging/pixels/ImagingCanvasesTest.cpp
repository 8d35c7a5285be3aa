/*
 * Checks drawing canvases that work directly on an image's memory: point operations, fills,
 * blending, clipping, pixel access, and how a canvas follows changes to its image. The fast
 * A8R8G8B8 canvas and the general one run the same operation on equal images; their bytes are
 * compared with each other and with a separate arithmetic model written here. Other pixel formats
 * use one-pixel images with hand-computed bytes. Later groups cover which canvas class is chosen
 * for a format, and what happens when the image is converted or resized while a canvas is still
 * bound to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"
#include "imaging/pixels/ImagingCanvases.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;

// Several tests count on a new image starting with zero bytes, for instance those that expect
// 0x00FFFFFF after a single Invert.
TImageGuard MakeImage(F format, std::int32_t width, std::int32_t height) {
    TImageGuard guard;
    EXPECT_TRUE(NewImage(width, height, format, guard.Get()));
    return guard;
}

std::vector<std::uint8_t> Bytes(const TImageData& image) {
    return {image.Bits, image.Bits + image.Size};
}

// For formats of four bytes per pixel only, with rows that follow each other without padding. The
// row is widened before the multiplication, so the offset is computed in size_t.
TColor32Rec Pixel32(const TImageData& image, std::int32_t x, std::int32_t y) {
    TColor32Rec c;
    std::memcpy(&c, image.Bits + (static_cast<std::size_t>(y) * image.Width + x) * 4, 4);
    return c;
}

// Takes an A8R8G8B8 word, 0xAARRGGBB, and stores it in the machine's byte order; on a
// little-endian machine blue comes first in memory.
void SetWord(TImageData& image, std::int32_t x, std::int32_t y, TColor32 word) {
    std::memcpy(image.Bits + (static_cast<std::size_t>(y) * image.Width + x) * 4, &word, 4);
}

void FillWords(TImageData& image, TColor32 word) {
    for (std::int32_t y = 0; y < image.Height; ++y)
        for (std::int32_t x = 0; x < image.Width; ++x) SetWord(image, x, y, word);
}

template <class T>
T Read(const TImageData& image, std::size_t index) {
    // The index counts values of T, not pixels or bytes. Copying with memcpy avoids reading the
    // byte buffer through a pointer of another type.
    T value;
    std::memcpy(&value, image.Bits + index * sizeof(T), sizeof(T));
    return value;
}

template <class T>
void Write(TImageData& image, std::size_t index, T value) {
    std::memcpy(image.Bits + index * sizeof(T), &value, sizeof(T));
}

// Catches canvas errors and those derived from them; other exceptions pass through and fail the
// test. When nothing is thrown, the fixed text matches none of the expected messages, so a missing
// error shows up as a plain mismatch.
std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const EImagingCanvasError& e) {
        return e.what();
    }
    return "(no canvas error)";
}

// ---- Independent model of the A8R8G8B8 arithmetic ---------------------------------------------
// A byte becomes a float through the factor 1/255 (bit pattern 0x3B808081); a float goes back as
// Round(c * 255) to nearest, ties to even, clamped to 0..255.

const float kByteToFloat = std::bit_cast<float>(0x3B808081u);

std::uint8_t ToByte(float c) {
    // The product is taken in float before the rounding in double, because doing it all in double
    // could settle a near tie differently from float code. nearbyint follows the current rounding
    // mode, by default to nearest with ties to even.
    const double r = std::nearbyint(static_cast<double>(c * 255.0f));
    // The clamp must come before the cast: converting a double outside the byte range to an
    // integer type is undefined.
    return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

using TChannelModel = std::function<std::uint8_t(std::uint8_t value, int channel)>;

// Both settings are percentages. Contrast 100 doubles a channel and -100 turns it to 0; brightness
// 10 adds 0.1, or 25.5 steps. Contrast scales from black, not around middle gray.
TChannelModel BrightnessContrastModel(float contrast, float brightness) {
    const float c = 1.0f + contrast / 100.0f, b = brightness / 100.0f;
    return [c, b](std::uint8_t v, int channel) {
        const float x = static_cast<float>(v) * kByteToFloat;
        // Alpha is left out of the formula but still goes through float and back, which returns
        // the same byte.
        return channel == 3 ? ToByte(x) : ToByte(x * c + b);
    };
}

// The parameters come in red, green, blue order while the bytes run blue, green, red, alpha, hence
// the mapping by channel number.
TChannelModel GammaModel(float red, float green, float blue) {
    return [=](std::uint8_t v, int channel) {
        const float x = static_cast<float>(v) * kByteToFloat;
        if (channel == 3) return ToByte(x);
        const float gamma = channel == 0 ? blue : channel == 1 ? green : red;
        // Gamma above 1 brightens: with gamma 2, byte 64 becomes the square root of 64 / 255,
        // times 255, which is 127.75 and rounds to 128.
        const float e = 1.0f / gamma;
        // Zero is handled apart because its logarithm is minus infinity.
        const float y =
            x == 0.0f ? 0.0f
                      : static_cast<float>(std::exp(static_cast<double>(e) * std::log(double{x})));
        return ToByte(y);
    };
}

TChannelModel InvertModel() {
    return [](std::uint8_t v, int channel) {
        return channel == 3 ? v : static_cast<std::uint8_t>(255 - v);
    };
}

// A target that matches no channel, such as -1, leaves each byte as it was. The out-of-range case
// uses this as its model.
TChannelModel ChannelModel(int target, std::uint8_t value) {
    return [=](std::uint8_t v, int channel) { return channel == target ? value : v; };
}

// ---- Fast canvas against the general canvas on A8R8G8B8 ---------------------------------------

struct TOperationCase {
    const char* Name;
    // Takes the base class, so one function drives both canvas types.
    std::function<void(TImagingCanvas&)> Apply;
    // Gives the expected byte from the old byte and its channel alone. That is enough for point
    // operations, which do not look at other channels or neighbouring pixels.
    TChannelModel Model;
};

class CanvasOperationTest : public ::testing::TestWithParam<TOperationCase> {};

// 256 pixels: blue and red run through every byte value, green and alpha are shuffled.
TImageGuard AllValues() {
    TImageGuard image = MakeImage(F::A8R8G8B8, 16, 16);
    for (std::uint32_t i = 0; i < 256; ++i) {
        const TColor32Rec c{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 37 + 11),
                            static_cast<std::uint8_t>(255 - i),
                            static_cast<std::uint8_t>(i * 91 + 5)};
        std::memcpy(image->Bits + i * 4, &c, 4);
    }
    return image;
}

TEST_P(CanvasOperationTest, FastAndGeneralCanvasAgreeWithTheArithmetic) {
    const TOperationCase& c = GetParam();
    // Stays untouched, because the canvases change their images in place and the model needs the
    // old bytes.
    TImageGuard original = AllValues();
    TImageGuard general = AllValues();
    TImageGuard fast = AllValues();
    TImagingCanvas generalCanvas(&general.Get());
    TFastARGB32Canvas fastCanvas(&fast.Get());
    c.Apply(generalCanvas);
    c.Apply(fastCanvas);
    // Comes first so that the loop below only has to check one image; by then its bytes stand for
    // both.
    ASSERT_EQ(Bytes(fast.Get()), Bytes(general.Get()));
    for (std::size_t i = 0; i < static_cast<std::size_t>(original->Size); ++i) {
        // The position modulo 4 is the channel: 0 blue, 1 green, 2 red, 3 alpha.
        const std::uint8_t expected = c.Model(original->Bits[i], static_cast<int>(i % 4));
        ASSERT_EQ(general->Bits[i], expected) << "byte " << i << " from " << +original->Bits[i];
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Operations, CanvasOperationTest,
    ::testing::Values(
        TOperationCase{"Brightness10", [](TImagingCanvas& k) { k.ApplyContrastBrightness(0, 10); },
                       BrightnessContrastModel(0, 10)},
        TOperationCase{"BrightnessMinus37", [](TImagingCanvas& k) { k.ApplyContrastBrightness(0, -37.5f); },
                       BrightnessContrastModel(0, -37.5f)},
        TOperationCase{"Contrast100", [](TImagingCanvas& k) { k.ApplyContrastBrightness(100, 0); },
                       BrightnessContrastModel(100, 0)},
        TOperationCase{"ContrastMinus100", [](TImagingCanvas& k) { k.ApplyContrastBrightness(-100, 0); },
                       BrightnessContrastModel(-100, 0)},
        TOperationCase{"Contrast33Brightness7", [](TImagingCanvas& k) { k.ApplyContrastBrightness(33, 7); },
                       BrightnessContrastModel(33, 7)},
        TOperationCase{"Gamma2", [](TImagingCanvas& k) { k.ApplyGamma(2, 2, 2); }, GammaModel(2, 2, 2)},
        TOperationCase{"Gamma0_45", [](TImagingCanvas& k) { k.ApplyGamma(0.45f, 0.45f, 0.45f); },
                       GammaModel(0.45f, 0.45f, 0.45f)},
        TOperationCase{"GammaRed0_5", [](TImagingCanvas& k) { k.ApplyGamma(0.5f, 1, 1); }, GammaModel(0.5f, 1, 1)},
        TOperationCase{"GammaBlue50", [](TImagingCanvas& k) { k.ApplyGamma(1, 1, 50); }, GammaModel(1, 1, 50)},
        TOperationCase{"Invert", [](TImagingCanvas& k) { k.Invert(); }, InvertModel()},
        TOperationCase{"ChannelBlue", [](TImagingCanvas& k) { k.SetChannelValue(0, 7); }, ChannelModel(0, 7)},
        TOperationCase{"ChannelGreen", [](TImagingCanvas& k) { k.SetChannelValue(1, 200); }, ChannelModel(1, 200)},
        TOperationCase{"ChannelRed", [](TImagingCanvas& k) { k.SetChannelValue(2, 255); }, ChannelModel(2, 255)},
        TOperationCase{"ChannelAlpha", [](TImagingCanvas& k) { k.SetChannelValue(3, 0); }, ChannelModel(3, 0)},
        TOperationCase{"ChannelOutOfRange", [](TImagingCanvas& k) { k.SetChannelValue(4, 0); },
                       ChannelModel(-1, 0)}),
    [](const auto& row) { return std::string(row.param.Name); });
// clang-format on

TEST(CanvasPointOperations, KnownValuesOnA8R8G8B8) {
    struct TKnown {
        const char* Name;
        std::function<void(TImagingCanvas&)> Apply;
        // Written in memory order: blue, green, red, alpha.
        TColor32Rec Before, After;
    };
    // Literal results guard against the model and the canvas sharing a mistake. With brightness
    // 10, 100 + 25.5 = 125.5 goes to the even 126 and 0 + 25.5 to 26. With contrast 100, 127
    // becomes 254 while 128 becomes 256 and is clamped. Red gamma 0.5 squares the value: 128 gives
    // 64, and blue and green stay.
    const TKnown cases[] = {
        {"Brightness10",
         [](TImagingCanvas& k) { k.ApplyContrastBrightness(0, 10); },
         {255, 0, 100, 128},
         {255, 26, 126, 128}},
        {"ContrastMinus100",
         [](TImagingCanvas& k) { k.ApplyContrastBrightness(-100, 0); },
         {255, 17, 200, 9},
         {0, 0, 0, 9}},
        {"Contrast100",
         [](TImagingCanvas& k) { k.ApplyContrastBrightness(100, 0); },
         {100, 127, 128, 50},
         {200, 254, 255, 50}},
        {"Gamma2",
         [](TImagingCanvas& k) { k.ApplyGamma(2, 2, 2); },
         {64, 0, 255, 77},
         {128, 0, 255, 77}},
        {"GammaRed0_5",
         [](TImagingCanvas& k) { k.ApplyGamma(0.5f, 1, 1); },
         {64, 99, 128, 1},
         {64, 99, 64, 1}},
        {"Invert", [](TImagingCanvas& k) { k.Invert(); }, {30, 20, 10, 99}, {225, 235, 245, 99}},
        {"AlphaZero",
         [](TImagingCanvas& k) { k.SetChannelValue(3, 0); },
         {1, 2, 3, 255},
         {1, 2, 3, 0}},
    };
    for (const TKnown& c : cases) {
        // Each case starts from a fresh image, so the result of one class cannot feed the other.
        for (const bool fast : {false, true}) {
            TImageGuard image = MakeImage(F::A8R8G8B8, 3, 2);
            FillWords(image.Get(), Color32(c.Before));
            std::unique_ptr<TImagingCanvas> canvas =
                fast ? TFastARGB32Canvas::CreateForImageData(&image.Get())
                     : TImagingCanvas::CreateForImageData(&image.Get());
            c.Apply(*canvas);
            for (std::int32_t i = 0; i < 6; ++i)
                EXPECT_EQ(Color32(Pixel32(image.Get(), i % 3, i / 3)), Color32(c.After))
                    << c.Name << (fast ? " fast" : " general") << " pixel " << i;
        }
    }
}

// ---- Other formats through the general canvas -------------------------------------------------

struct TFormatCase {
    const char* Name;
    F Format;
    // Raw bytes of a single pixel in the format's own layout; for an indexed format that is the
    // palette index.
    std::vector<std::uint8_t> Before;
    std::function<void(TImagingCanvas&)> Apply;
    std::vector<std::uint8_t> After;
};

class CanvasFormatTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(CanvasFormatTest, WorksThroughTheFormatsAccessors) {
    const TFormatCase& c = GetParam();
    TImageGuard image = MakeImage(c.Format, 1, 1);
    // Guards the copy below: a row with the wrong number of bytes stops here instead of writing
    // past the image or leaving part of it unset.
    ASSERT_EQ(static_cast<std::size_t>(image->Size), c.Before.size());
    std::memcpy(image->Bits, c.Before.data(), c.Before.size());
    // Only indexed formats have a palette here. Entries are blue, green, red, alpha, so entry 2 is
    // pure red and not blue.
    if (image->Palette != nullptr) {
        image->Palette[0] = {0, 0, 0, 255};
        image->Palette[1] = {255, 255, 255, 255};
        image->Palette[2] = {0, 0, 255, 255};
    }
    // None of the rows is A8R8G8B8, so the best canvas is the general class in each of them.
    std::unique_ptr<TImagingCanvas> canvas = CreateBestCanvasForImage(&image.Get());
    c.Apply(*canvas);
    EXPECT_EQ(Bytes(image.Get()), c.After);
}

// Low byte first, so 1000, which is 0x03E8, becomes E8 03.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return bytes;
}

// Keeps the bit patterns as they are, so the float rows are compared exactly and not within a
// tolerance.
std::vector<std::uint8_t> Floats(std::initializer_list<float> floats) {
    std::vector<std::uint8_t> bytes(floats.size() * 4);
    std::memcpy(bytes.data(), floats.begin(), bytes.size());
    return bytes;
}

void Brightness(TImagingCanvas& k, float b) { k.ApplyContrastBrightness(0, b); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Formats, CanvasFormatTest,
    ::testing::Values(
        // 16-bit channels: Round((1000 / 65535 + 0.01) * 65535) = 1655; 0 + 0.01 gives 655.
        TFormatCase{"A16R16G16B16Brightness", F::A16R16G16B16, Words({1000, 0, 65535, 30000}),
                    [](TImagingCanvas& k) { Brightness(k, 1); }, Words({1655, 655, 65535, 30000})},
        TFormatCase{"R8G8B8Contrast50", F::R8G8B8, {10, 100, 200},
                    [](TImagingCanvas& k) { k.ApplyContrastBrightness(50, 0); }, {15, 150, 255}},
        TFormatCase{"Gray8Brightness20", F::Gray8, {50},
                    [](TImagingCanvas& k) { Brightness(k, 20); }, {101}},
        TFormatCase{"A8Gray8Invert", F::A8Gray8, {0, 77},
                    [](TImagingCanvas& k) { k.Invert(); }, {255, 77}},
        // A gray format stores the gray of the new colour: Round(0.299 * 255) = 76.
        TFormatCase{"Gray8RedChannel", F::Gray8, {0},
                    [](TImagingCanvas& k) { k.SetChannelValue(2, 255); }, {76}},
        TFormatCase{"A8Gray8AlphaChannel", F::A8Gray8, {40, 200},
                    [](TImagingCanvas& k) { k.SetChannelValue(3, 9); }, {40, 9}},
        // A format without alpha ignores it; the fourth byte of X8R8G8B8 is left alone.
        TFormatCase{"X8R8G8B8AlphaChannel", F::X8R8G8B8, {1, 2, 3, 0x77},
                    [](TImagingCanvas& k) { k.SetChannelValue(3, 0); }, {1, 2, 3, 0x77}},
        TFormatCase{"R8G8B8AlphaChannel", F::R8G8B8, {1, 2, 3},
                    [](TImagingCanvas& k) { k.SetChannelValue(3, 0); }, {1, 2, 3}},
        // Bit-packed: full red 0xF800 reads as 65280 / 65535, inverts to 255 / 65535, which
        // packs to 0; green and blue go full.
        TFormatCase{"R5G6B5Invert", F::R5G6B5, Words({0xF800}),
                    [](TImagingCanvas& k) { k.Invert(); }, Words({0x07FF})},
        // Float formats keep values outside 0..1.
        TFormatCase{"FloatBrightness", F::A32R32G32B32F, Floats({0.25f, 0.0f, 0.75f, 0.5f}),
                    [](TImagingCanvas& k) { Brightness(k, 50); },
                    Floats({0.25f + 0.5f, 0.5f, 0.75f + 0.5f, 0.5f})},
        TFormatCase{"FloatInvert", F::A32R32G32B32F, Floats({1.5f, -0.25f, 0.0f, 2.0f}),
                    [](TImagingCanvas& k) { k.Invert(); }, Floats({-0.5f, 1.25f, 1.0f, 2.0f})},
        // An indexed image gets the nearest palette entry: black inverts to white (entry 1),
        // black with red 255 set is entry 2.
        TFormatCase{"Index8Invert", F::Index8, {0}, [](TImagingCanvas& k) { k.Invert(); }, {1}},
        TFormatCase{"Index8RedChannel", F::Index8, {0},
                    [](TImagingCanvas& k) { k.SetChannelValue(2, 255); }, {2}}),
    [](const auto& row) { return std::string(row.param.Name); });
// clang-format on

TEST(CanvasPointOperations, GammaPowerEdgeCases) {
    EXPECT_EQ(Detail::PowerOf(0.3f, 0.0f), 1.0f);
    // The zero exponent wins over the zero base: the result is 1, not 0.
    EXPECT_EQ(Detail::PowerOf(0.0f, 0.0f), 1.0f);
    EXPECT_EQ(Detail::PowerOf(0.0f, 2.0f), 0.0f);
    EXPECT_EQ(Detail::PowerOf(1.0f, 100.0f), 1.0f);
    // A tolerance is used only here, where a real power is computed; the special cases around it
    // have to be exact.
    EXPECT_FLOAT_EQ(Detail::PowerOf(0.25f, 0.5f), 0.5f);
    // A negative float channel has no real power; it is taken as black rather than NaN.
    EXPECT_EQ(Detail::PowerOf(-0.25f, 0.5f), 0.0f);
}

TEST(CanvasPointOperations, WorkOnlyInsideTheClipRectangle) {
    TImageGuard image = MakeImage(F::A8R8G8B8, 4, 3);
    FillWords(image.Get(), 0x80102030);
    TFastARGB32Canvas canvas(&image.Get());
    // Left, top, right and bottom, with the last two excluded. The right edge 10 is cut to the
    // width 4, so only row 1 from column 1 on remains.
    canvas.SetClipRect({1, 1, 10, 2});
    EXPECT_EQ(canvas.ClipRect(), (TCanvasRect{1, 1, 4, 2}));
    canvas.Invert();
    // Adding 1.0 saturates the three colours whatever Invert left, which makes each pixel touched
    // a clear 0x80FFFFFF with its alpha kept.
    canvas.ApplyContrastBrightness(0, 100);
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(Color32(Pixel32(image.Get(), x, y)),
                      y == 1 && x >= 1 ? 0x80FFFFFFu : 0x80102030u)
                << x << "," << y;
}

// ---- Construction -----------------------------------------------------------------------------

TEST(CanvasConstruction, RejectsWithTheMessageOfTheFirstFailedCheck) {
    // The checks run in a fixed order: pointer, then image data, then format. The following blocks
    // each pass the earlier checks and fail the next one.
    EXPECT_EQ(Message([] { TImagingCanvas canvas(nullptr); }),
              FormatText("Invalid pointer (%p) to TImageData passed to TImagingCanvas constructor.",
                         static_cast<const void*>(nullptr)));

    // 4 x 4 pixels of four bytes need 64 bytes, so a size of 10 with no pixel memory is invalid
    // although the format suits the canvas. The message names the base class even when the fast
    // one is built.
    TImageData invalid{4, 4, F::A8R8G8B8, 10, nullptr, nullptr};
    EXPECT_EQ(
        Message([&] { TFastARGB32Canvas canvas(&invalid); }),
        "Invalid image data passed to TImagingCanvas constructor (" + ImageToStr(invalid) + ").");

    // These formats do not store pixels one by one in whole bytes, so no canvas can work on them
    // directly.
    for (const F special : {F::DXT1, F::DXT5, F::ATI1N, F::Binary}) {
        TImageGuard image = MakeImage(special, 4, 4);
        EXPECT_EQ(Message([&] { TImagingCanvas canvas(&image.Get()); }),
                  "Image passed to TImagingCanvas constructor is in unsupported format (" +
                      ImageToStr(image.Get()) + ")")
            << GetFormatName(special);
    }

    // A sound image that the general canvas accepts. The fast class refuses it with the same text,
    // because it supports only its own format.
    TImageGuard rgb = MakeImage(F::R8G8B8, 2, 2);
    EXPECT_EQ(Message([&] { TFastARGB32Canvas canvas(&rgb.Get()); }),
              "Image passed to TImagingCanvas constructor is in unsupported format (" +
                  ImageToStr(rgb.Get()) + ")");
}

TEST(CanvasConstruction, CanvasErrorsAreImagingErrors) {
    TImageGuard image = MakeImage(F::DXT1, 4, 4);
    // Code that catches only the general imaging error has to see canvas errors too.
    EXPECT_THROW(TImagingCanvas::CreateForImageData(&image.Get()), EImagingError);
    // The class lookup itself does not fail for DXT1: it falls back to the general canvas, whose
    // constructor then raises.
    EXPECT_THROW(CreateBestCanvasForImage(&image.Get()), EImagingCanvasError);
}

TEST(CanvasConstruction, WorksOnTheCurrentRecordOfAnImageObject) {
    TSingleImage object;
    ASSERT_TRUE(NewImage(2, 2, F::A8R8G8B8, *object.ImageData()));
    std::unique_ptr<TFastARGB32Canvas> canvas = TFastARGB32Canvas::CreateForImageObject(object);
    // The same address means the canvas works on the object's own record and not on a copy, so
    // drawing shows up in the object.
    EXPECT_EQ(canvas->ImageData(), object.ImageData());

    // An object without an image still has a record; it fails the data check and not the pointer
    // check.
    TSingleImage empty;
    EXPECT_EQ(Message([&] { TImagingCanvas::CreateForImageObject(empty); }),
              "Invalid image data passed to TImagingCanvas constructor (" +
                  ImageToStr(*empty.ImageData()) + ").");
}

TEST(CanvasConstruction, SetsTheDrawingDefaults) {
    // A gray format is used on purpose: the defaults are colours and do not depend on what the
    // image can store.
    TImageGuard image = MakeImage(F::Gray16, 2, 2);
    TImagingCanvas canvas(&image.Get());
    EXPECT_EQ(canvas.PenWidth(), 1);
    EXPECT_EQ(canvas.PenColor32(), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.FillColor32(), 0xFF000000u);
    EXPECT_EQ(canvas.FillMode(), TFillMode::Solid);
    // The float colours have to agree with the words above, opaque black for the fill and opaque
    // white for the pen. The tolerance leaves room for the step from byte to float.
    const TColorFPRec fill = canvas.FillColorFP();
    EXPECT_EQ(fill.R, 0.0f);
    EXPECT_FLOAT_EQ(fill.A, 1.0f);
    EXPECT_FLOAT_EQ(canvas.PenColorFP().G, 1.0f);
    EXPECT_EQ(canvas.ClipRect(), (TCanvasRect{0, 0, 2, 2}));
}

TEST(CanvasConstruction, RebindingResetsTheStateAndAFailedBindKeepsTheOldOne) {
    TImageGuard first = MakeImage(F::A8R8G8B8, 2, 2);
    TImageGuard second = MakeImage(F::A8R8G8B8, 3, 1);
    TImageGuard special = MakeImage(F::DXT3, 4, 4);
    TFastARGB32Canvas canvas(&first.Get());
    canvas.SetFillColor32(0x11223344);
    canvas.SetFillMode(TFillMode::Clear);
    // Binding starts afresh: colour, fill mode and clip rectangle return to their defaults, the
    // last to the size of the new image.
    canvas.BindToImageData(&second.Get());
    EXPECT_EQ(canvas.ImageData(), &second.Get());
    EXPECT_EQ(canvas.FillColor32(), 0xFF000000u);
    EXPECT_EQ(canvas.FillMode(), TFillMode::Solid);
    EXPECT_EQ(canvas.ClipRect(), (TCanvasRect{0, 0, 3, 1}));
    // The new image must be checked before the canvas gives up the old one; otherwise the failed
    // call would leave it tied to an image it cannot use.
    EXPECT_THROW(canvas.BindToImageData(&special.Get()), EImagingCanvasError);
    EXPECT_EQ(canvas.ImageData(), &second.Get());
    // Shows that the canvas still works after the failure and not merely that the pointer is
    // unchanged. The new image was all zero, so one Invert gives white with alpha 0.
    canvas.Invert();
    EXPECT_EQ(Color32(Pixel32(second.Get(), 2, 0)), 0x00FFFFFFu);
}

// ---- Clear and FillRectangle ------------------------------------------------------------------

TEST(CanvasFill, ClearUsesTheFillColourInTheImagesFormat) {
    TImageGuard argb = MakeImage(F::A8R8G8B8, 3, 3);
    TFastARGB32Canvas fast(&argb.Get());
    fast.SetClipRect({0, 0, 1, 1});  // Clear does not look at the clip rectangle
    // Uses the default fill, opaque black. Its alpha of 255 tells written pixels from the zeros of
    // a new image.
    fast.Clear();
    for (std::int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(Color32(Pixel32(argb.Get(), i % 3, i / 3)), 0xFF000000u);

    TImageGuard rgb = MakeImage(F::R8G8B8, 2, 1);
    TImagingCanvas general(&rgb.Get());
    // Red 0xFF, green 0x08 and blue 0x10; the alpha 0x80 has no place in R8G8B8 and is dropped.
    general.SetFillColor32(0x80FF0810);
    general.SetFillMode(TFillMode::Clear);  // nor at the fill mode
    general.Clear();
    EXPECT_EQ(Bytes(rgb.Get()), (std::vector<std::uint8_t>{0x10, 0x08, 0xFF, 0x10, 0x08, 0xFF}));

    TImageGuard gray = MakeImage(F::Gray16, 1, 1);
    TImagingCanvas grayCanvas(&gray.Get());
    grayCanvas.SetFillColor32(0xFFFFFFFF);
    grayCanvas.Clear();
    // White fills the full 16-bit range: 65535, and not the byte value 255.
    EXPECT_EQ(Read<std::uint16_t>(gray.Get(), 0), 65535);
}

TEST(CanvasFill, FillRectangleFillsTheOverlapWithTheClipRectangle) {
    TImageGuard image = MakeImage(F::A8R8G8B8, 4, 4);
    TFastARGB32Canvas canvas(&image.Get());
    canvas.SetFillColor32(0);
    // The image is refilled with white before each stage, so that the zeros of the last one cannot
    // pass for a new result.
    FillWords(image.Get(), 0xFFFFFFFF);
    // Larger than the image on each side; the clip rectangle, still the whole image, cuts it down
    // to the sixteen pixels.
    canvas.FillRectangle({-5, -5, 10, 10});
    for (std::int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Color32(Pixel32(image.Get(), i % 4, i / 4)), 0u);

    FillWords(image.Get(), 0xFFFFFFFF);
    // In this mode FillRectangle draws nothing, unlike Clear, which ignores the mode.
    canvas.SetFillMode(TFillMode::Clear);
    canvas.FillRectangle({-5, -5, 10, 10});
    for (std::int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Color32(Pixel32(image.Get(), i % 4, i / 4)), 0xFFFFFFFFu);

    canvas.SetFillMode(TFillMode::Solid);
    canvas.SetClipRect({0, 0, 3, 4});
    // Columns 2 and 3 are asked for, but the clip rectangle ends before 3, so only column 2 in
    // rows 1 and 2 changes. The two calls after it must add nothing.
    canvas.FillRectangle({2, 1, 4, 3});  // right column is outside the clip rectangle
    canvas.FillRectangle({5, 5, 6, 6});  // no overlap at all
    canvas.FillRectangle({1, 1, 1, 3});  // empty
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(Color32(Pixel32(image.Get(), x, y)),
                      x == 2 && (y == 1 || y == 2) ? 0u : 0xFFFFFFFFu)
                << x << "," << y;
}

TEST(CanvasFill, FillOfAnIndexedImageTakesTheNearestPaletteEntry) {
    TImageGuard image = MakeImage(F::Index8, 2, 2);
    // Red 250, close to the fill colour but not equal to it, so the match has to go by distance.
    image->Palette[5] = {0, 0, 250, 255};
    TImagingCanvas canvas(&image.Get());
    canvas.SetFillColor32(0xFFFF0000);
    // Covers the right column only; the zeros in the expected bytes are the untouched left one.
    canvas.FillRectangle({1, 0, 2, 2});
    EXPECT_EQ(Bytes(image.Get()), (std::vector<std::uint8_t>{0, 5, 0, 5}));
}

// ---- Blending ---------------------------------------------------------------------------------

struct TBlendCase {
    const char* Name;
    // Words in 0xAARRGGBB form. Expected holds for both canvas classes, so a row belongs here only
    // if the float blend and the integer blend round to the same bytes.
    TColor32 Source, Dest, Expected;
};

class FastBlendTest : public ::testing::TestWithParam<TBlendCase> {};

TEST_P(FastBlendTest, IsExactOnBothCanvasClasses) {
    const TBlendCase& c = GetParam();
    // Source and destination are of the same class in each pass, so the fast pass stays on the
    // integer blend.
    for (const bool fast : {true, false}) {
        TImageGuard source = MakeImage(F::A8R8G8B8, 1, 1);
        TImageGuard dest = MakeImage(F::A8R8G8B8, 1, 1);
        SetWord(source.Get(), 0, 0, c.Source);
        SetWord(dest.Get(), 0, 0, c.Dest);
        std::unique_ptr<TImagingCanvas> sourceCanvas =
            fast ? TFastARGB32Canvas::CreateForImageData(&source.Get())
                 : TImagingCanvas::CreateForImageData(&source.Get());
        std::unique_ptr<TImagingCanvas> destCanvas =
            fast ? TFastARGB32Canvas::CreateForImageData(&dest.Get())
                 : TImagingCanvas::CreateForImageData(&dest.Get());
        // The rectangle belongs to the source and the two numbers are the destination position;
        // the destination canvas is the one that changes.
        sourceCanvas->BlendOnto({0, 0, 1, 1}, *destCanvas, 0, 0);
        EXPECT_EQ(Color32(Pixel32(dest.Get(), 0, 0)), c.Expected) << (fast ? "fast" : "general");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pixels, FastBlendTest,
    ::testing::Values(
        // An opaque source is copied: 200 over 100 gives 200.
        TBlendCase{"OpaqueSource", 0xFFC8C8C8, 0xFF646464, 0xFFC8C8C8},
        TBlendCase{"OpaqueOverTransparent", 0xFFC80050, 0x00000000, 0xFFC80050},
        // A transparent source leaves the destination as it is, alpha too.
        TBlendCase{"TransparentOverTransparent", 0x00FFFFFF, 0x00102030, 0x00102030},
        TBlendCase{"TransparentOverOpaque", 0x00FFFFFF, 0xFF102030, 0xFF102030},
        // Alpha 128/255 over opaque: 255 x 128/255 = 128 of red, 255 x 127/255 = 127 of blue.
        TBlendCase{"HalfOverOpaque", 0x80FF0000, 0xFF0000FF, 0xFF80007F},
        // Over transparent: the source colour with the source alpha.
        TBlendCase{"HalfOverTransparent", 0x80FF0000, 0x000000FF, 0x80FF0000},
        // 64 over 128: alpha 159.87 -> 160, colour (16320 x 200 + 24448 x 100) / 40768 = 140.03.
        TBlendCase{"QuarterOverHalf", 0x40C8C8C8, 0x80646464, 0xA08C8C8C}),
    [](const auto& row) { return std::string(row.param.Name); });
// clang-format on

TEST(CanvasBlend, FastBlendIsTheGeneralFormulaRoundedToNearest) {
    // Every source and destination alpha with a few colour pairs: the integer blend equals the
    // formula in exact arithmetic, rounded; the float blend of the general canvas is within one.
    TImageGuard source = MakeImage(F::A8R8G8B8, 256, 1);
    // The x position doubles as the source alpha, so one row of 256 pixels covers each source
    // alpha in a single blend.
    TImageGuard dest = MakeImage(F::A8R8G8B8, 256, 1);
    TImageGuard general = MakeImage(F::A8R8G8B8, 256, 1);
    TFastARGB32Canvas sourceCanvas(&source.Get());
    TFastARGB32Canvas destCanvas(&dest.Get());
    // Both source canvases read the same image, which BlendOnto leaves alone; only the
    // destinations are separate.
    TImagingCanvas generalSource(&source.Get());
    TImagingCanvas generalDest(&general.Get());
    // Source value first, destination value second. Pairs one step apart, such as 17 and 18, would
    // show a result that rounds to outside the two colours.
    const std::uint32_t colours[][2] = {{0, 255}, {200, 100}, {17, 18}, {255, 254}};
    // Steps of 5 keep the run short and still reach both ends, since 255 = 51 x 5.
    for (std::uint32_t da = 0; da < 256; da += 5) {
        for (const auto& colour : colours) {
            for (std::int32_t sa = 0; sa < 256; ++sa) {
                // Alpha comes first, then red, green and blue. Only blue carries a colour, so it
                // is the one channel compared besides alpha.
                SetWord(source.Get(), sa, 0,
                        Color32(static_cast<std::uint8_t>(sa), 0, 0,
                                static_cast<std::uint8_t>(colour[0])));
                const TColor32 d = Color32(static_cast<std::uint8_t>(da), 0, 0,
                                           static_cast<std::uint8_t>(colour[1]));
                // Rewritten for each pair, as the blend before has overwritten both destinations.
                SetWord(dest.Get(), sa, 0, d);
                SetWord(general.Get(), sa, 0, d);
            }
            sourceCanvas.BlendOnto({0, 0, 256, 1}, destCanvas, 0, 0);
            generalSource.BlendOnto({0, 0, 256, 1}, generalDest, 0, 0);
            for (std::int32_t sa = 0; sa < 256; ++sa) {
                // The joint coverage of two layers, sa + da - sa x da on a scale of 0 to 1. For 64
                // over 128 it is 0.251 + 0.502 - 0.126 = 0.627, which is 159.87 in bytes.
                const double a = sa / 255.0 + da / 255.0 - sa * static_cast<double>(da) / 65025.0;
                double blue = colour[1], alpha = da;
                // With no source alpha the destination stays as it is. Skipping the formula also
                // avoids 0 / 0 when both alphas are zero.
                if (sa > 0) {
                    // The source's share of the result. For 64 over 128 it is 0.251 / 0.627 =
                    // 0.4003, so 200 over 100 gives 140.03.
                    const double f = sa / 255.0 / a;
                    blue = colour[1] * (1 - f) + colour[0] * f;
                    alpha = a * 255;
                }
                const TColor32Rec got = Pixel32(dest.Get(), sa, 0);
                const TColor32Rec floats = Pixel32(general.Get(), sa, 0);
                // Built only when a check fails, since the streamed text is not evaluated
                // otherwise; the loops run these checks more than fifty thousand times.
                const auto message = [&] {
                    return "sa " + std::to_string(sa) + " da " + std::to_string(da) + " s " +
                           std::to_string(colour[0]) + " d " + std::to_string(colour[1]);
                };
                // Nearest: within half a step (either way on an exact tie).
                EXPECT_LE(std::abs(got.B - blue), 0.5 + 1e-9) << message();
                EXPECT_LE(std::abs(got.A - alpha), 0.5 + 1e-9) << message();
                // Colours of the float blend may land one step away near a tie, but alpha has to
                // agree exactly between the two canvases.
                EXPECT_LE(std::abs(got.B - floats.B), 1) << message();
                EXPECT_EQ(got.A, floats.A) << message();
            }
        }
    }
}

TEST(CanvasBlend, ManyTransparentBlendsLeaveTheDestinationAlone) {
    TImageGuard source = MakeImage(F::A8R8G8B8, 2, 1);
    TImageGuard dest = MakeImage(F::A8R8G8B8, 2, 1);
    FillWords(source.Get(), 0x00FFFFFF);
    SetWord(dest.Get(), 0, 0, 0x00000000);
    SetWord(dest.Get(), 1, 0, 0x7F102030);
    TFastARGB32Canvas sourceCanvas(&source.Get());
    TFastARGB32Canvas destCanvas(&dest.Get());
    // One blend could hide a loss of one step; 300 in a row would add it up. The second pixel is
    // half transparent, the case where a formula without the zero-alpha exit would recompute
    // colour and alpha.
    for (int i = 0; i < 300; ++i) sourceCanvas.BlendOnto({0, 0, 2, 1}, destCanvas, 0, 0);
    EXPECT_EQ(Color32(Pixel32(dest.Get(), 0, 0)), 0x00000000u);
    EXPECT_EQ(Color32(Pixel32(dest.Get(), 1, 0)), 0x7F102030u);
}

TEST(CanvasBlend, GeneralBlendMixesByAlpha) {
    TImageGuard source = MakeImage(F::A32R32G32B32F, 1, 1);
    TImageGuard opaque = MakeImage(F::A32R32G32B32F, 1, 1);
    TImageGuard clear = MakeImage(F::A32R32G32B32F, 1, 1);
    // Fields run blue, green, red, alpha: a mostly red source at half alpha.
    const TColorFPRec s{0.2f, 0.4f, 1.0f, 0.5f};
    std::memcpy(source->Bits, &s, sizeof s);
    const TColorFPRec d{0.6f, 0.0f, 0.0f, 1.0f};
    std::memcpy(opaque->Bits, &d, sizeof d);
    const TColorFPRec t{0.6f, 0.0f, 0.0f, 0.0f};
    std::memcpy(clear->Bits, &t, sizeof t);

    TImagingCanvas sourceCanvas(&source.Get());
    TImagingCanvas opaqueCanvas(&opaque.Get());
    TImagingCanvas clearCanvas(&clear.Get());
    sourceCanvas.BlendOnto({0, 0, 1, 1}, opaqueCanvas, 0, 0);
    sourceCanvas.BlendOnto({0, 0, 1, 1}, clearCanvas, 0, 0);
    // Over an opaque destination the source's share is 0.5, so blue is 0.2 x 0.5 + 0.6 x 0.5 =
    // 0.4, and alpha stays 1.
    const TColorFPRec over = Read<TColorFPRec>(opaque.Get(), 0);
    EXPECT_FLOAT_EQ(over.A, 1.0f);
    EXPECT_FLOAT_EQ(over.B, 0.4f);
    EXPECT_FLOAT_EQ(over.G, 0.2f);
    EXPECT_FLOAT_EQ(over.R, 0.5f);
    // Over a fully transparent destination the share is 0.5 / 0.5 = 1: the source colour comes
    // through unweakened, and the hidden blue of 0.6 leaves no trace.
    const TColorFPRec onClear = Read<TColorFPRec>(clear.Get(), 0);
    EXPECT_FLOAT_EQ(onClear.A, 0.5f);
    EXPECT_FLOAT_EQ(onClear.B, 0.2f);
    EXPECT_FLOAT_EQ(onClear.G, 0.4f);
    EXPECT_FLOAT_EQ(onClear.R, 1.0f);
}

TEST(CanvasBlend, FastSourceOverAGeneralDestinationBlendsInFloats) {
    TImageGuard source = MakeImage(F::A8R8G8B8, 1, 1);
    TImageGuard dest = MakeImage(F::R8G8B8, 1, 1);
    SetWord(source.Get(), 0, 0, 0x00FFFFFF);  // transparent: the destination stays as it is
    dest->Bits[0] = 10;
    TFastARGB32Canvas sourceCanvas(&source.Get());
    TImagingCanvas destCanvas(&dest.Get());
    sourceCanvas.BlendOnto({0, 0, 1, 1}, destCanvas, 0, 0);
    EXPECT_EQ(Bytes(dest.Get()), (std::vector<std::uint8_t>{10, 0, 0}));
}

TEST(CanvasBlend, IndexedDestinationIsRefusedBeforeAnyPixelChanges) {
    TImageGuard source = MakeImage(F::A8R8G8B8, 2, 2);
    TImageGuard dest = MakeImage(F::Index8, 2, 2);
    FillWords(source.Get(), 0xFFFFFFFF);
    // A marker different from the other three zeros, so that a changed pixel or a cleared image
    // would both be seen.
    dest->Bits[0] = 3;
    TFastARGB32Canvas sourceCanvas(&source.Get());
    TImagingCanvas destCanvas(&dest.Get());
    try {
        sourceCanvas.BlendOnto({0, 0, 2, 2}, destCanvas, 0, 0);
        // Reached only when the blend did not raise; it ends the test as failed.
        FAIL() << "no error";
    } catch (const EImagingCanvasBlendingError& e) {
        EXPECT_STREQ(e.what(), "Blending destination canvas cannot be in indexed mode.");
    }
    // The refusal has to come before the first write, or part of the image would already be
    // spoiled when the error arrives.
    EXPECT_EQ(Bytes(dest.Get()), (std::vector<std::uint8_t>{3, 0, 0, 0}));
}

TEST(CanvasBlend, OffsetBlendChangesOnlyTheCoveredCorner) {
    for (const bool fast : {true, false}) {
        TImageGuard source = MakeImage(F::A8R8G8B8, 4, 4);
        TImageGuard dest = MakeImage(F::A8R8G8B8, 4, 4);
        FillWords(source.Get(), 0xFF808080);
        FillWords(dest.Get(), 0xFF000000);
        std::unique_ptr<TImagingCanvas> sourceCanvas =
            fast ? TFastARGB32Canvas::CreateForImageData(&source.Get())
                 : TImagingCanvas::CreateForImageData(&source.Get());
        std::unique_ptr<TImagingCanvas> destCanvas =
            fast ? TFastARGB32Canvas::CreateForImageData(&dest.Get())
                 : TImagingCanvas::CreateForImageData(&dest.Get());
        // Placed at 2, 2, only the upper left 2 x 2 pixels of the source fit; the rest would fall
        // outside the destination and must be cut, not wrapped into the next row.
        sourceCanvas->BlendOnto({0, 0, 4, 4}, *destCanvas, 2, 2);
        const TColor32 blended = 0xFF808080;
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(Color32(Pixel32(dest.Get(), x, y)),
                          x >= 2 && y >= 2 ? blended : 0xFF000000u)
                    << (fast ? "fast " : "general ") << x << "," << y;
    }
}

struct TClipCase {
    const char* Name;
    // Left, top, right and bottom, and it may reach outside the source image or be inverted.
    TCanvasRect Source;
    std::int32_t DestX, DestY;
    TCanvasRect DestClip;
    // Source x and y, destination x and y, then width and height. An area with nothing to blend
    // equals a default one.
    Detail::TBlendArea Expected;
};

class BlendClipTest : public ::testing::TestWithParam<TClipCase> {};

TEST_P(BlendClipTest, CutsBothSidesTogether) {
    const TClipCase& c = GetParam();
    // The source image is 4 x 4 in each case. Cutting one side moves the other by the same amount:
    // with the destination at -1, -3, the source starts at 1, 3 and 3 x 1 pixels remain. In the
    // row with the huge source, the offset between INT32_MIN and 0 does not fit 32 bits, so the
    // sums need a wider type.
    EXPECT_EQ(Detail::ClipBlendArea(c.Source, 4, 4, c.DestClip, c.DestX, c.DestY), c.Expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Areas, BlendClipTest,
    ::testing::Values(
        TClipCase{"Inside", {0, 0, 4, 4}, 0, 0, {0, 0, 4, 4}, {0, 0, 0, 0, 4, 4}},
        TClipCase{"PastDestEnd", {0, 0, 4, 4}, 2, 2, {0, 0, 4, 4}, {0, 0, 2, 2, 2, 2}},
        TClipCase{"BeforeDestStart", {0, 0, 4, 4}, -1, -3, {0, 0, 4, 4}, {1, 3, 0, 0, 3, 1}},
        TClipCase{"SourceBeforeStart", {-1, -2, 2, 2}, 0, 0, {0, 0, 8, 8}, {0, 0, 1, 2, 2, 2}},
        TClipCase{"SourcePastEnd", {2, 3, 10, 10}, 0, 0, {0, 0, 8, 8}, {2, 3, 0, 0, 2, 1}},
        TClipCase{"DestClip", {0, 0, 4, 4}, 0, 0, {1, 2, 3, 3}, {1, 2, 1, 2, 2, 1}},
        TClipCase{"Outside", {0, 0, 4, 4}, 4, 0, {0, 0, 4, 4}, {}},
        TClipCase{"Inverted", {3, 3, 1, 1}, 0, 0, {0, 0, 4, 4}, {}},
        TClipCase{"HugeValues", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, INT32_MAX, 0,
                  {0, 0, 4, 4}, {}},
        TClipCase{"HugeSource", {INT32_MIN, 0, INT32_MAX, 4}, INT32_MIN, 0, {0, 0, 4, 4},
                  {0, 0, 0, 0, 4, 4}}),
    [](const auto& row) { return std::string(row.param.Name); });
// clang-format on

// ---- Canvas classes and keeping the canvas in step with its image -----------------------------

TEST(CanvasClasses, FindBestCanvasForImageFollowsTheFormat) {
    // Classes are told apart by the address of their one class record. DXT1 and Binary get the
    // general class as the fallback, although its constructor refuses such images.
    const std::pair<F, const TImagingCanvasClass*> cases[] = {
        {F::A8R8G8B8, &TFastARGB32Canvas::Class()}, {F::R8G8B8, &TImagingCanvas::Class()},
        {F::Gray16, &TImagingCanvas::Class()},      {F::Index8, &TImagingCanvas::Class()},
        {F::DXT1, &TImagingCanvas::Class()},        {F::Binary, &TImagingCanvas::Class()},
    };
    for (const auto& [format, expected] : cases) {
        TImageGuard image = MakeImage(format, 4, 4);
        EXPECT_EQ(&FindBestCanvasForImage(image.Get()), expected) << GetFormatName(format);
    }
    TImageGuard argb = MakeImage(F::A8R8G8B8, 1, 1);
    EXPECT_EQ(&CreateBestCanvasForImage(&argb.Get())->CanvasClass(), &TFastARGB32Canvas::Class());
}

TEST(CanvasClasses, TheMostRecentlyRegisteredClassWins) {
    // Lookup has to return this very record, so the list refers to what was registered instead of
    // copying it. A registered class must therefore outlive the list, hence static.
    static const TImagingCanvasClass kGrayCanvas{
        "GrayCanvas",
        [] {
            return TPixelFormats{F::Gray8, F::A8R8G8B8};
        },
        [](TImageData* image) { return TImagingCanvas::CreateForImageData(image); }};
    // A list of its own, so that the test class does not end up in the one the rest of the program
    // uses.
    TCanvasClassList list;
    EXPECT_EQ(&list.FindBestCanvas(F::A8R8G8B8), &TImagingCanvas::Class());
    list.Register(TFastARGB32Canvas::Class());
    list.Register(kGrayCanvas);
    // Both registered classes support A8R8G8B8, so only the order of registration decides.
    EXPECT_EQ(&list.FindBestCanvas(F::A8R8G8B8), &kGrayCanvas);
    EXPECT_EQ(&list.FindBestCanvas(F::Gray8), &kGrayCanvas);
    // Neither registered class supports this format, so the general canvas serves it, as it did
    // for the empty list.
    EXPECT_EQ(&list.FindBestCanvas(F::R8G8B8), &TImagingCanvas::Class());
}

TEST(CanvasRefresh, AFormatChangeReplacesTheFastCanvas) {
    TImageGuard image = MakeImage(F::A8R8G8B8, 2, 1);
    FillWords(image.Get(), 0xFF000000 | 1000 / 257);
    std::unique_ptr<TImagingCanvas> canvas = CreateBestCanvasForImage(&image.Get());
    ASSERT_EQ(&canvas->CanvasClass(), &TFastARGB32Canvas::Class());

    // Converts in place: the record keeps its address while format, size and pixels change, so the
    // canvas still points at it but is of the wrong class.
    ASSERT_TRUE(ConvertImage(image.Get(), F::Gray16));
    // Takes the owning pointer by reference, because it may have to put a new canvas in its place.
    // References to the old canvas must not be kept across this call.
    RefreshCanvasForImage(canvas);
    EXPECT_EQ(&canvas->CanvasClass(), &TImagingCanvas::Class());
    EXPECT_EQ(canvas->ImageData(), &image.Get());
    // Read after the conversion and before Invert, so the check does not depend on how the
    // conversion computes gray.
    const std::uint16_t before = Read<std::uint16_t>(image.Get(), 1);
    canvas->Invert();
    // Two pixels of two bytes. A canvas still working with four bytes per pixel would run past
    // this.
    EXPECT_EQ(image->Size, 4);
    EXPECT_EQ(Read<std::uint16_t>(image.Get(), 1), 65535 - before);

    ASSERT_TRUE(ConvertImage(image.Get(), F::A8R8G8B8));
    RefreshCanvasForImage(canvas);  // the general canvas serves A8R8G8B8 too: kept
    EXPECT_EQ(&canvas->CanvasClass(), &TImagingCanvas::Class());
}

TEST(CanvasRefresh, AFastCanvasLeftOnAnotherFormatFallsBackToTheGeneralRoutines) {
    TImageGuard image = MakeImage(F::A8R8G8B8, 3, 1);
    FillWords(image.Get(), 0xFF0A141E);
    TImageGuard reference = MakeImage(F::A8R8G8B8, 3, 1);
    FillWords(reference.Get(), 0xFF0A141E);
    // Both images are converted by the same call from the same colour, so any difference at the
    // end comes from the canvases.
    ASSERT_TRUE(ConvertImage(reference.Get(), F::R8G8B8));

    TFastARGB32Canvas canvas(&image.Get());
    ASSERT_TRUE(ConvertImage(image.Get(), F::R8G8B8));
    // Here the canvas is a local object and cannot be replaced. It takes over the new format
    // itself, and its fast routines must step aside, since they assume four bytes per pixel.
    canvas.RefreshFromImage();
    canvas.Invert();
    canvas.SetChannelValue(1, 7);
    canvas.ApplyGamma(2, 2, 2);
    TImagingCanvas referenceCanvas(&reference.Get());
    // The same operations in the same order. The order matters: the green value 7 set in the
    // second step is then changed by the gamma, to about 42.
    referenceCanvas.Invert();
    referenceCanvas.SetChannelValue(1, 7);
    referenceCanvas.ApplyGamma(2, 2, 2);
    EXPECT_EQ(Bytes(image.Get()), Bytes(reference.Get()));
    // Pixel reading goes through the fallback too, not only the operations that write.
    EXPECT_EQ(canvas.PixelAt32(0, 0), referenceCanvas.PixelAt32(0, 0));
}

TEST(CanvasRefresh, ARecordChangedBehindTheCanvasIsTakenOverAtTheNextOperation) {
    TImageGuard image = MakeImage(F::A8R8G8B8, 2, 2);
    TFastARGB32Canvas canvas(&image.Get());
    ASSERT_TRUE(ResizeImage(image.Get(), 5, 3, TStretchFilter::Nearest));  // no refresh
    canvas.Invert();
    // The old rectangle covered 2 x 2. It must grow with the image, or the operation would treat
    // only a corner.
    EXPECT_EQ(canvas.ClipRect(), (TCanvasRect{0, 0, 5, 3}));
    // The last pixel lies outside the old size in both directions, so it is inverted only if the
    // canvas took over the new width, height and memory.
    EXPECT_EQ(Color32(Pixel32(image.Get(), 4, 2)), 0x00FFFFFFu);
    EXPECT_EQ(canvas.PixelAt32(4, 2), 0x00FFFFFFu);
}

TEST(CanvasRefresh, ASpecialFormatAfterRefreshMakesOperationsRaise) {
    TImageGuard image = MakeImage(F::A8R8G8B8, 4, 4);
    std::unique_ptr<TImagingCanvas> canvas = CreateBestCanvasForImage(&image.Get());
    ASSERT_TRUE(ConvertImage(image.Get(), F::Binary));
    RefreshCanvasForImage(canvas);  // raises nothing: the image may still just be saved
    // The caller keeps a canvas it can call, so the failure appears as an exception at the first
    // operation and not as a null pointer.
    ASSERT_NE(canvas, nullptr);
    // Built after the conversion, since the text describes the image as it is now.
    const std::string expected =
        "Image passed to TImagingCanvas constructor is in unsupported format (" +
        ImageToStr(image.Get()) + ")";
    EXPECT_EQ(Message([&] { canvas->Invert(); }), expected);
    EXPECT_EQ(Message([&] { canvas->ApplyGamma(2, 2, 2); }), expected);
    EXPECT_EQ(Message([&] { canvas->SetChannelValue(3, 0); }), expected);
}

TEST(CanvasPixels, ReadsOutsideGiveZeroAndWritesStayInsideTheClipRectangle) {
    for (const bool fast : {true, false}) {
        TImageGuard image = MakeImage(F::A8R8G8B8, 2, 2);
        std::unique_ptr<TImagingCanvas> canvas =
            fast ? TFastARGB32Canvas::CreateForImageData(&image.Get())
                 : TImagingCanvas::CreateForImageData(&image.Get());
        canvas->SetPixelAt32(1, 0, 0x11223344);
        EXPECT_EQ(canvas->PixelAt32(1, 0), 0x11223344u);
        // Column 2 is the first one past the right edge; the first pixel of the next row must not
        // be read in its place.
        EXPECT_EQ(canvas->PixelAt32(2, 0), 0u);
        EXPECT_EQ(canvas->PixelAt32(-1, 1), 0u);
        canvas->SetClipRect({0, 1, 2, 2});
        // Inside the image but above the clip rectangle, so it must be ignored; the next call lies
        // outside both.
        canvas->SetPixelAt32(0, 0, 0xFFFFFFFF);
        canvas->SetPixelAt32(5, 5, 0xFFFFFFFF);
        // The float record starts with blue, so this is opaque blue, 0xFF0000FF as a word.
        canvas->SetPixelAtFP(0, 1, {1.0f, 0.0f, 0.0f, 1.0f});
        EXPECT_EQ(Color32(Pixel32(image.Get(), 0, 0)), 0u);
        EXPECT_EQ(Color32(Pixel32(image.Get(), 0, 1)), 0xFF0000FFu);
        EXPECT_FLOAT_EQ(canvas->PixelAtFP(0, 1).B, 1.0f);
    }
}

}  // namespace
}  // namespace Kovrel
