// Builds byte sequences for tests: file headers, chunks and whole small files, field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Kovrel::Test {

class TByteBuilder {
public:
    TByteBuilder& U8(std::uint32_t value);
    TByteBuilder& U16LE(std::uint32_t value);
    TByteBuilder& U16BE(std::uint32_t value);
    TByteBuilder& U32LE(std::uint32_t value);
    TByteBuilder& U32BE(std::uint32_t value);
    TByteBuilder& Zeros(std::size_t count);
    TByteBuilder& Fill(std::size_t count, std::uint8_t value);
    TByteBuilder& Text(std::string_view text);  // the characters, no terminator
    TByteBuilder& Append(std::span<const std::uint8_t> bytes);

    std::size_t Size() const { return FBytes.size(); }
    // A copy, so that a builder used as a temporary never leaves a dangling reference.
    std::vector<std::uint8_t> Bytes() const { return FBytes; }

private:
    std::vector<std::uint8_t> FBytes;
};

}  // namespace Kovrel::Test
