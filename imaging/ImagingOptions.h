// The numbered options: one table through which callers reach the handlers' settings and the
// core's own without knowing the handler classes. Ids are fixed; each handler registers the
// fields behind its ids when it is defined.
//
// The table sits below the registry: it knows no handler. SetOption and GetOption start the core
// through a starter the registry installs (Detail::InstallOptionsStarter), so that the handlers'
// ids are there on the first call.
//
// Like the registry, the table belongs to the thread that uses it: a thread gets a core of its
// own (handlers, their settings, the core's own settings) on first use, so threads never see
// each other's settings. A thread that works for another starts with its values
// (Detail::OptionValues, Detail::SetOptionValues).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Kovrel {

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
// it is registered. False for a negative id. Handlers register their settings with
// TImageFileFormat::RegisterOption instead, so that the registration leaves with the handler.
[[nodiscard]] bool RegisterOptionVariable(std::int32_t id, std::int32_t* variable);
// Stores `value` in the variable of `id` after the core's own checks (128 clamped to 0..255;
// 129 and 130 become 0 unless they name a catalogued format). Handler settings are stored as
// given; handlers correct them in ValidateOptions. False for an unregistered id.
[[nodiscard]] bool SetOption(std::int32_t id, std::int32_t value);
// The current value, or kInvalidOption for an unregistered id.
std::int32_t GetOption(std::int32_t id);

// One option and its value.
struct TOptionValue {
    std::int32_t Id = 0;
    std::int32_t Value = 0;
};

namespace Detail {

// The value of every registered id of this thread's core, in id order.
std::vector<TOptionValue> OptionValues();
// Stores the values as they are (no checks) in this thread's core where the id is registered,
// so that a worker thread starts with the settings of the thread it works for.
void SetOptionValues(std::span<const TOptionValue> values);

// Registrations with an owner (the handler base registers its handlers' settings here). Each id
// keeps its registrations in order, the latest in force; taking an owner's registration back
// lets the id reach the one before it. False for a negative id and once the options have ended.
[[nodiscard]] bool RegisterOwnedOption(std::int32_t id, std::int32_t* variable, const void* owner);
// Takes back every registration of `owner` under `id`; nothing once the options have ended.
void UnregisterOwnedOption(std::int32_t id, const void* owner) noexcept;

// What SetOption and GetOption call before they look an id up: the registry's StartImaging,
// which it installs during static initialisation. The slot is constant-initialised, so the
// installation is safe whenever it runs; a caller that sets options from a static initialiser
// of its own may run before it and should call StartImaging itself. Null uninstalls. Gives the
// starter installed before.
using TOptionsStarter = void (*)();
TOptionsStarter InstallOptionsStarter(TOptionsStarter starter) noexcept;

// The end of the options, called first when the core ends: afterwards no id reaches a variable
// (the handlers' fields go next), registrations fail and the starter is no longer called. Also
// reached by itself when the table is destroyed at exit before the core.
void EndOptions() noexcept;

}  // namespace Detail

}  // namespace Kovrel
