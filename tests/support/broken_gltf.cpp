/*
 * Builds glTF test files. GltfBuilder grows a JSON document and one binary buffer side by side:
 * view and accessor append entries pointing into that buffer, and glb or gltf serialise both,
 * adding a buffers entry unless one was set. brokenGltfFiles starts each case from the same valid
 * triangle and applies one change, either to the builder or to the finished .glb bytes. It pairs
 * each resulting file with the error text a reader is expected to report. loaderOf turns a case's
 * side files into a ResourceLoader that serves them by uri.
 */
#include "tests/support/broken_gltf.h"

#include <cstring>
#include <functional>

namespace ulv {
namespace {

using nlohmann::json;

// Writes the low size bytes of value, least significant first, since glTF binary data is
// little-endian.
void appendLe(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// glb chunks must be multiples of four bytes, so the JSON chunk is padded with spaces and the BIN
// chunk with zeros.
void pad(Bytes& bytes, std::uint8_t with) {
    while (bytes.size() % 4)
        bytes.push_back(with);
}

// A node's matrix: the identity with `entries` (column-major index, value) set.
json matrixWith(std::initializer_list<std::pair<int, double>> entries) {
    // In column-major order, index 4 is row 0, column 1 and index 1 is row 1, column 0.
    std::vector<double> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const auto& [at, value] : entries)
        m[static_cast<std::size_t>(at)] = value;
    return m;
}

// One triangle: POSITION accessor 0 (view 0), 16-bit indices accessor 1
// (view 1), material 0 "wood", mesh 0 in node 0 in scene 0.
GltfBuilder triangle() {
    GltfBuilder b;
    // Nine floats as VEC3 give accessor 0 a count of 3 in a 36-byte view 0. The indices then take
    // view 1 at byte 36, so the buffer is 42 bytes.
    const int position = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const int corners = b.indices({0, 1, 2}, 5123);
    b.json["materials"] = json::array({json{{"name", "wood"}}});
    b.triangleScene(
        {{"attributes", {{"POSITION", position}}}, {"indices", corners}, {"material", 0}});
    return b;
}

using Change = std::function<void(GltfBuilder&)>;

BrokenGltf glb(const std::string& name, const Change& change, const std::string& reason) {
    GltfBuilder b = triangle();
    // The change runs on a fresh triangle, so each case differs from the valid file only by that
    // change.
    change(b);
    return {name + ".glb", b.glb(), {}, reason};
}

// Material 0's texture with `transform` as its KHR_texture_transform.
BrokenGltf transformed(const std::string& name, const json& transform, const std::string& why) {
    // The lambda captures transform by reference, which holds because glb calls it before
    // returning.
    return glb(
        name,
        [&](GltfBuilder& b) {
            b.json["textures"] = {json::object()};
            b.json["materials"][0]["pbrMetallicRoughness"] = {
                {"baseColorTexture",
                 {{"index", 0}, {"extensions", {{"KHR_texture_transform", transform}}}}}};
        },
        "material 0 has a KHR_texture_transform " + why);
}

BrokenGltf gltf(const std::string& name, const Change& change, const std::string& reason) {
    GltfBuilder b = triangle();
    change(b);
    // The side file is named a.bin and holds the builder's unpadded binary; loaderOf finds it only
    // under exactly that uri.
    return {name + ".gltf", b.gltf(), {{"a.bin", b.bin}}, reason};
}

BrokenGltf raw(const std::string& name, Bytes bytes, const std::string& reason) {
    return {name, std::move(bytes), {}, reason};
}

// The triangle's .glb with its header or chunk headers changed.
Bytes changedGlb(const std::function<void(Bytes&)>& change) {
    // Edits the finished bytes, so header fields can disagree with the content. Offset 4 holds the
    // version, 12 the JSON chunk's length and 16 its type.
    Bytes bytes = triangle().glb();
    change(bytes);
    return bytes;
}

void setLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

} // namespace

Bytes floatBytes(std::initializer_list<float> values) {
    Bytes out;
    for (const float v : values) {
        std::uint32_t bits = 0;
        // memcpy copies the float's bit pattern into an integer so it can be written byte by byte.
        std::memcpy(&bits, &v, 4);
        appendLe(out, bits, 4);
    }
    return out;
}

Bytes u8Bytes(std::initializer_list<std::uint8_t> values) { return Bytes(values); }

Bytes u16Bytes(std::initializer_list<std::uint16_t> values) {
    Bytes out;
    for (const std::uint16_t v : values)
        appendLe(out, v, 2);
    return out;
}

Bytes u32Bytes(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (const std::uint32_t v : values)
        appendLe(out, v, 4);
    return out;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes makeGlb(const std::string& json, const Bytes& bin) {
    Bytes jsonChunk = textBytes(json);
    pad(jsonChunk, ' ');
    Bytes binChunk = bin;
    pad(binChunk, 0);
    Bytes out = textBytes("glTF");
    appendLe(out, 2, 4);
    // Adds the 12-byte header, the 8-byte JSON chunk header and the padded JSON, plus a BIN header
    // and padded data only if bin is non-empty. For 50 bytes of JSON and 42 of binary that is 12 +
    // 8 + 52 + 8 + 44 = 124.
    const std::size_t length = 12 + 8 + jsonChunk.size() + (bin.empty() ? 0 : 8 + binChunk.size());
    appendLe(out, length, 4);
    appendLe(out, jsonChunk.size(), 4);
    // This is the JSON chunk's type code. When bin is empty the BIN chunk is left out entirely,
    // which the no-bin-chunk case relies on.
    appendLe(out, 0x4E4F534A, 4);
    out.insert(out.end(), jsonChunk.begin(), jsonChunk.end());
    if (!bin.empty()) {
        appendLe(out, binChunk.size(), 4);
        appendLe(out, 0x004E4942, 4);
        out.insert(out.end(), binChunk.begin(), binChunk.end());
    }
    return out;
}

// Starting with asset version 2.0 lets the untouched triangle pass the asset checks.
GltfBuilder::GltfBuilder() : json{{"asset", {{"version", "2.0"}}}} {}

int GltfBuilder::view(const Bytes& bytes, int byteStride) {
    // Padding first keeps every view's byteOffset a multiple of four.
    pad(bin, 0);
    json::object_t view{{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}};
    if (byteStride)
        view["byteStride"] = byteStride;
    bin.insert(bin.end(), bytes.begin(), bytes.end());
    json["bufferViews"].push_back(view);
    return static_cast<int>(json["bufferViews"].size() - 1);
}

int GltfBuilder::accessor(int view, int componentType, std::uint64_t count, const std::string& type,
                          const nlohmann::json& more) {
    nlohmann::json accessor{{"componentType", componentType}, {"count", count}, {"type", type}};
    // A negative view leaves bufferView out, so the accessor has no bytes behind it.
    if (view >= 0)
        accessor["bufferView"] = view;
    // Keys in more are merged last and overwrite the ones set above.
    accessor.update(more);
    json["accessors"].push_back(accessor);
    return static_cast<int>(json["accessors"].size() - 1);
}

int GltfBuilder::floats(std::initializer_list<float> values, const std::string& type) {
    // Any type other than VEC2, VEC3 or VEC4 counts as one component, so 9 VEC3 values give a
    // count of 3.
    const std::size_t width = type == "VEC3" ? 3 : type == "VEC2" ? 2 : type == "VEC4" ? 4 : 1;
    return accessor(view(floatBytes(values)), 5126, values.size() / width, type);
}

int GltfBuilder::indices(std::initializer_list<std::uint32_t> values, int componentType) {
    Bytes bytes;
    for (const std::uint32_t v : values)
        appendLe(bytes, v, componentType == 5121 ? 1 : componentType == 5123 ? 2 : 4);
    return accessor(view(bytes), componentType, values.size(), "SCALAR");
}

void GltfBuilder::triangleScene(const nlohmann::json& primitive) {
    json["meshes"].push_back({{"primitives", {primitive}}});
    // The new node points at the mesh just added, but the scene is reset to list node 0 alone.
    json["nodes"].push_back({{"mesh", json["meshes"].size() - 1}});
    json["scenes"] = {{{"nodes", {0}}}};
    json["scene"] = 0;
}

Bytes GltfBuilder::glb() const {
    nlohmann::json out = json;
    // A buffers entry set by a change is kept as it is, and none is added when there is no binary.
    // byteLength is the unpadded size: 42 for the triangle, though its chunk holds 44 bytes.
    if (!out.contains("buffers") && !bin.empty())
        out["buffers"] = {{{"byteLength", bin.size()}}};
    return makeGlb(out.dump(), bin);
}

Bytes GltfBuilder::gltf(const std::string& binUri) const {
    nlohmann::json out = json;
    if (!out.contains("buffers") && !bin.empty())
        out["buffers"] = {{{"uri", binUri}, {"byteLength", bin.size()}}};
    return textBytes(out.dump());
}

ResourceLoader loaderOf(const SideFiles& files) {
    return ResourceLoader::byUri(
        [files](const std::string& uri, std::string& why) -> std::optional<Bytes> {
            const auto found = files.find(uri);
            if (found == files.end()) {
                why = "not found";
                return std::nullopt;
            }
            return found->second;
        });
}

std::vector<BrokenGltf> brokenGltfFiles() {
    json deep = json::array();
    // Seventy wraps around an empty array nest it 71 levels deep, past the 64 in the expected
    // message.
    for (int i = 0; i < 70; ++i)
        deep = json::array({deep});
    const Bytes glbBytes = triangle().glb();
    // Bytes 12 to 15 hold the JSON chunk's length, so adding the 20 bytes of header and chunk
    // header gives the BIN chunk header's offset. bin-past-end adds 8 to the length stored there,
    // so the chunk claims 8 bytes beyond the file.
    const std::size_t binHeader = 20 + le32(glbBytes, 12);

    return {
        // Not glTF at all.
        raw("empty.gltf", {}, "the file is empty"),
        raw("text.gltf", textBytes("Hello"), "not JSON (error at byte 1)"),
        raw("cut-json.gltf", textBytes(R"({"asset":{"version":"2.0"})"),
            "not JSON (error at byte 27)"),
        raw("array.gltf", textBytes("[]"), "the JSON is not an object"),
        raw("huge-number.gltf", textBytes(R"({"asset":{"version":"2.0"},"extras":1e999})"),
            "not JSON (a number out of range)"),
        glb(
            "deep", [&](GltfBuilder& b) { b.json["extras"] = deep; },
            "JSON nested deeper than 64 levels"),
        glb(
            "no-asset", [](GltfBuilder& b) { b.json.erase("asset"); }, "no asset object"),
        glb(
            "version-1", [](GltfBuilder& b) { b.json["asset"]["version"] = "1.0"; },
            "glTF 1.0, not 2.x"),
        glb(
            "min-version", [](GltfBuilder& b) { b.json["asset"]["minVersion"] = "2.1"; },
            "requires glTF 2.1"),
        glb(
            "draco",
            [](GltfBuilder& b) {
                // Draco is named in both extensionsUsed and extensionsRequired; the next two cases
                // name their extension only as required.
                b.json["extensionsUsed"] = {"KHR_draco_mesh_compression"};
                b.json["extensionsRequired"] = {"KHR_draco_mesh_compression"};
            },
            "requires unsupported extension KHR_draco_mesh_compression"),
        glb(
            "meshopt",
            [](GltfBuilder& b) { b.json["extensionsRequired"] = {"EXT_meshopt_compression"}; },
            "requires unsupported extension EXT_meshopt_compression"),
        glb(
            "basisu", [](GltfBuilder& b) { b.json["extensionsRequired"] = {"KHR_texture_basisu"}; },
            "requires unsupported extension KHR_texture_basisu"),

        // The .glb framing.
        raw("truncated.glb", Bytes(glbBytes.begin(), glbBytes.begin() + 60),
            "the .glb is truncated"),
        raw("header-only.glb", Bytes(glbBytes.begin(), glbBytes.begin() + 10),
            "the .glb is truncated"),
        raw("version-1.glb", changedGlb([](Bytes& b) { setLe32(b, 4, 1); }),
            "a .glb of version 1, not 2"),
        raw("trailing-bytes.glb", changedGlb([](Bytes& b) { b.insert(b.end(), 4, 0); }),
            "the .glb is longer than its header states"),
        raw("bin-first.glb", changedGlb([](Bytes& b) { setLe32(b, 16, 0x004E4942); }),
            "the .glb does not start with a JSON chunk"),
        // tinygltf 2.7.0 would read this chunk's last 8 bytes past the file.
        raw("bin-past-end.glb",
            changedGlb([&](Bytes& b) { setLe32(b, binHeader, le32(b, binHeader) + 8); }),
            "the .glb is truncated"),

        // Buffers.
        {"missing-bin.gltf", triangle().gltf(), {}, "cannot read a.bin (not found)"},
        gltf(
            "nul-in-uri",
            [](GltfBuilder& b) {
                // %00 is a percent-encoded NUL, so the decoded name contains a zero byte.
                b.json["buffers"] = {{{"uri", "a.bin%00.png"}, {"byteLength", b.bin.size()}}};
            },
            "cannot read a.bin?.png (a NUL byte in its name)"),
        {"short-bin.gltf",
         triangle().gltf(),
         {{"a.bin", Bytes(40)}},
         "buffer 0 is shorter than its byteLength"},
        gltf(
            "bad-base64",
            [](GltfBuilder& b) {
                // '@' is outside the base64 alphabet.
                b.json["buffers"] = {
                    {{"uri", "data:application/octet-stream;base64,@@@@"}, {"byteLength", 3}}};
            },
            "buffer 0: malformed base64 data"),
        gltf(
            "buffer-without-uri",
            [](GltfBuilder& b) {
                // The buffer keeps its length but loses the uri, so a .gltf has nowhere to read it
                // from.
                b.json["buffers"] = {{{"byteLength", b.bin.size()}}};
            },
            "buffer 0 has no uri"),
        glb(
            "no-bin-chunk",
            [](GltfBuilder& b) {
                // buffers is set before the binary is cleared, so byteLength stays 42; glb then
                // keeps that entry and writes no BIN chunk.
                b.json["buffers"] = {{{"byteLength", b.bin.size()}}};
                b.bin.clear();
            },
            "buffer 0 has no BIN chunk to refer to"),
        glb(
            "view-past-buffer", [](GltfBuilder& b) { b.json["bufferViews"][1]["byteLength"] = 8; },
            "buffer view 1 reaches past its buffer"),

        // Accessors.
        glb(
            "accessor-past-view", [](GltfBuilder& b) { b.json["accessors"][0]["count"] = 4; },
            "accessor 0 reaches past its buffer view"),
        glb(
            "offset-past-view", [](GltfBuilder& b) { b.json["accessors"][0]["byteOffset"] = 4; },
            "accessor 0 reaches past its buffer view"),
        glb(
            "narrow-stride", [](GltfBuilder& b) { b.json["bufferViews"][0]["byteStride"] = 8; },
            "accessor 0's elements are wider than its buffer view's byteStride"),
        glb(
            "count-4gib", [](GltfBuilder& b) { b.json["accessors"][0]["count"] = 1ull << 30; },
            "accessor 0 claims 4 GiB or more"),
        glb(
            "index-count-4gib",
            [](GltfBuilder& b) { b.json["accessors"][1]["count"] = 1ull << 31; },
            "accessor 1 claims 4 GiB or more"),
        // 600 MB of zeros from a file of a few hundred bytes.
        glb(
            "zeros",
            [](GltfBuilder& b) {
                // Without a bufferView the elements read as zeros: 50,000,000 VEC3 floats of 12
                // bytes each make 600 MB.
                b.json["accessors"][0].erase("bufferView");
                b.json["accessors"][0]["count"] = 50'000'000;
            },
            "decoded data would exceed 64 times the file's size"),
        glb(
            "sparse-index-past",
            [](GltfBuilder& b) {
                // Appends view 2 holding the single u8 index 3 and view 3 holding one VEC3 of
                // floats. Index 3 is past the accessor's elements, numbered 0 to 2.
                const int at = b.view(u8Bytes({3})), values = b.view(floatBytes({1, 1, 1}));
                b.json["accessors"][0]["sparse"] = {
                    {"count", 1},
                    {"indices", {{"bufferView", at}, {"componentType", 5121}}},
                    {"values", {{"bufferView", values}}}};
            },
            "accessor 0 has a sparse index past its elements"),
        glb(
            "missing-accessor",
            [](GltfBuilder& b) {
                b.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 9;
            },
            "accessor 9 does not exist"),
        glb(
            "accessor-without-type", [](GltfBuilder& b) { b.json["accessors"][0].erase("type"); },
            "'type' property is missing in `Accessor'"),

        // What the primitive's accessors hold.
        glb(
            "index-out-of-range",
            [](GltfBuilder& b) {
                // The new u8 accessor gets index 2, after the positions and the original indices.
                // Its value 3 is past vertices 0 to 2.
                b.json["meshes"][0]["primitives"][0]["indices"] = b.indices({0, 1, 3}, 5121);
            },
            "index 3 in accessor 2 is past the 3 vertices of mesh 0 primitive 0"),
        glb(
            "position-vec2", [](GltfBuilder& b) { b.json["accessors"][0]["type"] = "VEC2"; },
            "POSITION accessor 0 is not VEC3 float"),
        glb(
            "position-unquantized",
            [](GltfBuilder& b) { b.json["accessors"][0]["componentType"] = 5123; },
            "POSITION accessor 0 is not VEC3 float"),
        // 32-bit integers are no glTF type; tinygltf passes them on.
        glb(
            "position-int",
            [](GltfBuilder& b) {
                // 5124 is the signed 32-bit type. With KHR_mesh_quantization declared, the
                // expected message lists integers among the allowed types, unlike
                // position-unquantized.
                b.json["accessors"][0]["componentType"] = 5124;
                b.json["extensionsUsed"] = {"KHR_mesh_quantization"};
            },
            "POSITION accessor 0 is not VEC3 float or integer"),
        glb(
            "indices-float", [](GltfBuilder& b) { b.json["accessors"][1]["componentType"] = 5126; },
            "indices accessor 1 is not SCALAR unsigned integer"),
        glb(
            "indices-signed",
            [](GltfBuilder& b) { b.json["accessors"][1]["componentType"] = 5122; },
            "indices accessor 1 is not SCALAR unsigned integer"),
        glb(
            "texcoord-vec3",
            [](GltfBuilder& b) {
                // Reuses the VEC3 position accessor as texture coordinates.
                b.json["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = 0;
            },
            "TEXCOORD_0 accessor 0 is not VEC2 float or normalized integer"),
        glb(
            "normal-count",
            [](GltfBuilder& b) {
                // Accessor 2 holds two normals against three positions.
                b.json["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] =
                    b.floats({0, 0, 1, 0, 0, 1}, "VEC3");
            },
            "NORMAL accessor 2 and POSITION accessor 0 differ in count"),
        glb(
            "unknown-mode",
            [](GltfBuilder& b) { b.json["meshes"][0]["primitives"][0]["mode"] = 7; },
            "mesh 0 primitive 0 has unknown mode 7"),
        glb(
            "missing-material",
            [](GltfBuilder& b) { b.json["meshes"][0]["primitives"][0]["material"] = 4; },
            "mesh 0 primitive 0 refers to missing material 4"),

        // Nodes and scenes.
        glb(
            "cycle",
            [](GltfBuilder& b) {
                // Assigning index 1 extends the nodes array with node 1, whose child is node 0,
                // closing the loop 0 → 1 → 0.
                b.json["nodes"][0]["children"] = {1};
                b.json["nodes"][1] = {{"children", {0}}};
            },
            "the nodes form a cycle through node 0"),
        glb(
            "own-child", [](GltfBuilder& b) { b.json["nodes"][0]["children"] = {0}; },
            "the nodes form a cycle through node 0"),
        glb(
            "two-parents",
            [](GltfBuilder& b) {
                // Nodes 0 and 1 both list node 2, and assigning indices 1 and 2 extends the array;
                // node 1 appears in no scene.
                b.json["nodes"][0]["children"] = {2};
                b.json["nodes"][1] = {{"children", {2}}};
                b.json["nodes"][2] = json::object();
            },
            "node 2 has two parents"),
        glb(
            "missing-child", [](GltfBuilder& b) { b.json["nodes"][0]["children"] = {7}; },
            "node 0 refers to missing node 7"),
        glb(
            "missing-mesh", [](GltfBuilder& b) { b.json["nodes"][0]["mesh"] = 5; },
            "node 0 refers to missing mesh 5"),
        glb(
            "missing-scene", [](GltfBuilder& b) { b.json["scene"] = 3; }, "scene 3 does not exist"),
        glb(
            "scene-lists-child",
            [](GltfBuilder& b) {
                // Node 1 becomes node 0's child and is also listed at the scene's root.
                b.json["nodes"][0]["children"] = {1};
                b.json["nodes"][1] = json::object();
                b.json["scenes"][0]["nodes"] = {0, 1};
            },
            "scene 0 lists node 1, which has a parent"),
        // inf - inf in the product of two finite matrices.
        glb(
            "nan-world",
            [](GltfBuilder& b) {
                // Node 1 takes node 0's mesh, and node 0 becomes its parent.
                b.json["nodes"][1] = b.json["nodes"][0];
                b.json["nodes"][0] = {{"matrix", matrixWith({{0, 1e300}, {4, 1e300}})},
                                      {"children", {1}}};
                // Both matrices are finite, but row 0, column 0 of their product is 1e300 · 1e300
                // + 1e300 · (−1e300), infinity minus infinity, which is NaN.
                b.json["nodes"][1]["matrix"] = matrixWith({{0, 1e300}, {1, -1e300}});
            },
            "node 1's world matrix is not finite"),
        glb(
            "infinite-rotation",
            [](GltfBuilder& b) {
                // Squaring 1e200 overflows a double, so a matrix built from this quaternion is not
                // finite.
                b.json["nodes"][0]["rotation"] = {1e200, 0, 0, 1};
            },
            "node 0's world matrix is not finite"),
        glb(
            "short-matrix",
            [](GltfBuilder& b) { b.json["nodes"][0]["matrix"] = std::vector<double>(15, 1.0); },
            "node 0's matrix is not 16 numbers"),

        // Materials and images.
        glb(
            "missing-texture",
            [](GltfBuilder& b) {
                // No textures exist, so index 3 refers to nothing.
                b.json["materials"][0]["pbrMetallicRoughness"] = {
                    {"baseColorTexture", {{"index", 3}}}};
            },
            "material 0 refers to missing texture 3"),
        transformed("transform-not-object", "moved", "that is not an object"),
        transformed("transform-short-offset", {{"offset", {0.5}}},
                    "whose offset is not two numbers"),
        transformed("transform-scale-text", {{"scale", {1, "2"}}},
                    "whose scale is not two numbers"),
        transformed("transform-rotation-text", {{"rotation", "90"}},
                    "whose rotation is not a number"),
        transformed("transform-negative-set", {{"texCoord", -1}}, "whose texCoord is not a count"),
        glb(
            "image-view-past-buffer",
            [](GltfBuilder& b) {
                // View 2 exists only in the JSON, with no bytes behind it; 400 bytes from offset 0
                // run past the 42-byte buffer.
                b.json["bufferViews"].push_back({{"buffer", 0}, {"byteLength", 400}});
                b.json["images"] = {{{"bufferView", 2}, {"mimeType", "image/png"}}};
            },
            "buffer view 2 reaches past its buffer"),
        glb(
            "image-uri-and-view",
            [](GltfBuilder& b) {
                // An image gives its data by a uri or a bufferView, not both.
                b.json["images"] = {{{"bufferView", 0}, {"uri", "a.png"}}};
            },
            "image 0 needs either a uri or a bufferView"),
    };
}

} // namespace ulv
