// KHR_texture_transform: a material's texture moved, turned and scaled over
// its texture coordinates, as Blender writes it for a texture moved in its
// material. The game has no such thing: the coordinates themselves move.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ulv {

// (u, v) becomes translation * rotation * scale applied to (u, v, 1), as the
// extension defines it: scaled, then turned by `rotation` radians the way
// the extension turns them (u toward -v for a small angle), then offset.
class UvTransform {
  public:
    UvTransform(std::array<double, 2> offset, double rotation, std::array<double, 2> scale);

    bool identity() const;

    // The u, v of `vertices` vertices, moved. The same bits on every system:
    // the sine and cosine are our own arithmetic, not the C library's.
    void apply(float* uv, std::size_t vertices) const;

  private:
    std::array<double, 2> offset_, scale_;
    // 0 to 3 when the rotation is that many quarter turns, as near as a
    // float angle comes; -1 for any other, turned by cos_ and sin_.
    int quarters_ = 0;
    double cos_ = 1, sin_ = 0;
};

// What a material's base colour texture says of its transform.
struct MaterialTransform {
    std::optional<UvTransform> transform; // when it moves anything
    std::uint64_t texCoord = 0;           // the set it is for: the extension's, else the texture's
};

} // namespace ulv
