// Writes BMP files for texture fixtures and the sample's textures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/model_builder.h"

namespace ulv {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A 24-bit uncompressed BMP, rows stored bottom to top as is usual; `pixels`
// holds width * height colours, the top row first.
Bytes makeBmp(std::uint32_t width, std::uint32_t height, const std::vector<Rgb>& pixels);

// A BMP of any layout the tools read: the header size (12, 40, 56, 108 or
// 124), bits per pixel, compression (0, or 3 for masks), the masks (red,
// green, blue, alpha; in the header from 108 on, else after it), the
// palette, and each pixel's stored value, the top row first.
struct BmpSpec {
    std::uint32_t headerSize = 40;
    std::uint32_t width = 0, height = 0;
    bool topDown = false;
    std::uint32_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::vector<Rgb> palette;
    std::vector<std::uint32_t> values; // a palette index, or the pixel's bits
};
Bytes makeBmp(const BmpSpec& spec);

// Four quadrants of different colours, so that a flipped or mirrored image
// shows: top left `colour`, top right white, bottom left black, bottom right
// `colour` at half brightness.
std::vector<Rgb> quadrants(std::uint32_t width, std::uint32_t height, Rgb colour);

// The sample's textures: file name and bytes. The names differ in case from
// the material names, as the game's files often do.
std::vector<std::pair<std::string, Bytes>> sampleTextures();

} // namespace ulv
