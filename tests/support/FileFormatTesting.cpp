/*
 * Provides small image file formats for tests, together with helpers that run any format on bytes
 * in memory. A raw file is a header with magic, count and marker, followed for each image by
 * width, height, format ordinal and pixels, with all numbers little-endian. The same layout is
 * written twice, by SaveImages through the IO functions and by RawTestBytes directly, so that
 * loading and saving can be tested apart. The load helpers turn exceptions of the library into
 * result fields, which lets a test tell a refusal from a raised error.
 */
#include "tests/support/FileFormatTesting.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemoryIO.h"

namespace Kovrel::Test {

namespace {

constexpr std::size_t kFileHeaderSize = 12;   // magic, count, marker
constexpr std::size_t kImageHeaderSize = 12;  // width, height, format
constexpr std::uint32_t kMaxDimension = 65535;

// A short read counts as failure, so truncated files end in false and not in half-filled headers.
bool ReadExactly(const TIOFunctionTable& io, TIOHandle handle, void* buffer, std::int32_t count) {
    return io.Read(handle, buffer, count) == count;
}

// Splits the value by shifts, so the file has the low byte first whatever the byte order of the
// machine.
bool WriteU32(const TIOFunctionTable& io, TIOHandle handle, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return io.Write(handle, bytes.data(), 4) == 4;
}

}  // namespace

TTestRawFileFormat::TTestRawFileFormat(std::string_view name, std::string_view masks,
                                       std::string_view magic, TFormatFeatures features)
    : FDefName(name), FDefMasks(masks), FMagic(magic), FDefFeatures(features) {}

// Marker gets its default before it is registered as an option, so the option starts with a
// defined value.
void TTestRawFileFormat::DefineFormat() {
    FName = std::string(FDefName);
    FFeatures = FDefFeatures;
    FSavableFormats = {TPixelFormat::A8R8G8B8, TPixelFormat::Gray8};
    AddMasks(FDefMasks);
    Marker = kTestMarkerDefault;
    (void)RegisterOption(kTestMarkerOption, Marker);
}

// Goes back by the number of bytes actually read, not by four. With an input of two bytes it reads
// 2, seeks by -2 and leaves the position where it was, ready for the next format or for loading.
bool TTestRawFileFormat::TestData(TIOHandle handle) {
    if (!handle) return false;
    const TIOFunctionTable io = GetIO();
    std::array<char, 4> magic{};
    const std::int32_t read = io.Read(handle, magic.data(), 4);
    io.Seek(handle, -read, TSeekOrigin::Current);
    return read == 4 && std::string_view(magic.data(), 4) == FMagic;
}

// Does not check the magic again and ignores the marker. An unknown pixel format raises an error,
// while other bad input, including a count of zero, returns false. Images read before the failure
// stay in the array.
bool TTestRawFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) {
    const TIOFunctionTable io = GetIO();
    std::array<std::uint8_t, kFileHeaderSize> header{};
    if (!ReadExactly(io, handle, header.data(), kFileHeaderSize)) return false;
    TByteReader fileReader(header);
    fileReader.Skip(4);
    const std::uint32_t count = fileReader.U32LE();
    if (count == 0) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, kImageHeaderSize> imageHeader{};
        if (!ReadExactly(io, handle, imageHeader.data(), kImageHeaderSize)) return false;
        TByteReader reader(imageHeader);
        const std::uint32_t width = reader.U32LE();
        const std::uint32_t height = reader.U32LE();
        const std::uint32_t ordinal = reader.U32LE();
        const auto format = static_cast<TPixelFormat>(ordinal);
        if (format != TPixelFormat::A8R8G8B8 && format != TPixelFormat::Gray8)
            RaiseImaging("Raw test image has unknown pixel format %u.", ordinal);
        if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
            return false;
        const std::int64_t bpp = format == TPixelFormat::Gray8 ? 1 : 4;
        const auto size = CheckedBufferSize({width, height, bpp});
        const std::int32_t left = GetInputSize(io, handle) - io.Tell(handle);
        // Compares the claimed size with the bytes left before memory is allocated. A header of
        // 65535 x 65535 in A8R8G8B8 asks for 17179344900 bytes and is refused here when the file
        // is short.
        if (!size || *size > left) return false;
        TImageData image;
        if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), format,
                      image))
            return false;
        // Added before its pixels are read: both records point to the same buffer, so the read
        // below fills the one in the array, and after a short read the buffer still belongs to the
        // array.
        images.push_back(image);
        if (!ReadExactly(io, handle, image.Bits, image.Size)) return false;
        if (onlyFirst) break;
    }
    return true;
}

// A multi-image format writes the range from FirstIndex to LastIndex, others only the image at
// index. The count goes out before any image is converted, so a failure later on leaves an
// incomplete file behind and returns false.
bool TTestRawFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                    std::int32_t index) {
    const TIOFunctionTable io = GetIO();
    const std::int32_t first = IsMultiImage() ? FirstIndex() : index;
    const std::int32_t last = IsMultiImage() ? LastIndex() : index;
    if (io.Write(handle, FMagic.data(), 4) != 4 ||
        !WriteU32(io, handle, static_cast<std::uint32_t>(last - first + 1)) ||
        !WriteU32(io, handle, static_cast<std::uint32_t>(Marker)))
        return false;
    for (std::int32_t i = first; i <= last; ++i) {
        // Declared inside the loop so that it lasts until this image's pixels are written and is
        // gone before the next image.
        TSavableImageGuard savable;
        if (!MakeSavable(images[static_cast<std::size_t>(i)], savable)) return false;
        const TImageData& image = savable.Get();
        if (!WriteU32(io, handle, static_cast<std::uint32_t>(image.Width)) ||
            !WriteU32(io, handle, static_cast<std::uint32_t>(image.Height)) ||
            !WriteU32(io, handle, static_cast<std::uint32_t>(Ordinal(image.Format))) ||
            io.Write(handle, image.Bits, image.Size) != image.Size)
            return false;
    }
    return true;
}

// Gray with alpha goes to A8R8G8B8, because Gray8 has no place for the alpha channel.
void TTestRawFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    const bool gray = info.HasGrayChannel && !info.HasAlphaChannel;
    (void)ConvertImage(image, gray ? TPixelFormat::Gray8 : TPixelFormat::A8R8G8B8);
}

// A marker outside 0 to 9 falls back to the default; it is not moved to the nearest limit.
void TTestRawFileFormat::ValidateOptions() {
    if (Marker < 0 || Marker > 9) Marker = kTestMarkerDefault;
}

TTestMultiRawFileFormat::TTestMultiRawFileFormat()
    : TTestRawFileFormat(
          "Kovrel Raw Test Image", "*.krw,*.kraw", kMultiRawMagic,
          {TFormatFeature::CanLoad, TFormatFeature::CanSave, TFormatFeature::MultiImage}) {}

TTestSingleRawFileFormat::TTestSingleRawFileFormat()
    : TTestRawFileFormat("Kovrel Single Raw Test Image", "*.ksr", kSingleRawMagic,
                         {TFormatFeature::CanLoad, TFormatFeature::CanSave}) {}

void TTestGreedyFileFormat::DefineFormat() {
    FName = "Kovrel Greedy Test Image";
    FFeatures = {TFormatFeature::CanLoad};
    AddMasks("*.kgr");
}

// Accepts any input that starts with the letter K, and LoadImages then always refuses it. This
// gives tests a format whose detection succeeds and whose loading fails.
bool TTestGreedyFileFormat::TestData(TIOHandle handle) {
    if (!handle) return false;
    const TIOFunctionTable io = GetIO();
    char first = 0;
    const std::int32_t read = io.Read(handle, &first, 1);
    io.Seek(handle, -read, TSeekOrigin::Current);
    return read == 1 && first == 'K';
}

bool TTestGreedyFileFormat::LoadImages(TIOHandle, TDynImageDataArray&, bool) { return false; }

// Magic must have four characters, since the reader expects the count at offset 4. The images need
// a valid buffer of Size bytes, and their number becomes the count, so an empty array gives a file
// that LoadImages rejects.
std::vector<std::uint8_t> RawTestBytes(std::string_view magic, const TDynImageDataArray& images,
                                       std::uint32_t marker) {
    TByteBuilder b;
    b.Text(magic).U32LE(static_cast<std::uint32_t>(images.size())).U32LE(marker);
    for (const TImageData& image : images) {
        b.U32LE(static_cast<std::uint32_t>(image.Width))
            .U32LE(static_cast<std::uint32_t>(image.Height))
            .U32LE(static_cast<std::uint32_t>(Ordinal(image.Format)))
            .Append(
                std::span<const std::uint8_t>(image.Bits, static_cast<std::size_t>(image.Size)));
    }
    return b.Bytes();
}

TTestDataResult RunTestData(TImageFileFormat& format, std::span<const std::uint8_t> bytes,
                            std::int32_t start) {
    TMemoryIOBlock block(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // A start other than 0 shows whether TestData returns to where it began and not merely to the
    // beginning.
    block.Rec().Position = start;
    // TestData takes its functions from GetIO(), so the memory functions have to be set before the
    // call and stay in place throughout it.
    const TScopedIO scoped(TMemoryIOBlock::IO());
    TTestDataResult result;
    result.Accepted = Detail::CallTestData(format, block.Handle());
    result.PositionAfter = block.Position();
    return result;
}

// Only EKovrelError is turned into a result, with Raised and the message set; any other exception
// goes on to the test. Images loaded before a failure remain in the result.
TLoadedImages LoadFromBytes(TImageFileFormat& format, std::span<const std::uint8_t> bytes,
                            bool onlyFirst) {
    TLoadedImages r;
    try {
        r.Ok = format.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                     r.Images.Get(), onlyFirst);
    } catch (const EKovrelError& e) {
        r.Raised = true;
        r.Error = e.Message();
    }
    return r;
}

TLoadedImage LoadImageFromBytes(TImageFileFormat& format, std::span<const std::uint8_t> bytes) {
    TLoadedImages all = LoadFromBytes(format, bytes);
    TLoadedImage r{all.Ok, all.Raised, std::move(all.Error), {}};
    if (r.Ok) {
        EXPECT_EQ(all.Count(), 1u);
        TDynImageDataArray& images = all.Images.Get();
        // Hands the first image over to the result. Its record is then erased from the array, so
        // that the pixel buffer has one owner and is not released twice.
        r.Image.Reset(images.front());
        images.erase(images.begin());
    }
    return r;
}

// Names no format, so the library has to recognise it from the bytes. Errors are reported in the
// same way as in LoadFromBytes.
TLoadedImage LoadImageByContent(std::span<const std::uint8_t> bytes) {
    TLoadedImage r;
    try {
        r.Ok = LoadImageFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                   r.Image.Get());
    } catch (const EKovrelError& e) {
        r.Raised = true;
        r.Error = e.Message();
    }
    return r;
}

// Copies at most Size bytes: surplus input is ignored, and with too little the remaining pixels
// stay as NewImage left them. The caller has to release the returned image.
TImageData ImageOfBytes(std::int32_t width, std::int32_t height, TPixelFormat format,
                        const std::vector<std::uint8_t>& bits) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, format, image));
    std::copy_n(bits.begin(), std::min<std::size_t>(bits.size(), image.Size), image.Bits);
    return image;
}

std::vector<std::uint8_t> PixelBytes(const TImageData& image) {
    return {image.Bits, image.Bits + image.Size};
}

std::vector<std::uint8_t> SaveToBytes(TImageFileFormat& format, const TDynImageDataArray& images) {
    TMemoryStream stream;
    EXPECT_TRUE(format.SaveToStream(stream, images));
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

// Unpacks a complete zlib stream in steps of 64 KB. The loop runs while inflate reports Z_OK. A
// truncated stream ends it with another code as soon as no progress is possible, so the test fails
// instead of hanging, and what was unpacked so far is returned.
std::vector<std::uint8_t> InflateZlib(std::span<const std::uint8_t> data) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    // The zlib interface takes a pointer to non-const here, but inflate only reads the input.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(1 << 16);
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        ret = inflate(&z, Z_NO_FLUSH);
        // Takes just the part filled in this round: with 65000 of 65536 bytes still free, 536 are
        // added.
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    }
    EXPECT_EQ(ret, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// Picks the lengths at which to cut a file in truncation tests: all short ones below `every`, then
// up to `spread` more, evenly distributed. For size 100, every 10 and spread 3 these are 0 to 9,
// then 10, 40 and 70. The full size is never among them, as it would be no truncation.
std::vector<std::size_t> PrefixLengths(std::size_t size, std::size_t every, std::size_t spread) {
    std::vector<std::size_t> lengths;
    const std::size_t all = std::min(size, every);
    for (std::size_t n = 0; n < all; ++n) lengths.push_back(n);
    if (size <= all + 1 || spread == 0) return lengths;
    // Lengths all .. size - 1, `spread` of them.
    const std::size_t range = size - all;
    for (std::size_t k = 0; k < spread; ++k) {
        const std::size_t n = all + range * k / spread;
        // With a short range the division gives the same length repeatedly; size 12, every 10 and
        // spread 4 give 10, 10, 11, 11, of which 10 and 11 are kept. The list is empty at this
        // point only when `every` is 0.
        if (lengths.empty() || n > lengths.back()) lengths.push_back(n);
    }
    return lengths;
}

}  // namespace Kovrel::Test
