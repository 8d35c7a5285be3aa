#include "driver/Pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <span>

#include "driver/Program.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"
#include "imaging/pixels/ImagingCanvases.h"
#include "info/FileInfo.h"
#include "info/ImageInfoReport.h"
#include "info/Logger.h"
#include "info/TextUtils.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace {

// Lines of the per-file log text are joined as the log file keeps them.
constexpr std::string_view kLogLineBreak = "\r\n";
constexpr const char* kContext = "ProcessOneFile";
constexpr std::string_view kTimeStampPlaceholder = "%TimeStamp%";

std::string WithoutDot(std::string_view ext) {
    return std::string(!ext.empty() && ext.front() == '.' ? ext.substr(1) : ext);
}

// "Output file size: ..." and "Difference: ..." share this shape: the grouped byte count, and
// the size text beside it from 1 KB on.
std::string BytesText(std::int64_t bytes, std::string_view sign) {
    const std::int64_t magnitude = bytes < 0 ? -bytes : bytes;
    std::string text = GroupDigits(bytes) + " bytes";
    if (magnitude >= 1024) text += " (" + std::string(sign) + FormatSize(magnitude) + ")";
    return text;
}

// A name for the temporary result beside `output`: a hidden file in the same directory, so
// that the final move stays on one file system. Short, so it fits wherever the output fits.
std::string TemporaryNameFor(const std::string& output) {
    static std::atomic<std::uint32_t> counter{0};
    static const std::uint64_t salt = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                      static_cast<std::uint64_t>(Platform::PerformanceCounter());
    const std::string dir = Platform::ExtractFilePath(output);
    for (;;) {
        char name[48];
        std::snprintf(name, sizeof name, ".kovrel-%012llx-%u.tmp",
                      static_cast<unsigned long long>(salt & 0xFFFFFFFFFFFFull),
                      static_cast<unsigned>(counter++));
        const std::string path = dir + name;
        if (!Platform::GetFileFacts(path).Exists) return path;
    }
}

// Raised by an operation whose value turns out invalid for the file at hand (a resize value or
// an image format name): the run ends when this file's turn to commit comes. Not a
// std::exception, so the pipeline's catch-all lets it pass.
struct TEndOfRun {
    std::string Message;
};

// The texts of one file: the log text grows line by line; console lines go out at once, or wait
// in the result's pending lines when the file is committed later.
class TFileReport {
public:
    TFileReport(std::string firstLine, std::vector<std::string>* pending)
        : FText(std::move(firstLine)), FPending(pending) {}

    void Log(std::string_view line) {
        FText.append(kLogLineBreak);
        FText.append(line);
    }
    // Appends to the last log line.
    void Append(std::string_view text) { FText.append(text); }
    void Print(std::string_view line) {
        if (FPending != nullptr)
            FPending->emplace_back(line);
        else
            Platform::WriteLine(line);
    }
    void LogAndPrint(std::string_view line) {
        Log(line);
        Print(line);
    }
    const std::string& Text() const { return FText; }
    std::string TakeText() { return std::move(FText); }

private:
    std::string FText;
    std::vector<std::string>* FPending;
};

// A stream that keeps what a save writes, for the commit to write to the file.
class TByteStream : public TStream {
public:
    // Room for `expected` bytes from the start: growing a large file's bytes step by step would
    // copy them again and again into fresh memory. Untouched room costs no memory.
    explicit TByteStream(std::size_t expected = 0) { FData.reserve(expected); }

    std::int32_t Read(void* buffer, std::int32_t count) override {
        if (count <= 0 || FPosition >= Size()) return 0;
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, Size() - FPosition));
        std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
        FPosition += n;
        return n;
    }
    std::int32_t Write(const void* buffer, std::int32_t count) override {
        if (count <= 0) return 0;
        const std::int64_t end = static_cast<std::int64_t>(FPosition) + count;
        if (end > kMaxStreamSize) return 0;
        if (static_cast<std::size_t>(end) > FData.size())
            FData.resize(static_cast<std::size_t>(end));
        std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
        FPosition = static_cast<std::int32_t>(end);
        return count;
    }
    std::int32_t Seek(std::int32_t offset, TSeekOrigin origin) override {
        std::int64_t base = 0;
        if (origin == TSeekOrigin::Current) base = FPosition;
        if (origin == TSeekOrigin::End) base = Size();
        const std::int64_t target = base + offset;
        if (target < 0 || target > kMaxStreamSize) return -1;
        FPosition = static_cast<std::int32_t>(target);
        return FPosition;
    }
    std::int32_t Size() const override { return static_cast<std::int32_t>(FData.size()); }
    std::int32_t Position() const override { return FPosition; }
    std::vector<std::uint8_t> Take() { return std::move(FData); }

private:
    std::vector<std::uint8_t> FData;
    std::int32_t FPosition = 0;
};

// Saves `image` with `format` into memory. False when the handler cannot save it; an error it
// raises comes back as the text that follows the save sentence (" Exception Message: ..."), so
// that the commit can name the output file in front of it as a file save does.
bool EncodeImage(TImageFileFormat& format, const TImageData& image,
                 std::vector<std::uint8_t>& bytes, std::optional<std::string>& error) {
    // Encoded files are rarely much larger than the pixels (an uncompressed one: the pixels and
    // its headers and palette).
    TByteStream stream(static_cast<std::size_t>(std::max(image.Size, 0)) + 64 * 1024);
    const TDynImageDataArray images{image};  // shares the buffers; nothing to free
    try {
        if (!format.SaveToStream(stream, images, true)) return false;
    } catch (const std::exception& raised) {
        const std::string sentence =
            FormatText("Error while saving images to stream %p (file format: %s).",
                       static_cast<const void*>(&stream), format.FirstExtension().c_str());
        const std::string message = raised.what();
        error = message.rfind(sentence, 0) == 0 ? message.substr(sentence.size())
                                                : kExceptionMessageGlue + message;
        return false;
    }
    bytes = stream.Take();
    return true;
}

// The sentence of a failed file save, as the core words it.
std::string FileSaveSentence(const std::string& output, std::string_view formatExtension) {
    return "Error while saving images to file \"" + output +
           "\" (file format: " + std::string(formatExtension) + ").";
}

// Everything one file needs while its operations run.
class TFilePipeline {
public:
    TFilePipeline(const TProgramState& state, const TFileJob& job, TFileReport& report,
                  TFileResult& result, TWorkContext* context)
        : FState(state), FJob(job), FReport(report), FResult(result), FContext(context) {}

    // Load, report, operations, save options and the encoding; every error raised here is
    // caught by the caller.
    void Run();

private:
    TImageData& Data() { return *FImage.ImageData(); }
    const TFormatInfo& CurrentInfo() { return *FindFormatInfo(Data().Format); }
    // Whether the image's current pixel format has an alpha channel (after the fast path that
    // is A8R8G8B8, whatever the file held).
    bool HasAlphaChannel() { return CurrentInfo().HasAlphaChannel; }
    void RefreshCanvas() { RefreshCanvasForImage(FCanvas); }
    void FormatChanged() {
        FImage.DoDataSizeChanged();
        RefreshCanvas();
    }

    // Applies one entry of the image operations, timed and logged.
    void ApplyOperation(const TCmdMultiParam& op);
    // The automatic BMP RLE choice: the smaller of the two results wins.
    void RunRleTrial();
    // Encodes the result when anything called for it.
    void Encode();

    const TProgramState& FState;
    const TFileJob& FJob;
    TFileReport& FReport;
    TFileResult& FResult;
    TWorkContext* FContext;

    TSingleImage FImage;
    std::unique_ptr<TImagingCanvas> FCanvas;  // declared after the image: released first
    TClassLogger FOperationTimer;
    TFileInfoRec FSourceInfo;
    TImageFileInfo FImageInfo;
    TPixelFormat FLoadedFormat = TPixelFormat::Unknown;
    bool FFastPath = false;
    bool FModified = false;
    // The winner of the RLE trial, already encoded by the BMP handler.
    std::optional<std::vector<std::uint8_t>> FTrialBytes;
};

void TFilePipeline::Run() {
    const std::string& source = FJob.Source;
    if (FContext != nullptr) FContext->BeforeLoad(FJob.FileNo);
    // The facts are read before loading; a missing file is reported by the load.
    if (GetFileInfo(source, FSourceInfo)) FResult.SourceSize = FSourceInfo.Size;
    const bool loaded = FImage.LoadFromFile(source);
    if (!loaded || !FImage.Valid()) {
        FResult.Unsupported = true;
        FReport.LogAndPrint("Unsupported image file: " + source);
        return;
    }

    (void)GetImageFileInfo(FImage, source, FSourceInfo, FImageInfo);
    FResult.Width = FImageInfo.Width;
    FResult.Height = FImageInfo.Height;
    FResult.FormatName = FImageInfo.FormatName;
    // Block-compressed and 1-bit images have no pixels a canvas can address: they continue in
    // their nearest plain format, so that operations and the save work on them.
    if (const TFormatInfo& info = CurrentInfo(); info.IsSpecial) {
        if (!ConvertImage(Data(), info.NearestPlainFormat))
            RaiseImaging("Cannot convert image from format %s to %s.", info.Name,
                         GetFormatName(info.NearestPlainFormat).c_str());
        FImage.DoDataSizeChanged();
    }
    FLoadedFormat = Data().Format;
    FFastPath = Detail::IsFastFormat(FLoadedFormat);

    if (!FState.CmdParams.ShowInfo) {
        FReport.Print("Input file: " + FormatSize(FImageInfo.FileSize) +
                      " (Uncompressed: " + FormatSize(FImageInfo.UncompressedSize) + ") " +
                      std::to_string(FImageInfo.Width) + "x" + std::to_string(FImageInfo.Height) +
                      ", " + FImageInfo.FormatName + ", faster method: " + BoolToYesNo(FFastPath));
    }
    if (FFastPath && ConvertImage(Data(), TPixelFormat::A8R8G8B8)) {
        FImage.DoDataSizeChanged();
    }

    FReport.Log("File opened: " + source);
    FReport.Log("File information:");
    FReport.Append(kLogLineBreak);
    FReport.Append(ImageFileInfoToText(FImageInfo, "  ", "Yes", "No", kLogLineBreak));
    if (FState.CmdParams.ShowInfo) {
        FReport.Print("  Input file: " + source);
        FReport.Print(ImageFileInfoToText(FImageInfo, "  ", "Yes", "No", kConsoleLineBreak));
    }

    // The fast canvas only while the image is A8R8G8B8; every format change below re-creates
    // the canvas for the format the image then has.
    if (FFastPath && Data().Format == TPixelFormat::A8R8G8B8)
        FCanvas = TFastARGB32Canvas::CreateForImageData(&Data());
    else
        FCanvas = TImagingCanvas::CreateForImageData(&Data());

    for (const TCmdMultiParam& op : FState.ImageOps) ApplyOperation(op);

    const TCmdParams& params = FState.CmdParams;
    const std::string& output = FJob.OutputPattern;
    if (params.PngLevelSet) {
        Detail::SetCoreOption(kOptionPNGCompressLevel, params.PngCompressionLevel);
        FModified = true;
    }
    if (params.BmpRleMode != TBmpRleMode::None &&
        AsciiLowerCase(WithoutDot(Platform::ExtractFileExt(output))) == "bmp") {
        FModified = true;
        switch (params.BmpRleMode) {
            case TBmpRleMode::Yes:
                Detail::SetCoreOption(kOptionBitmapRLE, 1);
                break;
            case TBmpRleMode::No:
                Detail::SetCoreOption(kOptionBitmapRLE, 0);
                break;
            case TBmpRleMode::Auto:
                RunRleTrial();
                break;
            case TBmpRleMode::None:
                break;
        }
        FResult.BitmapRle = GetOption(kOptionBitmapRLE);
    }
    if (AsciiLowerCase(Platform::ExtractFileExt(source)) !=
        AsciiLowerCase(Platform::ExtractFileExt(output)))
        FModified = true;
    if (params.ForceSave) FModified = true;

    Encode();
}

void TFilePipeline::ApplyOperation(const TCmdMultiParam& op) {
    const std::string& name = op.OptionName;
    const auto is = [&](std::string_view shortName, std::string_view longName) {
        return name == shortName || name == longName;
    };
    const float f = op.FloatValue;
    const std::int32_t n = op.IntValue;
    const std::string& v = op.OptionValue;
    bool modifies = true;
    std::string message;
    std::function<void()> action;

    if (is("rs", "resize")) {
        const std::optional<TResizeSize> size = ParseResizeValue(v, Data().Width, Data().Height);
        if (!size) throw TEndOfRun{"Invalid resize value: " + v};
        if (size->Width == Data().Width && size->Height == Data().Height) return;
        message = "Resizing image to " + std::to_string(size->Width) + " x " +
                  std::to_string(size->Height);
        action = [this, size] {
            const auto filter = static_cast<TStretchFilter>(FState.CmdParams.ResizeFilter);
            (void)FImage.Resize(size->Width, size->Height, filter);
            RefreshCanvas();
        };
    } else if (is("if", "image-format")) {
        const std::optional<TPixelFormat> format = ParseImageFormatName(v);
        if (!format) throw TEndOfRun{"Invalid image format: " + v};
        message = "Changing image format to " + v;
        action = [this, format] {
            if (ConvertImage(Data(), *format)) FormatChanged();
        };
    } else if (is("cc", "color-count")) {
        message = "Reducing number of colors to: " + std::to_string(n);
        action = [this, n] {
            (void)ReduceColors(Data(), n);
            FImage.DoPixelsChanged();
            RefreshCanvas();
        };
    } else if (is("b", "brightness")) {
        message = "Setting brightness to " + FormatFloat2(f);
        action = [this, f] { FCanvas->ApplyContrastBrightness(0.0f, f); };
    } else if (is("c", "contrast")) {
        message = "Setting contrast to " + FormatFloat2(f);
        action = [this, f] { FCanvas->ApplyContrastBrightness(f, 0.0f); };
    } else if (is("g", "gamma")) {
        message = "Setting gamma to " + FormatFloat2(f);
        action = [this, f] { FCanvas->ApplyGamma(f, f, f); };
    } else if (is("gr", "gamma-red")) {
        message = "Setting gamma red channel to " + FormatFloat2(f);
        action = [this, f] { FCanvas->ApplyGamma(f, 1.0f, 1.0f); };
    } else if (is("gg", "gamma-green")) {
        message = "Setting gamma green channel to " + FormatFloat2(f);
        action = [this, f] { FCanvas->ApplyGamma(1.0f, f, 1.0f); };
    } else if (is("gb", "gamma-blue")) {
        message = "Setting gamma blue channel to " + FormatFloat2(f);
        action = [this, f] { FCanvas->ApplyGamma(1.0f, 1.0f, f); };
    } else if (is("cr", "channel-red") || is("cg", "channel-green") || is("cb", "channel-blue")) {
        const bool red = is("cr", "channel-red");
        const bool green = is("cg", "channel-green");
        const std::int32_t channel = red ? kChannelRed : green ? kChannelGreen : kChannelBlue;
        message = std::string("Setting ") +
                  (red     ? "red"
                   : green ? "green"
                           : "blue") +
                  " channel to " + std::to_string(n);
        action = [this, channel, n] {
            FCanvas->SetChannelValue(channel, static_cast<std::uint8_t>(n));
        };
    } else if (is("ca", "channel-alpha")) {
        message = "Setting alpha channel to " + std::to_string(n);
        if (HasAlphaChannel()) {
            action = [this, n] {
                FCanvas->SetChannelValue(kChannelAlpha, static_cast<std::uint8_t>(n));
            };
        } else {
            modifies = false;
            message += " - Warning: The image does not contain an alpha channel.";
            action = [this] { FReport.Print("The image does not contain an alpha channel."); };
        }
    } else if (is("fv", "flip-vertical")) {
        // Left and right exchanged: the mirror operation of the core.
        message = "Flipping the image vertically";
        action = [this] {
            (void)FImage.Mirror();
            RefreshCanvas();
        };
    } else if (is("fh", "flip-horizontal")) {
        // Top and bottom exchanged: the flip operation of the core.
        message = "Flipping the image horizontally";
        action = [this] {
            (void)FImage.Flip();
            RefreshCanvas();
        };
    } else if (is("ic", "invert-colors")) {
        message = "Inverting colors";
        action = [this] { FCanvas->Invert(); };
    } else if (is("gs", "grayscale")) {
        message = "Converting colors to grayscale";
        action = [this] {
            const TPixelFormat gray =
                CurrentInfo().HasAlphaChannel ? TPixelFormat::A16Gray16 : TPixelFormat::Gray16;
            if (ConvertImage(Data(), gray)) FormatChanged();
        };
    } else if (is("rt", "rotate")) {
        message = "Rotating image";
        // The core turns positive angles counter-clockwise; the option means clockwise.
        action = [this, f] {
            FImage.Rotate(-f);
            RefreshCanvas();
        };
    } else {
        return;
    }

    FOperationTimer.StartLap();
    FReport.Log(message);
    action();
    if (modifies) FModified = true;
    FOperationTimer.StopLap();
    FReport.Append(" ... " + FOperationTimer.LapText());
    FResult.Operations.push_back({op.OptionName, op.OptionValue, message});
}

void TFilePipeline::RunRleTrial() {
    FOperationTimer.StartLap();
    FReport.Log("Checking bitmap size with and without RLE compression.");
    Detail::TBmpRleTrial trial = Detail::RunBmpRleTrial(Data());
    FReport.Log("    RLE size: " + FormatSize(trial.RleSize));
    FReport.Log("  NoRLE size: " + FormatSize(trial.NoRleSize));
    FOperationTimer.StopLap();
    const bool rleWins = trial.RleWins();
    if (rleWins) {
        FReport.Log("  RLE won");
        Detail::SetCoreOption(kOptionBitmapRLE, 1);
    } else {
        FReport.Log("  NoRLE won");
        Detail::SetCoreOption(kOptionBitmapRLE, 0);
    }
    FReport.Log("  ... " + FOperationTimer.LapText());
    // The winner is the save itself when it succeeded (a failed side has no bytes).
    const bool winnerSaved = rleWins ? trial.RleSize > 0 : trial.NoRleSize > 0;
    if (winnerSaved) FTrialBytes = trial.TakeWinner();
}

void TFilePipeline::Encode() {
    if (!FModified) {
        FReport.LogAndPrint("The file has not been saved.");
        return;
    }
    FResult.SaveWanted = true;
    TImageFileFormat* format = FindFormatByFileName(FJob.OutputPattern);
    if (format == nullptr || !format->CanSave()) return;
    FResult.FormatExtension = format->FirstExtension();
    TImageFileFormat* bitmap = FindFormatByExt("bmp");
    if (format == bitmap) {
        if (FTrialBytes) {
            FResult.Bytes = std::move(*FTrialBytes);
            FTrialBytes.reset();
            FResult.Encoded = true;
            return;
        }
        // A BMP handler's name that is not ".bmp" does not set the RLE option: it saves with
        // the value the files before it left.
        if (FContext != nullptr && !FResult.BitmapRle &&
            FState.CmdParams.BmpRleMode != TBmpRleMode::None)
            Detail::SetCoreOption(kOptionBitmapRLE, FContext->CarriedBitmapRle(FJob.FileNo));
    }
    FResult.Encoded = EncodeImage(*format, Data(), FResult.Bytes, FResult.EncodingError);
}

}  // namespace

namespace Detail {

std::string ReplaceIgnoringCase(std::string_view text, std::string_view placeholder,
                                std::string_view value) {
    if (placeholder.empty()) return std::string(text);
    const std::string lowerText = AsciiLowerCase(text);
    const std::string lowerPlaceholder = AsciiLowerCase(placeholder);
    std::string result;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = lowerText.find(lowerPlaceholder, pos);
        if (found == std::string::npos) break;
        result.append(text.substr(pos, found - pos));
        result.append(value);
        pos = found + placeholder.size();
    }
    result.append(text.substr(pos));
    return result;
}

std::string MakeOutputFileName(const TCmdParams& params, const std::string& source,
                               const std::string& candidate, std::string_view timeStamp,
                               const std::function<bool(const std::string&)>& fileExists) {
    const std::string fullName = Platform::ExpandFileName(candidate);
    std::string ext = params.OutputFormat;
    if (ext.empty()) ext = WithoutDot(Platform::ExtractFileExt(candidate));
    if (ext.empty()) ext = WithoutDot(Platform::ExtractFileExt(source));
    const std::string dir = TrimDirectoryPath(Platform::ExtractFilePath(fullName));
    std::string base = params.OutputPrefix +
                       Platform::ChangeFileExt(Platform::ExtractFileName(fullName), "") +
                       params.OutputSuffix;
    base = ReplaceIgnoringCase(base, kTimeStampPlaceholder, timeStamp);
    const std::string name = Platform::IncludeTrailingDelimiter(dir) + base + "." + ext;
    if (params.Overwrite || !fileExists(name)) return name;

    const std::string dotExt = Platform::ExtractFileExt(name);
    const std::string stem = name.substr(0, name.size() - dotExt.size());
    for (std::int32_t n = 1; n <= kMaxOutputNumber; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "_%03d", static_cast<int>(n));
        std::string numbered = stem + number + dotExt;
        if (!fileExists(numbered)) return numbered;
    }
    return {};
}

bool IsFastFormat(TPixelFormat format) {
    // Gray16 is not among them: the fast canvas would cut it to 8 bits for nothing.
    switch (format) {
        case TPixelFormat::Index8:
        case TPixelFormat::R8G8B8:
        case TPixelFormat::A8R8G8B8:
        case TPixelFormat::Gray8:
        case TPixelFormat::A8Gray8:
            return true;
        default:
            return false;
    }
}

TBmpRleTrial RunBmpRleTrial(const TImageData& image) {
    // The option gets its value back whatever happens inside.
    struct TOptionRestore {
        std::int32_t Value = GetOption(kOptionBitmapRLE);
        ~TOptionRestore() { SetCoreOption(kOptionBitmapRLE, Value); }
    } restore;
    const auto encode = [&](std::int32_t rle, std::vector<std::uint8_t>& bytes) -> std::int64_t {
        SetCoreOption(kOptionBitmapRLE, rle);
        TByteStream stream;
        if (!SaveImageToStream("bmp", stream, image)) return 0;
        bytes = stream.Take();
        return static_cast<std::int64_t>(bytes.size());
    };
    TBmpRleTrial trial;
    trial.NoRleSize = encode(0, trial.NoRleBytes);
    // RLE8 applies to 8-bit palette images only. An image the BMP writer takes as it is in any
    // other format is written the same way with the option on, so the second save is known.
    const TImageFileFormat* bmp = FindFormatByExt("bmp");
    const bool rleCannotApply =
        bmp != nullptr && bmp->IsSavable(image) && image.Format != TPixelFormat::Index8;
    trial.RleSize = rleCannotApply ? trial.NoRleSize : encode(1, trial.RleBytes);
    return trial;
}

bool SaveImageSafely(const TImageData& image, const std::string& output) {
    if (output.empty()) return false;
    TImageFileFormat* format = FindFormatByFileName(output);
    if (format == nullptr || !format->CanSave()) return false;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> error;
    if (!EncodeImage(*format, image, bytes, error)) {
        if (error) throw EImagingError(FileSaveSentence(output, format->FirstExtension()) + *error);
        return false;
    }
    return WriteResultSafely(bytes, output, format->FirstExtension());
}

bool WriteResultSafely(std::span<const std::uint8_t> bytes, const std::string& output,
                       std::string_view formatExtension) {
    if (output.empty()) return false;
    // A link is written through: its target gets the result, the link stays.
    std::string target = output;
    Platform::TFileFacts facts = Platform::GetFileFacts(output);
    if (facts.IsSymlink) {
        if (std::string real = Platform::RealPath(output); !real.empty()) {
            target = std::move(real);
            facts = Platform::GetFileFacts(target);
        }
    }
    // A device or pipe cannot be replaced by a file; it gets the bytes as they are.
    if (facts.IsOther) {
        // Plain C streams: a pipe has no size and no position, which the file layer needs.
        std::FILE* file = std::fopen(target.c_str(), "wb");
        if (file == nullptr) return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        return std::fclose(file) == 0 && written;
    }
    if (bytes.size() > static_cast<std::size_t>(kMaxStreamSize)) return false;

    // Through the file functions of the core, so that a file that cannot be created or written
    // fails with the very error a handler writing it would meet.
    const std::string temporary = TemporaryNameFor(target);
    try {
        TIOHandleGuard handle(kFileIO,
                              kFileIO.Open(std::string_view(temporary), TOpenMode::Create));
        const auto count = static_cast<std::int32_t>(bytes.size());
        const bool written = kFileIO.Write(handle.Get(), bytes.data(), count) == count;
        handle.Close();  // a failed final write is an error, not a success
        if (!written) {
            (void)Platform::DeleteFile(temporary);
            return false;
        }
    } catch (EKovrelError& error) {
        (void)Platform::DeleteFile(temporary);
        // The message names the file the user asked for, not the temporary one.
        error.SetMessage(FileSaveSentence(output, formatExtension) + kExceptionMessageGlue +
                         ReplaceIgnoringCase(error.Message(), temporary, output));
        throw;
    } catch (...) {
        (void)Platform::DeleteFile(temporary);
        throw;
    }
    if (Platform::ReplaceFile(temporary, target)) return true;
    (void)Platform::DeleteFile(temporary);
    return false;
}

std::string OutputCandidate(const TCmdParams& params, const std::string& file) {
    std::string candidate = params.OutputFile.empty() ? file : params.OutputFile;
    if (!params.OutputDir.empty())
        candidate = Platform::IncludeTrailingDelimiter(params.OutputDir) +
                    Platform::ExtractFileName(candidate);
    return candidate;
}

std::string OutputPattern(const TCmdParams& params, const std::string& file) {
    TCmdParams plain = params;
    plain.Overwrite = true;  // no existence checks
    return MakeOutputFileName(plain, file, OutputCandidate(params, file), "0000-00-00_00;00;00.000",
                              [](const std::string&) { return false; });
}

}  // namespace Detail

std::string GetOutputFileName(const TCmdParams& params, const std::string& source,
                              const std::string& candidate) {
    return Detail::MakeOutputFileName(
        params, source, candidate, TimeStampText(Platform::LocalNow()),
        [](const std::string& name) { return Platform::FileExists(AddLongPathPrefix(name)); });
}

TFileResult ProcessFileWork(const TProgramState& state, const TFileJob& job, bool printLive,
                            TWorkContext* context) {
    TClassLogger timer;
    timer.StartLap();
    TFileResult result;
    result.Source = job.Source;
    result.FileNo = job.FileNo;
    result.FileCount = job.FileCount;
    TFileReport report("Processing file " + std::to_string(job.FileNo) + "/" +
                           std::to_string(job.FileCount) + " ... \"" + job.Source + "\"",
                       printLive ? nullptr : &result.PendingLines);
    report.Print(report.Text());
    {
        TFilePipeline pipeline(state, job, report, result, context);
        const auto caught = [&](std::string_view what) {
            result.Error =
                "Error occurred while processing file \"" + job.Source + "\". " + std::string(what);
        };
        try {
            pipeline.Run();
        } catch (TEndOfRun& end) {
            result.EndOfRun = std::move(end.Message);
        } catch (const std::exception& error) {
            caught(error.what());
        } catch (...) {
            caught("Unknown error.");
        }
    }  // the canvas, the operation timer and the image are released here
    if (result.Error) {
        // Nothing of a failed file is written.
        result.SaveWanted = false;
        result.Bytes = {};
    }
    timer.StopLap();
    result.WorkMilliseconds = timer.LapTime();
    result.LogText = report.TakeText();
    return result;
}

TCommitOutcome CommitFileResult(TProgramState& state, TFileResult& result,
                                const std::function<std::string()>& outputName) {
    TClassLogger timer;
    timer.StartLap();
    for (const std::string& line : result.PendingLines) Platform::WriteLine(line);
    result.PendingLines.clear();
    if (result.EndOfRun) ExitWithError(state, *result.EndOfRun);

    TFileReport report(std::move(result.LogText), nullptr);
    TCommitOutcome outcome;
    if (result.Unsupported) outcome.Outcome = TFileOutcome::Unsupported;
    const auto reportError = [&](const std::string& message) {
        state.Logger.LogError(message, kContext);
        report.Print(message);
        outcome.Outcome = TFileOutcome::Error;
        outcome.Message = message;
    };
    if (result.Error) {
        reportError(*result.Error);
    } else if (result.SaveWanted) {
        try {
            const std::string output = outputName();
            const auto failed = [&] {
                const std::string message = "An error occurred while saving the file: \"" + output +
                                            "\"" + std::string(kConsoleLineBreak) +
                                            "Try to change some parameters and/or output format.";
                reportError(message);
                report.LogAndPrint("The file has not been saved.");
            };
            const bool dryRun = state.CmdParams.DryRun;
            if (output.empty() || (!result.Encoded && !result.EncodingError)) {
                failed();
            } else if (result.EncodingError) {
                throw EImagingError(FileSaveSentence(output, result.FormatExtension) +
                                    *result.EncodingError);
            } else if (!dryRun &&
                       !Detail::WriteResultSafely(result.Bytes, output, result.FormatExtension)) {
                failed();
            } else {
                outcome.Outcome = TFileOutcome::Saved;
                outcome.Output = output;
                outcome.OutputSize = static_cast<std::int64_t>(result.Bytes.size());
                report.LogAndPrint(
                    (dryRun ? "Output file would be saved: " : "Output file saved: ") + output);
                const auto outputSize = static_cast<std::int64_t>(result.Bytes.size());
                report.LogAndPrint("Output file size: " + BytesText(outputSize, ""));
                const std::int64_t difference =
                    outputSize - std::max<std::int64_t>(result.SourceSize, 0);
                const char* sign = difference > 0 ? "+" : difference < 0 ? "-" : "";
                report.LogAndPrint("Difference: " + BytesText(difference, sign));
            }
        } catch (const std::exception& error) {
            reportError("Error occurred while processing file \"" + result.Source + "\". " +
                        error.what());
        }
        result.Bytes = {};
    }
    timer.StopLap();
    report.Log("Elapsed time: " + ElapsedText(result.WorkMilliseconds + timer.LapTime()));
    // The per-file item only ever reaches the log file; without one, keeping it would make a
    // long batch grow by its text for every file. Error items are kept: they are counted.
    if (state.CmdParams.LogToFile) state.Logger.LogInfo(report.Text(), kContext);
    return outcome;
}

void ProcessOneFile(TProgramState& state, const std::string& source, const std::string& output,
                    std::int32_t fileNo, std::int32_t fileCount) {
    TFileResult result =
        ProcessFileWork(state, TFileJob{source, output, fileNo, fileCount}, true, nullptr);
    (void)CommitFileResult(state, result, [&output] { return output; });
}

}  // namespace Kovrel
