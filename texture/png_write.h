// PNG for the pictures the tool draws, several times faster than
// stb_image_write, at a size a little larger: each row filtered by Sub or
// Up, whichever leaves smaller numbers, then deflated with one match
// candidate per position and the fixed Huffman codes, or stored where that
// is smaller.
#pragma once

#include <cstdint>
#include <vector>

namespace ulv {

// 8-bit RGBA pixels, rows from the top, as a PNG file; empty when the image
// has no pixels or more than a GiB of them.
std::vector<std::uint8_t> encodePng(const std::uint8_t* rgba, std::uint32_t width,
                                    std::uint32_t height);

} // namespace ulv
