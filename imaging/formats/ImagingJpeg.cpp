#include "imaging/formats/ImagingJpeg.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

// libjpeg's headers need size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/ImagingObjects.h"
#include "imaging/ImagingOperations.h"

namespace Kovrel {

namespace Detail {

void ConvertJpegCmykPixels(std::uint8_t* pixels, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i, pixels += 4) {
        const unsigned c = 255u - pixels[0];
        const unsigned m = 255u - pixels[1];
        const unsigned y = 255u - pixels[2];
        const unsigned k = 255u - pixels[3];
        // c - c*k/255 + k never exceeds 255, so the results stay in a byte.
        pixels[2] = static_cast<std::uint8_t>(255u - (c - c * k / 255u + k));
        pixels[1] = static_cast<std::uint8_t>(255u - (m - m * k / 255u + k));
        pixels[0] = static_cast<std::uint8_t>(255u - (y - y * k / 255u + k));
        pixels[3] = 255;
    }
}

}  // namespace Detail

namespace {

constexpr std::size_t kJpegBufferSize = 16384;

// ---- Failure handling -------------------------------------------------------------------------
//
// No C++ exception may cross libjpeg's C frames. Every library call that can fail runs inside
// Guarded: the fatal-error routine records the library's message and longjmps back to the
// setjmp there, and the C++ caller raises after the call returned. Guarded and the bodies it
// runs hold only trivially destructible locals, so the jump skips no destructor. Exceptions of
// the I/O table are caught inside the managers, kept, and raised again by the C++ caller.

struct TJpegErrorManager {
    jpeg_error_mgr Pub;  // first member: libjpeg hands back its address
    std::jmp_buf Jump;
    bool Armed;
    int MessageCode;
    char Message[JMSG_LENGTH_MAX];
};

TJpegErrorManager& ErrorManager(j_common_ptr cinfo) {
    return *reinterpret_cast<TJpegErrorManager*>(cinfo->err);
}

void ErrorExit(j_common_ptr cinfo) {
    TJpegErrorManager& err = ErrorManager(cinfo);
    err.MessageCode = cinfo->err->msg_code;
    (*cinfo->err->format_message)(cinfo, err.Message);
    // Every call into the library runs inside Guarded; reaching here unarmed is a bug that no
    // recovery could make safe.
    if (!err.Armed) std::abort();
    err.Armed = false;
    std::longjmp(err.Jump, 1);
}

// Warnings (corrupt data, premature end) are not shown and do not stop decoding.
void OutputMessage(j_common_ptr) {}

void InitErrorManager(TJpegErrorManager& err) {
    err = {};
    jpeg_std_error(&err.Pub);
    err.Pub.error_exit = ErrorExit;
    err.Pub.output_message = OutputMessage;
}

// Runs `body` (which must hold only trivially destructible locals and must not throw). False
// when libjpeg raised a fatal error inside it.
template <class TBody>
[[gnu::noinline]] bool Guarded(TJpegErrorManager& err, TBody&& body) {
    if (setjmp(err.Jump) != 0) return false;
    err.Armed = true;
    body();
    err.Armed = false;
    return true;
}

[[noreturn]] void RaiseJpegError(const TJpegErrorManager& err) {
    RaiseImaging("JPEG Error %d: %s", err.MessageCode, err.Message);
}

// ---- Decoding ---------------------------------------------------------------------------------

struct TJpegDecoder {
    jpeg_decompress_struct Info{};
    TJpegErrorManager Error{};
    jpeg_source_mgr Source{};
    jpeg_progress_mgr Progress{};
    TIOFunctionTable IO;
    TIOHandle Handle = nullptr;
    std::array<JOCTET, kJpegBufferSize> Buffer{};
    bool FakeEnd = false;  // the buffer holds the inserted end-of-image marker, not file data
    std::int32_t MaxScans = 0;
    bool ScanLimitHit = false;
    std::exception_ptr IOError;  // an exception of the I/O table, raised again after the call
};

struct TJpegDecoderDeleter {
    void operator()(TJpegDecoder* decoder) const noexcept {
        // Safe on a zeroed or half-created object: libjpeg checks what it has set up.
        jpeg_destroy_decompress(&decoder->Info);
        delete decoder;
    }
};
using TJpegDecoderPtr = std::unique_ptr<TJpegDecoder, TJpegDecoderDeleter>;

TJpegDecoder& Decoder(j_decompress_ptr cinfo) {
    return *static_cast<TJpegDecoder*>(cinfo->client_data);
}

void InitSource(j_decompress_ptr cinfo) { Decoder(cinfo).FakeEnd = false; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    TJpegDecoder& d = Decoder(cinfo);
    std::int32_t got = 0;
    try {
        got = d.IO.Read(d.Handle, d.Buffer.data(), static_cast<std::int32_t>(d.Buffer.size()));
    } catch (...) {
        d.IOError = std::current_exception();
    }
    if (d.IOError) ERREXIT(cinfo, JERR_FILE_READ);
    if (got > static_cast<std::int32_t>(d.Buffer.size())) got = 0;  // a table that lies
    d.FakeEnd = got <= 0;
    if (d.FakeEnd) {
        // A truncated file never fails here: the decoder sees an end-of-image marker and
        // produces what it can.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        d.Buffer[0] = 0xFF;
        d.Buffer[1] = JPEG_EOI;
        got = 2;
    }
    d.Source.next_input_byte = d.Buffer.data();
    d.Source.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& src = *cinfo->src;
    auto remaining = static_cast<std::size_t>(count);
    while (remaining > src.bytes_in_buffer) {
        remaining -= src.bytes_in_buffer;
        (void)FillInputBuffer(cinfo);
    }
    src.next_input_byte += remaining;
    src.bytes_in_buffer -= remaining;
}

// Leaves the stream just after the data the decoder consumed.
void TermSource(j_decompress_ptr cinfo) {
    TJpegDecoder& d = Decoder(cinfo);
    if (d.FakeEnd || d.Source.bytes_in_buffer == 0) return;
    try {
        d.IO.Seek(d.Handle, -static_cast<std::int32_t>(d.Source.bytes_in_buffer),
                  TSeekOrigin::Current);
    } catch (...) {
        d.IOError = std::current_exception();
    }
    if (d.IOError) ERREXIT(cinfo, JERR_FILE_READ);
}

void ProgressMonitor(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    TJpegDecoder& d = Decoder(dinfo);
    if (dinfo->input_scan_number > d.MaxScans) {
        d.ScanLimitHit = true;
        ERREXIT(cinfo, JERR_NOT_COMPILED);  // the message is replaced by the caller
    }
}

// Raises what a failed phase left: an exception of the I/O table, the scan limit or the
// library's fatal error.
[[noreturn]] void RaiseDecodeFailure(const TJpegDecoder& d) {
    if (d.IOError) std::rethrow_exception(d.IOError);
    if (d.ScanLimitHit) RaiseImaging("JPEG image has more than %d scans.", d.MaxScans);
    RaiseJpegError(d.Error);
}

// What libjpeg's whole-image coefficient buffer takes for a multi-scan file (progressive or
// non-interleaved): one 128-byte block per 8 x 8 samples of each component, rounded up to whole
// MCUs. Valid after the header was read.
std::int64_t CoefficientBufferBytes(const jpeg_decompress_struct& info) {
    std::int64_t total = 0;
    for (int ci = 0; ci < info.num_components; ++ci) {
        const jpeg_component_info& c = info.comp_info[ci];
        const auto roundUp = [](std::int64_t value, std::int64_t step) {
            return step > 0 ? (value + step - 1) / step * step : value;
        };
        total += roundUp(c.width_in_blocks, c.h_samp_factor) *
                 roundUp(c.height_in_blocks, c.v_samp_factor) *
                 static_cast<std::int64_t>(sizeof(JBLOCK));
    }
    return total;
}

// ---- Encoding ---------------------------------------------------------------------------------

struct TJpegEncoder {
    jpeg_compress_struct Info{};
    TJpegErrorManager Error{};
    jpeg_destination_mgr Destination{};
    TIOFunctionTable IO;
    TIOHandle Handle = nullptr;
    std::array<JOCTET, kJpegBufferSize> Buffer{};
    bool WriteFailed = false;  // the stream took fewer bytes than it was given
    std::exception_ptr IOError;
};

struct TJpegEncoderDeleter {
    void operator()(TJpegEncoder* encoder) const noexcept {
        jpeg_destroy_compress(&encoder->Info);
        delete encoder;
    }
};
using TJpegEncoderPtr = std::unique_ptr<TJpegEncoder, TJpegEncoderDeleter>;

TJpegEncoder& Encoder(j_compress_ptr cinfo) {
    return *static_cast<TJpegEncoder*>(cinfo->client_data);
}

void InitDestination(j_compress_ptr cinfo) {
    TJpegEncoder& e = Encoder(cinfo);
    e.Destination.next_output_byte = e.Buffer.data();
    e.Destination.free_in_buffer = e.Buffer.size();
}

void WriteOut(j_compress_ptr cinfo, std::size_t count) {
    TJpegEncoder& e = Encoder(cinfo);
    if (count == 0) return;
    std::int32_t written = 0;
    try {
        written = e.IO.Write(e.Handle, e.Buffer.data(), static_cast<std::int32_t>(count));
    } catch (...) {
        e.IOError = std::current_exception();
    }
    if (e.IOError) ERREXIT(cinfo, JERR_FILE_WRITE);
    if (written != static_cast<std::int32_t>(count)) {
        e.WriteFailed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    WriteOut(cinfo, kJpegBufferSize);
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    WriteOut(cinfo, kJpegBufferSize - Encoder(cinfo).Destination.free_in_buffer);
}

// The encoder settings that come from the handler and the metadata, worked out before the
// library is entered.
struct TJpegSaveParams {
    bool Gray = false;
    int Components = 3;  // bytes per pixel of the rows handed over
    int Quality = TJpegFileFormat::kDefaultQuality;
    bool Progressive = false;
    bool HasDensity = false;
    UINT16 XDensity = 1;
    UINT16 YDensity = 1;
};

// A density in 16 bits: rounded to nearest (ties to even), at least 1.
UINT16 DensityValue(double value) {
    const double rounded = std::nearbyint(value);
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= 65535.0) return 65535;
    return static_cast<UINT16>(rounded);
}

}  // namespace

// ---- Handler ----------------------------------------------------------------------------------

void TJpegFileFormat::DefineJpegFormat() {
    FName = "Joint Photographic Experts Group Image";
    FFeatures = {TFormatFeature::CanLoad, TFormatFeature::CanSave};
    FSavableFormats = {TPixelFormat::Gray8, TPixelFormat::R8G8B8};
    FQuality = kDefaultQuality;
    FProgressive = 0;
    AddMasks("*.jpg,*.jpeg,*.jfif,*.jpe,*.jif");
}

void TJpegFileFormat::DefineFormat() {
    DefineJpegFormat();
    RegisterOption(kOptionJpegQuality, FQuality);
    RegisterOption(kOptionJpegProgressive, FProgressive);
}

void TCustomIOJpegFileFormat::DefineFormat() { DefineJpegFormat(); }

void TJpegFileFormat::ValidateOptions() {
    if (FQuality < 1 || FQuality > 100) FQuality = kDefaultQuality;
}

bool TJpegFileFormat::TestData(TIOHandle handle) {
    std::array<std::uint8_t, 10> bytes{};
    return PeekHeader(SelectIO(), handle, bytes) == bytes.size() && bytes[0] == 0xFF &&
           bytes[1] == 0xD8;
}

bool TJpegFileFormat::LoadImages(TIOHandle handle, TDynImageDataArray& images, bool) {
    const TJpegDecoderPtr owner(new TJpegDecoder);
    TJpegDecoder& d = *owner;
    d.IO = SelectIO();
    d.Handle = handle;
    const std::int64_t bytesLeft = TStreamReader(d.IO, handle).Remaining();
    d.MaxScans = ImagingLimits().Jpeg.MaxScans;
    InitErrorManager(d.Error);
    d.Info.err = &d.Error.Pub;
    d.Info.client_data = &d;  // kept by jpeg_create_decompress
    d.Source.init_source = InitSource;
    d.Source.fill_input_buffer = FillInputBuffer;
    d.Source.skip_input_data = SkipInputData;
    d.Source.resync_to_restart = jpeg_resync_to_restart;
    d.Source.term_source = TermSource;
    d.Progress.progress_monitor = ProgressMonitor;

    // The header and the decoding parameters.
    const bool headerRead = Guarded(d.Error, [&d] {
        jpeg_create_decompress(&d.Info);
        d.Info.src = &d.Source;
        d.Info.progress = &d.Progress;
        (void)jpeg_read_header(&d.Info, TRUE);
        d.Info.scale_num = 1;
        d.Info.scale_denom = 1;
        d.Info.do_block_smoothing = TRUE;
        // Gray samples are taken as they are: libjpeg's 256-colour quantization of a gray image
        // is not the identity (it maps most samples one step down and dithers the error).
    });
    if (!headerRead) RaiseDecodeFailure(d);

    TPixelFormat format = TPixelFormat::Unknown;
    switch (d.Info.out_color_space) {
        case JCS_GRAYSCALE:
            format = TPixelFormat::Gray8;
            break;
        case JCS_RGB:
            // libjpeg delivers red first; asking for blue, green, red gives the memory order of
            // R8G8B8 directly, for YCbCr and untransformed RGB files alike.
            d.Info.out_color_space = JCS_EXT_BGR;
            format = TPixelFormat::R8G8B8;
            break;
        case JCS_CMYK:  // CMYK and YCCK files
            format = TPixelFormat::A8R8G8B8;
            break;
        default:
            return false;
    }
    const TFormatInfo& info = *FindFormatInfo(format);
    const std::int64_t width = d.Info.image_width;
    const std::int64_t height = d.Info.image_height;
    // The size a crafted header declares is refused before anything is allocated for it.
    if (!CheckedBufferSize({width, height, info.BytesPerPixel}))
        RaiseImaging("JPEG image of %lld x %lld pixels is too large.",
                     static_cast<long long>(width), static_cast<long long>(height));
    // A size the file cannot pay for is refused before allocating. Arithmetic coding can spend
    // less than a bit on a block, so only the buffer limit bounds it.
    if (!d.Info.arith_code)
        CheckClaimedData("JPEG", width, height, width * height * info.BytesPerPixel, bytesLeft,
                         kJpegHuffmanExpansion);
    // The library's own allocations are held to what the declared size needs (long is 32 bits
    // on some platforms, hence the clamp).
    d.Info.mem->max_memory_to_use = static_cast<long>(std::min<std::int64_t>(
        CoefficientBufferBytes(d.Info) + ImagingLimits().Jpeg.MemoryMargin, LONG_MAX));

    TImageGuard image;
    if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), format,
                  image.Get()))
        return false;
    if (!Guarded(d.Error, [&d] { (void)jpeg_start_decompress(&d.Info); })) RaiseDecodeFailure(d);
    const auto rowBytes = static_cast<std::size_t>(width * info.BytesPerPixel);
    if (d.Info.output_width != width || d.Info.output_height != height ||
        static_cast<std::size_t>(d.Info.output_components) * d.Info.output_width != rowBytes)
        return false;

    // From here on a fatal error keeps the rows decoded so far: the rest stay zero.
    std::uint8_t* const bits = image->Bits;
    const bool complete = Guarded(d.Error, [&d, bits, rowBytes] {
        while (d.Info.output_scanline < d.Info.output_height) {
            JSAMPROW row = bits + static_cast<std::size_t>(d.Info.output_scanline) * rowBytes;
            if (jpeg_read_scanlines(&d.Info, &row, 1) != 1) break;
        }
        (void)jpeg_finish_decompress(&d.Info);
    });
    if (!complete && d.IOError) std::rethrow_exception(d.IOError);

    if (format == TPixelFormat::A8R8G8B8)
        Detail::ConvertJpegCmykPixels(image->Bits,
                                      std::int64_t{d.Info.output_scanline} * d.Info.output_width);
    if (d.Info.saw_JFIF_marker && d.Info.density_unit != 0 && d.Info.X_density != 0 &&
        d.Info.Y_density != 0) {
        const TResolutionUnit unit = d.Info.density_unit == 2 ? TResolutionUnit::DotsPerCentimeter
                                                              : TResolutionUnit::DotsPerInch;
        Metadata().SetPhysicalPixelSize(unit, d.Info.X_density, d.Info.Y_density, false);
    }
    images.push_back(image.Release());
    return true;
}

void TJpegFileFormat::ConvertToSavable(TImageData& image, const TFormatInfo& info) {
    // A failed conversion leaves the image unsavable, which MakeSavable reports.
    (void)ConvertImage(image, info.HasGrayChannel ? TPixelFormat::Gray8 : TPixelFormat::R8G8B8);
}

bool TJpegFileFormat::SaveImages(TIOHandle handle, const TDynImageDataArray& images,
                                 std::int32_t index) {
    const TImageData& source = images[static_cast<std::size_t>(index)];
    // 32-bit pixels go to libjpeg as they lie (blue, green, red, then a byte it skips): the
    // same file as from an R8G8B8 copy, without making one.
    const bool overridden =
        FollowsSaveOverride() &&
        IsFormatValid(static_cast<TPixelFormat>(GetOption(kOptionSaveOverrideFormat)));
    const bool direct =
        TestImage(source) && !overridden &&
        (source.Format == TPixelFormat::A8R8G8B8 || source.Format == TPixelFormat::X8R8G8B8);
    const bool asItIs = !FollowsSaveOverride() && TestImage(source) && IsSavable(source);
    TSavableImageGuard savable;
    if (!direct && !asItIs && !MakeSavable(source, savable)) return false;
    const TImageData& image = direct || asItIs ? source : savable.Get();

    TJpegSaveParams params;
    params.Gray = image.Format == TPixelFormat::Gray8;
    params.Components = direct ? 4 : params.Gray ? 1 : 3;
    // Owners of the custom-IO handler call here without ValidateOptions.
    params.Quality = FQuality >= 1 && FQuality <= 100 ? FQuality : kDefaultQuality;
    params.Progressive = Progressive();
    double xDensity = 0, yDensity = 0;
    if (Metadata().GetPhysicalPixelSize(TResolutionUnit::DotsPerCentimeter, xDensity, yDensity,
                                        true) &&
        xDensity > 0 && yDensity > 0) {
        params.HasDensity = true;
        params.XDensity = DensityValue(xDensity);
        params.YDensity = DensityValue(yDensity);
    }

    const TJpegEncoderPtr owner(new TJpegEncoder);
    TJpegEncoder& e = *owner;
    e.IO = SelectIO();
    e.Handle = handle;
    InitErrorManager(e.Error);
    e.Info.err = &e.Error.Pub;
    e.Info.client_data = &e;
    e.Destination.init_destination = InitDestination;
    e.Destination.empty_output_buffer = EmptyOutputBuffer;
    e.Destination.term_destination = TermDestination;

    const std::uint8_t* const bits = image.Bits;
    const JDIMENSION width = static_cast<JDIMENSION>(image.Width);
    const JDIMENSION height = static_cast<JDIMENSION>(image.Height);
    const bool written = Guarded(e.Error, [&e, &params, bits, width, height] {
        jpeg_create_compress(&e.Info);
        e.Info.dest = &e.Destination;
        e.Info.image_width = width;
        e.Info.image_height = height;
        e.Info.input_components = params.Components;
        // R8G8B8 lies in memory blue, green, red; libjpeg reads that order directly.
        e.Info.in_color_space = params.Gray              ? JCS_GRAYSCALE
                                : params.Components == 4 ? JCS_EXT_BGRX
                                                         : JCS_EXT_BGR;
        jpeg_set_defaults(&e.Info);
        jpeg_set_quality(&e.Info, params.Quality, TRUE);
        if (params.Progressive) jpeg_simple_progression(&e.Info);
        if (params.HasDensity) {
            e.Info.density_unit = 2;  // dots per centimetre
            e.Info.X_density = params.XDensity;
            e.Info.Y_density = params.YDensity;
        }
        jpeg_start_compress(&e.Info, TRUE);
        const std::size_t rowBytes = static_cast<std::size_t>(width) * params.Components;
        while (e.Info.next_scanline < e.Info.image_height) {
            // libjpeg only reads the rows it is given.
            JSAMPROW row = const_cast<JSAMPROW>(bits + e.Info.next_scanline * rowBytes);
            (void)jpeg_write_scanlines(&e.Info, &row, 1);
        }
        jpeg_finish_compress(&e.Info);
    });
    if (!written) {
        if (e.IOError) std::rethrow_exception(e.IOError);
        if (e.WriteFailed) return false;
        RaiseJpegError(e.Error);
    }
    return true;
}

}  // namespace Kovrel
