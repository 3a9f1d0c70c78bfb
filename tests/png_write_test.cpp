// The PNG encoder: what it writes, stb_image reads back as it was, and
// every checksum and header that stb_image does not check is right.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "render/picture.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/sample_model.h"
#include "texture/png_write.h"
#include "texture/texture.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace ulv {
namespace {

// Deterministic noise: the top 16 bits of a linear congruential generator
// (the low bits repeat soon).
struct Noise {
    std::uint32_t state;
    // Multiplication wraps modulo 2^32, and the shift keeps the upper 16 bits, so values run from
    // 0 to 65535.
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    }
};

// The bundled sample drawn with its textures: what the encoder is for.
std::vector<std::uint8_t> samplePicture() {
    std::vector<Pixels> textures;
    std::map<std::string, const Pixels*> textureOf;
    const auto files = sampleTextures();
    textures.reserve(files.size());
    for (const auto& [name, bytes] : files) {
        std::string why;
        std::optional<Pixels> pixels = decodeImage(bytes.data(), bytes.size(), why);
        if (!pixels)
            continue;
        textures.push_back(std::move(*pixels));
        // WOOD.BMP serves the material wood.
        std::string material;
        // The material is the file name up to its first dot, lower-cased, so "Metal.bmp" gives
        // "metal".
        for (std::size_t i = 0; i < name.size() && name[i] != '.'; ++i)
            material.push_back(
                static_cast<char>(std::tolower(static_cast<unsigned char>(name[i]))));
        textureOf[material] = &textures.back();
    }
    EXPECT_EQ(textureOf.size(), 3u);
    return drawModel(sampleModel(), textureOf).rgba;
}

// PNG stores chunk lengths and CRCs most significant byte first, so the bytes 00 00 00 0D read as
// 13.
std::uint32_t bigEndian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Bit by bit, unlike the encoder's tables.
std::uint32_t plainCrc(const std::uint8_t* p, std::size_t n) {
    // Reflected CRC-32 with polynomial 0xEDB88320, an all-ones start and a final inversion. The
    // mask 0u - (crc & 1) is all ones only when the low bit is set, so the polynomial is XORed in
    // just then.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::uint32_t plainAdler(const std::vector<std::uint8_t>& bytes) {
    // Adler-32 modulo 65521, with a starting at 1 and b at 0. For the single byte 1, a becomes 2
    // and b becomes 2, giving 0x00020002.
    std::uint64_t a = 1, b = 0;
    for (const std::uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

// What stb_image does not check: every chunk's CRC, the zlib header and the
// Adler-32 of the inflated rows; their size is returned.
std::size_t checkContainer(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> idat;
    // Starts after the 8-byte PNG signature.
    std::size_t at = 8;
    std::string last;
    // Each chunk has 12 bytes around its data: a 4-byte length, a 4-byte type and a 4-byte CRC.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = bigEndian(&png[at]);
        EXPECT_LE(at + 12 + length, png.size());
        // Returns 0 rather than read past the buffer, so the caller's size check fails too.
        if (at + 12 + length > png.size())
            return 0;
        last.assign(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                    png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        // The CRC covers the type and the data, length + 4 bytes, but not the length field.
        EXPECT_EQ(bigEndian(&png[at + 8 + length]), plainCrc(&png[at + 4], length + 4)) << last;
        // The IDAT chunks are joined in order, because one zlib stream may be split across several
        // of them.
        if (last == "IDAT")
            idat.insert(idat.end(), &png[at + 8], &png[at + 8 + length]);
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(last, "IEND");
    // Fewer than 6 bytes cannot hold the 2-byte zlib header and the 4-byte Adler-32.
    if (idat.size() < 6)
        return 0;
    // A compression method of 8 in the low nibble of the first header byte means deflate.
    EXPECT_EQ(idat[0] & 0x0F, 8);
    // The two header bytes, read as a big-endian 16-bit number, must be a multiple of 31.
    EXPECT_EQ((idat[0] << 8 | idat[1]) % 31, 0);
    int size = 0;
    // A header flag of 1 makes stb parse the zlib header itself. 1 << 20 is only the first guess
    // at the output size.
    char* rows = stbi_zlib_decode_malloc_guesssize_headerflag(
        reinterpret_cast<const char*>(idat.data()), static_cast<int>(idat.size()), 1 << 20, &size,
        1);
    EXPECT_TRUE(rows);
    if (!rows)
        return 0;
    // The rows are copied out before std::free, since stb allocated them with malloc.
    const std::vector<std::uint8_t> inflated(rows, rows + size);
    std::free(rows);
    EXPECT_EQ(bigEndian(&idat[idat.size() - 4]), plainAdler(inflated));
    // The caller expects one filter byte plus 4 * width bytes per row, so 7 x 5 gives 5 * 29 =
    // 145.
    return inflated.size();
}

TEST(PngWrite, StbImageReadsBackEveryImage) {
    Noise noise{1};
    // Builds row-major RGBA from colour(x, y, channel), and static_cast keeps the low 8 bits. In
    // the 300x7 gradient, x = 200 on channel 1 gives 400, which is stored as 144.
    const auto image = [&](std::uint32_t w, std::uint32_t h, auto colour) {
        std::vector<std::uint8_t> rgba;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    rgba.push_back(static_cast<std::uint8_t>(colour(x, y, c)));
        return rgba;
    };
    // Shifting next() right by 8 leaves 0 to 255, one byte of noise.
    const auto random = [&](std::uint32_t, std::uint32_t, int) { return noise.next() >> 8; };
    // 20 rows of 512 RGBA pixels. After filtering, each row is 2049 bytes, so 20 rows repeat
    // 40,980 bytes apart, past deflate's 32,768-byte window. With 15 rows they repeat 30,735 bytes
    // apart, inside it.
    std::vector<std::uint32_t> band(512 * 4 * 20);
    for (std::uint32_t& value : band)
        value = noise.next() >> 8;
    const std::vector<std::uint8_t> rendered = samplePicture();
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::vector<std::uint8_t> rgba;
        double mostPerPixel; // bytes of PNG per pixel, at most
    };
    const Case cases[] = {
        {"1x1 transparent", 1, 1, {0, 0, 0, 0}, 80},
        {"1x1 opaque", 1, 1, {255, 128, 1, 255}, 80},
        {"7x5 noise", 7, 5, image(7, 5, random), 10},
        {"33x17 flat colour", 33, 17, image(33, 17, [](auto, auto, int c) { return 40 * c + 3; }),
         1},
        {"300x7 gradient", 300, 7,
         image(300, 7,
               [](std::uint32_t x, auto, int c) { return x * static_cast<std::uint32_t>(c + 1); }),
         4},
        {"5x300 gradient", 5, 300,
         image(5, 300,
               [](auto, std::uint32_t y, int c) { return y + static_cast<std::uint32_t>(c); }),
         4},
        {"512x512 transparent", 512, 512, std::vector<std::uint8_t>(512 * 512 * 4, 0), 0.05},
        {"256x256 noise", 256, 256, image(256, 256, random), 4.01},
        // Filtered, 20 rows repeat 40,980 bytes apart: past deflate's window.
        {"rows repeating past the window", 512, 60,
         image(512, 60,
               [&](std::uint32_t x, std::uint32_t y, int c) {
                   return band[(y % 20 * 512 + x) * 4 + static_cast<std::uint32_t>(c)];
               }),
         4.01},
        {"rows repeating just inside the window", 512, 60,
         image(512, 60,
               [&](std::uint32_t x, std::uint32_t y, int c) {
                   return band[(y % 15 * 512 + x) * 4 + static_cast<std::uint32_t>(c)];
               }),
         1.5},
        {"a picture of the sample", 512, 512, rendered, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the case table itself, so a mistyped size fails here rather than in the encoder.
        ASSERT_EQ(c.rgba.size(), std::size_t{4} * c.width * c.height);
        const std::vector<std::uint8_t> png = encodePng(c.rgba.data(), c.width, c.height);
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
        ASSERT_TRUE(pixels) << stbi_failure_reason();
        const std::vector<std::uint8_t> decoded(pixels,
                                                pixels + std::size_t{4} * c.width * c.height);
        stbi_image_free(pixels);
        EXPECT_EQ(w, static_cast<int>(c.width));
        EXPECT_EQ(h, static_cast<int>(c.height));
        EXPECT_EQ(decoded, c.rgba);
        // The inflated size equals height * (4 * width + 1).
        EXPECT_EQ(checkContainer(png), std::size_t{c.height} * (4 * c.width + 1));
        EXPECT_LE(static_cast<double>(png.size()), c.mostPerPixel * c.width * c.height + 60);
    }
}

TEST(PngWrite, NoPixelsNoFile) {
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    // A zero width or height gives an empty result, even with a valid pixel to read.
    EXPECT_TRUE(encodePng(pixel, 0, 1).empty());
    EXPECT_TRUE(encodePng(pixel, 1, 0).empty());
}

} // namespace
} // namespace ulv
