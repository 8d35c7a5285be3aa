// The executable: everything else lives in the driver library.
#include "driver/Program.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    Kovrel::Platform::ConfigureAllocator();
    Kovrel::Platform::SetProcessArguments(argc, argv);
    return Kovrel::RunProgram();
}
