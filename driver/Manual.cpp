/*
 * Builds two texts from the option table the program itself registers: a roff manual page and a
 * bash completion script. DocumentedOptions supplies the options to both, so their names are not
 * kept a second time here. For the page, ManualPage strings the sections together and passes plain
 * text through RoffText, while the README adds only its platform notes, converted by
 * MarkdownToRoff. For the script, BashCompletion turns options into case branches, with ShellWords
 * and CasePattern doing the quoting. Page text must be escaped exactly once, as a second pass
 * would escape the escapes.
 */
#include "driver/Manual.h"

#include <algorithm>
#include <set>

#include "driver/Options.h"
#include "imaging/ImagingFileFormat.h"
#include "info/TextUtils.h"

namespace Kovrel {

namespace {

// Groups are compared as whole strings. ManualPage prints these four and the options without a
// group; an option in another group would not show up in the page.
constexpr std::string_view kGroupInOut = kOptionGroupInOut;
constexpr std::string_view kGroupImage = kOptionGroupImage;
constexpr std::string_view kGroupInfo = kOptionGroupInfo;
constexpr std::string_view kGroupExtension = kOptionGroupExtension;

std::string Join(const std::vector<std::string>& words, std::string_view glue) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += glue;
        text += word;
    }
    return text;
}

// Bold and italic runs on a roff text line.
std::string Bold(std::string_view text) { return "\\fB" + Detail::RoffText(text) + "\\fR"; }
// The text is escaped before the font codes go around it; the other way round RoffText would turn
// their backslashes into visible ones.
std::string Italic(std::string_view text) { return "\\fI" + Detail::RoffText(text) + "\\fR"; }

// The names of one option as the page shows them: -o FILE, --output-file=FILE.
std::string OptionTerm(const TClpOption& option) {
    const std::string arg =
        option.ArgName.empty() ? std::string(kClpDefaultArgName) : option.ArgName;
    // A missing short or long name adds no form. An optional value gives -x[=ARG] for the short
    // name too, as only a required one is set off by a space.
    std::vector<std::string> forms;
    if (!option.ShortName.empty()) {
        std::string form = Bold("-" + option.ShortName);
        if (option.ValueKind == TClpValueKind::ValueRequired) form += " " + Italic(arg);
        if (option.ValueKind == TClpValueKind::ValueOptional) form += "[=" + Italic(arg) + "]";
        forms.push_back(form);
    }
    if (!option.LongName.empty()) {
        std::string form = Bold("--" + option.LongName);
        if (option.ValueKind == TClpValueKind::ValueRequired) form += "=" + Italic(arg);
        if (option.ValueKind == TClpValueKind::ValueOptional) form += "[=" + Italic(arg) + "]";
        forms.push_back(form);
    }
    return Join(forms, ", ");
}

void AppendOptions(std::string& page, const std::vector<TClpOption>& options,
                   std::string_view group) {
    for (const TClpOption& option : options) {
        if (option.Group != group) continue;
        page += ".TP\n" + OptionTerm(option) + "\n" + Detail::RoffText(option.Description) + "\n";
    }
}

// The help's value lines (resize values, image formats) as sections: a dashed line starts a
// section whose title is the next line; the lines keep their layout.
void AppendHelpValueSections(std::string& page) {
    const std::vector<std::string> lines = Detail::HelpValueLines();
    bool open = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A last line made of dashes has no title after it and is printed as text. Otherwise ++i
        // below takes the title as well, so the loop does not print it again.
        if (lines[i].find_first_not_of('-') == std::string::npos && i + 1 < lines.size()) {
            if (open) page += ".fi\n";
            std::string title = AsciiUpperCase(lines[++i]);
            if (!title.empty() && title.back() == '.') title.pop_back();
            // .nf keeps the line breaks of the help; `open` makes sure that each .nf gets its .fi,
            // before the next heading or at the end.
            page += ".SH \"" + title + "\"\n.nf\n";
            open = true;
            continue;
        }
        page += Detail::RoffText(lines[i]) + "\n";
    }
    if (open) page += ".fi\n";
}

std::vector<std::string> ExtensionsOf(bool writable) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const TImageFileFormat* format : GetFileFormats()) {
        if (writable ? !format->CanSave() : !format->CanLoad()) continue;
        // insert().second is true only for a new extension, so one shared by two formats, or
        // spelled jpg and JPG, is listed once, where it first appears.
        for (const std::string& ext : format->Extensions())
            if (seen.insert(AsciiLowerCase(ext)).second) result.push_back(AsciiLowerCase(ext));
    }
    return result;
}

// A word list for `compgen -W`, each word quoted for the shell.
std::string ShellWords(const std::vector<std::string>& words) {
    // Nothing is special between single quotes but the quote itself, so it is written by closing,
    // escaping and opening again: it's becomes 'it'\''s'.
    std::vector<std::string> quoted;
    for (const std::string& word : words) {
        std::string q = "'";
        for (const char c : word) {
            if (c == '\'')
                q += "'\\''";
            else
                q += c;
        }
        quoted.push_back(q + "'");
    }
    return Join(quoted, " ");
}

// The case pattern of one option's names: -o|--output-file (glob characters quoted).
std::string CasePattern(const TClpOption& option) {
    std::vector<std::string> names;
    // Without the backslash a name such as -? would match every two-character word that begins
    // with a dash, -o for instance, and could take over its branch.
    const auto quoted = [](const std::string& name) {
        std::string q;
        for (const char c : name) {
            if (c == '?' || c == '*' || c == '[') q += '\\';
            q += c;
        }
        return q;
    };
    if (!option.ShortName.empty()) names.push_back(quoted("-" + option.ShortName));
    if (!option.LongName.empty()) names.push_back(quoted("--" + option.LongName));
    return Join(names, "|");
}

// `name` must not be empty: it would match an option that lacks a short or a long name.
bool Named(const TClpOption& option, std::string_view name) {
    return option.ShortName == name || option.LongName == name;
}

}  // namespace

namespace Detail {

std::vector<TClpOption> DocumentedOptions() {
    // Runs the real registration on a parser of its own and parses no command line. The list is
    // returned by value, as the parser ends with this function.
    TRQCmdLineParser parser;
    (void)RegisterOptions(parser, "kovrel.log");
    return parser.Options();
}

std::vector<std::string> WritableExtensions() { return ExtensionsOf(true); }
std::vector<std::string> ReadableExtensions() { return ExtensionsOf(false); }

// A plain - may be typeset as a hyphen, which spoils options copied from the page; \- gives a
// minus sign, so -f becomes \-f. A backslash would start a roff escape and is written as \e.
std::string RoffText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line that starts with . or ' is a roff request; the zero-width \& in front makes it text,
    // so .name becomes \&.name. Only the start of `text` is looked at, so it should hold one line.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

std::string MarkdownSection(std::string_view markdown, std::string_view heading) {
    // The line break is part of the marker, so the heading "Platform" does not find "## Platform
    // notes".
    const std::string marker = "## " + std::string(heading) + "\n";
    std::size_t start = markdown.find(marker);
    if (start == std::string_view::npos) return {};
    start += marker.size();
    // A deeper heading such as "### Linux" does not end the section, as a space must follow the
    // second #. The + 1 keeps the line break that closes the last line.
    std::size_t end = markdown.find("\n## ", start);
    end = end == std::string_view::npos ? markdown.size() : end + 1;
    return std::string(markdown.substr(start, end - start));
}

std::string MarkdownToRoff(std::string_view markdown) {
    // Paragraphs are runs of lines; a line starting with "- " opens a list item, and indented
    // lines continue it.
    std::string out;
    std::string paragraph;
    // Belongs to the paragraph being gathered and picks its macro in flush, so flush must run
    // before `item` changes.
    bool item = false;
    const auto flush = [&] {
        if (paragraph.empty()) return;
        // `code` spans in bold, the rest as text.
        std::string line;
        bool code = false;
        std::size_t from = 0;
        // Runs one step past the last character, so the end of the text closes the last piece. The
        // text use `-f` now gives the pieces "use ", "-f" and " now", and only the middle one is
        // bold.
        for (std::size_t at = 0; at <= paragraph.size(); ++at) {
            if (at < paragraph.size() && paragraph[at] != '`') continue;
            const std::string_view piece = std::string_view(paragraph).substr(from, at - from);
            line += code ? Bold(piece) : RoffText(piece);
            code = !code;
            from = at + 1;
        }
        out += (item ? ".IP \\(bu 2\n" : ".PP\n") + line + "\n";
        paragraph.clear();
    };
    std::size_t start = 0;
    // <= lets the empty line after a closing line break through: for "a\n" the second round starts
    // at 2, the size, and flushes. Without that break the loop ends with "a" still pending, which
    // the flush after it writes.
    while (start <= markdown.size()) {
        std::size_t end = markdown.find('\n', start);
        if (end == std::string_view::npos) end = markdown.size();
        std::string_view line = markdown.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            flush();
            item = false;
            continue;
        }
        if (line.starts_with("- ")) {
            flush();
            item = true;
            line.remove_prefix(2);
        } else {
            while (line.starts_with(" ")) line.remove_prefix(1);
        }
        if (!paragraph.empty()) paragraph += ' ';
        paragraph += line;
    }
    flush();
    return out;
}

}  // namespace Detail

std::string ManualPage(std::string_view readme) {
    const std::vector<TClpOption> options = Detail::DocumentedOptions();
    std::string page;
    page += ".\\\" The manual page of kovrel, generated from the program's option table.\n";
    page += ".TH KOVREL 1 \"" + std::string(kBuildDate) + "\" \"Kovrel " +
            std::string(kProgramVersion) + "\" \"User Commands\"\n";
    page +=
        ".SH NAME\nkovrel \\- convert raster images between file formats and transform them, "
        "in batches\n";
    page += ".SH SYNOPSIS\n.B kovrel\n" + Italic("InputFile(s)") + " [" + Italic("options") +
            "] [" + Bold("--") + " " + Italic("InputFile(s)") + "]\n";

    page += ".SH DESCRIPTION\n";
    page += ".PP\n" +
            Detail::RoffText(
                "kovrel converts image files from one file format to another and can "
                "transform each image on the way: resize, pixel format change, colour "
                "reduction, brightness, contrast, gamma, channel values, grayscale, "
                "inversion, flips and rotation, applied in command-line order. Input "
                "names may be files or masks with * and ?; each result is written "
                "only when something was changed or requested, and an existing file "
                "is never overwritten unless -ov is given: the result then gets a "
                "numbered name (name_001.ext). A result is written to a temporary "
                "file first and moved into place only when the save succeeded.") +
            "\n";
    // The notes of the usage screen, without its usage line and separators.
    for (const std::string& line : Detail::ShortUsageLines("kovrel")) {
        if (line.empty() || line.starts_with("Usage: ") ||
            line.find_first_not_of('-') == std::string::npos)
            continue;
        // .br starts a new output line for each note; in filled text they would run together.
        page += ".br\n" + Detail::RoffText(line) + "\n";
    }

    page += ".SH OPTIONS\n";
    page += ".SS \"Input/output options\"\n";
    AppendOptions(page, options, kGroupInOut);
    page += ".SS \"Image manipulation\"\n";
    AppendOptions(page, options, kGroupImage);
    page += ".SS \"Information\"\n";
    AppendOptions(page, options, kGroupInfo);
    // Options without a group get this fixed text instead of their own description, so only one
    // that does the same as -h may be left without a group.
    for (const TClpOption& option : options)
        if (option.Group.empty())
            page += ".TP\n" + OptionTerm(option) + "\n" +
                    Detail::RoffText("The same as -h (the help is shown also with no arguments).") +
                    "\n";

    page += ".SH EXTENSIONS\n";
    page += ".PP\n" +
            Detail::RoffText(
                "These long options are not listed by the help, whose text stays as "
                "it is; without them the program behaves as described above.") +
            "\n";
    AppendOptions(page, options, kGroupExtension);

    // This text is written by hand, unlike the option list: a change to the fields of the report
    // has to be made here as well.
    page += ".SS \"The JSON report\"\n";
    page += ".PP\n" +
            Detail::RoffText(
                "--report-json FILE writes one JSON object: program, version, dry_run, files "
                "and summary. Each entry of files, in input order, has index (from 1), input, "
                "output (the name written, or in a dry run the name it would get; null when "
                "none), outcome (saved, would be saved, not saved, unsupported or error), "
                "message (for an error: the exact message the console shows; else null), "
                "input_size and output_size (bytes, or null), width, height and pixel_format "
                "(null when the file did not load) and operations (each with option, value and "
                "description, in the order they ran). The summary has files, saved, not_saved, "
                "unsupported, failed, errors (the Errors line of the console), total_time, "
                "completed (false when an invalid resize value or image format name ended the "
                "run, which ended_by then names) and exit_code. A report that cannot be "
                "written is said on the console and makes the exit code 1.") +
            "\n";
    page += ".PP\n" +
            Detail::RoffText(
                "File names are byte strings. Every text that is not valid UTF-8 is written "
                "losslessly: each byte that is not part of a valid UTF-8 sequence becomes the "
                "escape \\udc80 to \\udcff (U+DC00 plus the byte, the surrogateescape "
                "convention) and the rest stays as it is. In Python, os.fsencode() of such a "
                "string gives back the exact bytes of the name.") +
            "\n";

    AppendHelpValueSections(page);

    page += ".SH \"FILE FORMATS\"\n";
    page += ".PP\nRead: " + Detail::RoffText(Join(Detail::ReadableExtensions(), ", ")) + ".\n";
    page +=
        ".PP\nWritten (the values of \\fB\\-f\\fR; the format follows the output name's "
        "extension): " +
        Detail::RoffText(Join(Detail::WritableExtensions(), ", ")) + ".\n";

    page += ".SH \"EXIT STATUS\"\n";
    page += ".TP\n.B 0\n" +
            Detail::RoffText(
                "A normal run, also when single files failed; the full help, the "
                "version, the home page.") +
            "\n";
    page += ".TP\n.B 1\n" +
            Detail::RoffText(
                "An invalid option value or no input file (the message, the short "
                "usage and a hint are shown); an invalid resize value or image "
                "format name met while a file is processed; a JSON report that "
                "cannot be written.") +
            "\n";
    page += ".TP\n.B 2\n" +
            Detail::RoffText(
                "With --strict: the run went through, but a file was unsupported "
                "or failed to load or to save.") +
            "\n";

    // Without this section in the README, `notes` is empty and the heading is left out too.
    if (const std::string notes = Detail::MarkdownSection(readme, "Platform notes"); !notes.empty())
        page += ".SH \"PLATFORM NOTES\"\n" + Detail::MarkdownToRoff(notes);

    page += ".SH \"SEE ALSO\"\n.PP\n" +
            Detail::RoffText("The README of the installed documentation (share/doc/kovrel).") +
            "\n";
    return page;
}

std::string BashCompletion() {
    const std::vector<TClpOption> options = Detail::DocumentedOptions();
    std::vector<std::string> names;
    for (const TClpOption& option : options) {
        if (!option.ShortName.empty()) names.push_back("-" + option.ShortName);
        if (!option.LongName.empty()) names.push_back("--" + option.LongName);
    }
    std::vector<std::string> formats;
    for (const Detail::TImageFormatName& f : Detail::ImageFormatNames())
        formats.emplace_back(f.Name);
    std::vector<std::string> filters;
    for (const std::string_view f : Detail::ResizeFilterNames()) filters.emplace_back(f);

    // Values of the options that take a fixed set; "files"/"dirs" complete paths.
    const auto values = [&](const TClpOption& option) -> std::string {
        if (Named(option, "f")) return "words " + ShellWords(Detail::WritableExtensions());
        if (Named(option, "if")) return "words " + ShellWords(formats);
        if (Named(option, "rsf")) return "words " + ShellWords(filters);
        // The values here are typed in by hand, so a new one for these options has to be added
        // here too.
        if (Named(option, "lfm")) return "words " + ShellWords({"Append", "Overwrite"});
        if (Named(option, "bmprle")) return "words " + ShellWords({"y", "n", "auto"});
        if (Named(option, "jobs")) return "words " + ShellWords({"auto"});
        if (Named(option, "od")) return "dirs";
        if (Named(option, "o") || Named(option, "lf") || Named(option, "report-json"))
            return "files";
        return option.ValueKind == TClpValueKind::ValueRequired ? "none" : "";
    };

    std::string script;
    script += "# bash completion for kovrel, generated from its option table.\n";
    script += "_kovrel() {\n";
    script += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\"\n";
    script += "    [ \"$COMP_CWORD\" -gt 0 ] && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    script += "    # --name=value: bash splits the word at \"=\".\n";
    // For --report-json=fo bash hands over --report-json, = and fo: `cur` is fo, `prev` is =, and
    // the option is found two words back. With nothing after the = yet, `cur` is the = itself and
    // `prev` is right already.
    script += "    if [ \"$cur\" = \"=\" ]; then\n";
    script += "        cur=\"\"\n";
    script += "    elif [ \"$prev\" = \"=\" ] && [ \"$COMP_CWORD\" -gt 1 ]; then\n";
    script += "        prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n";
    script += "    fi\n";
    script += "    COMPREPLY=()\n";
    script += "    case \"$prev\" in\n";
    for (const TClpOption& option : options) {
        const std::string kind = values(option);
        if (kind.empty()) continue;
        script += "        " + CasePattern(option) + ")\n";
        if (kind.starts_with("words "))
            script +=
                "            COMPREPLY=($(compgen -W \"" + kind.substr(6) + "\" -- \"$cur\"))\n";
        else if (kind == "dirs")
            script += "            COMPREPLY=($(compgen -d -- \"$cur\"))\n";
        else if (kind == "files")
            script += "            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        script += "            return 0 ;;\n";
    }
    script += "    esac\n";
    script += "    if [[ \"$cur\" == -* ]]; then\n";
    script += "        COMPREPLY=($(compgen -W \"" + ShellWords(names) + "\" -- \"$cur\"))\n";
    script += "        return 0\n";
    script += "    fi\n";
    script += "    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    script += "}\n";
    // -o filenames has readline treat the results as file names, quoting spaces and adding a slash
    // to directories; bashdefault falls back on bash's own completion when there is no match.
    script += "complete -o filenames -o bashdefault -F _kovrel kovrel\n";
    return script;
}

}  // namespace Kovrel
