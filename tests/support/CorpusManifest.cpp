/*
 * Finds the corpus folder and reads its tab-separated manifest into rows. A missing folder or
 * manifest gives an empty result instead of an error.
 */
#include "tests/support/CorpusManifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Kovrel::Test {

std::optional<double> TCorpusRow::Tolerance() const {
    if (Tol.empty() || Tol == "-") return std::nullopt;
    try {
        return std::stod(Tol);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> CorpusDir() {
    const std::filesystem::path dir = KOVREL_CORPUS_DIR;
    std::error_code error;
    // With the error code, a path that cannot be examined counts as missing and does not throw.
    if (!std::filesystem::exists(dir / "manifest.tsv", error)) return std::nullopt;
    return dir.string();
}

std::vector<TCorpusRow> ReadCorpusManifest(std::string_view prefix) {
    std::vector<TCorpusRow> rows;
    const std::optional<std::string> dir = CorpusDir();
    if (!dir) return rows;
    std::ifstream in(std::filesystem::path(*dir) / "manifest.tsv");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        std::stringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, '\t')) cells.push_back(cell);
        // Reading up to tabs yields no cell for an empty last field, so a row with an empty note
        // has five cells; the resize then supplies the sixth.
        if (cells.size() < 5 || cells[0].rfind(prefix, 0) != 0) continue;
        cells.resize(6);
        rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]});
    }
    return rows;
}

}  // namespace Kovrel::Test
