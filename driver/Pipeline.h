// The road of one file: the output name (GetOutputFileName) and the per-file pipeline from
// loading through the image operations to the saved result and its report (ProcessOneFile).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/Options.h"
#include "imaging/Imaging.h"

namespace Kovrel {

struct TProgramState;

// The output path for `source` given the candidate (the source itself or `-o`, with the `-od`
// directory already put in front by the batch): the candidate made absolute, the prefix and
// suffix around its base name, "%TimeStamp%" (any letter case) replaced by the current local
// time, the extension of `-f`, of the candidate or of the source; unless `-ov`, a numbered
// name (name_001.ext ...) when the name is taken. Empty when all numbered names are taken.
std::string GetOutputFileName(const TCmdParams& params, const std::string& source,
                              const std::string& candidate);

// Loads `source`, reports it, applies `state.ImageOps` in order, sets the save options and, when
// anything calls for it, saves the result to `output` and reports the sizes. Console lines go
// out as they happen; the file's log text becomes one Info item when the file is done, and
// errors become Errors items. Every error is caught here, except the end of the run that an
// invalid resize value or image format name causes (EProgramExit).
void ProcessOneFile(TProgramState& state, const std::string& source, const std::string& output,
                    std::int32_t fileNo, std::int32_t fileCount);

namespace Detail {

// The highest number of a numbered output name (name_100000.ext).
inline constexpr std::int32_t kMaxOutputNumber = 100000;

// GetOutputFileName with the time stamp text and the existence test handed in.
std::string MakeOutputFileName(const TCmdParams& params, const std::string& source,
                               const std::string& candidate, std::string_view timeStamp,
                               const std::function<bool(const std::string&)>& fileExists);

// Replaces every occurrence of `placeholder` in `text`, compared ignoring ASCII case, by
// `value`; the inserted text is not searched again.
std::string ReplaceIgnoringCase(std::string_view text, std::string_view placeholder,
                                std::string_view value);

// The pixel formats that take the fast path (converted to A8R8G8B8 for the fast canvas):
// Index8, R8G8B8, A8R8G8B8, Gray8 and A8Gray8.
bool IsFastFormat(TPixelFormat format);

// The sizes of the BMP RLE trial: the image saved to memory as BMP without and with RLE.
struct TBmpRleTrial {
    std::int64_t NoRleSize = 0;
    std::int64_t RleSize = 0;
    bool RleWins() const { return RleSize < NoRleSize; }
};
// Runs the trial; the core's BMP RLE option keeps the value it had before.
TBmpRleTrial RunBmpRleTrial(const TImageData& image);

// Saves `image` with the handler chosen by the output name, first into a temporary file in the
// output's directory, which then replaces `output` in one step. False, with no temporary file
// left and an existing `output` unchanged, when there is no handler that can save, the handler
// fails or the replacement fails. Errors of the handler pass through, with the output name in
// their message in place of the temporary one.
[[nodiscard]] bool SaveImageSafely(const TImageData& image, const std::string& output);

}  // namespace Detail

}  // namespace Kovrel
