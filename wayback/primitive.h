// A glTF primitive as the way back takes it: what is known of it before its
// arrays are read, and its arrays, read when its section is made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gltfread/reader.h"
#include "model/model.h"
#include "model/transform.h"
#include "roundtrip/arrays.h"

namespace ulv {

// A section's triangles number their vertices in 16 bits.
inline constexpr std::size_t maxVertices = 65536;

// A node's world matrix, and what it does to positions and normals.
struct World {
    std::array<double, 16> m{}; // column-major
    bool identity = false;
    NormalMatrix normals{};

    explicit World(const std::array<double, 16>& matrix);
    Transform asTransform() const;
    void position(const float* q, float* out) const;
    void normal(const float* n, float* out) const;
};

// The winding of triangles to undo or make, (a, b, c) to (a, c, b): those in
// `runs` (numbered as they come), then all of them when `all` is set.
struct Turning {
    TriangleRuns runs;
    bool all = false;
};

// (a, b, c) as (a, c, b).
inline void reverseCorners(std::uint32_t* corners) { std::swap(corners[1], corners[2]); }

void turn(std::uint32_t* corners, std::size_t triangles, const Turning& turning);

// A primitive's arrays in the node's space, with texture coordinates 0
// where it has none.
struct PrimitiveArrays {
    std::vector<float> positions, normals, texCoords;
    std::vector<std::uint32_t> indices;
    std::size_t vertices() const { return positions.size() / 3; }
    std::size_t triangles() const { return indices.size() / 3; }
};

// A primitive of the scene, its arrays still in the glTF file (or in the
// scene's records, for a file read whole).
struct Primitive {
    const GltfPrimitive* source = nullptr;
    std::string name; // its material's, 8-bit
    bool hasMaterial = false;
    bool hadNormals = true;
    // Without normals: one of ours had none, and keeps none; any other gets
    // flat normals, as glTF prescribes, each triangle its own three vertices.
    bool flat = false;
    std::size_t vertices = 0;  // as its arrays will hold them
    std::size_t triangles = 0; // likewise
};

// What is known of `g` before its arrays are read. Triangle strips and fans
// have their indices read to count their triangles, which may be fewer.
Primitive primitiveOf(const GltfScene& scene, const GltfPrimitive& g);

// Its arrays, flat normals made where it says, triangles turned as
// `turning` says. Throws GltfError when the file cannot be read or an index
// is past the vertices.
PrimitiveArrays arraysOf(const GltfScene& scene, const Primitive& p, const Turning& turning = {});

// Its triangles alone, as arraysOf() gives them, for what must be known
// before it is made.
std::vector<std::uint32_t> indicesOf(const GltfScene& scene, const Primitive& p,
                                     const Turning& turning = {});

// Its arrays as the file holds them, without flat normals or turning.
PrimitiveArrays rawArraysOf(const GltfScene& scene, const Primitive& p);

} // namespace ulv
