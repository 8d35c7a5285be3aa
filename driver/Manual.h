// The manual page (roff) and the bash completion script, made at build time from what the
// program itself holds: the option table (names, value forms, descriptions, the extensions),
// the value names of -rsf, -if, -lfm and -bmprle, the help's value lines, the file formats of the
// registry, and the platform notes of the README. docs/GenerateDocs.cpp writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdline/CmdLineParser.h"

namespace Kovrel {

// The manual page, kovrel(1). `readme` is the text of README.md (its "Platform notes" section
// becomes a section of the page).
std::string ManualPage(std::string_view readme);

// The bash completion script for `kovrel`: option names, the values of the options that take a
// fixed set, directories for -od, files for the rest.
std::string BashCompletion();

namespace Detail {

// Every option of the table, as RegisterOptions leaves it (hidden ones included).
std::vector<TClpOption> DocumentedOptions();

// The extensions of the file formats Kovrel can write (what -f takes), in registry order, lower
// case; and the same for reading.
std::vector<std::string> WritableExtensions();
std::vector<std::string> ReadableExtensions();

// The body of the README section under "## <heading>", up to the next "## " heading; "" when
// there is none.
std::string MarkdownSection(std::string_view markdown, std::string_view heading);

// Markdown paragraphs, "- " lists and `code` spans as roff.
std::string MarkdownToRoff(std::string_view markdown);

// Text safe on a roff text line: backslashes and hyphens escaped, a leading dot or quote
// guarded.
std::string RoffText(std::string_view text);

}  // namespace Detail

}  // namespace Kovrel
