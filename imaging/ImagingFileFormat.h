// File format handlers and the numbered options through which callers reach their settings
// without knowing the handler classes.
#pragma once

#include <cstdint>

namespace Kovrel {

// ---- Numbered options -----------------------------------------------------------------------
// Boolean settings are integers: 0 is false, anything else true ("true" defaults are -1).

inline constexpr std::int32_t kOptionJpegQuality = 10;
inline constexpr std::int32_t kOptionJpegProgressive = 11;
inline constexpr std::int32_t kOptionBitmapRLE = 12;
inline constexpr std::int32_t kOptionTargaRLE = 13;
inline constexpr std::int32_t kOptionDDSLoadedCubeMap = 14;
inline constexpr std::int32_t kOptionDDSLoadedVolume = 15;
inline constexpr std::int32_t kOptionDDSLoadedMipMapCount = 16;
inline constexpr std::int32_t kOptionDDSLoadedDepth = 17;
inline constexpr std::int32_t kOptionDDSSaveCubeMap = 18;
inline constexpr std::int32_t kOptionDDSSaveVolume = 19;
inline constexpr std::int32_t kOptionDDSSaveMipMapCount = 20;
inline constexpr std::int32_t kOptionDDSSaveDepth = 21;
inline constexpr std::int32_t kOptionPNGPreFilter = 25;
inline constexpr std::int32_t kOptionPNGCompressLevel = 26;
inline constexpr std::int32_t kOptionPNGLoadAnimated = 27;
inline constexpr std::int32_t kOptionPNGZLibStrategy = 28;
inline constexpr std::int32_t kOptionMNGLossyCompression = 32;
inline constexpr std::int32_t kOptionMNGLossyAlpha = 33;
inline constexpr std::int32_t kOptionMNGPreFilter = 34;
inline constexpr std::int32_t kOptionMNGCompressLevel = 35;
inline constexpr std::int32_t kOptionMNGQuality = 36;
inline constexpr std::int32_t kOptionMNGProgressive = 37;
inline constexpr std::int32_t kOptionJNGLossyAlpha = 40;
inline constexpr std::int32_t kOptionJNGPreFilter = 41;
inline constexpr std::int32_t kOptionJNGCompressLevel = 42;
inline constexpr std::int32_t kOptionJNGQuality = 43;
inline constexpr std::int32_t kOptionJNGProgressive = 44;
inline constexpr std::int32_t kOptionPGMSaveBinary = 50;
inline constexpr std::int32_t kOptionPPMSaveBinary = 51;
inline constexpr std::int32_t kOptionGIFLoadAnimated = 56;
inline constexpr std::int32_t kOptionPSDSaveAsLayer = 70;

// The core's own settings.
inline constexpr std::int32_t kOptionColorReductionMask = 128;  // 0..255, default 255
inline constexpr std::int32_t kOptionLoadOverrideFormat = 129;  // a catalogued ordinal or 0
inline constexpr std::int32_t kOptionSaveOverrideFormat = 130;  // a catalogued ordinal or 0
inline constexpr std::int32_t kOptionReserved131 = 131;         // registered, has no effect
inline constexpr std::int32_t kOptionBinaryThreshold = 132;     // default 128

// GetOption's answer for an id that nobody registered: only the highest and lowest bits set.
inline constexpr std::int32_t kInvalidOption = -2147483647;
static_assert(static_cast<std::uint32_t>(kInvalidOption) == 0x80000001u);

// Registers the variable behind option `id`; a later registration of the same id replaces the
// earlier one (a null variable leaves the id unregistered). The variable must stay alive while
// it is registered (handler fields, core variables). False for a negative id.
[[nodiscard]] bool RegisterOptionVariable(std::int32_t id, std::int32_t* variable);
// Stores `value` in the variable of `id` after the core's own checks (128 clamped to 0..255;
// 129 and 130 become 0 unless they name a catalogued format). Handler settings are stored as
// given; handlers correct them in ValidateOptions. False for an unregistered id.
[[nodiscard]] bool SetOption(std::int32_t id, std::int32_t value);
// The current value, or kInvalidOption for an unregistered id.
std::int32_t GetOption(std::int32_t id);

}  // namespace Kovrel
