/*
 * Collects the outcome of each file as the batch reports it and turns the collection into one JSON
 * document. Every outcome is tallied, while full entries are stored only when asked for. Rendering
 * builds a tree with the JSON library, passing paths and messages through one text holder. Texts
 * that are not valid UTF-8 are swapped for placeholders there, and their escaped form goes in
 * after the tree is serialised, so the holder that built the tree must also finish it.
 */
#include "driver/RunReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "driver/Options.h"

namespace Kovrel {

namespace {

using TJson = nlohmann::ordered_json;

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Detail::Utf8SequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Texts for the document. A valid UTF-8 text goes in as it is; any other is held back and stands
// in the document as a placeholder, a number between two NUL characters (no text of a run holds
// a NUL: file names cannot, and messages are C strings), which the library writes as
// "\u0000<n>\u0000" and Finish replaces by the escaped text.
class TJsonTexts {
public:
    TJson Text(const std::string& text) {
        if (IsValidUtf8(text)) return text;
        FHeld.push_back(text);
        // The number is the text's index in FHeld, by which Finish finds it again: the first held
        // text gets 0.
        std::string placeholder(1, '\0');
        placeholder += std::to_string(FHeld.size() - 1);
        placeholder += '\0';
        return placeholder;
    }
    TJson TextOrNull(const std::string& text) { return text.empty() ? TJson() : Text(text); }

    std::string Finish(const TJson& document) const {
        std::string out = document.dump(2);
        for (std::size_t n = 0; n < FHeld.size(); ++n) {
            // The quotes belong to the match because JsonString brings its own; leaving them out
            // would double them.
            const std::string placeholder = "\"\\u0000" + std::to_string(n) + "\\u0000\"";
            const std::size_t at = out.find(placeholder);
            if (at != std::string::npos)
                out.replace(at, placeholder.size(), Detail::JsonString(FHeld[n]));
        }
        return out + "\n";
    }

private:
    std::vector<std::string> FHeld;
};

const char* OutcomeName(TFileOutcome outcome, bool dryRun) {
    switch (outcome) {
        case TFileOutcome::Saved:
            return dryRun ? "would be saved" : "saved";
        case TFileOutcome::NotSaved:
            return "not saved";
        case TFileOutcome::Unsupported:
            return "unsupported";
        case TFileOutcome::Error:
            return "error";
    }
    return "error";
}

// A negative size means unknown or nothing written and becomes null; 0 stays a real size.
TJson SizeOrNull(std::int64_t size) { return size < 0 ? TJson() : TJson(size); }

}  // namespace

namespace Detail {

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) -> unsigned {
        // Past the end the value is 0x100, outside every range tested below, so a sequence cut off
        // by the end of the text gives 0 and nothing is read out of bounds.
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0x100u;
    };
    const auto tail = [&](std::size_t i) { return byte(i) >= 0x80 && byte(i) <= 0xBF; };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) return 1;
    // C0 and C1 are left out since they could only start overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) return tail(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // E0 needs A0..BF (no overlong form); ED needs 80..9F (no surrogate).
        const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = b0 == 0xED ? 0x9F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // F0 needs 90..BF (no overlong form); F4 needs 80..8F (nothing above U+10FFFF).
        const unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(2) && tail(3) ? 4 : 0;
    }
    // Reached by a stray continuation byte (80..BF), C0, C1 and F5..FF.
    return 0;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    // Runs of valid UTF-8 are escaped by the library; each other byte becomes \udcXX.
    std::size_t runStart = 0;
    const auto flush = [&](std::size_t end) {
        if (end == runStart) return;
        const std::string quoted = TJson(std::string(text.substr(runStart, end - runStart))).dump();
        // Drops the quotes dump puts around the run, as the pieces share one outer pair.
        out.append(quoted, 1, quoted.size() - 2);
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length > 0) {
            at += length;
            continue;
        }
        flush(at);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\udc%02x",
                      static_cast<unsigned>(static_cast<unsigned char>(text[at])));
        out += escape;
        // Only one byte is skipped, so a valid sequence right after a bad lead byte is still
        // recognised.
        runStart = ++at;
    }
    flush(text.size());
    return out + "\"";
}

}  // namespace Detail

void TRunReport::Count(TFileOutcome outcome) {
    switch (outcome) {
        case TFileOutcome::Saved:
            ++FSaved;
            break;
        case TFileOutcome::NotSaved:
            ++FNotSaved;
            break;
        case TFileOutcome::Unsupported:
            ++FUnsupported;
            break;
        case TFileOutcome::Error:
            ++FFailed;
            break;
    }
}

void TRunReport::Add(const TFileResult& result, const TCommitOutcome& commit) {
    // Counting comes before the early return, so AnyFileFailed works without stored entries.
    Count(commit.Outcome);
    if (!FKeepEntries) return;
    TReportEntry entry;
    entry.Index = result.FileNo;
    entry.Input = result.Source;
    entry.Output = commit.Output;
    entry.Outcome = commit.Outcome;
    entry.Message = commit.Message;
    entry.InputSize = result.SourceSize;
    entry.OutputSize = commit.OutputSize;
    entry.Width = result.Width;
    entry.Height = result.Height;
    entry.PixelFormat = result.FormatName;
    entry.Operations = result.Operations;
    FEntries.push_back(std::move(entry));
}

// Counts the file as failed. RunMainBody takes the last entry's message as the reason the run
// ended, so no entry may be added after this one.
void TRunReport::AddEndOfRun(const TFileResult& result) {
    TCommitOutcome commit;
    commit.Outcome = TFileOutcome::Error;
    commit.Message = result.EndOfRun.value_or("");
    Add(result, commit);
}

std::string RunReportJson(const TRunReport& report, const TRunSummary& summary) {
    TJsonTexts texts;
    TJson files = TJson::array();
    for (const TReportEntry& entry : report.Entries()) {
        TJson operations = TJson::array();
        for (const TAppliedOperation& op : entry.Operations)
            operations.push_back({{"option", texts.Text(op.OptionName)},
                                  {"value", texts.Text(op.OptionValue)},
                                  {"description", texts.Text(op.Message)}});
        // Width 0 marks a file that never loaded; its width, height and pixel format all become
        // null.
        const bool loaded = entry.Width > 0;
        files.push_back({
            {"index", entry.Index},
            {"input", texts.Text(entry.Input)},
            {"output", texts.TextOrNull(entry.Output)},
            {"outcome", OutcomeName(entry.Outcome, summary.DryRun)},
            {"message", texts.TextOrNull(entry.Message)},
            {"input_size", SizeOrNull(entry.InputSize)},
            {"output_size", SizeOrNull(entry.OutputSize)},
            {"width", loaded ? TJson(entry.Width) : TJson()},
            {"height", loaded ? TJson(entry.Height) : TJson()},
            {"pixel_format", loaded ? texts.Text(entry.PixelFormat) : TJson()},
            {"operations", std::move(operations)},
        });
    }
    // A braced list whose elements are all pairs starting with a string becomes an object, and
    // ordered_json keeps the keys in the order written here. The file count is that of the stored
    // entries, so it agrees with the tallies only if KeepEntries(true) came before the first Add.
    const TJson document = {
        {"program", "kovrel"},
        {"version", std::string(kProgramVersion)},
        {"dry_run", summary.DryRun},
        {"files", std::move(files)},
        {"summary",
         {
             {"files", report.Entries().size()},
             {"saved", report.Saved()},
             {"not_saved", report.NotSaved()},
             {"unsupported", report.Unsupported()},
             {"failed", report.Failed()},
             {"errors", summary.ErrorItems},
             {"total_time", texts.TextOrNull(summary.TotalTime)},
             {"completed", summary.Completed},
             {"ended_by", texts.TextOrNull(summary.EndedBy)},
             {"exit_code", summary.ExitCode},
         }},
    };
    return texts.Finish(document);
}

}  // namespace Kovrel
