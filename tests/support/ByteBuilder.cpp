/*
 * Appends values to a growing byte vector. Each method returns the builder, so calls can be
 * chained, and the wider integers are composed of narrower ones down to U8.
 */
#include "tests/support/ByteBuilder.h"

namespace Kovrel::Test {

// Keeps only the low eight bits, which is why the callers below shift without masking.
TByteBuilder& TByteBuilder::U8(std::uint32_t value) {
    FBytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

TByteBuilder& TByteBuilder::U16LE(std::uint32_t value) { return U8(value).U8(value >> 8); }
TByteBuilder& TByteBuilder::U16BE(std::uint32_t value) { return U8(value >> 8).U8(value); }
// 0x12345678 is stored as 78 56 34 12, and by U32BE as 12 34 56 78.
TByteBuilder& TByteBuilder::U32LE(std::uint32_t value) { return U16LE(value).U16LE(value >> 16); }
TByteBuilder& TByteBuilder::U32BE(std::uint32_t value) { return U16BE(value >> 16).U16BE(value); }

TByteBuilder& TByteBuilder::Zeros(std::size_t count) { return Fill(count, 0); }

TByteBuilder& TByteBuilder::Fill(std::size_t count, std::uint8_t value) {
    FBytes.insert(FBytes.end(), count, value);
    return *this;
}

TByteBuilder& TByteBuilder::Text(std::string_view text) {
    FBytes.insert(FBytes.end(), text.begin(), text.end());
    return *this;
}

TByteBuilder& TByteBuilder::Append(std::span<const std::uint8_t> bytes) {
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
    return *this;
}

}  // namespace Kovrel::Test
