// A glTF file before its meshes are decoded: the JSON read into tinygltf's
// records, and the buffers, which tinygltf never sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gltfread/reader_base.h"
#include "gltfread/resources.h"
#include "gltfread/texture_transform.h"
#include "gltfread/tinygltf.h"
#include "platform/byte_source.h"

namespace ulv {

// Bytes of the file or of what it names: in memory at `data`, or else still
// in `source`, from `offset` on, read when they are wanted.
struct ByteRange {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    ByteSource* source = nullptr;
    std::uint64_t offset = 0;

    // The part [at, at + count), which the caller has checked lies within.
    ByteRange part(std::uint64_t at, std::uint64_t count) const {
        return {data ? data + at : nullptr, count, source, offset + at};
    }
};

// Copies the bytes of `range` to `out`. Throws GltfError when the file no
// longer gives them: it shrank or failed while it was read.
void copyBytes(const ByteRange& range, std::uint8_t* out);

// The bytes of `range` in memory: where they are, or read into `scratch`.
const std::uint8_t* bytesOf(const ByteRange& range, std::vector<std::uint8_t>& scratch);

// An image as the JSON states it: one of a uri (a data URI or another file)
// and a buffer view.
struct ImageSource {
    std::optional<std::string> uri;
    std::int64_t bufferView = -1;
    std::string mimeType;
};

struct GltfDocument {
    tg::Model model;                // without its buffers and images
    std::vector<ByteRange> buffers; // each exactly its byteLength
    std::vector<ImageSource> images;
    bool quantized = false;                         // KHR_mesh_quantization is in use
    std::vector<std::vector<std::uint8_t>> decoded; // the data URIs' bytes
    // Other files' bytes, which the buffers may lie in.
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> fetched;
    // The `ulvane_` extras of the scenes, nodes, meshes and materials, by
    // index, taken out of the JSON before tinygltf reads it: long strings
    // that it would copy twice.
    std::vector<GltfExtras> sceneExtras, nodeExtras, meshExtras, materialExtras;
    // Each material's texture transform, read from the JSON itself: tinygltf
    // keeps integers in extensions as int, which a large one overflows.
    std::vector<MaterialTransform> materialTransforms;
};

// Reads the .glb framing or the .gltf text, checks what tinygltf leaves
// unchecked or gets wrong, lets it read the rest of the JSON, and fetches the
// buffers' bytes (data URIs, or through `cache`). A .glb's BIN chunk stays in
// `file`, which must outlive the document.
GltfDocument readDocument(ByteSource& file, ResourceCache& cache);

} // namespace ulv
