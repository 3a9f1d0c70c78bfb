// The game's BMP textures kept in their own layout: bit depth, palette, row
// order and header, so that an edited image goes back into the very file
// the game reads, as the game's tools wrote it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "texture/texture.h"

namespace ulv {

// How a BMP file lays out its pixels.
struct BmpLayout {
    std::uint32_t headerSize = 0; // of the information header: 12, 40, 56, 108 or 124
    std::uint32_t width = 0, height = 0;
    bool topDown = false; // rows stored from the top (a negative height)
    std::uint32_t bits = 0;
    std::uint32_t compression = 0; // 0 plain, 3 bit fields
    // Where red, green, blue and alpha lie in a pixel of 16 or 32 bits.
    std::array<std::uint32_t, 4> masks{};
    std::vector<std::array<std::uint8_t, 3>> palette; // red, green, blue; 1, 4 and 8 bits
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowBytes = 0; // padded to four bytes
    bool alpha = false;         // the pixels hold an alpha the decoder uses
};

// A texture file as it is, with its layout and its decoded pixels.
struct BmpTexture {
    std::vector<std::uint8_t> file;
    BmpLayout layout;
    Pixels pixels;
};

// Reads a BMP file's layout and pixels; nothing, and `why`, for a file
// that is not one the tool can write back in its own layout.
std::optional<BmpTexture> readBmpTexture(std::vector<std::uint8_t> file, std::string& why);

// Whether `image` shows what the texture shows: the same size and colours,
// and the same alpha where the texture holds one.
bool sameImage(const BmpTexture& texture, const Pixels& image);

// `image` in the texture's layout: its bit depth, palette, masks, row order
// and header. Pixels that show what the texture showed keep their bytes;
// with a palette, others take the nearest colour, and `inexact` counts
// those that had none of their own. Nothing, and `why`, when the layout
// cannot hold the image.
std::optional<std::vector<std::uint8_t>> encodeLike(const BmpTexture& texture, const Pixels& image,
                                                    std::uint64_t& inexact, std::string& why);

// An uncompressed 24-bit BMP, `side` pixels square, of one colour.
std::vector<std::uint8_t> plainBmp(const std::array<std::uint8_t, 3>& rgb, std::uint32_t side);

} // namespace ulv
