// Memory I/O for tests: a block of bytes reachable through the memory function table, and a
// scope that makes a table the core's current one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/ImagingIO.h"

namespace Kovrel::Test {

// Owns a copy of the bytes and the memory record that describes them. The handle is the
// record's address, so the object stays where it is (neither copied nor moved).
class TMemoryIOBlock {
public:
    explicit TMemoryIOBlock(std::vector<std::uint8_t> bytes);
    TMemoryIOBlock(const TMemoryIOBlock&) = delete;
    TMemoryIOBlock& operator=(const TMemoryIOBlock&) = delete;

    static const TIOFunctionTable& IO() { return kMemoryIO; }
    TIOHandle Handle() { return &FRec; }
    TMemoryIORec& Rec() { return FRec; }
    std::int32_t Position() const { return FRec.Position; }
    std::span<const std::uint8_t> Bytes() const { return FBytes; }

private:
    std::vector<std::uint8_t> FBytes;
    TMemoryIORec FRec;
};

// Makes `io` the current table for the scope and puts the previous one back afterwards.
class TScopedIO {
public:
    explicit TScopedIO(const TIOFunctionTable& io) : FPrevious(GetIO()) { SetIO(io); }
    TScopedIO(const TScopedIO&) = delete;
    TScopedIO& operator=(const TScopedIO&) = delete;
    ~TScopedIO() { SetIO(FPrevious); }

private:
    TIOFunctionTable FPrevious;
};

}  // namespace Kovrel::Test
