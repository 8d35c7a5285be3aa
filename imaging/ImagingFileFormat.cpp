/*
 * Picks an image format handler by file name, extension or content, and runs its loading and
 * saving over files, streams and memory blocks. The free load functions detect a handler from the
 * data and then call its LoadFrom method, while the save functions choose by name or extension
 * alone. Both paths lead to the handler's LoadImages or SaveImages, wrapped in checks, option
 * handling, cleanup and error reporting. Handlers reach their data through the thread's current
 * I/O table, so the table that fits the source must be set before a handle is tested or used. The
 * registry starts itself on first use in a thread.
 */
#include "imaging/ImagingFileFormat.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <exception>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingOperations.h"
#include "imaging/pixels/ImagingCanvases.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace {

constexpr const char* kUnknownFormatName = "Unknown and unsupported format";

// Everything the core holds for the run. Each thread that uses the core has one of its own (see
// Core), so handlers keep their per-call state without a lock. The destructor ends it in the
// documented order: the option table, then every handler and the registry, then the shared
// metadata store.
struct TImagingCore {
    // Created together with the core, because handlers take the address of this store when they
    // are constructed.
    std::unique_ptr<TMetadata> Metadata = std::make_unique<TMetadata>();
    // Owns the handlers in order of registration. Detection by content walks it forwards, lookup
    // by name or extension backwards.
    std::vector<std::unique_ptr<TImageFileFormat>> Formats;
    bool Started = false;
    // True only while StartImaging is at work, so that calls made from inside the start can be
    // told from a first call.
    bool Starting = false;

    TImagingCore() = default;
    TImagingCore(const TImagingCore&) = delete;
    TImagingCore& operator=(const TImagingCore&) = delete;
    ~TImagingCore();
};

// Set once this thread's core has ended, so that a handler taken out of the registry later (a
// static of a test) does not reach into it. Trivially destructible, so it outlives everything
// of its thread.
thread_local bool gCoreEnded = false;

TImagingCore::~TImagingCore() {
    Detail::EndOptions();
    // Each handler's destructor still unregisters its options here, and each may hold a plain
    // pointer to the metadata store, so the store has to go after them.
    Formats.clear();
    Metadata.reset();
    // Set last, since the members are still usable up to this point. From here on
    // UnregisterFileFormat returns null instead of calling Core().
    gCoreEnded = true;
}

// The calling thread's core: the registry, the shared metadata store and (in ImagingOptions and
// ImagingIO) the option table and the current I/O table are per thread. The catalogue and the
// canvas classes are built once and only read.
TImagingCore& Core() {
    // Built when a thread first asks for it and destroyed when that thread ends.
    thread_local TImagingCore core;
    return core;
}

// The core, started.
TImagingCore& StartedCore() {
    // During a start this returns at once, so code that registers handlers gets the core that is
    // still being filled.
    StartImaging();
    return Core();
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 127 may give.
char LowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

std::string_view Trim(std::string_view text) {
    // Counts every byte up to and including the space as blank, so tabs and line ends go too. The
    // unsigned cast keeps bytes above 127 from comparing as negative.
    const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Turns a typed pointer into the void pointer that the %p conversion expects.
const void* Address(const void* p) { return p; }

// Puts a stream back where a failed call found it. Nothing may escape from here: this runs
// while another error is being reported.
void RestorePosition(TStream& stream, std::int32_t position) noexcept {
    try {
        stream.SetPosition(position);
    } catch (...) {
    }
}

// ---- Memory saving ---------------------------------------------------------------------------
// The memory functions cut a write at the block's end without a word. Saving to memory puts a
// Write in front of them that remembers a cut and the highest position written, so that a
// block too small for the data is a failed save and not a truncated success.

struct TMemorySaveRec {
    TMemoryIORec Rec;  // first member: the handle is its address
    // Kept apart from the position because a handler may seek back to fill in a header. After
    // writing 100 bytes, seeking to 4 and writing 4 more, the position is 8 but the data is still
    // 100 bytes long.
    std::int32_t HighWater = 0;
    // Once set it stays set, so a later write that fits does not hide an earlier cut.
    bool Overflow = false;
};
// Standard layout is what allows a pointer to the first member to be converted to a pointer to the
// whole record.
static_assert(std::is_standard_layout_v<TMemorySaveRec>);

std::int32_t MemorySaveWrite(TIOHandle handle, const void* buffer, std::int32_t count) {
    if (!handle) return 0;
    const std::int32_t written = kMemoryIO.Write(handle, buffer, count);
    // The handle was made from the address of Rec, so it is first read as that type and only then
    // widened to the enclosing record. This function must therefore never get a handle over a bare
    // TMemoryIORec.
    auto* save = reinterpret_cast<TMemorySaveRec*>(static_cast<TMemoryIORec*>(handle));
    if (count > 0 && written < count) save->Overflow = true;
    // Only writes raise the mark. Seeking past the end of the data without writing does not count
    // as output.
    save->HighWater = std::max(save->HighWater, save->Rec.Position);
    return written;
}

// Copies the plain memory table and replaces Write alone, so opening, seeking and reading behave
// as they do for loading.
TIOFunctionTable MemorySaveIO() {
    TIOFunctionTable io = kMemoryIO;
    io.Write = MemorySaveWrite;
    return io;
}

// ---- Detection --------------------------------------------------------------------------------

// The handler whose TestFormat accepts the handle's data; with `fileName`, a first pass takes
// only handlers whose masks match it.
TImageFileFormat* FindFormatForHandle(TIOHandle handle, const std::string* fileName) {
    // The tests can share one handle because TestFormat puts the position back after each of them.
    const std::vector<TImageFileFormat*> formats = GetFileFormats();
    if (fileName) {
        for (TImageFileFormat* format : formats)
            if (format->MatchesFileName(*fileName) && format->TestFormat(handle)) return format;
    }
    // Runs over all handlers whatever the name says, so data whose extension belongs to another
    // format is still recognised.
    for (TImageFileFormat* format : formats)
        if (format->TestFormat(handle)) return format;
    return nullptr;
}

// A null handler gives an empty string, which the Determine functions return when nothing
// recognises the data.
std::string FirstExtensionOf(const TImageFileFormat* format) {
    return format ? format->FirstExtension() : std::string();
}

// Moves the first image out of a loaded array; the guard frees the rest.
bool TakeFirstImage(TImageArrayGuard& images, TImageData& image) {
    if (images.Get().empty()) return false;
    // Overwrites the target without freeing it, so callers release its old contents first.
    image = images.Get().front();
    // After the plain copy two records name the same buffers. Resetting the one in the array
    // leaves the caller as sole owner and keeps the guard from freeing them.
    InitImage(images.Get().front());
    return true;
}

}  // namespace

// ---- Start-up -------------------------------------------------------------------------------

namespace {

// SetOption and GetOption start the core first, so that the handlers' ids are registered on
// the first call; the options sit below the registry and reach StartImaging only through this
// hook. It is installed while static objects are initialised, before main (the slot it fills is
// constant-initialised, so the order among files does not matter for the store). The core's end
// ends the options first, and ended options no longer call it, so the hook never reaches a
// registry that is gone.
struct TOptionsStarterInstaller {
    TOptionsStarterInstaller() noexcept { (void)Detail::InstallOptionsStarter(&StartImaging); }
} gOptionsStarterInstaller;

}  // namespace

// Brings up the calling thread's core and does nothing when that has been done.
void StartImaging() {
    TImagingCore& core = Core();
    // Registering a handler calls StartedCore, which comes back here. The Starting test ends that
    // inner call, which would otherwise begin the start again and recurse without end.
    if (core.Started || core.Starting) return;
    core.Starting = true;
    try {
        (void)FormatCatalogue();  // builds the catalogue (and installs the pixel accessors)
        (void)CanvasClasses();    // the canvas class list
        RegisterFileFormats();
    } catch (...) {
        // With both flags false again, the next call makes a new attempt instead of taking the
        // core as started.
        core.Starting = false;
        throw;
    }
    core.Starting = false;
    core.Started = true;
}

// Uses Core and not StartedCore, so a handler can be constructed without setting off the start.
// The reference is good until this thread's core ends.
TMetadata& SharedMetadata() { return *Core().Metadata; }

// ---- Handler base ---------------------------------------------------------------------------

namespace Detail {

// Runs the handler's own test directly, without the null check and the position restore that
// TestFormat adds.
bool CallTestData(TImageFileFormat& format, TIOHandle handle) { return format.TestData(handle); }

// An empty mask accepts every name. AddMasks drops empty masks, so a handler's own list does not
// reach that case through it.
bool MatchesFileMask(std::string_view name, std::string_view mask) {
    return mask.empty() || Platform::MatchesMask(name, mask, true);
}

// Puts the index between stem and extension. With the extension ".png", "scan.png" and index 7
// give "scan007.png". Three digits are a minimum, so index 1000 is written with four.
std::string MultiImageFileName(std::string_view fileName, std::int32_t index) {
    const std::string ext = Platform::ExtractFileExt(fileName);
    const std::string stem(fileName.substr(0, fileName.size() - ext.size()));
    return stem + FormatText("%03d", index) + ext;
}

std::unique_ptr<TImageFileFormat> UnregisterFileFormat(const TImageFileFormat& format) {
    if (gCoreEnded) return nullptr;
    auto& formats = Core().Formats;
    const auto it = std::find_if(formats.begin(), formats.end(),
                                 [&](const auto& entry) { return entry.get() == &format; });
    if (it == formats.end()) return nullptr;
    // The pointer is moved out before the entry is erased, otherwise erasing would destroy the
    // handler. The caller becomes its owner, and null means it was not registered in this thread.
    std::unique_ptr<TImageFileFormat> result = std::move(*it);
    formats.erase(it);
    return result;
}

}  // namespace Detail

// Without a store of its own, the handler uses the shared one of the thread that constructs it.
// Either way the destructor does not free the store.
TImageFileFormat::TImageFileFormat(TMetadata* metadata)
    : FName(kUnknownFormatName), FMetadata(metadata ? metadata : &SharedMetadata()) {}

TImageFileFormat::~TImageFileFormat() {
    // The option table was given the addresses of the handler's variables, so the entries must not
    // outlive it. Passing this names the same owner that RegisterOption gave.
    for (const std::int32_t id : FOptionIds) Detail::UnregisterOwnedOption(id, this);
}

void TImageFileFormat::Define() {
    if (FDefined) return;
    // Set before the call, so a nested Define returns at once and DefineFormat is not run a second
    // time.
    FDefined = true;
    DefineFormat();
}

const std::string& TImageFileFormat::FirstExtension() const {
    // The function returns a reference, so the empty result needs a string that outlives the call.
    static const std::string kNone;
    return FExtensions.empty() ? kNone : FExtensions.front();
}

// Looks at the pixel format only. Size and buffers are checked elsewhere, by TestImage or
// TestImages.
bool TImageFileFormat::IsSavable(const TImageData& image) const {
    return GetSavableFormats().Contains(image.Format);
}

// Replaces both lists, so a second call does not add to the first. From "*.jpg, *.jpeg" come two
// masks and the extensions "jpg" and "jpeg", stored without the dot.
void TImageFileFormat::AddMasks(std::string_view masks) {
    FExtensions.clear();
    FMasks.clear();
    while (true) {
        const std::size_t comma = masks.find(',');
        const std::string_view mask = Trim(masks.substr(0, comma));
        // An empty mask would match every name; a stray comma must not do that.
        if (!mask.empty()) FMasks.emplace_back(mask);
        // Without a comma, substr above has already taken the whole rest of the text, so that was
        // the last mask.
        if (comma == std::string_view::npos) break;
        masks.remove_prefix(comma + 1);
    }
    for (const std::string& mask : FMasks) {
        // The last dot counts, so "*.tar.gz" gives "gz". A mask without a dot still matches names
        // but adds no extension.
        const std::size_t dot = mask.rfind('.');
        if (dot == std::string::npos) continue;
        // Nothing after the dot leaves the dot itself.
        std::string ext = dot + 1 < mask.size() ? mask.substr(dot + 1) : std::string(1, '.');
        // A mask such as "*.*" stays in the mask list, but its star is not a real extension that
        // could be looked up or shown.
        if (ext != "*") FExtensions.push_back(std::move(ext));
    }
}

bool TImageFileFormat::RegisterOption(std::int32_t id, std::int32_t& variable) {
    if (!Detail::RegisterOwnedOption(id, &variable, this)) return false;
    // Recorded only after the table accepted the id, so the destructor does not try to remove an
    // option that was refused.
    FOptionIds.push_back(id);
    return true;
}

bool TImageFileFormat::MatchesFileName(std::string_view fileName) const {
    // The directory is cut off first, so masks are compared with the bare file name.
    const std::string name = Platform::ExtractFileName(fileName);
    return std::any_of(FMasks.begin(), FMasks.end(), [&](const std::string& mask) {
        return Detail::MatchesFileMask(name, mask);
    });
}

// Lets the handler's TestData look at the data and then returns the handle to where it was, so
// that another test or a load can begin at the same byte. A null handle is never recognised.
bool TImageFileFormat::TestFormat(TIOHandle handle) {
    if (!handle) return false;
    const TIOFunctionTable io = GetIO();
    const std::int32_t position = io.Tell(handle);
    const bool result = TestData(handle);
    if (io.Tell(handle) != position) io.Seek(handle, position, TSeekOrigin::Begin);
    return result;
}

std::size_t TImageFileFormat::PeekHeader(const TIOFunctionTable& io, TIOHandle handle,
                                         std::span<std::uint8_t> bytes) {
    // Zeroed first so that short input leaves known bytes. If 10 of 16 bytes can be read, the last
    // six are zero and the result is 10.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (handle == nullptr || bytes.empty()) return 0;
    const auto want = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    const std::int32_t got = io.Read(handle, bytes.data(), want);
    if (got <= 0) return 0;
    // Goes back by what was really read, not by what was asked for, which would land before the
    // starting point on short input.
    io.Seek(handle, -got, TSeekOrigin::Current);
    return static_cast<std::size_t>(got);
}

bool TImageFileFormat::LoadImages(TIOHandle, TDynImageDataArray&, bool) {
    RaiseImaging("Image Format \"%s\" does not support loading images.", FName.c_str());
}

bool TImageFileFormat::SaveImages(TIOHandle, const TDynImageDataArray&, std::int32_t) {
    RaiseImaging("Image Format \"%s\" does not support saving images.", FName.c_str());
}

// Changes nothing by default, so MakeSavable fails for an unsupported pixel format unless the
// handler overrides this.
void TImageFileFormat::ConvertToSavable(TImageData&, const TFormatInfo&) {}

// By default no data is accepted, so a handler has to override this to be found by content.
bool TImageFileFormat::TestData(TIOHandle) { return false; }

// Gives an image the handler can write. An image that already fits is passed through with shared
// buffers, and any other is cloned and converted. mustBeFreed tells the caller which of the two it
// got.
bool TImageFileFormat::MakeSavable(const TImageData& image, TImageData& compatible,
                                   bool& mustBeFreed) {
    InitImage(compatible);
    mustBeFreed = false;
    const auto overrideFormat = static_cast<TPixelFormat>(GetOption(kOptionSaveOverrideFormat));
    const bool hasOverride = IsFormatValid(overrideFormat);
    // A valid override skips this shortcut even for a savable image, since the override conversion
    // has to work on a copy.
    if (!hasOverride && IsSavable(image)) {
        compatible = image;
        return true;
    }
    // The copy is owned here until it is handed over, so an error inside a conversion frees it.
    TImageGuard copy;
    if (CloneImage(image, copy.Get())) {
        // The result is ignored because the IsSavable check that follows judges the format the
        // copy really has.
        if (hasOverride) (void)ConvertImage(copy.Get(), overrideFormat);
        if (!IsSavable(copy.Get())) {
            if (const TFormatInfo* info = FindFormatInfo(copy->Format))
                ConvertToSavable(copy.Get(), *info);
        }
    }
    // Tested before Release, which hands the image over and leaves nothing in the guard to test.
    const bool result = IsSavable(copy.Get());
    compatible = copy.Release();
    // Buffers that differ from the source belong to the copy, and freeing shared ones would
    // destroy the caller's image.
    mustBeFreed = compatible.Bits != image.Bits;
    return result;
}

// Same work, but the guard takes the result together with its ownership flag, so the caller need
// not free it by hand.
bool TImageFileFormat::MakeSavable(const TImageData& image, TSavableImageGuard& compatible) {
    TImageData result;
    bool mustBeFreed = false;
    const bool ok = MakeSavable(image, result, mustBeFreed);
    compatible.Assign(result, mustBeFreed);
    return ok;
}

// ---- Loading ----------------------------------------------------------------------------------

bool TImageFileFormat::PrepareLoad(TIOHandle handle, TDynImageDataArray& images) {
    ValidateOptions();
    // Metadata from an earlier load must not be taken for that of the new images.
    FMetadata->ClearMetaItems();
    // The pixel buffers have to be freed before clear, which only drops the records that point to
    // them.
    FreeImages(images);
    images.clear();
    return handle != nullptr;
}

bool TImageFileFormat::FinishLoad(bool ok, TDynImageDataArray& images) {
    // A false result always leaves the array empty: the caller gets no half-loaded images.
    const bool result = ok && TestImages(images);
    if (!result) {
        FreeImages(images);
        images.clear();
        return false;
    }
    const auto overrideFormat = static_cast<TPixelFormat>(GetOption(kOptionLoadOverrideFormat));
    // An invalid value means no override, and the images keep the format in which the handler
    // loaded them.
    if (IsFormatValid(overrideFormat))
        for (TImageData& image : images) (void)ConvertImage(image, overrideFormat);
    return true;
}

bool TImageFileFormat::LoadFromHandle(TIOHandle handle, TDynImageDataArray& images, bool onlyFirst,
                                      const std::string& invalidMessage) {
    // Unrecognised data is thrown as an error, while a handler that gives up later yields false.
    // The test comes before PrepareLoad, so rejected data leaves the stored metadata as it was.
    if (!TestFormat(handle)) throw EImagingError(invalidMessage);
    const bool ok = PrepareLoad(handle, images) && LoadImages(handle, images, onlyFirst);
    return FinishLoad(ok, images);
}

bool TImageFileFormat::LoadFromFile(const std::string& fileName, TDynImageDataArray& images,
                                    bool onlyFirst) {
    // Returns before anything is touched, so the caller's array keeps its contents.
    if (!CanLoad()) return false;
    try {
        SetFileIO();
        TIOHandleGuard handle(kFileIO, kFileIO.Open(std::string_view(fileName), TOpenMode::Read));
        const bool result =
            LoadFromHandle(handle.Get(), images, onlyFirst,
                           FormatText("File \"%s\" is not valid image in \"%s\" format.",
                                      fileName.c_str(), FName.c_str()));
        handle.Close();
        return result;
    } catch (...) {
        FreeImages(images);
        images.clear();
        RaiseImaging("Error while loading images from file \"%s\" (file format: %s).",
                     fileName.c_str(), FirstExtension().c_str());
    }
}

bool TImageFileFormat::LoadFromStream(TStream& stream, TDynImageDataArray& images, bool onlyFirst) {
    if (!CanLoad()) return false;
    // Read before the try block, because the error path needs it to put the stream back.
    const std::int32_t start = stream.Position();
    try {
        SetStreamIO();
        TIOHandleGuard handle(kStreamIO,
                              kStreamIO.Open(static_cast<TStream*>(&stream), TOpenMode::Read));
        return LoadFromHandle(handle.Get(), images, onlyFirst,
                              FormatText("Stream %p does not contain valid image in \"%s\" format.",
                                         Address(&stream), FName.c_str()));
    } catch (...) {
        RestorePosition(stream, start);
        FreeImages(images);
        images.clear();
        RaiseImaging("Error while loading images from stream %p (file format: %s).",
                     Address(&stream), FirstExtension().c_str());
    }
}

// Reads from a record on this function's stack, so the handle is good only until the return. Null
// data or a negative size is treated as an empty block.
bool TImageFileFormat::LoadFromMemory(const void* data, std::int32_t size,
                                      TDynImageDataArray& images, bool onlyFirst) {
    if (!CanLoad()) return false;
    // Loading never writes through the record, so the const data may stand behind it.
    TMemoryIORec rec{static_cast<std::uint8_t*>(const_cast<void*>(data)), 0,
                     data ? std::max(size, 0) : 0};
    try {
        SetMemoryIO();
        TIOHandleGuard handle(kMemoryIO, kMemoryIO.Open(&rec, TOpenMode::Read));
        return LoadFromHandle(
            handle.Get(), images, onlyFirst,
            FormatText("Memory %p (%d Bytes) does not contain valid image in \"%s\" format.", data,
                       size, FName.c_str()));
    } catch (...) {
        FreeImages(images);
        images.clear();
        RaiseImaging("Error while loading images from memory %p (%d Bytes) (file format: %s).",
                     data, size, FirstExtension().c_str());
    }
}

// ---- Saving -----------------------------------------------------------------------------------

bool TImageFileFormat::PrepareSave(const TDynImageDataArray& images, std::int32_t& index) {
    // Checks the save request and turns index into one the handler can use. It is passed by
    // reference, so SaveAtIndex hands the corrected value to SaveImages.
    ValidateOptions();
    if (!CanSave() || images.empty()) return false;
    const auto count = static_cast<std::int32_t>(images.size());
    if (IsMultiImage()) {
        if (index >= count) index = 0;
        // A negative index asks for all images. With five images, -1 sets the range 0 to 4, index
        // 2 sets 2 to 2, and index 9 has already become 0 and sets 0 to 0.
        if (index < 0) {
            index = 0;
            FFirstIndex = 0;
            FLastIndex = count - 1;
        } else {
            FFirstIndex = FLastIndex = index;
        }
        return true;
    }
    if (index < 0 || index >= count) index = 0;
    // A format that holds one image has only the chosen one tested, the others do not matter here.
    return TestImage(images[static_cast<std::size_t>(index)]);
}

bool TImageFileFormat::SaveAtIndex(TIOHandle handle, const TDynImageDataArray& images,
                                   std::int32_t index) {
    return PrepareSave(images, index) && SaveImages(handle, images, index);
}

bool TImageFileFormat::SaveToHandle(TIOHandle handle, const TDynImageDataArray& images,
                                    bool onlyFirst) {
    // A format without multi-image support gets one SaveImages call per image, one after another
    // on the same handle. The first failure ends the loop.
    if (!IsMultiImage() && !onlyFirst) {
        for (std::size_t i = 0; i < images.size(); ++i)
            if (!SaveAtIndex(handle, images, static_cast<std::int32_t>(i))) return false;
        return true;
    }
    // The value -1 is what PrepareSave reads as the whole array.
    return SaveAtIndex(handle, images, onlyFirst ? 0 : -1);
}

// Writes one file and deletes it again if the save returns false or throws, so no partial file is
// left under that name.
bool TImageFileFormat::SaveOneFile(const std::string& fileName, const TDynImageDataArray& images,
                                   std::int32_t index) {
    bool ok = false;
    {
        TIOHandleGuard handle(kFileIO, kFileIO.Open(std::string_view(fileName), TOpenMode::Create));
        try {
            ok = SaveAtIndex(handle.Get(), images, index);
            handle.Close();  // a failed final write is an error, not a success
        } catch (...) {
            // Assigning an empty guard lets go of the open file first, since some systems refuse
            // to delete a file that is still open.
            handle = TIOHandleGuard();
            (void)Platform::DeleteFile(fileName);
            throw;
        }
    }
    // Stands after the inner block for the same reason: the guard has been destroyed by then.
    if (!ok) (void)Platform::DeleteFile(fileName);
    return ok;
}

bool TImageFileFormat::SaveToFile(const std::string& fileName, const TDynImageDataArray& images,
                                  bool onlyFirst) {
    if (!CanSave() || !TestImages(images)) return false;
    try {
        SetFileIO();
        // Several images for a single-image format become numbered files starting at 000. An array
        // of one keeps the plain name.
        if (!IsMultiImage() && !onlyFirst && images.size() > 1) {
            for (std::size_t i = 0; i < images.size(); ++i) {
                const auto index = static_cast<std::int32_t>(i);
                // Stops at the first file that fails. Files already completed for earlier images
                // stay on disk.
                if (!SaveOneFile(Detail::MultiImageFileName(fileName, index), images, index))
                    return false;
            }
            return true;
        }
        return SaveOneFile(fileName, images, onlyFirst ? 0 : -1);
    } catch (...) {
        ReRaiseImaging("Error while saving images to file \"%s\" (file format: %s).",
                       fileName.c_str(), FirstExtension().c_str());
    }
}

bool TImageFileFormat::SaveToStream(TStream& stream, const TDynImageDataArray& images,
                                    bool onlyFirst) {
    if (!CanSave() || !TestImages(images)) return false;
    const std::int32_t start = stream.Position();
    try {
        SetStreamIO();
        // The caller's stream is the handle; it is not closed.
        const TIOHandle handle = kStreamIO.Open(static_cast<TStream*>(&stream), TOpenMode::Create);
        return SaveToHandle(handle, images, onlyFirst);
    } catch (...) {
        RestorePosition(stream, start);
        ReRaiseImaging("Error while saving images to stream %p (file format: %s).",
                       Address(&stream), FirstExtension().c_str());
    }
}

bool TImageFileFormat::SaveToMemory(void* data, std::int32_t& size,
                                    const TDynImageDataArray& images, bool onlyFirst) {
    // On entry size is the room in the block, on return the number of bytes used. The capacity is
    // kept apart because size is reset next.
    const std::int32_t capacity = data ? std::max(size, 0) : 0;
    // Cleared before the checks, so an early false or an exception leaves it at zero.
    size = 0;
    if (!CanSave() || !TestImages(images)) return false;
    TMemorySaveRec save{{static_cast<std::uint8_t*>(data), 0, capacity}};
    try {
        const TIOFunctionTable io = MemorySaveIO();
        // The handler fetches its functions from the current table, so the tracking Write has to
        // be installed there for a cut to be noticed.
        SetIO(io);
        const bool ok = SaveToHandle(io.Open(&save.Rec, TOpenMode::Create), images, onlyFirst);
        // Set even when the save failed. If 150 bytes are written to a block of 100, size tells
        // how much was stored and Overflow turns the result into false.
        size = save.HighWater;
        return ok && !save.Overflow;
    } catch (...) {
        ReRaiseImaging("Error while saving images to memory %p (%d Bytes) (file format: %s).", data,
                       capacity, FirstExtension().c_str());
    }
}

// ---- Registry ---------------------------------------------------------------------------------

TImageFileFormat& RegisterFileFormat(std::unique_ptr<TImageFileFormat> format) {
    TImagingCore& core = StartedCore();
    // Done before the handler joins the list, so lookups never meet one without its masks, and an
    // error in the definition leaves the registry unchanged.
    format->Define();
    core.Formats.push_back(std::move(format));
    // The reference stays good when the vector grows, because only the owning pointers move. It
    // ends when the handler is unregistered and destroyed, or with the core.
    return *core.Formats.back();
}

// Returns a copy of the list with plain pointers. The registry keeps ownership, and later
// registrations do not show up in it.
std::vector<TImageFileFormat*> GetFileFormats() {
    std::vector<TImageFileFormat*> result;
    for (const auto& format : StartedCore().Formats) result.push_back(format.get());
    return result;
}

TImageFileFormat* FindFormatByExt(std::string_view ext) {
    const auto& formats = StartedCore().Formats;
    // Walks from the newest entry, so a handler registered later takes over an extension from an
    // earlier one. The text is compared without a dot: "JPG" finds "jpg", ".jpg" does not.
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        const auto& exts = (*it)->Extensions();
        if (std::any_of(exts.begin(), exts.end(),
                        [&](const std::string& e) { return SameTextIgnoringCase(e, ext); }))
            return it->get();
    }
    return nullptr;
}

TImageFileFormat* FindFormatByFileName(std::string_view fileName) {
    const auto& formats = StartedCore().Formats;
    // The newest match wins here as well, but whole masks are compared, not extensions.
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if ((*it)->MatchesFileName(fileName)) return it->get();
    return nullptr;
}

TImageFileFormat* FindFormatForFile(const std::string& fileName) {
    StartImaging();
    // TestFormat reads through the current table, so the file functions must be in place before
    // the handlers are tried.
    SetFileIO();
    TIOHandleGuard handle(kFileIO, kFileIO.Open(std::string_view(fileName), TOpenMode::Read));
    TImageFileFormat* format = FindFormatForHandle(handle.Get(), &fileName);
    handle.Close();
    return format;
}

// The stream is left at the position where it was, so a load that follows reads from the same
// start.
TImageFileFormat* FindFormatForStream(TStream& stream) {
    StartImaging();
    SetStreamIO();
    return FindFormatForHandle(kStreamIO.Open(static_cast<TStream*>(&stream), TOpenMode::Read),
                               nullptr);
}

TImageFileFormat* FindFormatForMemory(const void* data, std::int32_t size) {
    StartImaging();
    // The record may live on the stack because only the handler is returned, not the handle.
    TMemoryIORec rec{static_cast<std::uint8_t*>(const_cast<void*>(data)), 0,
                     data ? std::max(size, 0) : 0};
    SetMemoryIO();
    return FindFormatForHandle(kMemoryIO.Open(&rec, TOpenMode::Read), nullptr);
}

std::string DetermineFileFormat(const std::string& fileName) {
    return FirstExtensionOf(FindFormatForFile(fileName));
}

std::string DetermineStreamFormat(TStream& stream) {
    return FirstExtensionOf(FindFormatForStream(stream));
}

std::string DetermineMemoryFormat(const void* data, std::int32_t size) {
    return FirstExtensionOf(FindFormatForMemory(data, size));
}

bool LoadImageFromFile(const std::string& fileName, TImageData& image) {
    // Detection opens and closes the file by itself, and LoadFromFile then opens it a second time.
    TImageFileFormat* format = FindFormatForFile(fileName);
    if (!format) return false;
    // Freed only once a handler is known, so an unrecognised file leaves the caller's image as it
    // was. If the load fails after this, the old image is gone.
    FreeImage(image);
    TImageArrayGuard images;
    return format->LoadFromFile(fileName, images.Get(), true) && TakeFirstImage(images, image);
}

bool LoadImageFromStream(TStream& stream, TImageData& image) {
    // An exhausted stream is reported as an error of its own, apart from the false that means an
    // unknown format. A stream just written must be set back before it is loaded.
    if (stream.Position() == stream.Size())
        RaiseImaging("Input stream has no data. Check Position property.");
    TImageFileFormat* format = FindFormatForStream(stream);
    if (!format) return false;
    FreeImage(image);
    TImageArrayGuard images;
    return format->LoadFromStream(stream, images.Get(), true) && TakeFirstImage(images, image);
}

bool LoadImageFromMemory(const void* data, std::int32_t size, TImageData& image) {
    TImageFileFormat* format = FindFormatForMemory(data, size);
    if (!format) return false;
    FreeImage(image);
    TImageArrayGuard images;
    return format->LoadFromMemory(data, size, images.Get(), true) && TakeFirstImage(images, image);
}

// Fills the caller's array directly. With an unrecognised file it is not touched, otherwise
// PrepareLoad frees what it held.
bool LoadMultiImageFromFile(const std::string& fileName, TDynImageDataArray& images) {
    TImageFileFormat* format = FindFormatForFile(fileName);
    return format && format->LoadFromFile(fileName, images, false);
}

bool LoadMultiImageFromStream(TStream& stream, TDynImageDataArray& images) {
    if (stream.Position() == stream.Size())
        RaiseImaging("Input stream has no data. Check Position property.");
    TImageFileFormat* format = FindFormatForStream(stream);
    return format && format->LoadFromStream(stream, images, false);
}

bool LoadMultiImageFromMemory(const void* data, std::int32_t size, TDynImageDataArray& images) {
    TImageFileFormat* format = FindFormatForMemory(data, size);
    return format && format->LoadFromMemory(data, size, images, false);
}

bool SaveImageToFile(const std::string& fileName, const TImageData& image) {
    // No data exists yet to test, so the file name alone decides the format.
    TImageFileFormat* format = FindFormatByFileName(fileName);
    if (!format) return false;
    const TDynImageDataArray images{image};  // shares the buffers; nothing to free
    return format->SaveToFile(fileName, images, true);
}

bool SaveImageToStream(std::string_view ext, TStream& stream, const TImageData& image) {
    TImageFileFormat* format = FindFormatByExt(ext);
    if (!format) return false;
    const TDynImageDataArray images{image};
    return format->SaveToStream(stream, images, true);
}

bool SaveImageToMemory(std::string_view ext, void* data, std::int32_t& size,
                       const TImageData& image) {
    TImageFileFormat* format = FindFormatByExt(ext);
    if (!format) {
        // Without a handler SaveToMemory never runs, so size is cleared here. Otherwise the
        // caller's capacity would look like a count of written bytes.
        size = 0;
        return false;
    }
    const TDynImageDataArray images{image};
    return format->SaveToMemory(data, size, images, true);
}

bool SaveMultiImageToFile(const std::string& fileName, const TDynImageDataArray& images) {
    TImageFileFormat* format = FindFormatByFileName(fileName);
    // Passing false asks for every image, in one file or in numbered files depending on the
    // format.
    return format && format->SaveToFile(fileName, images, false);
}

bool SaveMultiImageToStream(std::string_view ext, TStream& stream,
                            const TDynImageDataArray& images) {
    TImageFileFormat* format = FindFormatByExt(ext);
    return format && format->SaveToStream(stream, images, false);
}

bool SaveMultiImageToMemory(std::string_view ext, void* data, std::int32_t& size,
                            const TDynImageDataArray& images) {
    TImageFileFormat* format = FindFormatByExt(ext);
    if (!format) {
        // Keeps the rule of SaveToMemory that size counts written bytes, which is zero when no
        // format matches.
        size = 0;
        return false;
    }
    return format->SaveToMemory(data, size, images, false);
}

}  // namespace Kovrel
