/*
 * Builds a GltfScene from a glTF file. readDocument parses the file and fetches its buffers,
 * readImages gathers each image's bytes, readMaterials resolves base colours and textures,
 * sceneNodes places the nodes, and a Reader decodes each node's mesh into triangle primitives. One
 * DecodeBudget, sized from the bytes read, is handed to every decode and charged for copies. In
 * GltfArrays::later mode, accessors are only checked, and their indices are kept in a Later
 * record; the scene then holds the document so that loadArrays can decode on demand. Whatever is
 * dropped is counted and reported in notes.
 */
#include "gltfread/reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "gltfread/accessors.h"
#include "gltfread/document.h"
#include "gltfread/nodes.h"
#include "gltfread/resources.h"
#include "texture/find.h"

namespace ulv {
namespace {

// What the records leave out, counted over the meshes read once each.
struct LeftOut {
    // Each mesh's primitives are counted once, however many nodes use it, because Reader counts
    // only when it decodes a mesh that is not cached.
    std::uint64_t pointsOrLines = 0, withoutPositions = 0, morphTargets = 0, jointSets = 0,
                  extraUvSets = 0, colourSets = 0, tangentSets = 0, otherAttributes = 0;
};

// countOf(1, ...) gives "1 skin", and countOf(3, ...) gives "3 skins"; zero takes the plural.
std::string countOf(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The extras readDocument() took out of the object at `index` of `list`.
GltfExtras extrasAt(const std::vector<GltfExtras>& list, std::size_t index) {
    // An index past the end of `list` gives empty extras instead of failing.
    return index < list.size() ? list[index] : GltfExtras();
}

// Counts the attributes a primitive has that the records do not hold.
void countAttributes(const tg::Primitive& primitive, LeftOut& leftOut) {
    // rfind(prefix, 0) == 0 tests for a prefix. WEIGHTS_ sets are skipped so that a set of joints
    // and weights counts once, under JOINTS_. TEXCOORD_0 is matched above, so only later sets
    // reach extraUvSets.
    for (const auto& [name, accessor] : primitive.attributes) {
        if (name == "POSITION" || name == "NORMAL" || name == "TEXCOORD_0" ||
            name.rfind("WEIGHTS_", 0) == 0)
            continue;
        if (name.rfind("TEXCOORD_", 0) == 0)
            ++leftOut.extraUvSets;
        else if (name.rfind("COLOR_", 0) == 0)
            ++leftOut.colourSets;
        else if (name.rfind("JOINTS_", 0) == 0)
            ++leftOut.jointSets;
        else if (name == "TANGENT")
            ++leftOut.tangentSets;
        else
            ++leftOut.otherAttributes;
    }
    leftOut.morphTargets += primitive.targets.size();
}

// The corners of the triangles, as glTF orders them for each mode so that
// the winding is kept. Strips and fans join their parts with triangles that
// repeat a corner; those have no area and are dropped.
std::vector<std::uint32_t> triangles(int mode, std::vector<std::uint32_t> v) {
    const std::size_t n = v.size();
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        // An incomplete last triangle is no triangle.
        v.resize(n / 3 * 3);
        return v;
    }
    std::vector<std::uint32_t> out;
    if (n < 3)
        return out;
    out.reserve(3 * (n - 2));
    // For a strip, triangle i is (v[i], v[i+1], v[i+2]) for even i and (v[i], v[i+2], v[i+1]) for
    // odd i, so every other one is flipped to keep the winding: corners 0 to 4 give (0,1,2),
    // (1,3,2) and (2,3,4). For a fan, the triangle is (v[i+1], v[i+2], v[0]), which has the same
    // winding as (v[0], v[i+1], v[i+2]). Only strips and fans reach this point, because read()
    // filters out every other mode.
    for (std::size_t i = 0; i + 2 < n; ++i) {
        std::uint32_t a, b, c;
        if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
            a = v[i];
            b = v[i + 1 + i % 2];
            c = v[i + 2 - i % 2];
        } else {
            a = v[i + 1];
            b = v[i + 2];
            c = v[0];
        }
        if (a != b && b != c && a != c)
            out.insert(out.end(), {a, b, c});
    }
    return out;
}

// The numbers a primitive's arrays hold, read or still to be read.
std::uint64_t numbersOf(const GltfDocument& doc, const GltfPrimitive& p) {
    // The sizes of the arrays already read, plus what deferred ones will hold: 3 floats per vertex
    // for positions and normals, 2 for texture coordinates, and the index accessor's corner count.
    // With 100 vertices and positions and normals deferred, that adds 600.
    std::uint64_t n = p.positions.size() + p.normals.size() + p.texCoords.size() + p.indices.size();
    if (p.later) {
        const GltfPrimitive::Later& later = *p.later;
        n += (later.positions >= 0 ? 3 : 0) * later.vertices +
             (later.normals >= 0 ? 3 : 0) * later.vertices +
             (later.texCoords >= 0 ? 2 : 0) * later.vertices;
        if (later.indices >= 0)
            n += accessorAt(doc, later.indices).count;
    }
    return n;
}

// What triangles() may make of `n` corners, taken from the budget.
void takeTriangles(int mode, std::uint64_t n, DecodeBudget& budget) {
    // A strip or fan may grow to 3 * (n - 2) corners, which is charged here; for example, 10 strip
    // corners may become 24. Triangle lists only shrink, so they add nothing.
    if (mode != TINYGLTF_MODE_TRIANGLES && n >= 3)
        budget.take(3 * (n - 2));
}

// A primitive's triangles from its indices accessor, which was checked,
// into `out`: every corner one of its `vertices`.
void cornersOf(const GltfDocument& doc, int accessor, int mode, std::uint64_t vertices,
               const std::string& name, std::vector<std::uint32_t>& out) {
    // Checked before triangulation, so every corner kept indexes into the vertex arrays.
    decodeIndices(doc, accessor, out);
    for (const std::uint32_t corner : out)
        if (corner >= vertices)
            throw GltfError("index " + std::to_string(corner) + " in accessor " +
                            std::to_string(accessor) + " is past the " + std::to_string(vertices) +
                            " vertices of " + name);
    out = triangles(mode, std::move(out));
}

// Decodes meshes into triangle primitives for readGltf. It charges the shared budget, keeps a
// decoded mesh until its last node takes it, and counts what it leaves out.
class Reader {
  public:
    Reader(const GltfDocument& doc, DecodeBudget& budget, GltfArrays arrays)
        : doc_(doc), budget_(budget), arrays_(arrays) {}

    // A mesh's triangle primitives, decoded on first use. `lastUse` hands
    // them over instead of copying: most meshes serve one node, and a copy
    // of every array cost as much as decoding them.
    std::vector<GltfPrimitive> mesh(std::size_t index, bool lastUse) {
        // A mesh is found here only if an earlier node decoded it while later nodes still needed
        // it.
        const auto found = meshes_.find(index);
        if (found != meshes_.end()) {
            if (lastUse) {
                std::vector<GltfPrimitive> out = std::move(found->second);
                meshes_.erase(found);
                return out;
            }
            // Each further node with the mesh holds a copy of its own.
            for (const GltfPrimitive& p : found->second)
                budget_.take(numbersOf(doc_, p));
            return found->second;
        }
        const tg::Mesh& mesh = doc_.model.meshes[index];
        std::vector<GltfPrimitive> out;
        // Primitives that read() skips leave no entry, so indices in the result need not match the
        // mesh's primitive indices.
        for (std::size_t i = 0; i < mesh.primitives.size(); ++i)
            if (auto primitive = read(mesh.primitives[i], index, i))
                out.push_back(std::move(*primitive));
        if (lastUse)
            return out;
        // Stored for the nodes still to come; this node gets a copy of what was stored.
        return meshes_.emplace(index, std::move(out)).first->second;
    }

    const LeftOut& leftOut() const { return leftOut_; }

  private:
    std::optional<GltfPrimitive> read(const tg::Primitive& primitive, std::size_t meshIndex,
                                      std::size_t index) {
        const std::string name =
            "mesh " + std::to_string(meshIndex) + " primitive " + std::to_string(index);
        const int mode = primitive.mode;
        // Modes below triangles are points and lines, which are counted and skipped.
        if (mode < TINYGLTF_MODE_POINTS || mode > TINYGLTF_MODE_TRIANGLE_FAN)
            throw GltfError(name + " has unknown mode " + std::to_string(mode));
        if (mode < TINYGLTF_MODE_TRIANGLES) {
            ++leftOut_.pointsOrLines;
            return std::nullopt;
        }
        const auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end()) {
            ++leftOut_.withoutPositions;
            return std::nullopt;
        }
        countAttributes(primitive, leftOut_);

        GltfPrimitive out;
        if (primitive.material < -1 ||
            (primitive.material >= 0 &&
             static_cast<std::size_t>(primitive.material) >= doc_.model.materials.size()))
            throw GltfError(name + " refers to missing material " +
                            std::to_string(primitive.material));
        out.material = primitive.material;
        GltfPrimitive::Later later;
        // Read now or left in the file; sparse values are read now, as
        // they are checked only as they are read.
        const auto take = [&](int accessor, Attribute attribute, const char* semantic,
                              std::vector<float>& array, int& deferred) {
            // In later mode, a non-sparse accessor is checked now, and its index is stored in
            // `deferred` for readLater; otherwise it is decoded into `array` at once.
            if (arrays_ == GltfArrays::later && !accessorAt(doc_, accessor).sparse.isSparse) {
                checkAttribute(doc_, accessor, attribute, semantic, budget_);
                deferred = accessor;
            } else {
                array = readAttribute(doc_, accessor, attribute, semantic, budget_);
            }
        };
        take(position->second, Attribute::position, "POSITION", out.positions, later.positions);
        // POSITION's count is the vertex count that every other attribute and every index is held
        // to.
        const std::uint64_t vertices = accessorAt(doc_, position->second).count;
        const auto alongside = [&](const char* semantic, Attribute attribute,
                                   std::vector<float>& array, int& deferred) {
            const auto found = primitive.attributes.find(semantic);
            if (found == primitive.attributes.end())
                return;
            // A NORMAL or TEXCOORD_0 accessor of another length would leave vertices without
            // values or values without vertices, so it is refused.
            if (accessorAt(doc_, found->second).count != vertices)
                throw GltfError(std::string(semantic) + " accessor " +
                                std::to_string(found->second) + " and POSITION accessor " +
                                std::to_string(position->second) + " differ in count");
            take(found->second, attribute, semantic, array, deferred);
        };
        alongside("NORMAL", Attribute::normal, out.normals, later.normals);
        alongside("TEXCOORD_0", Attribute::texCoord, out.texCoords, later.texCoords);
        later.vertices = vertices;

        // Without indices, the corners are 0 to vertices - 1 in order, and they are made now even
        // in later mode. For example, a fan of 5 vertices gives (1,2,0), (2,3,0) and (3,4,0).
        if (primitive.indices == -1) {
            budget_.take(vertices);
            std::vector<std::uint32_t> corners(vertices);
            for (std::uint64_t i = 0; i < vertices; ++i)
                corners[i] = static_cast<std::uint32_t>(i);
            takeTriangles(mode, vertices, budget_);
            out.indices = triangles(mode, std::move(corners));
        } else {
            // checkIndices returns the number of corners, which takeTriangles uses as the strip or
            // fan bound.
            const std::uint64_t corners = checkIndices(doc_, primitive.indices, budget_);
            takeTriangles(mode, corners, budget_);
            if (arrays_ == GltfArrays::later &&
                !accessorAt(doc_, primitive.indices).sparse.isSparse) {
                // The mode, vertex count and name are kept so that readLater can run the same
                // cornersOf, with the same range check and message, as an immediate read would.
                later.indices = primitive.indices;
                later.corners = corners;
                later.mode = mode;
                later.name = name;
            } else {
                cornersOf(doc_, primitive.indices, mode, vertices, name, out.indices);
            }
        }
        // later is attached only when something was deferred, so loadArrays does nothing for a
        // primitive that was read whole.
        if (later.positions >= 0 || later.normals >= 0 || later.texCoords >= 0 ||
            later.indices >= 0)
            out.later = std::move(later);
        return out;
    }

    const GltfDocument& doc_;
    DecodeBudget& budget_;
    GltfArrays arrays_;
    std::unordered_map<std::size_t, std::vector<GltfPrimitive>> meshes_;
    LeftOut leftOut_;
};

// What the bytes say they are, for an image whose JSON does not.
std::string sniffMimeType(std::span<const std::uint8_t> bytes) {
    // starts(magic, at) is true when the bytes hold `magic` at offset `at`; too few bytes give
    // false.
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() &&
               std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (starts("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (starts("RIFF") && starts("WEBP", 8))
        return "image/webp";
    if (starts("\xABKTX 20\xBB"))
        return "image/ktx2";
    if (starts("GIF8"))
        return "image/gif";
    if (starts("BM"))
        return "image/bmp";
    return "";
}

// An image in a file of its own is read whole, up to this: far more than a
// texture's PNG or JPEG takes, far less than a hostile file could hand over.
constexpr std::uint64_t maxImageFile = std::uint64_t{256} << 20;

std::vector<GltfImage> readImages(const GltfDocument& doc, ResourceCache& cache, Notes& notes) {
    // Each slot matches its ImageSource by index. An image that cannot be had stays empty, and
    // readMaterials then leaves its materials untextured.
    std::vector<GltfImage> out(doc.images.size());
    // Images in buffers: each buffer's part that holds them copied once,
    // however many images, or views of one range, there are.
    struct Part {
        std::uint64_t begin = UINT64_MAX, end = 0;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    };
    std::map<std::size_t, Part> parts;
    for (const ImageSource& source : doc.images) {
        if (source.uri)
            continue;
        viewBytes(doc, source.bufferView, "image"); // checked: a view outside its buffer is broken
        const tg::BufferView& view =
            doc.model.bufferViews[static_cast<std::size_t>(source.bufferView)];
        // Every image view in a buffer widens that buffer's part to cover it. For example, views
        // [100, 200) and [150, 400) give the part [100, 400): 300 bytes, copied once.
        Part& part = parts[static_cast<std::size_t>(view.buffer)];
        part.begin = std::min<std::uint64_t>(part.begin, view.byteOffset);
        part.end = std::max<std::uint64_t>(part.end, view.byteOffset + view.byteLength);
    }
    for (auto& [buffer, part] : parts) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(
            static_cast<std::size_t>(part.end - part.begin));
        // copyBytes throws GltfError if the file no longer holds these bytes, and nothing here
        // catches it.
        copyBytes(doc.buffers[buffer].part(part.begin, part.end - part.begin), bytes->data());
        part.bytes = std::move(bytes);
    }
    for (std::size_t i = 0; i < doc.images.size(); ++i) {
        const ImageSource& source = doc.images[i];
        GltfImage& image = out[i];
        image.mimeType = source.mimeType;
        std::string why;
        if (!source.uri) {
            const tg::BufferView& view =
                doc.model.bufferViews[static_cast<std::size_t>(source.bufferView)];
            const Part& part = parts.at(static_cast<std::size_t>(view.buffer));
            image.held = part.bytes;
            // Offsets are relative to the part, so the second view above starts 50 bytes in.
            // image.held shares the part, which therefore lives as long as any image that uses it.
            image.offset = static_cast<std::size_t>(view.byteOffset - part.begin);
            image.size = static_cast<std::size_t>(view.byteLength);
        } else if (isDataUri(*source.uri)) {
            if (auto decoded = decodeDataUri(*source.uri, why)) {
                image.size = decoded->bytes.size();
                image.held =
                    std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded->bytes));
                // The data URI's own type is used only when the JSON gave none and the URI's type
                // starts with image/.
                if (image.mimeType.empty() && decoded->mimeType.rfind("image/", 0) == 0)
                    image.mimeType = decoded->mimeType;
            } else {
                notes.push_back("Image " + std::to_string(i) + " left out: " + why);
            }
        } else {
            const std::string file = percentDecode(*source.uri);
            // The limit passed is one byte over maxImageFile (256 << 20 bytes). Anything longer is
            // then refused, so a file of exactly that size is kept.
            auto bytes = cache.fetch(file, maxImageFile + 1, why);
            if (bytes && bytes->size() > maxImageFile) {
                bytes = nullptr;
                why = "file too large";
            }
            if (bytes) {
                image.size = bytes->size();
                image.held = std::move(bytes);
            } else {
                notes.push_back("Image " + std::to_string(i) + " (" + printable(file) +
                                ") left out: " + printable(why));
            }
        }
        // Runs for every kind of source when neither the JSON nor a data URI gave a type; an empty
        // image sniffs to an empty type.
        if (image.mimeType.empty())
            image.mimeType = sniffMimeType(image.bytes());
    }
    return out;
}

// `otherSets`: how many texture transforms are for a set after the first.
std::vector<GltfMaterial> readMaterials(const GltfDocument& doc,
                                        const std::vector<GltfImage>& images,
                                        std::uint64_t& otherSets) {
    const tg::Model& model = doc.model;
    std::vector<GltfMaterial> out;
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const tg::Material& material = model.materials[i];
        GltfMaterial record;
        record.name = material.name;
        record.extras = extrasAt(doc.materialExtras, i);
        // Only a transform for texture coordinate set 0 is kept, since the records hold no other
        // set; a transform for any other set is counted for a note.
        if (i < doc.materialTransforms.size() && doc.materialTransforms[i].transform) {
            if (doc.materialTransforms[i].texCoord == 0)
                record.uvTransform = doc.materialTransforms[i].transform;
            else
                ++otherSets;
        }
        const std::vector<double>& factor = material.pbrMetallicRoughness.baseColorFactor;
        // A white factor, or one with fewer than 3 numbers, leaves colour unset, and alpha is
        // ignored. Otherwise each channel is clamped to [0, 1], and a non-finite one becomes 0:
        // (2, 0.5, NaN) gives (1, 0.5, 0).
        if (factor.size() >= 3 && !(factor[0] == 1 && factor[1] == 1 && factor[2] == 1)) {
            std::array<double, 3> colour{};
            for (std::size_t c = 0; c < 3; ++c)
                colour[c] = std::isfinite(factor[c]) ? std::clamp(factor[c], 0.0, 1.0) : 0.0;
            record.colour = colour;
        }
        const int texture = material.pbrMetallicRoughness.baseColorTexture.index;
        if (texture != -1) {
            if (texture < 0 || static_cast<std::size_t>(texture) >= model.textures.size())
                throw GltfError("material " + std::to_string(i) + " refers to missing texture " +
                                std::to_string(texture));
            const int image = model.textures[static_cast<std::size_t>(texture)].source;
            if (image < -1 || (image >= 0 && static_cast<std::size_t>(image) >= images.size()))
                throw GltfError("texture " + std::to_string(texture) + " refers to missing image " +
                                std::to_string(image));
            // An image that could not be had leaves its materials untextured.
            if (image >= 0 && !images[static_cast<std::size_t>(image)].bytes().empty())
                record.image = image;
        }
        out.push_back(std::move(record));
    }
    return out;
}

void addNotes(const LeftOut& leftOut, std::uint64_t transformsOfOtherSets, const tg::Model& model,
              int scene, Notes& notes) {
    // A note is added only for a nonzero count, so a file using none of these adds nothing here.
    const auto note = [&](std::uint64_t n, const char* one, const char* many, const char* rest) {
        if (n > 0)
            notes.push_back(countOf(n, one, many) + rest);
    };
    note(leftOut.pointsOrLines, "primitive", "primitives", " of points or lines left out");
    note(leftOut.withoutPositions, "primitive", "primitives", " without positions left out");
    note(leftOut.morphTargets, "morph target", "morph targets", " left out");
    note(model.skins.size(), "skin", "skins", " left out");
    note(leftOut.jointSets, "set", "sets", " of joints and weights left out");
    note(model.animations.size(), "animation", "animations", " left out");
    note(leftOut.extraUvSets, "texture coordinate set", "texture coordinate sets",
         " after the first left out");
    note(transformsOfOtherSets, "texture transform", "texture transforms",
         " of texture coordinate sets after the first left out");
    note(leftOut.colourSets, "vertex colour set", "vertex colour sets", " left out");
    note(leftOut.tangentSets, "tangent set", "tangent sets", " left out");
    note(leftOut.otherAttributes, "other vertex attribute", "other vertex attributes", " left out");
    note(model.cameras.size(), "camera", "cameras", " left out");
    note(model.lights.size(), "light", "lights", " left out");
    // Only when a scene was chosen, since taking every root leaves no scene out. A chosen scene
    // exists, so scenes.size() is at least 1 and the subtraction cannot wrap.
    if (scene >= 0)
        note(model.scenes.size() - 1, "other scene", "other scenes", " left out");
}

} // namespace

GltfScene readGltf(ByteSource& file, const ResourceLoader& load, Notes& notes, GltfArrays arrays) {
    ResourceCache cache(load);
    // Held by shared_ptr so that, in later mode, the scene can keep the document alive for
    // readLater.
    const auto shared = std::make_shared<const GltfDocument>(readDocument(file, cache));
    const GltfDocument& doc = *shared;
    const tg::Model& model = doc.model;
    Notes imageNotes;
    GltfScene scene;
    scene.images = readImages(doc, cache, imageNotes);
    std::uint64_t transformsOfOtherSets = 0;
    scene.materials = readMaterials(doc, scene.images, transformsOfOtherSets);

    const SceneNodes placed = sceneNodes(model);
    if (placed.scene >= 0)
        scene.sceneExtras = extrasAt(doc.sceneExtras, static_cast<std::size_t>(placed.scene));
    // Sized from the bytes actually read: this file plus every file fetched by now, images
    // included.
    DecodeBudget budget(file.size() + cache.bytesFetched());
    Reader reader(doc, budget, arrays);
    std::unordered_map<int, std::size_t> usesLeft;
    std::unordered_set<std::size_t> meshesSeen;
    // Counts the nodes that use each mesh so that the last one can take its primitives without a
    // copy. Nodes without a mesh count under -1, which reader.mesh is never asked for.
    for (const PlacedNode& p : placed.nodes)
        ++usesLeft[model.nodes[p.node].mesh];
    for (const PlacedNode& p : placed.nodes) {
        const tg::Node& node = model.nodes[p.node];
        GltfMeshNode record;
        record.nodeExtras = extrasAt(doc.nodeExtras, p.node);
        if (node.mesh < -1 ||
            (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) >= model.meshes.size()))
            throw GltfError("node " + std::to_string(p.node) + " refers to missing mesh " +
                            std::to_string(node.mesh));
        // A node with neither a mesh nor extras carries nothing and gets no record; its world
        // matrix has already reached its children through sceneNodes.
        if (node.mesh == -1 && record.nodeExtras.empty())
            continue;
        record.name = node.name;
        record.world = p.world;
        if (node.mesh >= 0) {
            const auto mesh = static_cast<std::size_t>(node.mesh);
            record.hasMesh = true;
            // The decrement comes first, so the last node using the mesh passes true.
            record.primitives = reader.mesh(mesh, --usesLeft[node.mesh] == 0);
            // Our extras describe a mesh as one model mesh: the first node to
            // use it is that mesh, any other a copy of its own. Taken for
            // every node, long extras would cost their length per node.
            if (meshesSeen.insert(mesh).second)
                record.meshExtras = extrasAt(doc.meshExtras, mesh);
        }
        scene.nodes.push_back(std::move(record));
    }
    addNotes(reader.leftOut(), transformsOfOtherSets, model, placed.scene, notes);
    notes.insert(notes.end(), imageNotes.begin(), imageNotes.end());
    // Only later mode keeps the document. Otherwise it is freed on return, along with its buffers,
    // and the images keep only their own bytes.
    if (arrays == GltfArrays::later)
        scene.document = shared;
    return scene;
}

GltfScene readGltf(const std::uint8_t* data, std::size_t size, const ResourceLoader& load,
                   Notes& notes) {
    MemoryBytes file(data, size);
    return readGltf(file, load, notes);
}

void readLater(const GltfScene& scene, const GltfPrimitive::Later& later,
               std::vector<float>& positions, std::vector<float>& normals,
               std::vector<float>& texCoords, std::vector<std::uint32_t>& indices) {
    // Needs a scene read in later mode, since only then is scene.document set.
    const GltfDocument& doc = *scene.document;
    if (later.positions >= 0)
        decodeAttribute(doc, later.positions, Attribute::position, positions);
    if (later.normals >= 0)
        decodeAttribute(doc, later.normals, Attribute::normal, normals);
    if (later.texCoords >= 0)
        decodeAttribute(doc, later.texCoords, Attribute::texCoord, texCoords);
    // The indices are decoded, range-checked against the vertex count and triangulated, just as an
    // immediate read would do.
    if (later.indices >= 0)
        cornersOf(doc, later.indices, later.mode, later.vertices, later.name, indices);
}

void loadArrays(const GltfScene& scene, GltfPrimitive& p) {
    if (!p.later)
        return;
    readLater(scene, *p.later, p.positions, p.normals, p.texCoords, p.indices);
    // Resetting later marks the primitive as loaded, so a second call returns at once.
    p.later.reset();
}

void loadArrays(const GltfScene& scene, GltfMeshNode& node) {
    for (GltfPrimitive& p : node.primitives)
        loadArrays(scene, p);
}

} // namespace ulv
