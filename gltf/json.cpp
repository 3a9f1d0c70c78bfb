/*
 * Builds the glTF JSON text from a model and a Layout planned beforehand. jsonOf writes the asset
 * header, then the scene, nodes, meshes, materials, accessors, images and buffers in turn through
 * one JsonWriter, which tracks nesting and commas. The numbers have to agree across sections:
 * nodes count only meshes that got primitives, meshes point to accessors numbered as
 * firstAccessors numbers them, and accessors and images point to views numbered by viewNumbersOf,
 * which putBuffers writes in the same order. Sections with nothing to write are left out entirely,
 * and model fields with no glTF place travel as strings in extras.
 */
#include "gltf/json.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "roundtrip/extras.h"
#include "texture/find.h"

namespace ulv {
namespace {

// glTF componentType codes: 32-bit float for attributes, 32-bit unsigned int for indices.
constexpr std::uint32_t floatType = 5126;
constexpr std::uint32_t uintType = 5125;

// Writes JSON values in order, and the commas between them: each container
// knows whether it holds anything yet.
class JsonWriter {
  public:
    JsonWriter& object() { return open('{'); }
    JsonWriter& array() { return open('['); }
    // Closes the innermost open container; each open pushes one closer and one emptiness flag, so
    // every object() or array() needs exactly one end().
    JsonWriter& end() {
        text_ += closers_.back();
        closers_.pop_back();
        empty_.pop_back();
        return *this;
    }
    // The key is the container's entry as far as commas go; afterKey_ then keeps next() from
    // adding a comma before its value.
    JsonWriter& key(std::string_view name) {
        next();
        quoted(name);
        text_ += ':';
        afterKey_ = true;
        return *this;
    }
    JsonWriter& number(std::uint64_t value) {
        next();
        // 24 bytes hold the 20 digits of the largest uint64.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        text_.append(buffer, result.ptr);
        return *this;
    }
    // The shortest text that reads back as the same double, which the float
    // converts to exactly; readers compare bounds with the data as doubles.
    JsonWriter& real(float value) {
        next();
        char buffer[40];
        // Example: 0.1f widens to a double just above 0.1, and the text written is that double's
        // shortest form, 0.10000000149011612, not 0.1, so reading it as a double gives the float's
        // exact value.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, double{value});
        text_.append(buffer, result.ptr);
        return *this;
    }
    // UTF-8 text.
    JsonWriter& string(std::string_view value) {
        next();
        quoted(value);
        return *this;
    }
    // Reads v[0], v[1] and v[2] as one three-element array.
    JsonWriter& vec3(const float* v) { return array().real(v[0]).real(v[1]).real(v[2]).end(); }

    // Shorthands for a member.
    JsonWriter& member(std::string_view name, std::uint64_t value) {
        return key(name).number(value);
    }
    JsonWriter& member(std::string_view name, std::string_view value) {
        return key(name).string(value);
    }

    // Moves the text out, so it is meant to be called once, after the outermost end().
    std::string take() { return std::move(text_); }

  private:
    JsonWriter& open(char opener) {
        next();
        text_ += opener;
        // The closer is chosen here so end() need not know which kind of container it closes.
        closers_.push_back(opener == '{' ? '}' : ']');
        empty_.push_back(true);
        return *this;
    }
    // Before a value or a key: a comma unless it is the first in its
    // container or the value of the key just written.
    void next() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // With no container open, as for the outermost object, there is nothing to separate.
        if (!empty_.empty()) {
            if (!empty_.back())
                text_ += ',';
            empty_.back() = false;
        }
    }
    // Only quotes, backslashes and control bytes need escapes.
    void quoted(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        text_ += '"';
        for (const char c : s) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += c;
            } else if (byte < 0x20) {
                text_ += "\\u00";
                text_ += hex[byte >> 4];
                text_ += hex[byte & 15];
            } else {
                text_ += c;
            }
        }
        text_ += '"';
    }

    std::string text_;
    // One closer per open container, innermost last.
    std::vector<char> closers_;
    // Runs parallel to closers_: true until the container gets its first key or value.
    std::vector<bool> empty_;
    // Set by key() and cleared by the value that follows it.
    bool afterKey_ = false;
};

// `text` where it is UTF-8; each byte of what is not read as Latin-1, as a
// Linux file name from an old archive may be spelled.
std::string utf8Of(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length; 0x80 to 0xC1 and 0xF5 to 0xFF can never start
        // valid UTF-8 and give 0.
        std::size_t length = byte < 0x80                    ? 1
                             : byte >= 0xC2 && byte <= 0xDF ? 2
                             : byte >= 0xE0 && byte <= 0xEF ? 3
                             : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                            : 0;
        if (length > 1) {
            // A sequence cut off by the end of the text, or holding a byte that is not of the form
            // 10xxxxxx, falls back to a single byte.
            if (i + length > text.size())
                length = 0;
            for (std::size_t k = 1; length && k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                    length = 0;
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (length > 2) {
            // Example: E0 followed by 0x80 would be an overlong form, so after E0 the second byte
            // must be at least 0xA0; ED followed by 0xA0 or more would be a surrogate.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if ((byte == 0xE0 && next < 0xA0) || (byte == 0xED && next >= 0xA0) ||
                (byte == 0xF0 && next < 0x90) || (byte == 0xF4 && next >= 0x90))
                length = 0;
        }
        // The lone byte is read as Latin-1, so 0xE9 alone becomes U+00E9 in two bytes; decoding
        // resumes at the next byte, which may start a valid sequence.
        if (length == 0) {
            out += latin1ToUtf8(text.substr(i, 1));
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// `model`'s mesh number `mesh`, its node's name and its own.
std::string meshName(const std::string& model, std::size_t mesh) {
    // Example: model "tank" gives "tank.2" for mesh 2, and an empty name gives "mesh2".
    return model.empty() ? "mesh" + std::to_string(mesh) : model + "." + std::to_string(mesh);
}

// Numbers of the accessors: per primitive, position, normal (if any),
// texture coordinates and indices, in that order.
std::vector<std::uint64_t> firstAccessors(const Layout& layout) {
    // Example: three primitives (with normals, without, with) give 0, 4 and 7, the order that
    // putMeshes and putAccessors both follow.
    std::vector<std::uint64_t> first;
    std::uint64_t accessors = 0;
    for (const Primitive& p : layout.primitives) {
        first.push_back(accessors);
        accessors += p.hasNormals ? 4 : 3;
    }
    return first;
}

// The views in the file: the kinds of array that are present, then one per
// image.
struct ViewNumbers {
    std::vector<const View*> arrays;
    std::uint64_t positions = 0, normals = 0, texCoords = 0, indices = 0;
    std::uint64_t firstImage = 0;
};

ViewNumbers viewNumbersOf(const Layout& layout) {
    ViewNumbers numbers;
    // Each kind's number is the count of present views before it. Example: with no normals,
    // positions get 0, normals 1, texCoords 1, indices 2 and firstImage 3; the unused normals
    // number is never written, since the normals view is empty only when no primitive has normals.
    for (const auto& [view, number] : {std::pair{&layout.positions, &numbers.positions},
                                       std::pair{&layout.normals, &numbers.normals},
                                       std::pair{&layout.texCoords, &numbers.texCoords},
                                       std::pair{&layout.indices, &numbers.indices}}) {
        *number = numbers.arrays.size();
        if (view->length)
            numbers.arrays.push_back(view);
    }
    numbers.firstImage = numbers.arrays.size();
    return numbers;
}

// glTF allows no empty arrays: what has no entries is left out.

// The model's own fields, in `extras`: see gltf/extras.h.
void putExtras(JsonWriter& j, std::string_view key, const std::string& value) {
    // Writes an extras object holding one string member; the caller must have an object open.
    j.key("extras").object().member(key, value).end();
}

// Each section of mesh `mesh` in file order, with what became of it.
std::string sectionsOf(const Model& model, const Layout& layout, std::size_t mesh) {
    // number steps over the mesh's sections in model order and primitive over its primitives,
    // which plan made in the same order, and only for sections that kept triangles.
    std::size_t number = layout.firstSection[mesh];
    std::size_t primitive = layout.firstPrimitive[mesh];
    std::vector<SectionEntry> entries;
    for (const MeshSection& section : model.meshes[mesh].sections) {
        SectionEntry& entry = entries.emplace_back();
        entry.fields.materialName = section.materialName;
        entry.fields.opaqueWord1 = section.opaqueWord1;
        entry.fields.faceCount = section.faceCount;
        entry.fields.lodCount = section.lodCount;
        entry.fields.opaqueWord2 = section.opaqueWord2;
        // A section has a primitive exactly when the next unused one of this mesh carries its
        // number; the bound stops at the next mesh's first primitive. Example: sections 5, 6 and 7
        // with primitives for 5 and 7 leave 6 without one.
        entry.primitive = primitive < layout.firstPrimitive[mesh + 1] &&
                          layout.primitives[primitive].sectionNumber == number;
        if (entry.primitive) {
            // reversed and stored point into the SectionFacts given to plan, which must still be
            // alive here.
            entry.reversed = *layout.primitives[primitive].reversed;
            entry.triangles = layout.primitives[primitive++].triangles;
        }
        ++number;
    }
    return sectionExtras(entries);
}

// The stored values of mesh `mesh` that going back would not find; empty
// when there are none.
std::string storedOf(const Layout& layout, std::size_t mesh) {
    std::vector<StoredValue> values;
    for (std::size_t k = layout.firstPrimitive[mesh]; k < layout.firstPrimitive[mesh + 1]; ++k) {
        const Primitive& p = layout.primitives[k];
        for (StoredValue v : *p.stored) {
            // The section index is made relative to the mesh, so each mesh's first section is 0.
            v.section = static_cast<std::uint32_t>(p.sectionNumber - layout.firstSection[mesh]);
            values.push_back(v);
        }
    }
    return storedExtras(values);
}

void putScene(JsonWriter& j, const Model& model) {
    j.key("scenes").array().object();
    // Node i is model mesh i, as putNodes writes them; with no meshes, the nodes member is left
    // out, since glTF allows no empty arrays.
    if (!model.meshes.empty()) {
        j.key("nodes").array();
        for (std::size_t i = 0; i < model.meshes.size(); ++i)
            j.number(i);
        j.end();
    }
    // The model header goes in the scene's extras.
    putExtras(j, headerKey, headerExtras(model));
    j.end().end();
}

void putNodes(JsonWriter& j, const Model& model, const Layout& layout, const std::string& name) {
    if (model.meshes.empty())
        return;
    j.key("nodes").array();
    // Counts only meshes that have primitives, since putMeshes skips the rest; both walk the
    // meshes in model order, so the numbers line up.
    std::uint64_t meshIndex = 0;
    for (std::size_t i = 0; i < model.meshes.size(); ++i) {
        j.object().member("name", meshName(name, i));
        const bool hasMesh = layout.firstPrimitive[i] < layout.firstPrimitive[i + 1];
        if (hasMesh)
            j.member("mesh", meshIndex++);
        j.key("extras").object().member(meshKey, meshExtras(model.meshes[i]));
        // A node without a mesh keeps its sections itself.
        if (!hasMesh && !model.meshes[i].sections.empty())
            j.member(sectionsKey, sectionsOf(model, layout, i));
        j.end().end();
    }
    j.end();
}

void putMeshes(JsonWriter& j, const Model& model, const Layout& layout, const std::string& name) {
    // No primitives means no mesh has any, and an empty meshes array is not allowed.
    if (layout.primitives.empty())
        return;
    const std::vector<std::uint64_t> firstAccessor = firstAccessors(layout);
    j.key("meshes").array();
    for (std::size_t i = 0; i < model.meshes.size(); ++i) {
        const std::size_t begin = layout.firstPrimitive[i], end = layout.firstPrimitive[i + 1];
        if (begin == end)
            continue;
        j.object().member("name", meshName(name, i)).key("primitives").array();
        for (std::size_t k = begin; k < end; ++k) {
            const Primitive& p = layout.primitives[k];
            // Accessor numbers follow firstAccessors: position, then normal if present, then
            // texture coordinates, after which a is the indices accessor.
            std::uint64_t a = firstAccessor[k];
            j.object().key("attributes").object().member("POSITION", a++);
            if (p.hasNormals)
                j.member("NORMAL", a++);
            j.member("TEXCOORD_0", a++).end();
            j.member("indices", a);
            if (p.material >= 0)
                j.member("material", static_cast<std::uint64_t>(p.material));
            j.end();
        }
        j.end();
        // Sections go on the glTF mesh here; putNodes stores them on the node only when the mesh
        // was left out.
        j.key("extras").object().member(sectionsKey, sectionsOf(model, layout, i));
        if (const std::string stored = storedOf(layout, i); !stored.empty())
            j.member(storedKey, stored);
        j.end().end();
    }
    j.end();
}

void putMaterials(JsonWriter& j, const Layout& layout) {
    if (layout.materials.empty())
        return;
    j.key("materials").array();
    for (std::size_t m = 0; m < layout.materials.size(); ++m) {
        // Material names are 8-bit text shown as Latin-1; the raw bytes are kept in extras, so
        // they read back exactly.
        j.object().member("name", latin1ToUtf8(layout.materials[m]));
        j.key("pbrMetallicRoughness").object();
        // -1 marks a material without an image.
        if (layout.textureOfMaterial[m] >= 0)
            j.key("baseColorTexture")
                .object()
                .member("index", static_cast<std::uint64_t>(layout.textureOfMaterial[m]))
                .end();
        // Not metallic and fully rough, so the texture shows as it is.
        j.member("metallicFactor", 0).member("roughnessFactor", 1).end();
        putExtras(j, nameKey, nameExtras(layout.materials[m]));
        j.end();
    }
    j.end();
}

void putAccessors(JsonWriter& j, const Layout& layout, const ViewNumbers& views) {
    if (layout.primitives.empty())
        return;
    j.key("accessors").array();
    // Opens the accessor object and leaves it open, so the caller can add members before end().
    const auto accessor = [&](std::uint64_t view, std::uint64_t offset, std::uint32_t type,
                              std::uint64_t count, const char* shape) -> JsonWriter& {
        j.object().member("bufferView", view);
        if (offset)
            j.member("byteOffset", offset);
        return j.member("componentType", type).member("count", count).member("type", shape);
    };
    for (const Primitive& p : layout.primitives) {
        accessor(views.positions, p.positionAt, floatType, p.vertices, "VEC3");
        // Only POSITION gets min and max, taken from the section's facts.
        j.key("min").vec3(p.min).key("max").vec3(p.max).end();
        if (p.hasNormals)
            accessor(views.normals, p.normalAt, floatType, p.vertices, "VEC3").end();
        accessor(views.texCoords, p.texCoordAt, floatType, p.vertices, "VEC2").end();
        // Widened before the multiply, so 3 times a large triangle count does not wrap at 32 bits.
        accessor(views.indices, p.indexAt, uintType, 3 * std::uint64_t{p.triangles}, "SCALAR")
            .end();
    }
    j.end();
}

void putImages(JsonWriter& j, const Layout& layout, const ViewNumbers& views) {
    if (layout.images.empty())
        return;
    j.key("textures").array();
    // Texture i shows image i.
    for (std::size_t i = 0; i < layout.images.size(); ++i)
        j.object().member("source", i).end();
    // Each image by the texture file of the first material to use it.
    std::vector<std::string> names(layout.images.size());
    // Example: if materials 2 and 5 both use image 0, image 0 takes material 2's texture name.
    for (std::size_t m = 0; m < layout.materials.size(); ++m)
        if (const std::int64_t t = layout.textureOfMaterial[m];
            t >= 0 && names[static_cast<std::size_t>(t)].empty())
            names[static_cast<std::size_t>(t)] = textureNameOf(layout.materials[m]);
    j.end().key("images").array();
    for (std::size_t i = 0; i < layout.images.size(); ++i)
        j.object()
            .member("name", names[i])
            .member("bufferView", views.firstImage + i)
            .member("mimeType", "image/png")
            .end();
    j.end();
}

void putBuffers(JsonWriter& j, const Layout& layout, const TextureSet& textures,
                const ViewNumbers& views, const std::string* binName) {
    // With no binary data there are no views and no buffer at all.
    if (!layout.binarySize)
        return;
    j.key("bufferViews").array();
    const auto view = [&](std::uint64_t offset, std::uint64_t length, std::uint32_t target,
                          std::uint32_t stride) {
        j.object().member("buffer", 0);
        if (offset)
            j.member("byteOffset", offset);
        j.member("byteLength", length);
        if (stride)
            j.member("byteStride", stride);
        if (target)
            j.member("target", target);
        j.end();
    };
    // Written in viewNumbersOf's order, so the view numbers match.
    for (const View* v : views.arrays)
        view(v->offset, v->length, v->target, v->stride);
    for (std::size_t i = 0; i < layout.images.size(); ++i)
        view(layout.imageAt[i], textures.images[layout.images[i]].png.size(), 0, 0);
    j.end().key("buffers").array().object();
    // A .glb passes no name: its buffer is its binary chunk, which needs no uri.
    if (binName)
        j.member("uri", percentEncoded(*binName));
    j.member("byteLength", layout.binarySize).end().end();
}

} // namespace

std::string jsonOf(const Model& model, const Layout& layout, const TextureSet& textures,
                   const std::string& name, const std::string* binName) {
    // The name is made UTF-8 once here, for node and mesh names alike.
    const std::string modelName = utf8Of(name);
    const ViewNumbers views = viewNumbersOf(layout);
    JsonWriter j;
    j.object();
    j.key("asset").object().member("generator", "ulvtool 0.1").member("version", "2.0").end();
    // The single scene that putScene writes.
    j.member("scene", 0);
    putScene(j, model);
    putNodes(j, model, layout, modelName);
    putMeshes(j, model, layout, modelName);
    putMaterials(j, layout);
    putAccessors(j, layout, views);
    putImages(j, layout, views);
    putBuffers(j, layout, textures, views, binName);
    j.end();
    return j.take();
}

} // namespace ulv
