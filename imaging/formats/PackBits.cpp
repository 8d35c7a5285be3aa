/*
 * Decodes and encodes one row of run-length coded bytes in memory. Both functions keep no state
 * between calls, so each row stands alone. The decoder checks both buffers as it goes, while the
 * encoder writes through a bare pointer and relies on the caller for room.
 */
#include "imaging/formats/PackBits.h"

#include <algorithm>
#include <cstring>

namespace Kovrel::Detail {

std::size_t DecodePackBitsRow(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    std::size_t in = 0, out = 0;
    while (in < src.size() && out < dst.size()) {
        // The signed cast sorts literals from runs: 0xFE reads as -2, a run of 1 + 2 = 3 bytes.
        const auto header = static_cast<std::int8_t>(src[in++]);
        if (header >= 0) {
            // Every literal moves on by at least its header, so the loop always ends.
            const std::size_t count =
                std::min({static_cast<std::size_t>(header) + 1, src.size() - in, dst.size() - out});
            if (count == 0) break;
            std::memcpy(dst.data() + out, src.data() + in, count);
            in += count;
            out += count;
        } else if (header != -128) {
            if (in == src.size()) break;  // the value byte is missing
            const std::size_t count =
                std::min(static_cast<std::size_t>(1 - header), dst.size() - out);
            std::memset(dst.data() + out, src[in++], count);
            out += count;
        }
    }
    return out;
}

std::size_t EncodePackBitsRow(std::span<const std::uint8_t> row, std::uint8_t* out) {
    const std::uint8_t* const p = row.data();
    const std::size_t n = row.size();
    std::uint8_t* o = out;
    std::size_t i = 0;
    // Whether three equal bytes start at `at`.
    const auto tripleAt = [&](std::size_t at) {
        return at + 2 < n && p[at] == p[at + 1] && p[at] == p[at + 2];
    };
    while (i < n) {
        if (tripleAt(i)) {
            // tripleAt has already matched three bytes. The cap of 128 gives header -127, so the
            // no-operation value -128 is never written.
            std::size_t run = 3;
            while (run < 128 && i + run < n && p[i + run] == p[i]) ++run;
            *o++ = static_cast<std::uint8_t>(1 - static_cast<int>(run));
            *o++ = p[i];
            i += run;
            continue;
        }
        if (i + 1 == n) {
            // The last byte of the row stands alone.
            *o++ = 0;
            *o++ = p[i++];
            continue;
        }
        const std::size_t start = i;
        // The first byte is taken untested, so count is at least 1 and count - 1 cannot wrap. Five
        // distinct bytes give a literal of four, then one of one: 7 bytes, exactly
        // PackBitsBound(5).
        do {
            ++i;
        } while (i + 1 < n && i - start < 128 && !tripleAt(i));
        const std::size_t count = i - start;
        *o++ = static_cast<std::uint8_t>(count - 1);
        std::memcpy(o, p + start, count);
        o += count;
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace Kovrel::Detail
