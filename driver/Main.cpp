#include "platform/Platform.h"

int main(int argc, char** argv) {
    Kovrel::Platform::SetProcessArguments(argc, argv);
    return 0;
}
