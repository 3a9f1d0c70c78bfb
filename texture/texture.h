// Textures for the materials: the game's BMP files, turned into PNG for
// embedding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ulv {

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> png;
};

// The textures of a model's materials: one image per distinct file, and for
// each material name that has one, the index of its image.
struct TextureSet {
    std::vector<PngImage> images;
    std::unordered_map<std::string, std::size_t> imageOf;
};

// Pixel bytes, held where the decoder put them: a copy of a large image
// would hold it twice. Copies of these are deep.
class PixelBytes {
  public:
    PixelBytes() = default;
    PixelBytes(const std::vector<std::uint8_t>& bytes); // a copy; implicit, as tests write pixels
    PixelBytes(const PixelBytes& other) : PixelBytes() { *this = other; }
    PixelBytes& operator=(const PixelBytes& other);
    PixelBytes(PixelBytes&&) noexcept = default;
    PixelBytes& operator=(PixelBytes&&) noexcept = default;

    // Takes `data`, which `release` frees.
    static PixelBytes adopt(std::uint8_t* data, std::size_t size, void (*release)(void*));

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return data_.get()[i]; }
    std::uint8_t operator[](std::size_t i) const { return data_.get()[i]; }
    bool operator==(const PixelBytes& other) const;

  private:
    std::unique_ptr<std::uint8_t, void (*)(void*)> data_{nullptr, [](void*) {}};
    std::size_t size_ = 0;
};

// Decoded pixels: red, green, blue and alpha per pixel, rows from the top.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBytes rgba;
};

// An image (PNG, JPEG or BMP) decoded, within the tool's limits on size.
std::optional<Pixels> decodeImage(const std::uint8_t* data, std::size_t size, std::string& why);

// Decodes a BMP file held in memory and encodes it as PNG. On failure, the
// reason in a few words (for example "not a BMP file").
std::optional<PngImage> bmpToPng(const std::uint8_t* data, std::size_t size, std::string& why);

// The same BMP decoded to RGBA, refused and failing as bmpToPng does, so
// that a picture says of a texture what the glTF output says.
std::optional<Pixels> bmpToPixels(const std::uint8_t* data, std::size_t size, std::string& why);

// An image that glTF holds (PNG, JPEG or BMP) as PNG for embedding; PNG
// files as they are, once they are known to decode.
std::optional<PngImage> imageToPng(const std::uint8_t* data, std::size_t size, std::string& why);

// An image as the game's textures are: an uncompressed 24-bit BMP, without
// the alpha channel.
std::optional<std::vector<std::uint8_t>> imageToBmp(const std::uint8_t* data, std::size_t size,
                                                    std::string& why);

} // namespace ulv
