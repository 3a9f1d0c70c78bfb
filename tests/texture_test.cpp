// BMP files turned into PNG, hostile ones refused with a reason, and the
// lookup of NAME.BMP beside the model.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "convert/textures.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "texture/bmp_layout.h"
#include "texture/texture.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

// Writes `value` little-endian over 4 existing bytes at `at`; it never grows `bytes`, so at + 3
// must be inside it.
void putU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A PNG's size from its IHDR chunk, which must come first.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::vector<std::uint8_t>& png) {
    // The 8-byte signature is followed by IHDR's 4-byte length and its 4-byte type at 12, so width
    // and height sit big-endian at 16 and 20. Anything shorter or different gives {0, 0}, which no
    // test expects.
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 24 || !std::equal(signature, signature + 8, png.begin()) ||
        std::string(png.begin() + 12, png.begin() + 16) != "IHDR")
        return {0, 0};
    const auto be = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
               std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    return {be(16), be(20)};
}

TEST(Texture, BmpBecomesPng) {
    // A 5 × 3 image has an odd width, so each 15-byte row is padded to 16 and the padding is
    // exercised.
    const Bytes bmp = makeBmp(5, 3, quadrants(5, 3, {10, 20, 30}));
    std::string why;
    const auto image = bmpToPng(bmp.data(), bmp.size(), why);
    ASSERT_TRUE(image) << why;
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 3u);
    EXPECT_EQ(pngSize(image->png), std::make_pair(5u, 3u));
}

// Each case starts from a valid 4 × 4 BMP and spoils one field at its standard header offset: 10
// pixel offset, 14 header size, 18 width, 22 height, 28 bits per pixel, 30 compression. Each must
// give exactly the reason listed.
TEST(Texture, HostileBmpsAreRefusedWithAReason) {
    const Bytes good = makeBmp(4, 4, quadrants(4, 4, {1, 2, 3}));
    struct Case {
        const char* name;
        Bytes bytes;
        const char* why;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "not a BMP file"});
    cases.push_back({"not a BMP", Bytes(100, 'x'), "not a BMP file"});
    // 30 bytes ends inside the info header, just before the compression field.
    cases.push_back({"header cut", Bytes(good.begin(), good.begin() + 30), "truncated"});
    // One byte short of the pixels is enough to be refused.
    cases.push_back({"pixels cut", Bytes(good.begin(), good.end() - 1), "truncated"});
    {
        // 100 bytes claiming 65,535 x 65,535 pixels: refused before decoding.
        Bytes huge(good.begin(), good.begin() + 100);
        putU32(huge, 18, 65535);
        putU32(huge, 22, 65535);
        cases.push_back({"100 bytes, 65535 x 65535", huge, "truncated"});
    }
    {
        Bytes zero = good;
        putU32(zero, 18, 0);
        putU32(zero, 22, 0);
        cases.push_back({"0 x 0", zero, "no pixels"});
    }
    {
        Bytes negative = good;
        // A width of -4 counts as having no pixels, not as a huge unsigned width.
        putU32(negative, 18, 0xFFFFFFFC); // -4
        cases.push_back({"negative width", negative, "no pixels"});
    }
    {
        Bytes lowest = good;
        // Unlike the -2 height that marks a top-down file, the negated size cannot be held, so
        // this reason differs from the no-pixels one.
        putU32(lowest, 22, 0x80000000); // the lowest 32-bit integer as height
        cases.push_back({"height -2^31", lowest, "dimensions too large"});
    }
    {
        Bytes rle = good;
        putU32(rle, 30, 1); // BI_RLE8
        cases.push_back({"RLE compression", rle, "unsupported compression"});
        // The same copy is reused, since only the compression field is rewritten.
        putU32(rle, 30, 4); // BI_JPEG
        cases.push_back({"JPEG inside", rle, "unsupported compression"});
    }
    {
        Bytes header = good;
        putU32(header, 14, 64);
        cases.push_back({"unknown header size", header, "unsupported BMP header"});
    }
    {
        Bytes bits = good;
        // Bits per pixel is 16-bit at offset 28; only its low byte is set.
        bits[28] = 7;
        cases.push_back({"7 bits per pixel", bits, "unsupported pixel format"});
    }
    {
        Bytes offset = good;
        // An offset near 2^32 must be refused as truncated, not wrap around to a small position.
        putU32(offset, 10, 0xFFFFFFF0);
        cases.push_back({"pixels past the end", offset, "truncated"});
    }
    for (const Case& c : cases) {
        std::string why;
        // Both decoders are checked on every case so their reasons stay identical.
        EXPECT_FALSE(bmpToPng(c.bytes.data(), c.bytes.size(), why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        // A picture says what the glTF output says.
        why.clear();
        EXPECT_FALSE(bmpToPixels(c.bytes.data(), c.bytes.size(), why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(Texture, TopDownBmpKeepsItsRows) {
    // A negative height stores the top row first: both orders of one image
    // must give the same PNG.
    const std::vector<Rgb> pixels = quadrants(4, 2, {200, 0, 0});
    // 4 × 2 at 24 bits gives 12-byte rows with no padding, starting after the 54-byte headers, so
    // the rows are bytes 54-65 and 66-77.
    const Bytes bottomUp = makeBmp(4, 2, pixels);
    Bytes topDown = bottomUp;
    // Height -2 marks top-down storage, so the rows are swapped below to keep the same picture.
    putU32(topDown, 22, static_cast<std::uint32_t>(-2));
    // Rows swapped: 12 bytes each.
    std::copy(bottomUp.begin() + 54, bottomUp.begin() + 66, topDown.begin() + 66);
    std::copy(bottomUp.begin() + 66, bottomUp.begin() + 78, topDown.begin() + 54);
    std::string why;
    const auto a = bmpToPng(bottomUp.data(), bottomUp.size(), why);
    const auto b = bmpToPng(topDown.data(), topDown.size(), why);
    ASSERT_TRUE(a && b) << why;
    EXPECT_EQ(a->png, b->png);
    // Decoded for a picture: the top row first either way.
    std::vector<std::uint8_t> expected;
    for (const Rgb& p : pixels)
        expected.insert(expected.end(), {p.r, p.g, p.b, 255});
    // The cast gives both pointers one type so the braced list can deduce an initializer_list.
    for (const Bytes* bmp : {&bottomUp, static_cast<const Bytes*>(&topDown)}) {
        const auto decoded = bmpToPixels(bmp->data(), bmp->size(), why);
        ASSERT_TRUE(decoded) << why;
        EXPECT_EQ(decoded->width, 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(decoded->rgba.begin(), decoded->rgba.end()), expected);
    }
}

// Textures written back keep their file's layout: a file shown unchanged
// is the same bytes; one pixel painted in one of its own colours is exact,
// in its place, whatever the bit depth, palette, masks or row order; and a
// colour the palette lacks takes the nearest, counted.
TEST(Texture, WrittenBackInItsOwnLayout) {
    const std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 128, 0}, {40, 50, 60}};
    // Builds a 5 × 3 paletted spec whose 15 values cycle through the palette indices: 0-1 for 1
    // bit, 0-3 otherwise.
    const auto indexed = [&](std::uint32_t bits, std::uint32_t header, bool topDown) {
        BmpSpec spec;
        spec.headerSize = header;
        spec.width = 5;
        spec.height = 3;
        spec.topDown = topDown;
        spec.bits = bits;
        spec.palette = bits == 1 ? std::vector<Rgb>{{0, 0, 0}, {255, 0, 0}} : palette;
        if (header == 12) // whose last four entries the decoder skips
            spec.palette.resize(spec.palette.size() + 4, {1, 1, 1});
        for (std::uint32_t i = 0; i < 15; ++i)
            spec.values.push_back(i % (bits == 1 ? 2 : 4));
        return spec;
    };
    // Builds a 5 × 3 direct-colour spec whose 15 values are scattered by `seed` and masked to the
    // bits the masks cover.
    const auto direct = [](std::uint32_t bits, std::uint32_t header, std::uint32_t compression,
                           std::vector<std::uint32_t> masks, bool topDown, std::uint32_t seed) {
        BmpSpec spec;
        spec.headerSize = header;
        spec.width = 5;
        spec.height = 3;
        spec.topDown = topDown;
        spec.bits = bits;
        spec.compression = compression;
        std::copy(masks.begin(), masks.end(), spec.masks);
        std::uint32_t all = 0;
        for (const std::uint32_t m : masks)
            all |= m;
        if (all == 0)
            all = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        for (std::uint32_t i = 0; i < 15; ++i)
            spec.values.push_back((i * 2654435761u + seed) & all);
        return spec;
    };
    const struct Row {
        const char* name;
        BmpSpec spec;
        Rgb painted; // a colour the layout holds exactly
    } rows[] = {
        {"1 bit", indexed(1, 40, false), {0, 0, 0}},
        {"4 bits", indexed(4, 40, false), {40, 50, 60}},
        {"8 bits", indexed(8, 40, false), {0, 128, 0}},
        {"8 bits, top row first", indexed(8, 40, true), {0, 128, 0}},
        {"8 bits, the oldest header", indexed(8, 12, false), {255, 0, 0}},
        {"16 bits, 5 each", direct(16, 40, 0, {}, false, 1), {8, 16, 24}},
        {"16 bits, masks 5-6-5", direct(16, 40, 3, {0xF800, 0x7E0, 0x1F}, false, 2), {8, 4, 8}},
        {"24 bits", direct(24, 40, 0, {}, false, 3), {1, 2, 3}},
        {"24 bits, top row first", direct(24, 124, 0, {}, true, 4), {1, 2, 3}},
        {"32 bits, no alpha", direct(32, 40, 0, {0xFF0000, 0xFF00, 0xFF}, false, 5), {7, 8, 9}},
        {"32 bits with alpha",
         direct(32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 6),
         {7, 8, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes file = makeBmp(row.spec);
        std::string why;
        const std::optional<BmpTexture> texture = readBmpTexture(file, why);
        ASSERT_TRUE(texture) << why;
        EXPECT_TRUE(sameImage(*texture, texture->pixels));
        // Preset to 9 so that the expected 0 proves encodeLike resets the count rather than adding
        // to it.
        std::uint64_t inexact = 9;
        EXPECT_EQ(encodeLike(*texture, texture->pixels, inexact, why), file);
        EXPECT_EQ(inexact, 0u);

        // One pixel painted: that pixel alone differs, decoded.
        Pixels painted = texture->pixels;
        // Pixel 7 of the 15 is the second row's third column, 4 bytes each.
        std::uint8_t* p = painted.rgba.data() + 4 * 7;
        p[0] = row.painted.r;
        p[1] = row.painted.g;
        p[2] = row.painted.b;
        // The painted colour may equal the one already there, so the file must change exactly when
        // the decoded image does.
        const bool changed = !sameImage(*texture, painted);
        const std::optional<Bytes> written = encodeLike(*texture, painted, inexact, why);
        ASSERT_TRUE(written) << why;
        EXPECT_EQ(inexact, 0u);
        ASSERT_EQ(written->size(), file.size());
        // The first 54 bytes must survive unchanged: the file header, the info header and, in
        // smaller layouts, the start of the palette.
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 54, written->begin()))
            << "the header changed";
        const std::optional<Pixels> back = decodeImage(written->data(), written->size(), why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(back->rgba, painted.rgba);
        EXPECT_EQ(*written != file, changed);
    }

    // A colour the palette lacks: its nearest, (39, 51, 60) -> (40, 50, 60).
    const BmpSpec spec = indexed(8, 40, false);
    const Bytes file = makeBmp(spec);
    std::string why;
    const std::optional<BmpTexture> texture = readBmpTexture(file, why);
    ASSERT_TRUE(texture) << why;
    Pixels painted = texture->pixels;
    // Pixel 0 becomes (39,51,60), nearest (40,50,60), and pixel 1 becomes (254,1,0), nearest red.
    // Neither is in the palette, so 2 pixels are counted inexact.
    painted.rgba[0] = 39;
    painted.rgba[1] = 51;
    painted.rgba[2] = 60;
    painted.rgba[4] = 254; // and (254, 1, 0) -> red
    painted.rgba[5] = 1;
    painted.rgba[6] = 0;
    std::uint64_t inexact = 0;
    const std::optional<Bytes> written = encodeLike(*texture, painted, inexact, why);
    ASSERT_TRUE(written);
    EXPECT_EQ(inexact, 2u);
    const std::optional<Pixels> back = decodeImage(written->data(), written->size(), why);
    ASSERT_TRUE(back);
    EXPECT_EQ((std::vector<std::uint8_t>(back->rgba.begin(), back->rgba.begin() + 8)),
              (std::vector<std::uint8_t>{40, 50, 60, 255, 255, 0, 0, 255}));
}

// Alpha counts where the file holds it; another size rewrites the header.
TEST(Texture, WrittenBackAtAnotherSizeOrAlpha) {
    const Bytes plain = makeBmp(4, 2, quadrants(4, 2, {200, 10, 10}));
    std::string why;
    const std::optional<BmpTexture> texture = readBmpTexture(plain, why);
    ASSERT_TRUE(texture) << why;
    Pixels seeThrough = texture->pixels;
    // Only the alpha of pixel 0 is changed, to fully clear.
    seeThrough.rgba[3] = 0;
    EXPECT_TRUE(sameImage(*texture, seeThrough)) << "a 24-bit file has no alpha to differ";

    // In field order: a 108-byte header, 2 × 1 pixels, bottom-up, 32 bits, compression 3 with an
    // alpha mask, no palette, and two pixels whose alphas 0xFF and 0x80 differ.
    BmpSpec withAlpha{108,
                      2,
                      1,
                      false,
                      32,
                      3,
                      {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                      {},
                      {0xFF102030, 0x80405060}};
    const std::optional<BmpTexture> alpha = readBmpTexture(makeBmp(withAlpha), why);
    ASSERT_TRUE(alpha) << why;
    Pixels other = alpha->pixels;
    // Pixel 0's alpha drops from 0xFF to 0x7F, which this layout stores, so the images differ.
    other.rgba[3] = 0x7F;
    EXPECT_FALSE(sameImage(*alpha, other));

    // 6 × 3 replaces the 4 × 2 texture, so encodeLike must write a new size. The red channel holds
    // each pixel's byte offset, from 0 to 68, so misplaced pixels show.
    Pixels larger{6, 3, std::vector<std::uint8_t>(6 * 3 * 4, 0)};
    for (std::size_t i = 0; i < larger.rgba.size(); i += 4) {
        larger.rgba[i] = static_cast<std::uint8_t>(i);
        larger.rgba[i + 3] = 255;
    }
    std::uint64_t inexact = 0;
    const std::optional<Bytes> written = encodeLike(*texture, larger, inexact, why);
    ASSERT_TRUE(written) << why;
    const std::optional<Pixels> back = decodeImage(written->data(), written->size(), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->width, 6u);
    EXPECT_EQ(back->height, 3u);
    EXPECT_EQ(back->rgba, larger.rgba);
    // 6 pixels × 3 bytes gives an 18-byte row padded to 20, so the file is 54 + 3 × 20 = 114
    // bytes.
    EXPECT_EQ(written->size(), 54u + 3 * 20); // rows of 18 bytes padded to 20
    // Bytes 2 and 3 are the low half of the file-size field, enough to hold 114.
    EXPECT_EQ((*written)[2] | (*written)[3] << 8, static_cast<int>(written->size()));

    const Bytes red = plainBmp({255, 0, 0}, 8);
    const std::optional<Pixels> plainPixels = decodeImage(red.data(), red.size(), why);
    ASSERT_TRUE(plainPixels) << why;
    EXPECT_EQ(plainPixels->width, 8u);
    for (std::size_t i = 0; i < plainPixels->rgba.size(); i += 4)
        EXPECT_EQ((std::vector<std::uint8_t>(plainPixels->rgba.begin() + static_cast<long>(i),
                                             plainPixels->rgba.begin() + static_cast<long>(i) + 4)),
                  (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

class TextureLookup : public ::testing::Test {
  protected:
    // One section per material name, without vertices, since only the names matter to the lookup.
    Model modelWith(std::vector<std::string> materials) {
        std::vector<MeshSection> sections;
        for (const std::string& m : materials)
            sections.push_back(makeSection(m, {}, {}, {}, {}));
        return makeModel({makeMesh(identityTransform, std::move(sections))});
    }
    TextureSet load(const Model& model) {
        // Each load starts with empty notes, so every test sees only its own.
        notes.clear();
        return loadTextures(model, scratch.path.string(), notes);
    }

    ScratchDir scratch;
    std::vector<std::string> notes;
    const Bytes bmp = makeBmp(2, 2, quadrants(2, 2, {9, 9, 9}));
};

TEST_F(TextureLookup, NameMatchedWithoutRegardToCase) {
    spit(scratch.path / "WOOD.bmp", bmp);
    spit(scratch.path / "Metal.BMP", makeBmp(3, 1, quadrants(3, 1, {1, 1, 1})));
    // The empty name yields neither an image nor a note. The missing name is reported as NAME.BMP.
    const TextureSet set = load(modelWith({"wood", "metal", "WoOd", "", "glass"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"Texture glass.BMP left out: not found"}));
    ASSERT_EQ(set.images.size(), 2u);
    // wood and WoOd are one file, so one image.
    EXPECT_EQ(set.imageOf.at("wood"), 0u);
    EXPECT_EQ(set.imageOf.at("WoOd"), 0u);
    EXPECT_EQ(set.imageOf.at("metal"), 1u);
    EXPECT_EQ(set.images[1].width, 3u);
    EXPECT_EQ(set.imageOf.count("glass"), 0u);
}

#ifndef _WIN32
// On a case-sensitive system both files exist. The name formed as material plus ".BMP" wins, so
// the 7-wide wood.BMP is chosen.
TEST_F(TextureLookup, ExactNamePreferredOverOtherCase) {
    spit(scratch.path / "wood.bmp", bmp);
    spit(scratch.path / "wood.BMP", makeBmp(7, 1, quadrants(7, 1, {1, 1, 1})));
    const TextureSet set = load(modelWith({"wood"}));
    ASSERT_EQ(set.images.size(), 1u);
    EXPECT_EQ(set.images[0].width, 7u);
}

TEST_F(TextureLookup, EightBitNameFindsItsUtf8File) {
    spit(scratch.path / "caf\xc3\xa9.bmp", bmp);
    // The material's single high byte must find the file whose name holds its two-byte UTF-8 form,
    // with no note.
    const TextureSet set = load(modelWith({"caf\xe9"}));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(set.images.size(), 1u);
}
#endif

TEST_F(TextureLookup, UnusableFilesGiveOneNoteEach) {
    fs::create_directory(scratch.path / "folder.BMP");
    spit(scratch.path / "cut.BMP", Bytes(bmp.begin(), bmp.end() - 3));
    spit(scratch.path / "text.BMP", Bytes{'h', 'e', 'l', 'l', 'o'});
    fs::create_directory(scratch.path / "sub");
    spit(scratch.path / "sub" / "deep.BMP", bmp);
    const TextureSet set =
        load(modelWith({"folder", "cut", "text", "sub/deep", "../texture_test", "cut"}));
    EXPECT_TRUE(set.images.empty());
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Texture folder.BMP left out: is a folder",
                         "Texture cut.BMP left out: truncated",
                         "Texture text.BMP left out: not a BMP file",
                         // Only names in the model's folder: no path reaches elsewhere.
                         "Texture sub/deep.BMP left out: not found",
                         "Texture ../texture_test.BMP left out: not found",
                     }));
}

#ifndef _WIN32
TEST_F(TextureLookup, PipeIsNotOpened) {
    // Reading a pipe with no writer would block for ever.
    ASSERT_EQ(::mkfifo((scratch.path / "pipe.BMP").c_str(), 0644), 0);
    load(modelWith({"pipe"}));
    EXPECT_EQ(notes, (std::vector<std::string>{"Texture pipe.BMP left out: not a regular file"}));
}

TEST_F(TextureLookup, LinkToAFileIsFollowed) {
    spit(scratch.path / "real.bmp", bmp);
    // The link's target has another name and case, yet the link is found as linked and read
    // through.
    fs::create_symlink("real.bmp", scratch.path / "LINKED.BMP");
    const TextureSet set = load(modelWith({"linked"}));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(set.images.size(), 1u);
}
#endif

TEST_F(TextureLookup, MissingFolderMeansNoTextures) {
    notes.clear();
    // A folder that does not exist is not an error of its own: each material just reports not
    // found.
    const TextureSet set =
        loadTextures(modelWith({"wood"}), (scratch.path / "nowhere").string(), notes);
    EXPECT_TRUE(set.images.empty());
    EXPECT_EQ(notes, (std::vector<std::string>{"Texture wood.BMP left out: not found"}));
}

} // namespace
} // namespace ulv
