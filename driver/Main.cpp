// The executable: everything else lives in the driver library.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "driver/Program.h"
#include "platform/Platform.h"

// Large working buffers (compressed streams, encoder rows) are fresh mappings like the images;
// large pages spare most of the page faults of their first write. Sanitizer builds keep their
// own allocator, which checks every new and delete.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOVREL_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOVREL_SANITIZER_ALLOCATOR 1
#endif

#ifndef KOVREL_SANITIZER_ALLOCATOR
void* operator new(std::size_t size) {
    constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    if (size >= kLargeBlock) Kovrel::Platform::PreferLargePages(block, size);
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif

int main(int argc, char** argv) {
    Kovrel::Platform::ConfigureAllocator();
    Kovrel::Platform::SetProcessArguments(argc, argv);
    return Kovrel::RunProgram();
}
