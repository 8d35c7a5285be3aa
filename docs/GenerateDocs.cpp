// Writes the manual page and the bash completion script at build time:
//   kovrel_docs README.md kovrel.1 kovrel.bash-completion
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "driver/Manual.h"

namespace {

// Tests the stream only after close(), since a write error such as a full disk may not show until
// the buffered text is flushed. Binary mode keeps "\n" as it is on Windows too.
bool WriteText(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s README.md MANPAGE COMPLETION\n", argv[0]);
        return 2;
    }
    std::ifstream readme(argv[1], std::ios::binary);
    if (!readme) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(readme),
                           std::istreambuf_iterator<char>()};
    // If the page cannot be written, || stops there and the completion script is neither built nor
    // written.
    if (!WriteText(argv[2], Kovrel::ManualPage(text)) ||
        !WriteText(argv[3], Kovrel::BashCompletion())) {
        std::fprintf(stderr, "cannot write the documents\n");
        return 1;
    }
    return 0;
}
