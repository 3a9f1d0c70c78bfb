/*
 * Writes BMP files byte by byte into a Bytes vector, using a fixed 24-bit writer, a general writer
 * driven by BmpSpec, and pixel generators that feed the 24-bit writer. Both writers emit the
 * 14-byte file header, then the info header, then any masks and palette, then rows padded to four
 * bytes. The pixel offset and file size are computed up front from the padded row width.
 * sampleTextures pairs the generators with the 24-bit writer to give named 32×32 textures.
 */
#include "tests/support/bmp_builder.h"

#include <algorithm>

namespace ulv {
namespace {

// Writes the low 16 bits of value, low byte first, as BMP's little-endian fields need.
void appendU16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
}

} // namespace

Bytes makeBmp(std::uint32_t width, std::uint32_t height, const std::vector<Rgb>& pixels) {
    // Each stored row is padded to a multiple of four bytes, so width 5 gives 15 bytes of colour
    // rounded up to 16.
    const std::uint32_t row = (3 * width + 3) / 4 * 4;
    Bytes out{'B', 'M'};
    appendU32(out, 54 + row * height);
    appendU32(out, 0);
    appendU32(out, 54); // pixels start after the two headers
    appendU32(out, 40);
    appendU32(out, width);
    appendU32(out, height);
    appendU16(out, 1);
    appendU16(out, 24);
    appendU32(out, 0); // no compression
    appendU32(out, row * height);
    appendU32(out, 2835); // 72 dpi
    appendU32(out, 2835);
    appendU32(out, 0);
    appendU32(out, 0);
    // Counts y down from height - 1 to 0, so the bottom row is written first; testing before
    // decrementing stops cleanly on an unsigned counter and writes nothing when height is 0.
    for (std::uint32_t y = height; y-- > 0;) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgb& p = pixels[std::size_t{y} * width + x];
            // BMP stores each pixel as blue, green, red.
            out.insert(out.end(), {p.b, p.g, p.r});
        }
        out.resize(out.size() + row - 3 * width, 0);
    }
    return out;
}

Bytes makeBmp(const BmpSpec& spec) {
    const std::uint32_t h = spec.headerSize;
    // Rows round up to whole 32-bit words: width 5 at 4 bits is 20 bits, so (20 + 31) / 32 * 4 = 4
    // bytes.
    const std::uint32_t row = (spec.width * spec.bits + 31) / 32 * 4;
    // With compression 3 and a 40- or 56-byte header, the three colour masks follow the header as
    // 12 extra bytes.
    const bool masksAfter = spec.compression == 3 && (h == 40 || h == 56);
    const std::uint32_t entry = h == 12 ? 3 : 4;
    const auto paletteBytes = static_cast<std::uint32_t>(spec.palette.size() * entry);
    const std::uint32_t offset = 14 + h + (masksAfter ? 12 : 0) + paletteBytes;
    Bytes out{'B', 'M'};
    appendU32(out, offset + row * spec.height);
    appendU32(out, 0);
    appendU32(out, offset);
    appendU32(out, h);
    if (h == 12) {
        appendU16(out, spec.width);
        appendU16(out, spec.height);
        appendU16(out, 1);
        appendU16(out, spec.bits);
    } else {
        appendU32(out, spec.width);
        // A top-down image is marked by a negative height, written as its 32-bit two's complement,
        // so height 2 becomes 0xFFFFFFFE.
        appendU32(out, spec.topDown
                           ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(spec.height))
                           : spec.height);
        appendU16(out, 1);
        appendU16(out, spec.bits);
        appendU32(out, spec.compression);
        appendU32(out, row * spec.height);
        appendU32(out, 2835);
        appendU32(out, 2835);
        appendU32(out, static_cast<std::uint32_t>(spec.palette.size()));
        appendU32(out, 0);
        // Fills the header from byte 40 up to its stated size in 4-byte fields. For headers of 108
        // or more, the first four fields are the red, green, blue and alpha masks; all other
        // fields are zero, including the 56-byte header's extra 16 bytes.
        for (std::uint32_t at = 40; at < h; at += 4)
            appendU32(out, at < 56 && h >= 108 ? spec.masks[(at - 40) / 4] : 0);
        if (masksAfter)
            for (int c = 0; c < 3; ++c)
                appendU32(out, spec.masks[c]);
    }
    for (const Rgb& c : spec.palette) {
        out.insert(out.end(), {c.b, c.g, c.r});
        if (entry == 4)
            out.push_back(0);
    }
    for (std::uint32_t r = 0; r < spec.height; ++r) {
        // A top-down file starts with the first row of values, a bottom-up one with its last.
        const std::uint32_t y = spec.topDown ? r : spec.height - 1 - r;
        // A zeroed line per row lets the 1- and 4-bit cases OR their bits in and leaves the
        // padding zero.
        Bytes line(row, 0);
        for (std::uint32_t x = 0; x < spec.width; ++x) {
            const std::uint32_t v = spec.values[std::size_t{y} * spec.width + x];
            switch (spec.bits) {
            case 1:
                // Packs one bit per pixel, most significant bit first, so pixel 3 lands in bit 4
                // of byte 0.
                line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | (v & 1) << (7 - x % 8));
                break;
            case 4:
                line[x / 2] = static_cast<std::uint8_t>(line[x / 2] | (x % 2 ? v : v << 4));
                break;
            default:
                // Other depths write bits / 8 bytes of v, low byte first: three bytes at 24 bits,
                // one at 8.
                for (std::uint32_t b = 0; b < spec.bits / 8; ++b)
                    line[x * spec.bits / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

std::vector<Rgb> quadrants(std::uint32_t width, std::uint32_t height, Rgb colour) {
    const Rgb half{static_cast<std::uint8_t>(colour.r / 2), static_cast<std::uint8_t>(colour.g / 2),
                   static_cast<std::uint8_t>(colour.b / 2)};
    std::vector<Rgb> pixels;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Because height / 2 rounds down, odd sizes give the extra row or column to the bottom
            // and right; height 5 gives two top rows and three bottom ones.
            const bool top = y < height / 2;
            const bool left = x < width / 2;
            pixels.push_back(top ? (left ? colour : Rgb{255, 255, 255})
                                 : (left ? Rgb{0, 0, 0} : half));
        }
    }
    return pixels;
}

namespace {

// Works in int and caps at 255, so percentages above 100 brighten: 172 at 118 percent gives 202,
// while 255 would reach 300 without the cap.
Rgb shade(Rgb colour, int percent) {
    const auto scale = [percent](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::min(255, c * percent / 100));
    };
    return {scale(colour.r), scale(colour.g), scale(colour.b)};
}

// Vertical planks with dark joints and a little grain.
std::vector<Rgb> planks(std::uint32_t size) {
    std::vector<Rgb> pixels;
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t plank = x / 8;
            // Where the sum mod 13 is 0 or 1, the wood drops to 85 percent, and odd planks lose 8
            // more points. For x 9, y 0 the sum is 74, 74 mod 13 is 9, so the shade is 100 - 8 =
            // 92 percent.
            const int grain = ((x * 7 + y * 3 + plank * 11) % 13 < 2) ? 85 : 100;
            pixels.push_back(x % 8 == 0 ? Rgb{70, 42, 20}
                                        : shade({166, 112, 62}, grain - int(plank % 2) * 8));
        }
    return pixels;
}

// Corrugated sheets: ridges across, lit from one side.
std::vector<Rgb> corrugated(std::uint32_t size) {
    static const int light[8] = {70, 85, 100, 112, 118, 110, 95, 78};
    std::vector<Rgb> pixels;
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x)
            pixels.push_back(shade({150, 160, 172}, light[x % 8]));
    return pixels;
}

// Four panes of sky in a white frame.
std::vector<Rgb> window(std::uint32_t size) {
    std::vector<Rgb> pixels;
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            // Besides the 2-pixel border, the cross is where x / 2 or y / 2 equals size / 4, which
            // is columns and rows 16 and 17 for size 32.
            const bool frame = x < 2 || y < 2 || x >= size - 2 || y >= size - 2 ||
                               x / 2 == size / 4 || y / 2 == size / 4;
            // The sky grows 2 points brighter per row from 80 percent; by row 29 it is 138
            // percent, and the blue channel is capped at 255.
            pixels.push_back(frame ? Rgb{240, 240, 235} : shade({90, 170, 230}, 80 + int(y) * 2));
        }
    return pixels;
}

} // namespace

std::vector<std::pair<std::string, Bytes>> sampleTextures() {
    return {{"WOOD.BMP", makeBmp(32, 32, planks(32))},
            {"Metal.bmp", makeBmp(32, 32, corrugated(32))},
            {"GLASS.bmp", makeBmp(32, 32, window(32))}};
}

} // namespace ulv
