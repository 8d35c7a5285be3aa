/*
 * Packs and unpacks Targa pixels as packets of a count byte followed by either raw pixels or one
 * pixel to repeat. The decoder treats its output as one stream of pixels and carries on across
 * rows, while the encoder is called per row, so its packets end with the row. Neither keeps state
 * between calls; the returned byte count tells the caller how far to move on.
 */
#include "imaging/formats/TargaRle.h"

#include <algorithm>
#include <cstring>

namespace Kovrel::Detail {

std::size_t DecodeTargaRle(std::span<const std::uint8_t> data, std::span<std::uint8_t> pixels,
                           std::int32_t bytesPerPixel) {
    if (bytesPerPixel <= 0) return 0;
    const auto bpp = static_cast<std::size_t>(bytesPerPixel);
    const std::size_t total = pixels.size() / bpp;
    std::size_t pos = 0, done = 0;
    while (done < total && pos < data.size()) {
        const std::uint8_t packet = data[pos++];
        // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x02 three raw
        // ones.
        const std::size_t count = (packet & 0x7Fu) + 1;
        const std::size_t fit = std::min(count, total - done);
        std::uint8_t* dst = pixels.data() + done * bpp;
        if ((packet & 0x80) != 0) {
            // The pixel to repeat is cut short, so nothing is written and only the packet byte
            // counts as used.
            if (data.size() - pos < bpp) break;
            const std::uint8_t* pixel = data.data() + pos;
            pos += bpp;
            if (bpp == 1) {
                std::memset(dst, pixel[0], fit);
            } else {
                for (std::size_t i = 0; i < fit; ++i) std::memcpy(dst + i * bpp, pixel, bpp);
            }
            done += fit;
        } else {
            const std::size_t there = (data.size() - pos) / bpp;
            const std::size_t copied = std::min(fit, there);
            std::memcpy(dst, data.data() + pos, copied * bpp);
            done += copied;
            // The packet's bytes are used up to its end, as far as they are there.
            pos += std::min(count, there) * bpp;
            // Less than one whole pixel of data is left, so no further packet can be read.
            if (there < count) break;
        }
    }
    return pos;
}

std::size_t EncodeTargaRleRow(std::span<const std::uint8_t> row, std::int32_t bytesPerPixel,
                              std::uint8_t* out) {
    if (bytesPerPixel <= 0) return 0;
    const auto bpp = static_cast<std::size_t>(bytesPerPixel);
    const std::size_t n = row.size() / bpp;
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::memcmp(row.data() + a * bpp, row.data() + b * bpp, bpp) == 0;
    };
    std::uint8_t* const start = out;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t left = n - i;
        std::size_t raw = 1;
        if (left > 1) {
            // There are left - 1 pairs of neighbours, so the comparison below stays inside the
            // row. For A B C C C the pair is found at k = 2: a raw packet 0x01 A B goes out, then
            // the run 0x82 C.
            const std::size_t limit = std::min(left - 1, kTargaRleMaxPacket);
            raw = limit;
            for (std::size_t k = 0; k < limit; ++k) {
                if (same(i + k, i + k + 1)) {
                    raw = k;
                    break;
                }
            }
        }
        if (raw > 0) {
            *out++ = static_cast<std::uint8_t>(raw - 1);
            std::memcpy(out, row.data() + i * bpp, raw * bpp);
            out += raw * bpp;
            i += raw;
            continue;
        }
        // raw is 0 only when the pixel equals its right neighbour, so the run comes to at least 2.
        std::size_t run = 1;
        while (run < kTargaRleMaxPacket && i + run < n && same(i, i + run)) ++run;
        *out++ = static_cast<std::uint8_t>(0x80 | (run - 1));
        std::memcpy(out, row.data() + i * bpp, bpp);
        out += bpp;
        i += run;
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace Kovrel::Detail
