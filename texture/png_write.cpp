#include "texture/png_write.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace ulv {
namespace {

// CRC-32 eight bytes at a time: table k gives a byte's effect k bytes on.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables CRC = makeCrcTables();

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t one = littleEndian32(p) ^ crc;
        const std::uint32_t two = littleEndian32(p + 4);
        crc = CRC[7][one & 0xFF] ^ CRC[6][one >> 8 & 0xFF] ^ CRC[5][one >> 16 & 0xFF] ^
              CRC[4][one >> 24] ^ CRC[3][two & 0xFF] ^ CRC[2][two >> 8 & 0xFF] ^
              CRC[1][two >> 16 & 0xFF] ^ CRC[0][two >> 24];
    }
    for (; n > 0; --n, ++p)
        crc = CRC[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32(const std::uint8_t* p, std::size_t n) {
    std::uint64_t a = 1, b = 0;
    while (n > 0) {
        // The most bytes before b could pass 2^32.
        std::size_t block = std::min<std::size_t>(n, 5552);
        n -= block;
        // Sixteen lanes, each summing every sixteenth byte, and the sums of
        // those sums: a byte k places from the block's start counts
        // block - k times in b.
        const std::size_t groups = block / 16;
        std::uint32_t sums[16] = {}, sumsOfSums[16] = {};
        for (std::size_t g = 0; g < groups; ++g, p += 16)
            for (std::size_t j = 0; j < 16; ++j) {
                sumsOfSums[j] += sums[j];
                sums[j] += p[j];
            }
        b += a * (16 * groups);
        for (std::size_t j = 0; j < 16; ++j) {
            a += sums[j];
            b += 16 * std::uint64_t{sumsOfSums[j]} + (16 - j) * std::uint64_t{sums[j]};
        }
        for (block -= 16 * groups; block > 0; --block, ++p) {
            a += *p;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

void putBigEndian(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// How far a filtered byte is from 0 either way: rows of small numbers
// repeat more.
std::uint32_t magnitude(std::uint8_t d) { return d < 128 ? d : 256u - d; }

// Filters each row by Sub or Up (Sub for the first), each row led by its
// filter's number.
void filterRows(const std::uint8_t* rgba, std::size_t rowBytes, std::size_t rows,
                std::uint8_t* out) {
    for (std::size_t r = 0; r < rows; ++r, out += rowBytes + 1) {
        const std::uint8_t* row = rgba + r * rowBytes;
        const std::uint8_t* prior = r > 0 ? row - rowBytes : row;
        bool up = false;
        if (r > 0) {
            std::uint64_t sub = 0, above = 0;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const std::uint8_t left = i >= 4 ? row[i - 4] : 0;
                sub += magnitude(static_cast<std::uint8_t>(row[i] - left));
                above += magnitude(static_cast<std::uint8_t>(row[i] - prior[i]));
            }
            up = above < sub;
        }
        out[0] = up ? 2 : 1;
        std::uint8_t* filtered = out + 1;
        if (up) {
            for (std::size_t i = 0; i < rowBytes; ++i)
                filtered[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        } else {
            std::copy_n(row, std::min<std::size_t>(4, rowBytes), filtered);
            for (std::size_t i = 4; i < rowBytes; ++i)
                filtered[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
        }
    }
}

// The fixed Huffman codes, bit-reversed, as deflate writes codes from their
// first bit into the low bits of each byte.
struct Code {
    std::uint32_t bits;
    std::uint32_t length;
};

constexpr std::uint32_t reversed(std::uint32_t code, std::uint32_t length) {
    std::uint32_t r = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        r |= (code >> i & 1) << (length - 1 - i);
    return r;
}

constexpr Code fixedCode(std::uint32_t symbol) {
    if (symbol < 144)
        return {reversed(0x30 + symbol, 8), 8};
    if (symbol < 256)
        return {reversed(0x190 + symbol - 144, 9), 9};
    if (symbol < 280)
        return {reversed(symbol - 256, 7), 7};
    return {reversed(0xC0 + symbol - 280, 8), 8};
}

constexpr std::array<Code, 256> makeLiteralCodes() {
    std::array<Code, 256> codes{};
    for (std::uint32_t i = 0; i < 256; ++i)
        codes[i] = fixedCode(i);
    return codes;
}

// Each match length 3 to 258 with its extra bits after its code.
constexpr std::array<Code, 259> makeLengthCodes() {
    constexpr std::uint32_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::uint32_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<Code, 259> codes{};
    for (std::uint32_t length = 3; length <= 258; ++length) {
        std::uint32_t i = 28;
        while (base[i] > length)
            --i;
        const Code code = fixedCode(257 + i);
        codes[length] = {code.bits | (length - base[i]) << code.length, code.length + extra[i]};
    }
    return codes;
}

constexpr std::array<Code, 256> LITERAL = makeLiteralCodes();
constexpr std::array<Code, 259> LENGTH = makeLengthCodes();
constexpr Code END_OF_BLOCK = fixedCode(256);

// A distance 1 to 32768: its 5-bit code, then its extra bits.
Code distanceCode(std::uint32_t distance) {
    const std::uint32_t d = distance - 1;
    if (d < 4)
        return {reversed(d, 5), 5};
    const auto top = static_cast<std::uint32_t>(std::bit_width(d)) - 1; // 2 and up
    const std::uint32_t extra = top - 1;
    const std::uint32_t symbol = 2 * top + (d >> extra & 1);
    return {reversed(symbol, 5) | (d & ((1u << extra) - 1)) << 5, 5 + extra};
}

struct BitWriter {
    std::uint8_t* out;
    std::uint64_t bits = 0;
    std::uint32_t count = 0;

    // At most 32 bits at once.
    void put(std::uint32_t value, std::uint32_t length) {
        bits |= std::uint64_t{value} << count;
        count += length;
        if (count >= 32) {
            for (int i = 0; i < 4; ++i)
                *out++ = static_cast<std::uint8_t>(bits >> (8 * i));
            bits >>= 32;
            count -= 32;
        }
    }

    // Writes what is pending, the last byte filled up with zeros.
    void flushToByte() {
        for (; count > 0; count = count > 8 ? count - 8 : 0) {
            *out++ = static_cast<std::uint8_t>(bits);
            bits >>= 8;
        }
    }
};

std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// How many bytes from a and b agree, up to `most`.
std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t most) {
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n + 8 <= most; n += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y)
                return n + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (n < most && a[n] == b[n])
        ++n;
    return n;
}

constexpr int HASH_BITS = 15;

// Four bytes to a slot of the table of last positions.
std::uint32_t hashOf(std::uint32_t fourBytes) {
    return (fourBytes * 2654435761u) >> (32 - HASH_BITS);
}
constexpr std::uint32_t WINDOW = 32768;
// Input per block, each block fixed codes or stored, whichever is smaller; a
// match may run past it, and a stored block holds at most 65,535 bytes.
constexpr std::size_t BLOCK = 16384;

// A token: a literal byte, or a match length << 16 | distance.
std::uint8_t* deflate(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    std::vector<std::uint32_t> head(std::size_t{1} << HASH_BITS, 0); // position + 1, 0 for none
    std::vector<std::uint32_t> tokens(BLOCK + 1);
    BitWriter writer{out};
    std::size_t pos = 0;
    do {
        const std::size_t start = pos;
        const std::size_t blockEnd = std::min(n, pos + BLOCK);
        std::size_t tokenCount = 0;
        std::uint64_t bits = 3 + END_OF_BLOCK.length;
        while (pos < blockEnd) {
            if (pos + 4 <= n) {
                const std::uint32_t v = load32(data + pos);
                const std::uint32_t h = hashOf(v);
                const std::uint32_t candidate = head[h];
                head[h] = static_cast<std::uint32_t>(pos + 1);
                if (candidate != 0 && pos + 1 - candidate <= WINDOW &&
                    load32(data + candidate - 1) == v) {
                    const std::size_t from = candidate - 1;
                    const std::size_t length =
                        4 + matchLength(data + from + 4, data + pos + 4,
                                        std::min<std::size_t>(258, n - pos) - 4);
                    const auto distance = static_cast<std::uint32_t>(pos - from);
                    tokens[tokenCount++] = static_cast<std::uint32_t>(length) << 16 | distance;
                    bits += LENGTH[length].length + distanceCode(distance).length;
                    // The match's last two positions too: the next match
                    // often continues from there, at about the cost of one.
                    for (std::size_t k = pos + length - 2; k < pos + length && k + 4 <= n; ++k)
                        head[hashOf(load32(data + k))] = static_cast<std::uint32_t>(k + 1);
                    pos += length;
                    continue;
                }
            }
            tokens[tokenCount++] = data[pos];
            bits += LITERAL[data[pos]].length;
            ++pos;
        }
        const std::uint32_t last = pos == n ? 1 : 0;
        const std::size_t length = pos - start;
        // A stored block: its header, up to the next byte, LEN and NLEN.
        const std::uint64_t storedBits = 3 + (8 - (writer.count + 3) % 8) % 8 + 32 + 8 * length;
        if (bits <= storedBits) {
            writer.put(last | 1u << 1, 3);
            for (std::size_t t = 0; t < tokenCount; ++t) {
                const std::uint32_t token = tokens[t];
                if (token < 256) {
                    writer.put(LITERAL[token].bits, LITERAL[token].length);
                } else {
                    const Code lengthCode = LENGTH[token >> 16];
                    const Code distance = distanceCode(token & 0xFFFF);
                    writer.put(lengthCode.bits, lengthCode.length);
                    writer.put(distance.bits, distance.length);
                }
            }
            writer.put(END_OF_BLOCK.bits, END_OF_BLOCK.length);
        } else {
            writer.put(last, 3);
            writer.flushToByte();
            const auto len = static_cast<std::uint16_t>(length);
            const std::uint8_t header[4] = {
                static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)};
            writer.out = std::copy_n(header, 4, writer.out);
            writer.out = std::copy_n(data + start, length, writer.out);
        }
    } while (pos < n);
    writer.flushToByte();
    return writer.out;
}

} // namespace

std::vector<std::uint8_t> encodePng(const std::uint8_t* rgba, std::uint32_t width,
                                    std::uint32_t height) {
    const std::uint64_t rowBytes = std::uint64_t{4} * width;
    const std::uint64_t filteredSize = (rowBytes + 1) * height;
    if (width == 0 || height == 0 || filteredSize > std::uint64_t{1} << 30)
        return {};
    const auto n = static_cast<std::size_t>(filteredSize);
    // Neither buffer is cleared first: every byte read is written before.
    const std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[n]);
    filterRows(rgba, static_cast<std::size_t>(rowBytes), height, filtered.get());

    // Deflate writes at most each block's bytes plus 6, and 8 to finish.
    const std::size_t zlibBound = 2 + n + 6 * (n / BLOCK + 2) + 4;
    const std::unique_ptr<std::uint8_t[]> png(new std::uint8_t[8 + 25 + 12 + zlibBound + 12]);
    std::uint8_t* p = png.get();
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    p = std::copy_n(signature, 8, p);

    putBigEndian(p, 13);
    std::memcpy(p + 4, "IHDR", 4);
    putBigEndian(p + 8, width);
    putBigEndian(p + 12, height);
    const std::uint8_t format[5] = {8, 6, 0, 0, 0}; // 8 bits, RGBA, deflate, filters, no interlace
    std::copy_n(format, 5, p + 16);
    putBigEndian(p + 21, crc32(p + 4, 17));
    p += 25;

    std::uint8_t* idat = p;
    std::memcpy(idat + 4, "IDAT", 4);
    std::uint8_t* z = idat + 8;
    z[0] = 0x78; // deflate, 32 KiB window
    z[1] = 0x01; // the fastest level; (0x78 << 8 | 0x01) % 31 == 0
    z = deflate(filtered.get(), n, z + 2);
    putBigEndian(z, adler32(filtered.get(), n));
    z += 4;
    const auto idatLength = static_cast<std::uint32_t>(z - (idat + 8));
    putBigEndian(idat, idatLength);
    putBigEndian(z, crc32(idat + 4, std::size_t{idatLength} + 4));
    p = z + 4;

    putBigEndian(p, 0);
    std::memcpy(p + 4, "IEND", 4);
    putBigEndian(p + 8, crc32(p + 4, 4));
    p += 12;
    return std::vector<std::uint8_t>(png.get(), p);
}

} // namespace ulv
