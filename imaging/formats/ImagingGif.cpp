#include "imaging/formats/ImagingGif.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/ImagingIO.h"
#include "imaging/ImagingLimits.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/GifLzw.h"

namespace Kovrel {

namespace {

using namespace Detail;

constexpr std::uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr std::uint8_t kImageSeparator = 0x2C;       // ','
constexpr std::uint8_t kTrailer = 0x3B;              // ';'

constexpr std::uint8_t kLabelPlainText = 0x01;
constexpr std::uint8_t kLabelGraphicControl = 0xF9;
constexpr std::uint8_t kLabelComment = 0xFE;
constexpr std::uint8_t kLabelApplication = 0xFF;

constexpr std::size_t kHeaderSize = 13;  // signature, version, logical screen descriptor
constexpr std::size_t kDescriptorSize = 9;
constexpr std::size_t kApplicationIdSize = 11;
constexpr std::size_t kPaletteEntries = 256;
constexpr std::int32_t kMaxDimension = 65535;  // the 16-bit fields of the file
// A frame without a delay of its own is shown this long when saved (hundredths of a second).
constexpr std::int32_t kDefaultSaveDelay = 65;

using TGifPalette = std::array<TColor32Rec, kPaletteEntries>;

bool IsBlockIntroducer(std::uint8_t b) {
    return b == kExtensionIntroducer || b == kImageSeparator || b == kTrailer;
}

bool IsKnownLabel(std::uint8_t b) {
    return b == kLabelGraphicControl || b == kLabelComment || b == kLabelApplication ||
           b == kLabelPlainText;
}

// ---- Reading ----------------------------------------------------------------------------------

// The handler's input read in blocks: a GIF file is a walk over many small blocks. Finish gives
// the bytes read ahead back, so that the stream stands just after what was used.
class TGifInput {
public:
    explicit TGifInput(TStreamReader& reader) : FReader(reader), FBuffer(kChunk) {}

    // The next byte, or -1 at the end of the data.
    std::int32_t Byte() {
        if (FPos == FEnd && !Fill()) return -1;
        return FBuffer[FPos++];
    }
    // A block introducer: past the end of the data it reads as the trailer.
    std::uint8_t Introducer() {
        const std::int32_t b = Byte();
        return b < 0 ? kTrailer : static_cast<std::uint8_t>(b);
    }
    // Up to `count` bytes; the number read.
    std::size_t Read(std::uint8_t* out, std::size_t count) {
        std::size_t done = 0;
        while (done < count && (FPos < FEnd || Fill())) {
            const std::size_t n = std::min(count - done, FEnd - FPos);
            if (out != nullptr) std::memcpy(out + done, FBuffer.data() + FPos, n);
            FPos += n;
            done += n;
        }
        return done;
    }
    std::size_t Skip(std::size_t count) { return Read(nullptr, count); }
    void Finish() {
        FReader.Unread(static_cast<std::int64_t>(FEnd - FPos));
        FPos = FEnd = 0;
    }
    std::int64_t Size() const { return FReader.Size() - FReader.Start(); }

private:
    static constexpr std::size_t kChunk = 65536;

    bool Fill() {
        FPos = 0;
        FEnd = static_cast<std::size_t>(
            FReader.Read(FBuffer.data(), static_cast<std::int64_t>(FBuffer.size())));
        return FEnd > 0;
    }

    TStreamReader& FReader;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPos = 0;
    std::size_t FEnd = 0;
};

// The sub-blocks up to the terminator or the end of the data; their payloads are appended to
// `payload` when it is given.
void ReadSubBlocks(TGifInput& in, std::vector<std::uint8_t>* payload) {
    for (;;) {
        const std::int32_t length = in.Byte();
        if (length <= 0) return;
        const auto n = static_cast<std::size_t>(length);
        std::size_t got = 0;
        if (payload != nullptr) {
            const std::size_t old = payload->size();
            payload->resize(old + n);
            got = in.Read(payload->data() + old, n);
            payload->resize(old + got);
        } else {
            got = in.Skip(n);
        }
        if (got < n) return;
    }
}

// A colour table of `entries` red, green, blue triples; the rest of the 256 entries are black,
// and every entry is opaque.
void ReadColorTable(TGifInput& in, std::size_t entries, TGifPalette& palette) {
    std::array<std::uint8_t, kPaletteEntries * 3> bytes{};
    (void)in.Read(bytes.data(), entries * 3);
    for (std::size_t i = 0; i < kPaletteEntries; ++i)
        palette[i] = {bytes[i * 3 + 2], bytes[i * 3 + 1], bytes[i * 3], 255};
}

std::size_t ColorTableEntries(std::uint8_t packed) { return std::size_t{2} << (packed & 7); }

// The graphic control extension in force for the next image.
struct TGraphicControl {
    bool Seen = false;
    std::uint8_t Packed = 0;
    std::uint16_t Delay = 0;  // hundredths of a second
    std::uint8_t TransparentIndex = 0;
};

class TGifLoader {
public:
    TGifLoader(TStreamReader& reader, TMetadata& metadata) : FIn(reader), FMetadata(metadata) {}

    // Reads the whole file into Frames and Records.
    void Run();

    TImageArrayGuard Frames;
    std::vector<TGifFrame> Records;
    TGifScreen Screen;
    std::int64_t FileBytes = 0;

private:
    std::uint8_t ReadExtensions();
    void ReadExtension(std::uint8_t label, bool& loopsRead);
    void ReadApplicationLoops();
    void ReadImage();

    TGifInput FIn;
    TMetadata& FMetadata;
    std::uint8_t FScreenPacked = 0;
    std::uint8_t FBackground = 0;
    bool FHasGlobalTable = false;
    bool FFirstFrameSeen = false;
    TGifPalette FGlobalTable{};
    TGraphicControl FControl;
    std::int64_t FFrameBytes = 0;  // of every frame read so far
    std::int64_t FDataBytes = 0;   // their compressed bytes
    std::vector<std::uint8_t> FData;
};

void TGifLoader::Run() {
    FileBytes = FIn.Size();
    std::array<std::uint8_t, kHeaderSize> header{};
    (void)FIn.Read(header.data(), header.size());
    TByteReader r(header);
    r.Skip(6);
    Screen.Width = r.U16LE();
    Screen.Height = r.U16LE();
    FScreenPacked = r.U8();
    FBackground = r.U8();
    if ((FScreenPacked & 0x80) != 0) {
        FHasGlobalTable = true;
        ReadColorTable(FIn, ColorTableEntries(FScreenPacked), FGlobalTable);
    }

    std::uint8_t b = FIn.Introducer();
    while (!IsBlockIntroducer(b)) b = FIn.Introducer();
    while (b != kTrailer) {
        if (b == kExtensionIntroducer) b = ReadExtensions();
        if (b == kImageSeparator) {
            ReadImage();
            b = FIn.Introducer();
        } else if (b == kTrailer) {
            break;
        } else {
            b = FIn.Introducer();
        }
        if (!IsBlockIntroducer(b)) b = kTrailer;
    }
    FIn.Finish();
}

// A run of extensions, from its first "!"; gives the byte after the run. A known label right
// after an extension's terminator starts another extension without its "!", as some writers
// have it.
std::uint8_t TGifLoader::ReadExtensions() {
    bool loopsRead = false;
    std::uint8_t b = kExtensionIntroducer;
    while (b == kExtensionIntroducer) {
        const std::int32_t label = FIn.Byte();
        if (label < 0) return kTrailer;
        std::uint8_t next = static_cast<std::uint8_t>(label);
        do {
            ReadExtension(next, loopsRead);
            next = FIn.Introducer();
        } while (IsKnownLabel(next));
        b = next;
    }
    return b;
}

// One extension, read as sub-blocks to its terminator whatever its label.
void TGifLoader::ReadExtension(std::uint8_t label, bool& loopsRead) {
    const std::int32_t length = FIn.Byte();
    if (length <= 0) return;
    std::array<std::uint8_t, 255> block{};
    const std::size_t got = FIn.Read(block.data(), static_cast<std::size_t>(length));
    if (got < static_cast<std::size_t>(length)) return;
    if (label == kLabelGraphicControl && got >= 4) {
        FControl.Seen = true;
        FControl.Packed = block[0];
        FControl.Delay = static_cast<std::uint16_t>(block[1] | block[2] << 8);
        FControl.TransparentIndex = block[3];
    } else if (label == kLabelApplication && got == kApplicationIdSize && !loopsRead) {
        const std::string_view id(reinterpret_cast<const char*>(block.data()), got);
        if (id == "NETSCAPE2.0" || id == "ANIMEXTS1.0") {
            loopsRead = true;
            ReadApplicationLoops();
            return;
        }
    }
    ReadSubBlocks(FIn, nullptr);
}

// The sub-blocks of a looping extension: sub-block 1 holds the number of repeats.
void TGifLoader::ReadApplicationLoops() {
    for (;;) {
        const std::int32_t length = FIn.Byte();
        if (length <= 0) return;
        std::array<std::uint8_t, 255> block{};
        const std::size_t got = FIn.Read(block.data(), static_cast<std::size_t>(length));
        if (got >= 3 && block[0] == 1) {
            // The field counts repeats, not plays; 0 means endless.
            const std::int64_t repeats = block[1] | block[2] << 8;
            FMetadata.SetMetaItem(kMetaAnimationLoops, repeats > 0 ? repeats + 1 : 0);
        }
        if (got < static_cast<std::size_t>(length)) return;
    }
}

void TGifLoader::ReadImage() {
    std::array<std::uint8_t, kDescriptorSize> descriptor{};
    (void)FIn.Read(descriptor.data(), descriptor.size());
    TByteReader r(descriptor);
    const std::int32_t left = r.U16LE();
    const std::int32_t top = r.U16LE();
    const std::int32_t storedWidth = r.U16LE();
    const std::int32_t storedHeight = r.U16LE();
    const std::uint8_t packed = r.U8();

    TGifPalette palette{};
    if ((packed & 0x80) != 0) {
        ReadColorTable(FIn, ColorTableEntries(packed), palette);
    } else if (FHasGlobalTable) {
        palette = FGlobalTable;
    } else {
        FillCustomPalette(palette.data(),
                          static_cast<std::int32_t>(ColorTableEntries(FScreenPacked)), 3, 3, 2);
    }

    // A screen without a size takes it from the first frame.
    if (!FFirstFrameSeen) {
        FFirstFrameSeen = true;
        if (Screen.Width == 0) Screen.Width = left + storedWidth;
        if (Screen.Height == 0) Screen.Height = top + storedHeight;
    }
    const TGraphicControl control = FControl;
    FControl = {};  // the graphic control applies to this image only

    // A size of 0 is the screen's; a frame larger than the screen is cut to it.
    const std::int32_t fileWidth = storedWidth != 0 ? storedWidth : Screen.Width;
    const std::int32_t fileHeight = storedHeight != 0 ? storedHeight : Screen.Height;
    const std::int32_t width = std::min(fileWidth, Screen.Width);
    const std::int32_t height = std::min(fileHeight, Screen.Height);

    // A frame that lies off the screen, or that has no pixels, is left out; its data is read
    // past so that the blocks after it are found.
    const std::int32_t codeSize = FIn.Byte();
    if (left > Screen.Width + 1 || top > Screen.Height + 1 || width <= 0 || height <= 0) {
        if (codeSize >= 0) ReadSubBlocks(FIn, nullptr);
        return;
    }
    FData.clear();
    if (codeSize >= 0) ReadSubBlocks(FIn, &FData);

    if (Frames.Get().size() >= ImagingLimits().MaxFrames)
        RaiseImaging("GIF file has more than %zu frames.", ImagingLimits().MaxFrames);
    const std::optional<std::int32_t> bytes = CheckedBufferSize({width, height});
    if (!bytes) RaiseImageTooLarge(width, height, TPixelFormat::Index8);
    FFrameBytes += *bytes;
    FDataBytes += static_cast<std::int64_t>(FData.size()) + 1;
    CheckClaimedData("GIF", width, height, FFrameBytes, FDataBytes, kLzwExpansion);

    TImageGuard image;
    if (!NewImage(width, height, TPixelFormat::Index8, image.Get()))
        RaiseImageTooLarge(width, height, TPixelFormat::Index8);
    TGifFrame record;
    record.Left = left;
    record.Top = top;
    record.BackgroundIndex = FBackground;
    const auto index = static_cast<std::int32_t>(Frames.Get().size());
    if (control.Seen) {
        record.HasTransparency = (control.Packed & 1) != 0;
        record.Disposal = static_cast<std::uint8_t>((control.Packed >> 2) & 7);
        if (record.HasTransparency) {
            record.TransparentIndex = control.TransparentIndex;
            palette[control.TransparentIndex].A = 0;
        }
        FMetadata.SetMetaItem(kMetaFrameDelay, std::int64_t{control.Delay} * 10, index);
    }
    std::copy(palette.begin(), palette.end(), image->Palette);
    Screen.AreaRight = std::max(Screen.AreaRight, left + width);
    Screen.AreaBottom = std::max(Screen.AreaBottom, top + height);

    if (codeSize >= 0) {
        TGifLzwTarget target;
        target.Bits = image->Bits;
        target.Width = width;
        target.Height = height;
        target.StoredWidth = fileWidth;
        target.StoredHeight = fileHeight;
        target.Interlaced = (packed & 0x40) != 0;
        DecodeGifLzw(FData, codeSize, target);
    }
    Frames.Get().push_back(image.Release());
    Records.push_back(record);
}

// ---- Composition ------------------------------------------------------------------------------

TColor32 Color32Of(const TImageData& frame, std::uint8_t index) {
    return Color32(frame.Palette[index]);
}

TColor32 TransparentColor(const TImageData& frame, const TGifFrame& record) {
    return Color32(frame.Palette[record.TransparentIndex]) & 0x00FFFFFFu;
}

// A frame's rectangle clipped to the screen.
struct TRect {
    std::int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

TRect FrameRect(const TImageData& frame, const TGifFrame& record, const TGifScreen& screen) {
    return {std::min(record.Left, screen.Width), std::min(record.Top, screen.Height),
            std::min(record.Left + frame.Width, screen.Width),
            std::min(record.Top + frame.Height, screen.Height)};
}

bool CoversArea(const TImageData& frame, const TGifFrame& record, const TGifScreen& screen) {
    return record.Left == 0 && record.Top == 0 && frame.Width >= screen.AreaRight &&
           frame.Height >= screen.AreaBottom;
}

// The pixels of `frame` whose palette entry is not fully transparent, as `put(offset, colour)`
// with the offset of the screen pixel.
template <class TPut>
void DrawFrame(const TImageData& frame, const TGifFrame& record, const TGifScreen& screen,
               TPut&& put) {
    const TRect rect = FrameRect(frame, record, screen);
    for (std::int32_t y = rect.Y0; y < rect.Y1; ++y) {
        const std::uint8_t* src =
            frame.Bits + static_cast<std::ptrdiff_t>(y - record.Top) * frame.Width;
        const std::int64_t row = static_cast<std::int64_t>(y) * screen.Width;
        for (std::int32_t x = rect.X0; x < rect.X1; ++x) {
            const TColor32Rec& c = frame.Palette[src[x - record.Left]];
            if (c.A != 0) put(row + x, Color32(c));
        }
    }
}

template <class TPut>
void FillFrameRect(const TImageData& frame, const TGifFrame& record, const TGifScreen& screen,
                   TPut&& put) {
    const TRect rect = FrameRect(frame, record, screen);
    for (std::int32_t y = rect.Y0; y < rect.Y1; ++y)
        for (std::int32_t x = rect.X0; x < rect.X1; ++x)
            put(static_cast<std::int64_t>(y) * screen.Width + x);
}

// The screen as the replay of a rebuild leaves it, kept from one rebuild to the next: each pixel
// is the fill colour, the background colour or a colour of its own, so that the same replay
// serves every later rebuild whatever its colours, and a run of frames disposed to the previous
// state costs one replay, not one per frame.
class TReplay {
public:
    enum : std::uint8_t { kFill = 0, kBackground = 1, kOwn = 2 };

    // Frames `start` .. `end` - 1 replayed onto a cleared screen.
    void ReplayTo(const TDynImageDataArray& frames, std::span<const TGifFrame> records,
                  const TGifScreen& screen, std::size_t start, std::size_t end) {
        const auto pixels =
            static_cast<std::size_t>(screen.Width) * static_cast<std::size_t>(screen.Height);
        if (FKinds.empty() || start != FStart || end < FNext) {
            FKinds.assign(pixels, kFill);
            FColors.assign(pixels, 0);
            FStart = FNext = start;
        }
        for (; FNext < end; ++FNext) {
            const TImageData& frame = frames[FNext];
            const TGifFrame& record = records[FNext];
            // Disposed to what was before it: as if it had never been drawn.
            if (record.Disposal == kGifDisposePrevious) continue;
            DrawFrame(frame, record, screen, [&](std::int64_t at, TColor32 c) {
                FKinds[static_cast<std::size_t>(at)] = kOwn;
                FColors[static_cast<std::size_t>(at)] = c;
            });
            if (record.Disposal != kGifDisposeBackground) continue;
            const TColor32 transparent = TransparentColor(frame, record);
            FillFrameRect(frame, record, screen, [&](std::int64_t at) {
                const auto i = static_cast<std::size_t>(at);
                FKinds[i] = record.HasTransparency ? kOwn : kBackground;
                FColors[i] = transparent;
            });
        }
    }

    void Paint(TColor32 fill, TColor32 background, TColor32* screen) const {
        for (std::size_t i = 0; i < FKinds.size(); ++i)
            screen[i] = FKinds[i] == kFill         ? fill
                        : FKinds[i] == kBackground ? background
                                                   : FColors[i];
    }

private:
    std::vector<std::uint8_t> FKinds;
    std::vector<TColor32> FColors;
    std::size_t FStart = 0;
    std::size_t FNext = 0;
};

}  // namespace

namespace Detail {

void ComposeGifFrames(const TDynImageDataArray& frames, std::span<const TGifFrame> records,
                      const TGifScreen& screen, std::size_t count, std::int64_t fileBytes,
                      TDynImageDataArray& composed) {
    count = std::min({count, frames.size(), records.size()});
    if (count == 0) return;
    const std::optional<std::int32_t> canvasBytes =
        CheckedBufferSize({screen.Width, screen.Height, 4});
    if (!canvasBytes || screen.Width <= 0 || screen.Height <= 0)
        RaiseImaging("GIF logical screen of %d x %d pixels is too large to compose.", screen.Width,
                     screen.Height);
    if (!ClaimedDataFits(*canvasBytes * static_cast<std::int64_t>(count), fileBytes, kLzwExpansion))
        RaiseImaging(
            "GIF animation of %zu frames of %d x %d pixels needs far more data than the "
            "file holds.",
            count, screen.Width, screen.Height);

    // The latest frame up to each one that covers the animation area and is disposed to the
    // background: a rebuild replays from there.
    std::vector<std::size_t> replayStart(count, 0);
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t before = i - 1;
        const bool clears = records[before].Disposal == kGifDisposeBackground &&
                            CoversArea(frames[before], records[before], screen);
        replayStart[i] = clears ? before : replayStart[before];
    }

    TReplay replay;
    TImageArrayGuard out;
    for (std::size_t n = 0; n < count; ++n) {
        const TImageData& frame = frames[n];
        const TGifFrame& record = records[n];
        const TColor32 background = Color32Of(frame, record.BackgroundIndex);
        TImageGuard canvas;
        if (!NewImage(screen.Width, screen.Height, TPixelFormat::A8R8G8B8, canvas.Get()))
            RaiseImageTooLarge(screen.Width, screen.Height, TPixelFormat::A8R8G8B8);
        auto* pixels = reinterpret_cast<TColor32*>(canvas->Bits);
        if (n > 0 && records[n - 1].Disposal != kGifDisposePrevious) {
            const TImageData& last = out.Get().back();
            std::memcpy(canvas->Bits, last.Bits, static_cast<std::size_t>(last.Size));
            const TGifFrame& before = records[n - 1];
            if (before.Disposal == kGifDisposeBackground) {
                const TColor32 color =
                    before.HasTransparency ? TransparentColor(frames[n - 1], before) : background;
                FillFrameRect(frames[n - 1], before, screen,
                              [&](std::int64_t at) { pixels[at] = color; });
            }
        } else {
            const TColor32 fill =
                record.HasTransparency ? TransparentColor(frame, record) : background;
            if (n == 0) {
                std::fill(pixels, pixels + *canvasBytes / 4, fill);
            } else {
                replay.ReplayTo(frames, records, screen, replayStart[n], n);
                replay.Paint(fill, background, pixels);
            }
        }
        DrawFrame(frame, record, screen, [&](std::int64_t at, TColor32 c) { pixels[at] = c; });
        out.Get().push_back(canvas.Release());
    }
    for (TImageData& image : out.Release()) composed.push_back(image);
}

}  // namespace Detail

// ---- Handler --------------------------------------------------------------------------------

void TGIFFileFormat::DefineFormat() {
    FName = "Graphics Interchange Format";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave, TFormatFeature::MultiImage};
    FSavableFormats = {TPixelFormat::Index8};
    FLoadAnimated = -1;
    AddMasks("*.gif");
    RegisterOption(kOptionGIFLoadAnimated, FLoadAnimated);
}

bool TGIFFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (PeekHeader(handle, bytes) != bytes.size()) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), 6);
    return text == "GIF87a" || text == "GIF89a";
}

bool TGIFFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst) {
    TStreamReader reader(GetIO(), handle);
    TGifLoader loader(reader, Metadata());
    loader.Run();
    if (loader.Frames.Get().empty()) return false;
    if (!LoadAnimated()) {
        for (TImageData& image : loader.Frames.Release()) images.push_back(image);
        return true;
    }
    // Only the first composed frame is kept when only the first image is wanted; every frame
    // is still read, for its delay and its errors.
    const std::size_t count = onlyFirst ? 1 : loader.Frames.Get().size();
    TImageArrayGuard composed;
    ComposeGifFrames(loader.Frames.Get(), loader.Records, loader.Screen, count, loader.FileBytes,
                     composed.Get());
    for (TImageData& image : composed.Release()) images.push_back(image);
    return true;
}

namespace {

// An A8R8G8B8 image of at most 256 colours as Index8 with its own colours as the palette (in the
// order they first occur; the other entries opaque black). Median cut gives the same picture,
// every colour in a box of its own, at several times the cost. False, changing nothing, for
// other formats, more colours, or a reduction mask in force.
bool IndexOwnColors(TImageData& image) {
    if (image.Format != TPixelFormat::A8R8G8B8 || GetOption(kOptionColorReductionMask) != 255)
        return false;
    constexpr std::size_t kSlots = 1024;
    constexpr std::uint16_t kFree = 0xFFFF;
    std::array<TColor32, kSlots> colors{};
    std::array<std::uint16_t, kSlots> slotIndex;
    slotIndex.fill(kFree);
    std::array<TColor32, kPaletteEntries> palette{};
    std::size_t count = 0;

    TImageGuard indexed;
    if (!NewImage(image.Width, image.Height, TPixelFormat::Index8, indexed.Get())) return false;
    const auto* src = reinterpret_cast<const TColor32*>(image.Bits);
    const std::size_t pixels = static_cast<std::size_t>(image.Size) / 4;
    TColor32 last = 0;
    std::uint8_t lastIndex = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const TColor32 c = src[i];
        if (i == 0 || c != last) {
            std::size_t slot = (c * 2654435761u) >> 22;
            while (slotIndex[slot] != kFree && colors[slot] != c) slot = (slot + 1) & (kSlots - 1);
            if (slotIndex[slot] == kFree) {
                if (count == kPaletteEntries) return false;
                colors[slot] = c;
                slotIndex[slot] = static_cast<std::uint16_t>(count);
                palette[count++] = c;
            }
            last = c;
            lastIndex = static_cast<std::uint8_t>(slotIndex[slot]);
        }
        indexed->Bits[i] = lastIndex;
    }
    for (std::size_t i = 0; i < kPaletteEntries; ++i)
        indexed->Palette[i] = Color32Rec(i < count ? palette[i] : Color32(255, 0, 0, 0));
    FreeImage(image);
    image = indexed.Release();
    return true;
}

}  // namespace

void TGIFFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo&) {
    if (IndexOwnColors(image)) return;
    // Median cut to 256 colours; a failure leaves the image unsavable.
    (void)ConvertImage(image, TPixelFormat::Index8);
}

namespace {

// The save-side metadata as the file's 16-bit fields.
std::optional<std::uint16_t> LoopCountToWrite(const TMetadata& metadata) {
    if (!metadata.HasMetaItemForSaving(kMetaAnimationLoops)) return std::nullopt;
    const std::int64_t loops = MetaValueAsInt(metadata.GetSaveMetaItem(kMetaAnimationLoops), -1);
    // Negative values mean nothing; one play needs no looping extension.
    if (loops < 0 || loops == 1) return std::nullopt;
    return static_cast<std::uint16_t>(loops == 0 ? 0 : std::min<std::int64_t>(loops - 1, 65535));
}

std::uint16_t DelayToWrite(const TMetadata& metadata, std::int32_t index) {
    const TMetaValue value = metadata.GetSaveMetaItem(kMetaFrameDelay, index);
    const std::int64_t ms = MetaValueAsInt(value, std::int64_t{kDefaultSaveDelay} * 10);
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(ms / 10, 0, 65535));
}

}  // namespace

bool TGIFFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images, std::int32_t) {
    std::int32_t screenWidth = 0, screenHeight = 0;
    for (std::int32_t i = FFirstIndex; i <= FLastIndex; ++i) {
        const TImageData& image = images[static_cast<std::size_t>(i)];
        if (image.Width > kMaxDimension || image.Height > kMaxDimension)
            RaiseImaging("GIF cannot store an image of %d x %d pixels (at most %d x %d).",
                         image.Width, image.Height, kMaxDimension, kMaxDimension);
        screenWidth = std::max(screenWidth, image.Width);
        screenHeight = std::max(screenHeight, image.Height);
    }

    TStreamWriter out(GetIO(), handle);
    out.Text("GIF89a");
    out.U16LE(static_cast<std::uint16_t>(screenWidth));
    out.U16LE(static_cast<std::uint16_t>(screenHeight));
    out.U8(0x70);  // 8 bits of colour resolution, no global colour table
    out.U8(0);     // background index
    out.U8(0);     // aspect ratio
    if (const std::optional<std::uint16_t> count = LoopCountToWrite(Metadata())) {
        out.Write(std::array<std::uint8_t, 3>{kExtensionIntroducer, kLabelApplication, 11});
        out.Text("NETSCAPE2.0");
        out.Write(std::array<std::uint8_t, 2>{3, 1});
        out.U16LE(*count);
        out.U8(0);
    }

    std::int32_t written = 0;
    std::vector<std::uint8_t> data;
    for (std::int32_t i = FFirstIndex; i <= FLastIndex && out.Ok(); ++i) {
        TSavableImageGuard savable;
        if (!MakeSavable(images[static_cast<std::size_t>(i)], savable)) continue;
        const TImageData& image = savable.Get();
        // Graphic control: no transparency, disposal 0, the delay.
        out.Write(std::array<std::uint8_t, 4>{kExtensionIntroducer, kLabelGraphicControl, 4, 0});
        out.U16LE(DelayToWrite(Metadata(), i));
        out.Write(std::array<std::uint8_t, 2>{0, 0});
        // Image descriptor at 0, 0 with a local colour table of 256 entries, not interlaced.
        out.U8(kImageSeparator);
        out.U16LE(0);
        out.U16LE(0);
        out.U16LE(static_cast<std::uint16_t>(image.Width));
        out.U16LE(static_cast<std::uint16_t>(image.Height));
        out.U8(0x87);
        std::array<std::uint8_t, kPaletteEntries * 3> table{};
        for (std::size_t e = 0; e < kPaletteEntries; ++e) {
            table[e * 3] = image.Palette[e].R;
            table[e * 3 + 1] = image.Palette[e].G;
            table[e * 3 + 2] = image.Palette[e].B;
        }
        out.Write(table);
        data.clear();
        EncodeGifLzw(
            std::span<const std::uint8_t>(image.Bits, static_cast<std::size_t>(image.Size)), data);
        out.Write(data);
        ++written;
    }
    out.U8(kTrailer);
    // A file without an image is no success.
    return written > 0 && out.Ok();
}

}  // namespace Kovrel
