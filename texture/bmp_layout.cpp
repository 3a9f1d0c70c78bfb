// BMP layouts as the decoder (stb_image) reads them: where it finds the
// palette and the masks, which rows come first, and when it takes the alpha
// byte for alpha. Writing back follows the same reading, so the file written
// shows, through the decoder, what was painted.
#include "texture/bmp_layout.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace ulv {
namespace {

// Reads a 16-bit field low byte first, the byte order of every BMP field.
std::uint32_t u16At(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

// Joins two 16-bit halves, low half first: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t u32At(const std::uint8_t* p) { return u16At(p) | u16At(p + 2) << 16; }

// Writes low byte first, the reverse of u16At; put32 below likewise mirrors u32At.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Indexes BmpLayout::masks, and also the byte order of a decoded RGBA pixel, so rgba[c] and
// masks[c] name the same channel.
enum Channel { red, green, blue, alpha };

// Reads the header fields that decide the pixel layout; any refusal sets `why` and returns
// nothing.
std::optional<BmpLayout> layoutOf(const std::vector<std::uint8_t>& file, std::string& why) {
    const auto refuse = [&](const char* reason) {
        why = reason;
        return std::nullopt;
    };
    // 26 bytes hold the file header and the oldest header's fields up to its bit count at offset
    // 24.
    if (file.size() < 26 || file[0] != 'B' || file[1] != 'M')
        return refuse("not a BMP file");
    BmpLayout l;
    const std::uint8_t* d = file.data();
    l.pixelOffset = u32At(d + 10);
    l.headerSize = u32At(d + 14);
    const std::uint32_t h = l.headerSize;
    if (h != 12 && h != 40 && h != 56 && h != 108 && h != 124)
        return refuse("unsupported BMP header");
    // The information header starts at offset 14 and must be present in full.
    if (file.size() < 14 + std::size_t{h})
        return refuse("truncated");
    std::int64_t height = 0;
    // The 12-byte header has unsigned 16-bit sides and no compression field, so compression stays
    // 0.
    if (h == 12) {
        l.width = u16At(d + 18);
        height = u16At(d + 20);
        l.bits = u16At(d + 24);
    } else {
        l.width = u32At(d + 18);
        // The height is signed, and a negative one means rows from the top: 0xFFFFFFF0 gives -16,
        // so topDown with height 16. Negating in 64 bits keeps -2^31 representable.
        height = static_cast<std::int32_t>(u32At(d + 22));
        l.bits = u16At(d + 28);
        l.compression = u32At(d + 30);
    }
    l.topDown = height < 0;
    l.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    if (l.compression != 0 && l.compression != 3)
        return refuse("unsupported compression");
    // With compression 0, the defaults below replace any masks read here from a 108 or 124 header.
    if (l.bits == 16 || l.bits == 32) {
        if (h == 108 || h == 124)
            for (int c = red; c <= alpha; ++c)
                l.masks[static_cast<std::size_t>(c)] = u32At(d + 54 + 4 * c);
        // For a 40 or 56 header with bit fields, the three colour masks are read from the 12 bytes
        // right after the header.
        if (l.compression == 3 && (h == 40 || h == 56)) {
            if (file.size() < 14 + std::size_t{h} + 12)
                return refuse("truncated");
            for (int c = red; c <= blue; ++c)
                l.masks[static_cast<std::size_t>(c)] = u32At(d + 14 + h + 4 * c);
        } else if (l.compression == 0) {
            if (l.bits == 16) {
                // The 5-5-5 default puts red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4,
                // with no alpha mask.
                l.masks[red] = 31u << 10;
                l.masks[green] = 31u << 5;
                l.masks[blue] = 31u;
            } else {
                // The top byte is named alpha here, but holdsAlpha decides whether the decoder
                // counts it.
                l.masks = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
            }
        }
        // A zero colour mask is refused, since toMask would write nothing for that channel.
        for (int c = red; c <= blue; ++c)
            if (l.masks[static_cast<std::size_t>(c)] == 0)
                return refuse("unsupported BMP masks");
    } else if (l.bits == 1 || l.bits == 4 || l.bits == 8) {
        if (l.compression != 0)
            return refuse("unsupported compression");
        // Each entry is blue, green, red, plus a fourth unused byte except in the 12-byte header.
        const std::uint64_t entry = h == 12 ? 3 : 4;
        const std::uint64_t start = 14 + std::uint64_t{h};
        // The decoder counts the oldest header's palette as if that header
        // were 24 bytes long: its last four entries are not read.
        const std::uint64_t counted = h == 12 ? 38 : start;
        // The palette's room is the gap from `counted` to the pixels. With a 40 header and
        // pixelOffset 1078: (1078 - 54) / 4 = 256 entries, capped at 2^bits.
        if (l.pixelOffset < counted)
            return refuse("truncated");
        const std::uint64_t count =
            std::min<std::uint64_t>((l.pixelOffset - counted) / entry, std::uint64_t{1} << l.bits);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* e = d + start + i * entry;
            // Stored blue first, kept as red, green, blue.
            l.palette.push_back({e[2], e[1], e[0]});
        }
    } else if (l.bits != 24) {
        return refuse("unsupported pixel format");
    }
    // Rows round up to whole 32-bit words: 5 pixels at 24 bits is 120 bits, so (120 + 31) / 32 = 4
    // words, 16 bytes.
    l.rowBytes = (std::uint64_t{l.width} * l.bits + 31) / 32 * 4;
    // Compares against the bytes left after pixelOffset, so the sum cannot overflow; every row
    // must lie inside the file.
    if (l.pixelOffset > file.size() || l.rowBytes * l.height > file.size() - l.pixelOffset)
        return refuse("truncated");
    return l;
}

// The stored value of pixel (x, y), y from the top: a palette index, or
// the masked bits.
std::uint32_t rawAt(const BmpLayout& l, const std::uint8_t* pixels, std::uint32_t x,
                    std::uint32_t y) {
    // A bottom-up file stores the last row first, so row y from the top is row height - 1 - y.
    const std::uint32_t row = l.topDown ? y : l.height - 1 - y;
    const std::uint8_t* r = pixels + row * l.rowBytes;
    switch (l.bits) {
    case 1:
        // The leftmost pixel is in the highest bit: x = 10 is byte 1, shifted right by 5.
        return r[x / 8] >> (7 - x % 8) & 1u;
    case 4:
        // An even x is in the high nibble, an odd x in the low one.
        return x % 2 ? r[x / 2] & 15u : r[x / 2] >> 4;
    case 8:
        return r[x];
    case 16:
        return u16At(r + 2 * std::size_t{x});
    case 24:
        // Packed as blue | green << 8 | red << 16, the same value encodeLike builds for 24 bits.
        return std::uint32_t{r[3 * std::size_t{x}]} |
               std::uint32_t{r[3 * std::size_t{x} + 1]} << 8 |
               std::uint32_t{r[3 * std::size_t{x} + 2]} << 16;
    default:
        return u32At(r + 4 * std::size_t{x});
    }
}

void putRaw(const BmpLayout& l, std::uint8_t* pixels, std::uint32_t x, std::uint32_t y,
            std::uint32_t value) {
    // For 1 and 4 bits the value is ORed into its byte, so the buffer must start zeroed and each
    // pixel be written once; encodeLike's zero-filled pixel area gives that. Larger depths
    // overwrite.
    const std::uint32_t row = l.topDown ? y : l.height - 1 - y;
    std::uint8_t* r = pixels + row * l.rowBytes;
    switch (l.bits) {
    case 1:
        r[x / 8] = static_cast<std::uint8_t>(r[x / 8] | (value & 1u) << (7 - x % 8));
        return;
    case 4:
        r[x / 2] = static_cast<std::uint8_t>(r[x / 2] | (x % 2 ? value & 15u : (value & 15u) << 4));
        return;
    case 8:
        r[x] = static_cast<std::uint8_t>(value);
        return;
    case 16:
        put16(r + 2 * std::size_t{x}, value);
        return;
    case 24:
        r[3 * std::size_t{x}] = static_cast<std::uint8_t>(value);
        r[3 * std::size_t{x} + 1] = static_cast<std::uint8_t>(value >> 8);
        r[3 * std::size_t{x} + 2] = static_cast<std::uint8_t>(value >> 16);
        return;
    default:
        put32(r + 4 * std::size_t{x}, value);
    }
}

// A channel of 0 to 255 in the bits of `mask`, rounded to the nearest.
std::uint32_t toMask(std::uint8_t value, std::uint32_t mask) {
    // A channel with no mask contributes no bits.
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const std::uint64_t top = (std::uint64_t{mask} >> shift); // all ones, if contiguous
    // Scales 0..255 to the field's width with rounding: mask 31 << 5 and value 200 give (200 * 31
    // + 127) / 255 = 24, then 24 << 5 = 768. The final & drops bits outside a mask that has gaps.
    return static_cast<std::uint32_t>(((value * top + 127) / 255) << shift) & mask;
}

// Whether the decoder takes the pixels' alpha bits for alpha: where they
// are given, unless they are all 0 in a plain 32-bit file (then unused).
bool holdsAlpha(const BmpLayout& l, const std::uint8_t* pixels) {
    const std::uint32_t mask = l.masks[alpha];
    // 24-bit and palette files never hold alpha.
    if (mask == 0 || (l.bits != 16 && l.bits != 32))
        return false;
    // Bit-field files and any 16-bit file with an alpha mask hold alpha without looking at the
    // pixels.
    if (!(l.compression == 0 && l.bits == 32))
        return true;
    // For a plain 32-bit file, the first pixel with any alpha bit set decides it.
    for (std::uint32_t y = 0; y < l.height; ++y)
        for (std::uint32_t x = 0; x < l.width; ++x)
            if (rawAt(l, pixels, x, y) & mask)
                return true;
    return false;
}

std::size_t nearestIn(const std::vector<std::array<std::uint8_t, 3>>& palette,
                      const std::uint8_t* rgb, bool& exact) {
    std::size_t best = 0;
    std::uint32_t bestDistance = std::numeric_limits<std::uint32_t>::max();
    // The scan stops at an exact match. The strict < keeps the earliest index among equal
    // distances. An empty palette gives index 0 with exact false.
    for (std::size_t i = 0; i < palette.size() && bestDistance > 0; ++i) {
        std::uint32_t distance = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const int d = int{palette[i][c]} - int{rgb[c]};
            distance += static_cast<std::uint32_t>(d * d);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    exact = bestDistance == 0;
    return best;
}

} // namespace

std::optional<BmpTexture> readBmpTexture(std::vector<std::uint8_t> file, std::string& why) {
    // The decoder runs first, so a file it cannot read is refused in its words before the layout
    // is examined.
    std::optional<Pixels> pixels = decodeImage(file.data(), file.size(), why);
    if (!pixels)
        return std::nullopt;
    std::optional<BmpLayout> layout = layoutOf(file, why);
    if (!layout)
        return std::nullopt;
    // Equal sides tie the layout read here to the pixels the decoder produced.
    if (layout->width != pixels->width || layout->height != pixels->height) {
        why = "unsupported BMP header";
        return std::nullopt;
    }
    // Computed once here; sameImage and encodeLike both go by it.
    layout->alpha = holdsAlpha(*layout, file.data() + layout->pixelOffset);
    return BmpTexture{std::move(file), std::move(*layout), std::move(*pixels)};
}

bool sameImage(const BmpTexture& texture, const Pixels& image) {
    const Pixels& own = texture.pixels;
    if (own.width != image.width || own.height != image.height)
        return false;
    // Without alpha, the fourth byte of each pixel is not compared. Equal sides give both images 4
    // bytes per pixel.
    const std::size_t channels = texture.layout.alpha ? 4 : 3;
    for (std::size_t i = 0; i < own.rgba.size(); i += 4)
        if (!std::equal(own.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                        own.rgba.begin() + static_cast<std::ptrdiff_t>(i + channels),
                        image.rgba.begin() + static_cast<std::ptrdiff_t>(i)))
            return false;
    return true;
}

std::optional<std::vector<std::uint8_t>> encodeLike(const BmpTexture& texture, const Pixels& image,
                                                    std::uint64_t& inexact, std::string& why) {
    const BmpLayout& old = texture.layout;
    // The oldest header holds sides of 16 bits only.
    if (old.headerSize == 12 && (image.width > 0xFFFF || image.height > 0xFFFF)) {
        why = "too large for its BMP header";
        return std::nullopt;
    }
    // Everything but the sides and row size carries over: bits, masks, palette, row order and
    // pixel offset.
    BmpLayout l = old;
    l.width = image.width;
    l.height = image.height;
    l.rowBytes = (std::uint64_t{l.width} * l.bits + 31) / 32 * 4;
    const bool sameSize = l.width == old.width && l.height == old.height;
    const std::uint64_t pixelBytes = l.rowBytes * l.height;
    // The header, masks and palette as they are; what follows the pixels
    // only when they keep their size.
    std::vector<std::uint8_t> out(
        texture.file.begin(), texture.file.begin() + static_cast<std::ptrdiff_t>(l.pixelOffset));
    // The zero fill is what putRaw's ORing for 1 and 4 bits relies on, and it leaves row padding
    // at 0.
    out.resize(l.pixelOffset + pixelBytes, 0);
    // Bytes past the old rows are copied back only when the rows keep their size.
    const std::uint64_t oldEnd = old.pixelOffset + old.rowBytes * old.height;
    if (sameSize)
        out.insert(out.end(), texture.file.begin() + static_cast<std::ptrdiff_t>(oldEnd),
                   texture.file.end());
    std::uint8_t* d = out.data();
    if (!sameSize) {
        // At the same size the header stays byte for byte; otherwise the file size at offset 2 is
        // rewritten.
        put32(d + 2, static_cast<std::uint32_t>(out.size()));
        if (l.headerSize == 12) {
            put16(d + 18, l.width);
            put16(d + 20, l.height);
        } else {
            put32(d + 18, l.width);
            put32(d + 22, l.topDown
                              ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(l.height))
                              : l.height);
            // The image size field is updated only if set; a 0 there stays 0.
            if (u32At(d + 34) != 0)
                put32(d + 34, static_cast<std::uint32_t>(pixelBytes));
            // A colour profile stored after the pixels is gone with them.
            if (l.headerSize == 124 && u32At(d + 14 + 112) != 0 &&
                14 + std::uint64_t{u32At(d + 14 + 112)} >= oldEnd) {
                // The colour space field at header offset 56 becomes sRGB. The profile offset and
                // size at 112 and 116 are cleared, so nothing points past the new end.
                put32(d + 14 + 56, 0x73524742); // 'sRGB'
                put32(d + 14 + 112, 0);
                put32(d + 14 + 116, 0);
            }
        }
    }
    const std::uint8_t* oldPixels = texture.file.data() + old.pixelOffset;
    std::uint8_t* pixels = d + l.pixelOffset;
    inexact = 0;
    for (std::uint32_t y = 0; y < l.height; ++y)
        for (std::uint32_t x = 0; x < l.width; ++x) {
            const std::uint8_t* rgba = image.rgba.data() + 4 * (std::size_t{y} * l.width + x);
            if (sameSize) {
                const std::uint8_t* was =
                    texture.pixels.rgba.data() + 4 * (std::size_t{y} * l.width + x);
                // An unchanged pixel keeps its stored value, so its palette index or bits survive
                // even where another entry has the same colour or re-encoding would round
                // differently.
                if (std::equal(was, was + (l.alpha ? 4 : 3), rgba)) {
                    putRaw(l, pixels, x, y, rawAt(old, oldPixels, x, y));
                    continue;
                }
            }
            std::uint32_t value = 0;
            if (!l.palette.empty()) {
                bool exact = false;
                // The palette holds at most 2^bits entries, so the index fits the pixel's bits.
                value = static_cast<std::uint32_t>(nearestIn(l.palette, rgba, exact));
                inexact += !exact;
            } else if (l.bits == 24) {
                value = std::uint32_t{rgba[2]} | std::uint32_t{rgba[1]} << 8 |
                        std::uint32_t{rgba[0]} << 16;
            } else {
                for (int c = red; c <= blue; ++c)
                    value |= toMask(rgba[c], l.masks[static_cast<std::size_t>(c)]);
                // Alpha bits are written only when the decoder uses them. Otherwise they stay 0,
                // which keeps a plain 32-bit file's alpha unused.
                if (l.alpha)
                    value |= toMask(rgba[alpha], l.masks[alpha]);
            }
            putRaw(l, pixels, x, y, value);
        }
    return out;
}

std::vector<std::uint8_t> plainBmp(const std::array<std::uint8_t, 3>& rgb, std::uint32_t side) {
    // A 24-bit row is padded to four bytes: side 5 gives 15 bytes, rounded to 16.
    const std::uint32_t row = (3 * side + 3) / 4 * 4;
    std::vector<std::uint8_t> out(54 + std::size_t{row} * side, 0);
    std::uint8_t* d = out.data();
    d[0] = 'B';
    d[1] = 'M';
    put32(d + 2, static_cast<std::uint32_t>(out.size()));
    put32(d + 10, 54);
    put32(d + 14, 40);
    put32(d + 18, side);
    // A positive height, so rows are stored bottom-up; with one colour the order does not show.
    put32(d + 22, side);
    put16(d + 26, 1);
    put16(d + 28, 24);
    put32(d + 34, row * side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = d + 54 + std::size_t{y} * row + 3 * std::size_t{x};
            // Stored blue, green, red.
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
        }
    return out;
}

} // namespace ulv
