// Reads glTF 2.0 (.glb or .gltf) into plain records: the meshes of one scene
// with their world matrices, the materials and the encoded images. Hostile
// files fail with a reason; nothing is read from the file system here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gltfread/reader_base.h"
#include "gltfread/texture_transform.h"
#include "model/model.h"
#include "platform/byte_source.h"

namespace ulv {

struct GltfDocument; // gltf/document.h

// The primitive mode of plain triangles, as glTF numbers it.
inline constexpr int gltfTriangles = 4;

struct GltfPrimitive {
    std::vector<float> positions; // x, y, z per vertex, in the node's own space
    std::vector<float> normals;   // x, y, z per vertex; empty when the primitive has none
    std::vector<float> texCoords; // u, v per vertex from TEXCOORD_0; empty when none
    // a, b, c per triangle, wound as in the file; each < vertex count
    std::vector<std::uint32_t> indices;
    std::int64_t material = -1; // into GltfScene::materials

    // Arrays still in the file, read by loadArrays(): the checked accessors
    // they come from, -1 for those read already or absent.
    struct Later {
        int positions = -1, normals = -1, texCoords = -1, indices = -1;
        int mode = gltfTriangles;   // how the indices make triangles, as glTF numbers it
        std::uint64_t vertices = 0; // what the indices must lie below
        std::uint64_t corners = 0;  // how many indices there are
        std::string name;           // "mesh M primitive P", for messages
    };
    std::optional<Later> later;
};

struct GltfMeshNode {
    std::string name;               // the node's, UTF-8
    std::array<double, 16> world{}; // column-major: its ancestors' matrices times its own
    bool hasMesh = false;
    std::vector<GltfPrimitive> primitives; // its mesh's triangle primitives, in order
    // The mesh's extras are the first node's to use it; any other has none.
    GltfExtras nodeExtras, meshExtras;
};

struct GltfMaterial {
    std::string name;        // UTF-8 as in the file; may be empty
    std::int64_t image = -1; // its base colour texture's image, into GltfScene::images
    // Its base colour, linear red, green and blue from 0 to 1, when the file
    // gives one other than glTF's default white.
    std::optional<std::array<double, 3>> colour;
    // How its texture moves over TEXCOORD_0 (KHR_texture_transform), which
    // the way back applies to the coordinates. A transform for another set
    // is left out with a note, as that set is.
    std::optional<UvTransform> uvTransform;
    GltfExtras extras;
};

struct GltfImage {
    // "image/png", "image/jpeg", ... as the file says, or from the bytes.
    std::string mimeType;
    // Encoded, as stored: not decoded here, nor copied apiece: images in one
    // buffer share one copy of it. None when the image could not be had (a
    // note says why).
    std::shared_ptr<const std::vector<std::uint8_t>> held;
    std::size_t offset = 0, size = 0;

    std::span<const std::uint8_t> bytes() const {
        return held ? std::span<const std::uint8_t>(held->data() + offset, size)
                    : std::span<const std::uint8_t>();
    }
};

struct GltfScene {
    // Every node that has a mesh or `ulvane_` extras, in scene order: the
    // scene's roots in order, each depth first, parent before children.
    std::vector<GltfMeshNode> nodes;
    std::vector<GltfMaterial> materials; // as in the file
    std::vector<GltfImage> images;       // as in the file
    GltfExtras sceneExtras;              // the chosen scene's
    // What arrays still in the file are read from (see GltfPrimitive::Later).
    std::shared_ptr<const GltfDocument> document;
};

enum class GltfArrays {
    now,   // every array read at once
    later, // arrays left in the file until loadArrays() or readLater()
};

// GltfError and ResourceLoader: gltf/reader_base.h.

// `file`: a whole .glb or .gltf file (decided by the 'glTF' magic). Throws
// GltfError with the reason in a few words (the tool prints "Not a valid glTF
// file: " + reason). `notes` gets one line for each kind of thing the records
// leave out. With `later`, everything but the values of indices is checked
// here, and reading the arrays fails only on those, or when the file can no
// longer be read; `file` must outlive the scene's arrays being read.
GltfScene readGltf(ByteSource& file, const ResourceLoader& load, Notes& notes,
                   GltfArrays arrays = GltfArrays::now);

// readGltf() of a file held in memory.
GltfScene readGltf(const std::uint8_t* data, std::size_t size, const ResourceLoader& load,
                   Notes& notes);

// Reads the arrays that `node`'s primitives, or `p`, left in the file.
// Throws GltfError when the file cannot be read, or an index is past its
// vertices.
void loadArrays(const GltfScene& scene, GltfMeshNode& node);
void loadArrays(const GltfScene& scene, GltfPrimitive& p);

// The arrays `later` names, into these, reusing their memory; those it does
// not name are left as they are. Threads may read different primitives' at
// once.
void readLater(const GltfScene& scene, const GltfPrimitive::Later& later,
               std::vector<float>& positions, std::vector<float>& normals,
               std::vector<float>& texCoords, std::vector<std::uint32_t>& indices);

} // namespace ulv
