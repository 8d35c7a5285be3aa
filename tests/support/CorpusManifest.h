// The conformance corpus beside the repository (KOVREL_CORPUS_DIR): its manifest, one row per
// test file, saying whether the file must load, with which pixel format, and which reference
// picture it must match within which tolerance.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kovrel::Test {

struct TCorpusRow {
    std::string File;    // relative to the corpus folder
    std::string Expect;  // "load", "reject" or "either"
    std::string Ref;     // reference PAM relative to the corpus folder, or "-"
    std::string Tol;     // largest difference on the 8-bit scale, or "-"
    std::string Format;  // pixel format name the loader must produce, or "-"
    std::string Note;

    bool HasReference() const { return Ref != "-"; }
    // The tolerance as a number; empty when pixels are not compared.
    std::optional<double> Tolerance() const;
};

// The corpus folder, or empty when it is not there (tests then skip).
std::optional<std::string> CorpusDir();

// The manifest rows whose file starts with `prefix` ("pngsuite/", "bmpsuite/"); empty when the
// manifest cannot be read.
std::vector<TCorpusRow> ReadCorpusManifest(std::string_view prefix);

}  // namespace Kovrel::Test
