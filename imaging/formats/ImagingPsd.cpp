/*
 * Loads the merged image of a Photoshop file and saves an image as such a file, with or without a
 * layer. Loading goes front to back: the header picks the pixel format, the sections between are
 * skipped apart from a palette, and the samples, stored channel after channel, are spread row by
 * row into interleaved pixels. CMYK gets a last pass that turns it into RGB. Saving gathers the
 * channels back out of the pixels and codes integer samples before anything is written, because
 * their byte counts precede them in the file. Both directions take their channel order from
 * PsdMemoryChannel, so a change there affects loading and saving alike.
 */
#include "imaging/formats/ImagingPsd.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/PackBits.h"

namespace Kovrel {

namespace Detail {

// Fields are taken in file order, so the order of these reads is the layout: 4 + 2 + 6 + 2 + 4 + 4
// + 2 + 2 bytes. Nothing is checked here; TestData and LoadImages judge the values.
TPsdHeader ParsePsdHeader(std::span<const std::uint8_t, kPsdHeaderSize> bytes) {
    TPsdHeader h;
    TByteReader r(bytes);
    r.Bytes(h.Signature);
    h.Version = r.U16BE();
    r.Skip(6);
    h.Channels = r.U16BE();
    h.Height = r.U32BE();
    h.Width = r.U32BE();
    h.Depth = r.U16BE();
    h.Mode = r.U16BE();
    return h;
}

// The inverse of ParsePsdHeader. The array starts zeroed, so the six reserved bytes need no write
// of their own.
std::array<std::uint8_t, kPsdHeaderSize> SerializePsdHeader(const TPsdHeader& header) {
    std::array<std::uint8_t, kPsdHeaderSize> out{};
    std::size_t pos = 0;
    // Writes the low `bytes` bytes of the value, highest first: put(0x0102, 2) gives 01 02.
    const auto put = [&](std::uint32_t value, std::size_t bytes) {
        for (std::size_t i = bytes; i-- > 0;)
            out[pos++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    for (const std::uint8_t b : header.Signature) out[pos++] = b;
    put(header.Version, 2);
    pos += 6;
    put(header.Channels, 2);
    put(header.Height, 4);
    put(header.Width, 4);
    put(header.Depth, 2);
    put(header.Mode, 2);
    return out;
}

// Picks the memory format from colour mode, depth and channel count; Unknown makes LoadImages
// return false. Surplus channels do not rule a file out: an 8-bit RGB file of five channels
// becomes A8R8G8B8, and LoadImages then reads the first four.
TPixelFormat ChoosePsdFormat(const TPsdHeader& header) {
    using F = TPixelFormat;
    const std::uint16_t ch = header.Channels, depth = header.Depth;
    if (ch == 0) return F::Unknown;
    switch (header.Mode) {
        case kPsdGrayscale:
        case kPsdDuotone:
            if (depth == 8) return ch == 1 ? F::Gray8 : F::A8Gray8;
            if (depth == 16) return ch == 1 ? F::Gray16 : F::A16Gray16;
            // A float format of one channel would be read as red: gray goes to all three.
            if (depth == 32 && ch == 1) return F::B32G32R32F;
            return F::Unknown;
        // The channel count is not looked at, since one index channel is all that Index8 has room
        // for.
        case kPsdIndexed:
            return depth == 8 ? F::Index8 : F::Unknown;
        case kPsdCmyk:
            // Four inks are needed, and 32-bit CMYK has no integer range to invert.
            if (ch < 4 || depth == 32) return F::Unknown;
            // With at least four channels, CMYK falls into the four-channel RGB formats below. Its
            // inks are loaded into those four samples and converted in place afterwards.
            [[fallthrough]];
        case kPsdRgb:
        case kPsdMultichannel:
        case kPsdLab:
            if (ch < 3) return F::Unknown;
            if (depth == 8) return ch == 3 ? F::R8G8B8 : F::A8R8G8B8;
            if (depth == 16) return ch == 3 ? F::R16G16B16 : F::A16R16G16B16;
            if (depth == 32) return ch == 3 ? F::R32G32B32F : F::A32R32G32B32F;
            return F::Unknown;
        default:
            return F::Unknown;
    }
}

// Maps a file channel to its sample position within a pixel. Files store red first and memory
// holds blue first, so colours are reversed, while a trailing alpha stays last. With four channels
// and alphaLast, file channels 0, 1, 2, 3 go to 2, 1, 0, 3; without it they go to 3, 2, 1, 0, the
// order ConvertCmyk expects. A channel with no place gives -1.
std::int32_t PsdMemoryChannel(std::int32_t fileChannel, std::int32_t channels, bool alphaLast) {
    std::int32_t memory = -1;
    if (alphaLast)
        memory = fileChannel == channels - 1 ? channels - 1 : channels - fileChannel - 2;
    else
        memory = channels - fileChannel - 1;
    return memory >= 0 && memory < channels ? memory : -1;
}

namespace {

// Turns CMYK pixels into opaque RGB in place. On entry the samples are black, yellow, magenta,
// cyan, as PsdMemoryChannel lays them out without alphaLast, and they are stored inverted: kMax
// means no ink.
template <class T, std::uint64_t kMax>
void ConvertCmyk(T* p, std::int64_t count) {
    // Combines one ink with black as two overlapping layers. For 8 bits, a stored cyan of 155 is c
    // = 100 and a stored black of 204 is k = 51; covered is 100 + 51 - 100 x 51 / 255 = 131, so
    // red becomes 124. The 64-bit type holds c * k for 16-bit samples too, where 65535 x 65535
    // would overflow a signed 32-bit product.
    const auto ink = [](std::uint64_t stored, std::uint64_t k) {
        const std::uint64_t c = kMax - stored;
        const std::uint64_t covered = std::min<std::uint64_t>(c + k - c * k / kMax, kMax);
        return static_cast<T>(kMax - covered);
    };
    for (std::int64_t i = 0; i < count; ++i, p += 4) {
        // All three colours are computed before the first store, because the results overwrite the
        // inks they come from.
        const std::uint64_t k = kMax - p[0];
        const T red = ink(p[3], k), green = ink(p[2], k), blue = ink(p[1], k);
        p[0] = blue;
        p[1] = green;
        p[2] = red;
        // The fourth sample held cyan and is now alpha, so it must be set to opaque.
        p[3] = static_cast<T>(kMax);
    }
}

}  // namespace

// The count is in pixels of four samples, not in bytes.
void ConvertPsdCmyk8(std::uint8_t* pixels, std::int64_t count) {
    ConvertCmyk<std::uint8_t, 255>(pixels, count);
}

// Expects samples in the machine's own byte order, so it must run after PlaceRow has swapped them.
void ConvertPsdCmyk16(std::uint16_t* pixels, std::int64_t count) {
    ConvertCmyk<std::uint16_t, 65535>(pixels, count);
}

}  // namespace Detail

namespace {

using namespace Detail;

constexpr std::size_t kPaletteBytes = 768;  // 256 red, then 256 green, then 256 blue values
constexpr std::array<std::uint8_t, 4> kSignature = {'8', 'B', 'P', 'S'};
// The name's seven characters are counted in the extra data length of 16 and in the 50 fixed
// record bytes in SaveImages. A name of another length needs both numbers changed, and its length
// byte and characters together must stay a multiple of four.
constexpr char kLayerName[] = "Layer 0";

// The bytes are promoted to int before the shift, so the high byte is not lost.
std::uint16_t LoadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t LoadBE32(const std::uint8_t* p) {
    // Each byte is widened to unsigned first; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A section's length field; the whole section must lie inside the file.
std::uint32_t ReadSectionLength(TStreamReader& reader, const char* section) {
    // On return the reader stands just behind the length field, at the start of the section, so
    // callers can skip by the returned length directly.
    std::array<std::uint8_t, 4> bytes{};
    if (!reader.ReadExact(bytes)) RaiseImaging("PSD file ends inside its %s length.", section);
    const std::uint32_t length = LoadBE32(bytes.data());
    if (length > reader.Remaining())
        RaiseImaging("PSD %s of %u bytes runs past the end of the file.", section, length);
    return length;
}

// What the loader reads of the merged image data.
struct TPsdChannels {
    std::int32_t Used = 0;            // file channels read; those after them are not needed
    // This is 1 for a gray float file although its pixels have three samples, since a single file
    // channel feeds them all.
    std::int32_t MemoryChannels = 0;  // channels of a pixel the samples go to
    // Header depth divided by 8: 1, 2 or 4. PlaceRow chooses its copy loop by it.
    std::int32_t BytesPerSample = 0;
    // Handed to PsdMemoryChannel. False for CMYK, whose fourth channel is black ink rather than
    // alpha, and for indexed images.
    bool AlphaLast = false;
    bool GrayFloat = false;  // one gray channel spread over B32G32R32F
};

// Puts one decoded row of file samples (big-endian) into memory channel `memory` of row y.
void PlaceRow(const std::uint8_t* row, TImageData& image, std::int32_t y, std::int32_t memory,
              const TPsdChannels& plan, std::int32_t bytesPerPixel) {
    const auto width = static_cast<std::size_t>(image.Width);
    const auto bpp = static_cast<std::size_t>(bytesPerPixel);
    // Rows lie in memory without padding, so row y starts at y x width x bytes per pixel.
    std::uint8_t* dst = image.Bits + static_cast<std::size_t>(y) * width * bpp;
    switch (plan.BytesPerSample) {
        case 1:
            if (bpp == 1) {
                // One byte per pixel means that file row and memory row have the same layout, so
                // no interleaving is needed.
                std::memcpy(dst, row, width);
            } else {
                // Starts at this channel's byte in the first pixel and steps a whole pixel at a
                // time, leaving the other channels' samples untouched.
                dst += memory;
                for (std::size_t x = 0; x < width; ++x, dst += bpp) *dst = row[x];
            }
            break;
        case 2:
            dst += static_cast<std::size_t>(memory) * 2;
            for (std::size_t x = 0; x < width; ++x, dst += bpp) {
                const std::uint16_t v = LoadBE16(row + 2 * x);
                // The integer is stored in the machine's byte order; memcpy does so without asking
                // anything of the alignment or type of the destination.
                std::memcpy(dst, &v, 2);
            }
            break;
        default:
            if (plan.GrayFloat) {
                for (std::size_t x = 0; x < width; ++x, dst += bpp) {
                    // Float samples are moved as 32-bit integers, so their bits are swapped into
                    // place without being interpreted as numbers.
                    const std::uint32_t v = LoadBE32(row + 4 * x);
                    std::memcpy(dst, &v, 4);
                    std::memcpy(dst + 4, &v, 4);
                    std::memcpy(dst + 8, &v, 4);
                }
            } else {
                dst += static_cast<std::size_t>(memory) * 4;
                for (std::size_t x = 0; x < width; ++x, dst += bpp) {
                    const std::uint32_t v = LoadBE32(row + 4 * x);
                    std::memcpy(dst, &v, 4);
                }
            }
            break;
    }
}

// Reads the channels channel after channel, row after row. Rows the data does not hold stay
// zero; the row buffers are cleared behind what each row gave, as they serve every row.
void ReadChannels(TStreamReader& reader, bool packBits, const std::vector<std::uint16_t>& counts,
                  const TPsdChannels& plan, TImageData& image) {
    const std::int32_t height = image.Height;
    const std::int32_t bpp = FindFormatInfo(image.Format)->BytesPerPixel;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.Width) *
                                  static_cast<std::size_t>(plan.BytesPerSample));
    // Sized for the largest row count, so one buffer takes every coded row. LoadImages guarantees
    // at least one count here, as it turns down images without rows or channels; max_element of an
    // empty range could not be dereferenced.
    std::vector<std::uint8_t> packed(packBits ? *std::max_element(counts.begin(), counts.end())
                                              : 0);
    for (std::int32_t c = 0; c < plan.Used; ++c) {
        const std::int32_t memory =
            plan.GrayFloat ? 0 : PsdMemoryChannel(c, plan.MemoryChannels, plan.AlphaLast);
        for (std::int32_t y = 0; y < height; ++y) {
            if (reader.Remaining() == 0) return;  // the rest of the image stays zero
            std::size_t got = 0;
            if (packBits) {
                // Counts run through all rows of channel 0, then those of channel 1, and so on:
                // with 100 rows, row 5 of channel 2 has index 205.
                const std::uint16_t count =
                    counts[static_cast<std::size_t>(c) * static_cast<std::size_t>(height) +
                           static_cast<std::size_t>(y)];
                // At the end of the file fewer bytes than counted may arrive. Just those are
                // decoded, and the part of the row they do not fill is cleared below.
                const auto stored = static_cast<std::size_t>(reader.Read(packed.data(), count));
                got = DecodePackBitsRow(std::span(packed.data(), stored), row);
            } else {
                got = static_cast<std::size_t>(
                    reader.Read(row.data(), static_cast<std::int64_t>(row.size())));
            }
            std::fill(row.begin() + static_cast<std::ptrdiff_t>(got), row.end(), 0);
            if (memory >= 0) PlaceRow(row.data(), image, y, memory, plan, bpp);
        }
    }
}

// ---- Saving ----

// One channel's rows, PackBits-coded, with the byte count of each row.
struct TEncodedChannel {
    // Kept apart from the counts because the file needs them in two arrangements: a layer stores
    // counts and rows channel by channel, the merged image stores the counts of all channels
    // before the first row.
    std::vector<std::uint8_t> Data;
    std::vector<std::uint16_t> Counts;
};

// Row y of memory channel `memory` as file samples (big-endian).
void GatherRow(const TImageData& image, std::int32_t y, std::int32_t memory,
               std::int32_t bytesPerSample, std::int32_t bytesPerPixel, std::uint8_t* out) {
    // The reverse of PlaceRow: steps through the row a pixel at a time, picks one channel's sample
    // and writes it high byte first. `out` must hold width x bytesPerSample bytes.
    const auto width = static_cast<std::size_t>(image.Width);
    const auto bpp = static_cast<std::size_t>(bytesPerPixel);
    const std::uint8_t* src = image.Bits + static_cast<std::size_t>(y) * width * bpp +
                              static_cast<std::size_t>(memory * bytesPerSample);
    switch (bytesPerSample) {
        case 1:
            if (bpp == 1) {
                std::memcpy(out, src, width);
            } else {
                for (std::size_t x = 0; x < width; ++x, src += bpp) out[x] = *src;
            }
            break;
        case 2:
            for (std::size_t x = 0; x < width; ++x, src += bpp) {
                std::uint16_t v;
                std::memcpy(&v, src, 2);
                out[2 * x] = static_cast<std::uint8_t>(v >> 8);
                out[2 * x + 1] = static_cast<std::uint8_t>(v);
            }
            break;
        default:
            for (std::size_t x = 0; x < width; ++x, src += bpp) {
                std::uint32_t v;
                std::memcpy(&v, src, 4);
                for (std::size_t i = 0; i < 4; ++i)
                    out[4 * x + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
            }
            break;
    }
}

// Codes each row on its own, since the format keeps a byte count per row, and appends it to one
// buffer. Counts therefore ends up with exactly one entry per image row.
TEncodedChannel EncodeChannel(const TImageData& image, std::int32_t memory,
                              std::int32_t bytesPerSample, std::int32_t bytesPerPixel) {
    const std::size_t rowBytes =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(bytesPerSample);
    std::vector<std::uint8_t> row(rowBytes);
    TEncodedChannel channel;
    channel.Counts.reserve(static_cast<std::size_t>(image.Height));
    // Half the raw size is a starting guess that saves reallocations; the buffer still grows when
    // the rows code less well.
    channel.Data.reserve(rowBytes * static_cast<std::size_t>(image.Height) / 2);
    for (std::int32_t y = 0; y < image.Height; ++y) {
        GatherRow(image, y, memory, bytesPerSample, bytesPerPixel, row.data());
        const std::size_t at = channel.Data.size();
        // Makes room for the longest possible coding of the row, then cuts the buffer back to what
        // was written, so that the next row follows directly.
        channel.Data.resize(at + PackBitsBound(rowBytes));
        const std::size_t written = EncodePackBitsRow(row, channel.Data.data() + at);
        channel.Data.resize(at + written);
        // Rows of at most 30000 x 2 bytes code into fewer than 65536.
        channel.Counts.push_back(static_cast<std::uint16_t>(written));
    }
    return channel;
}

// The counts are assembled in one buffer, high byte first, and go out in a single write.
void WriteCounts(TStreamWriter& out, const std::vector<std::uint16_t>& counts) {
    std::vector<std::uint8_t> bytes(counts.size() * 2);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(counts[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(counts[i]);
    }
    out.Write(bytes);
}

}  // namespace

void TPSDFileFormat::DefineFormat() {
    using F = TPixelFormat;
    FName = "Photoshop Image";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    // The float layouts listed are those PsdMemoryChannel's blue-first order fits. B32G32R32F,
    // which 32-bit gray files load as, is absent and goes through ConvertToSavable.
    FSavableFormats = {F::Index8,       F::Gray8,  F::A8Gray8,       F::Gray16,
                       F::A16Gray16,    F::R8G8B8, F::A8R8G8B8,      F::R16G16B16,
                       F::A16R16G16B16, F::R32F,   F::A32R32G32B32F, F::R32G32B32F};
    FSaveAsLayer = -1;
    AddMasks("*.psd,*.pdd");
    RegisterOption(kOptionPSDSaveAsLayer, FSaveAsLayer);
}

// Accepts version 1 files with the right signature. LoadImages does not repeat these two tests. A
// file shorter than the header is turned down rather than reported as an error.
bool TPSDFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, kPsdHeaderSize> bytes{};
    if (PeekHeader(handle, bytes) != bytes.size()) return false;
    const TPsdHeader header = ParsePsdHeader(bytes);
    return header.Signature == kSignature && header.Version == 1;
}

// Yields at most one image, the merged one, so the flag for loading just the first has no effect.
// Sizes are checked before the image is allocated. Files of a kind it does not handle return
// false, while broken or oversized ones raise an error that says what is wrong.
bool TPSDFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    TStreamReader reader(GetIO(), handle);
    std::array<std::uint8_t, kPsdHeaderSize> headerBytes{};
    if (!reader.ReadExact(headerBytes)) return false;
    const TPsdHeader header = ParsePsdHeader(headerBytes);
    if (header.Channels < 1 || header.Channels > kPsdMaxChannels)
        RaiseImaging("PSD channel count %u is outside 1..%u.", unsigned{header.Channels},
                     kPsdMaxChannels);
    if (header.Width == 0 || header.Height == 0) return false;
    if (header.Width > kPsdMaxDimension || header.Height > kPsdMaxDimension)
        RaiseImaging("PSD image of %u x %u pixels is larger than the format's %u x %u.",
                     header.Width, header.Height, kPsdMaxDimension, kPsdMaxDimension);
    const TPixelFormat format = ChoosePsdFormat(header);
    if (format == TPixelFormat::Unknown) return false;
    const TFormatInfo& info = *FindFormatInfo(format);
    const auto width = static_cast<std::int32_t>(header.Width);
    const auto height = static_cast<std::int32_t>(header.Height);
    // Empty when the pixel buffer's size cannot be expressed in 32 bits.
    const std::optional<std::int32_t> imageBytes =
        CheckedBufferSize({width, height, info.BytesPerPixel});
    if (!imageBytes) RaiseImageTooLarge(width, height, format);

    // Colour mode data: the palette of indexed files, otherwise skipped. Then the resources and
    // the layers, which the merged image does not need.
    std::array<std::uint8_t, kPaletteBytes> palette{};
    const std::uint32_t colorLength = ReadSectionLength(reader, "colour mode data");
    // The end is noted before the palette is read, so loading goes on at the right place whatever
    // the section's length. Of 800 bytes, 768 are read and 32 passed over; with 300, all of the
    // red and 44 of the green values are set and the rest stay zero.
    const std::int64_t colorEnd = reader.Position() + colorLength;
    if (format == TPixelFormat::Index8)
        (void)reader.Read(palette.data(), std::min<std::int64_t>(colorLength, kPaletteBytes));
    (void)reader.SeekTo(colorEnd);
    (void)reader.Skip(ReadSectionLength(reader, "image resources section"));
    (void)reader.Skip(ReadSectionLength(reader, "layer and mask section"));

    // The two-byte compression code comes once, ahead of all channels, and holds for the whole
    // merged image.
    std::array<std::uint8_t, 2> codeBytes{};
    if (!reader.ReadExact(codeBytes)) RaiseImaging("PSD file ends before its image data.");
    const std::uint16_t compression = LoadBE16(codeBytes.data());
    if (compression != kPsdRaw && compression != kPsdPackBits)
        RaiseImaging("PSD compression %u is not supported.", unsigned{compression});
    const bool packBits = compression == kPsdPackBits;

    TPsdChannels plan;
    plan.GrayFloat = format == TPixelFormat::B32G32R32F;
    plan.MemoryChannels = plan.GrayFloat ? 1 : info.ChannelCount;
    // Channels beyond those the pixel format holds come last in the file, so reading can stop
    // before them.
    plan.Used = std::min<std::int32_t>(header.Channels, plan.MemoryChannels);
    plan.BytesPerSample = header.Depth / 8;
    plan.AlphaLast = info.HasAlphaChannel && !info.IsIndexed && header.Mode != kPsdCmyk;

    // The byte counts of every row of every channel; only those of the channels read are kept.
    std::vector<std::uint16_t> counts;
    if (packBits) {
        // The table covers every channel in the file, even those not read, and must be passed in
        // full to reach the samples. For five RGB channels of 100 rows it has 1000 bytes: 800 are
        // kept and 200 skipped.
        const std::int64_t tableBytes = std::int64_t{2} * header.Channels * height;
        if (tableBytes > reader.Remaining())
            RaiseImaging("PSD row byte counts (%lld bytes) run past the end of the file.",
                         static_cast<long long>(tableBytes));
        std::vector<std::uint8_t> table;
        const std::int64_t keptBytes = std::int64_t{2} * plan.Used * height;
        if (!reader.ReadBlock(keptBytes, table))
            RaiseImaging("PSD file ends inside its row byte counts.");
        (void)reader.Skip(tableBytes - keptBytes);
        counts.resize(table.size() / 2);
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = LoadBE16(&table[2 * i]);
    }
    // Weighs the claimed image size against the data really left before memory is allocated, so a
    // tiny file cannot demand a huge image. PackBits data is allowed the ratio that coding can
    // reach.
    CheckClaimedData("PSD", width, height, *imageBytes, reader.Remaining(),
                     packBits ? kPackBitsExpansion : ImagingLimits().RawDataRatio);

    TImageGuard image;
    if (!NewImage(width, height, format, image.Get())) RaiseImageTooLarge(width, height, format);
    if (format == TPixelFormat::Index8) {
        // The file holds the palette as three runs, memory as blue, green, red, alpha entries.
        // Entry 1 takes its blue from byte 513, its green from 257 and its red from 1.
        for (std::size_t i = 0; i < 256; ++i)
            image->Palette[i] = {palette[512 + i], palette[256 + i], palette[i], 255};
    }
    ReadChannels(reader, packBits, counts, plan, image.Get());

    // Lab and multichannel data are taken as they are; CMYK becomes RGB.
    if (header.Mode == kPsdCmyk) {
        // ChoosePsdFormat turns down 32-bit CMYK, so samples that are not one byte here are two.
        const std::int64_t count = std::int64_t{width} * height;
        if (plan.BytesPerSample == 1)
            ConvertPsdCmyk8(image->Bits, count);
        else
            ConvertPsdCmyk16(reinterpret_cast<std::uint16_t*>(image->Bits), count);
    }
    // Released from the guard only now, when nothing more can fail in decoding; until then the
    // guard owns the image.
    images.push_back(image.Release());
    return true;
}

// Starts from the 8-bit colour formats as a fallback and then looks for a closer match: floats
// stay floats, gray becomes 16-bit gray, and a layout with red and blue swapped becomes its
// partner if that can be saved. Floats are tested first, so a one-channel float becomes R32F
// rather than integer gray.
void TPSDFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    using F = TPixelFormat;
    F target = info.HasAlphaChannel ? F::A8R8G8B8 : F::R8G8B8;
    if (info.IsFloatingPoint)
        target = info.ChannelCount == 1 ? F::R32F
                 : info.HasAlphaChannel ? F::A32R32G32B32F
                                        : F::R32G32B32F;
    else if (info.HasGrayChannel)
        target = info.HasAlphaChannel ? F::A16Gray16 : F::Gray16;
    else if (info.SwapPartner != F::Unknown && FSavableFormats.Contains(info.SwapPartner))
        target = info.SwapPartner;
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, target);
}

// Writes header, colour mode data, empty resources, the optional layer and the merged image, in
// that order. All section lengths are worked out before their contents are written, so the output
// is never patched afterwards.
bool TPSDFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                std::int32_t index) {
    // Must outlive `image`, which refers to the picture it provides, converted where the format
    // called for it.
    TSavableImageGuard savable;
    if (!MakeSavable(images[static_cast<std::size_t>(index)], savable)) return false;
    const TImageData& image = savable.Get();
    if (static_cast<std::uint32_t>(image.Width) > kPsdMaxDimension ||
        static_cast<std::uint32_t>(image.Height) > kPsdMaxDimension)
        RaiseImaging("PSD files hold at most %u x %u pixels, not %d x %d.", kPsdMaxDimension,
                     kPsdMaxDimension, image.Width, image.Height);
    const TFormatInfo& info = *FindFormatInfo(image.Format);
    const std::int32_t channels = info.ChannelCount;
    const std::int32_t bytesPerSample = info.BytesPerPixel / channels;
    const std::int32_t bpp = info.BytesPerPixel;
    // Palette entries may carry alpha, but an indexed file has no alpha channel.
    const bool alpha = info.HasAlphaChannel && !info.IsIndexed;
    // Float samples are written raw and without a layer, since the layer is built from the
    // PackBits rows.
    const bool packBits = !info.IsFloatingPoint;
    const bool layer = SaveAsLayer() && packBits;
    const auto height = static_cast<std::size_t>(image.Height);

    TPsdHeader header;
    header.Signature = kSignature;
    header.Version = 1;
    header.Channels = static_cast<std::uint16_t>(channels);
    header.Height = static_cast<std::uint32_t>(image.Height);
    header.Width = static_cast<std::uint32_t>(image.Width);
    header.Depth = static_cast<std::uint16_t>(8 * bytesPerSample);
    // R32F counts as gray by its single channel. The indexed test comes first because an indexed
    // image has one channel too.
    header.Mode = info.IsIndexed                         ? kPsdIndexed
                  : info.HasGrayChannel || channels == 1 ? kPsdGrayscale
                                                         : kPsdRgb;

    // Integer samples are coded first: the byte counts come before the rows in the file, and
    // the layer and the merged image share the coded rows.
    std::vector<TEncodedChannel> coded;
    if (packBits) {
        // The loop runs in file order, so coded[0] is red for colour images and alpha, if present,
        // comes last.
        for (std::int32_t c = 0; c < channels; ++c)
            coded.push_back(
                EncodeChannel(image, PsdMemoryChannel(c, channels, alpha), bytesPerSample, bpp));
    }

    TStreamWriter out(GetIO(), handle);
    out.Write(SerializePsdHeader(header));
    if (info.IsIndexed) {
        std::array<std::uint8_t, kPaletteBytes> palette{};
        for (std::size_t i = 0; i < 256; ++i) {
            palette[i] = image.Palette[i].R;
            palette[256 + i] = image.Palette[i].G;
            palette[512 + i] = image.Palette[i].B;
        }
        out.U32BE(kPaletteBytes);
        out.Write(palette);
    } else {
        out.U32BE(0);
    }
    out.U32BE(0);  // no image resources

    // Layer and mask information: one layer of the whole image, or nothing.
    if (layer) {
        // The 50 fixed bytes are 16 of rectangle, 2 of channel count, 8 of signature and blend
        // mode, 4 of opacity to filler, 4 of extra data length and 16 of extra data. Each channel
        // adds a 2-byte id and a 4-byte length.
        const std::uint64_t recordBytes = 50 + 6 * static_cast<std::uint64_t>(channels);
        std::uint64_t layerInfo = 2 + recordBytes;
        // Each channel has a 2-byte compression code, 2 bytes of count per row and its rows. Three
        // channels of 10 rows and 100 coded bytes give 2 + 68 + 3 x 122 = 436.
        for (const TEncodedChannel& c : coded) layerInfo += 2 + 2 * height + c.Data.size();
        const std::uint64_t padding = layerInfo % 2;  // the layer info length is even
        // Adds the layer info's own length field and the closing global mask length, 4 bytes each:
        // 436 gives 444.
        const std::uint64_t section = 4 + layerInfo + padding + 4;
        if (section > std::numeric_limits<std::uint32_t>::max()) return false;
        out.U32BE(static_cast<std::uint32_t>(section));
        out.U32BE(static_cast<std::uint32_t>(layerInfo + padding));
        // A negative count says that the first alpha channel holds the merged transparency.
        out.U16BE(alpha ? 0xFFFF : 1);
        // The layer's rectangle as top, left, bottom, right; it covers the whole image.
        out.U32BE(0);
        out.U32BE(0);
        out.U32BE(header.Height);
        out.U32BE(header.Width);
        out.U16BE(static_cast<std::uint16_t>(channels));
        for (std::int32_t c = 0; c < channels; ++c) {
            const bool isAlpha = alpha && c == channels - 1;
            // Colours are numbered from 0 in file order; 0xFFFF is -1 in 16 bits, the id of the
            // transparency channel.
            out.U16BE(isAlpha ? 0xFFFF : static_cast<std::uint16_t>(c));
            const TEncodedChannel& e = coded[static_cast<std::size_t>(c)];
            // This length must match what the channel loop below writes, including the compression
            // code, or a reader loses its place at the next channel.
            out.U32BE(static_cast<std::uint32_t>(2 + 2 * height + e.Data.size()));
        }
        out.Text("8BIMnorm");
        out.U8(255);    // opacity
        out.U8(0);      // clipping
        out.U8(0);      // flags
        out.U8(0);      // filler
        out.U32BE(16);  // extra data: mask and blending ranges (both empty) and the name
        out.U32BE(0);
        out.U32BE(0);
        out.U8(sizeof kLayerName - 1);
        out.Text(kLayerName);
        // Channel data follows the record in the same order as the ids. Unlike the merged image,
        // each channel here carries its own compression code.
        for (const TEncodedChannel& e : coded) {
            out.U16BE(kPsdPackBits);
            WriteCounts(out, e.Counts);
            out.Write(e.Data);
        }
        out.Zeros(padding);
        out.U32BE(0);  // no global layer mask
    } else {
        out.U32BE(0);
    }

    // The merged image.
    out.U16BE(packBits ? kPsdPackBits : kPsdRaw);
    if (packBits) {
        // Two passes, since the counts of all channels form one table ahead of the first row.
        // ReadChannels relies on the same arrangement.
        for (const TEncodedChannel& e : coded) WriteCounts(out, e.Counts);
        for (const TEncodedChannel& e : coded) out.Write(e.Data);
    } else {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(image.Width) *
                                      static_cast<std::size_t>(bytesPerSample));
        // Both loops stop at the first failed write, so no further rows are gathered for an output
        // that is already lost.
        for (std::int32_t c = 0; c < channels && out.Ok(); ++c) {
            const std::int32_t memory = PsdMemoryChannel(c, channels, alpha);
            for (std::int32_t y = 0; y < image.Height && out.Ok(); ++y) {
                GatherRow(image, y, memory, bytesPerSample, bpp, row.data());
                out.Write(row);
            }
        }
    }
    return out.Ok();
}

}  // namespace Kovrel
