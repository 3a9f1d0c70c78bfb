/*
 * Plans the glTF output for a model before any JSON or binary is written. plan turns each section
 * with kept triangles into a primitive, numbers the materials and images in the order sections
 * first use them, and lays out the binary buffer. The buffer holds all positions, then all
 * normals, texture coordinates and indices, each kind in one view with per-primitive offsets
 * relative to that view's start, followed by the PNG images. Counts of what had to be dropped or
 * changed become notes for the user.
 */
#include "gltf/layout.h"

#include <algorithm>
#include <map>

namespace ulv {
namespace {

// glTF bufferView target codes for vertex attributes and for indices.
constexpr std::uint32_t arrayBuffer = 34962;
constexpr std::uint32_t elementArrayBuffer = 34963;

// Example: countOf(1, "triangle", "triangles") gives "1 triangle"; 0 and 2 take the plural.
std::string countOf(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

Layout plan(const Model& model, const std::vector<SectionFacts>& facts, const TextureSet& textures,
            Notes& notes) {
    Layout layout;
    std::uint64_t triangleFaults = 0, nonFinite = 0, withoutNormals = 0;
    std::map<std::string, std::size_t> materialIndex;
    std::map<std::size_t, std::size_t> textureIndex;
    // facts is indexed by this number across the whole model, so it needs one entry per section of
    // every mesh, in model order.
    std::size_t k = 0; // the section's number in the model
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        // Each mesh pushes one entry here, and firstPrimitive gets one more after the loop, so
        // mesh m's primitives run from firstPrimitive[m] up to firstPrimitive[m+1].
        layout.firstPrimitive.push_back(layout.primitives.size());
        layout.firstSection.push_back(k);
        for (const MeshSection& section : model.meshes[m].sections) {
            const SectionFacts& f = facts[k];
            Primitive p;
            p.mesh = m;
            p.sectionNumber = k++;
            const std::uint64_t vertices = f.vertices, triangles = f.triangles;
            // Example: a section with no vertices and 5 triangles adds 5 faults; one with 10
            // triangles, 7 of them kept, adds 3.
            if (vertices == 0)
                triangleFaults += triangles;
            if (vertices == 0 || triangles == 0)
                continue;
            triangleFaults += triangles - f.kept;
            // A section left with no triangles gets no primitive, but its number is still used up.
            if (f.kept == 0)
                continue;
            p.vertices = static_cast<std::uint32_t>(vertices);
            p.triangles = static_cast<std::uint32_t>(f.kept);
            p.allTriangles = static_cast<std::uint32_t>(triangles);
            std::copy_n(f.min, 3, p.min);
            std::copy_n(f.max, 3, p.max);
            p.hasNormals = f.normalsOk;
            p.reversed = &f.reversed;
            p.stored = &f.stored;
            // Viewers compute flat normals for a primitive without them, which
            // beats inventing a direction for the vertices that have none.
            withoutNormals += !p.hasNormals;
            nonFinite += f.nonFinite;

            const std::string name = materialNameOf(section);
            if (!name.empty()) {
                // Materials are merged by name in first-use order, and textureOfMaterial grows
                // alongside with one entry per material.
                const auto [it, added] = materialIndex.emplace(name, layout.materials.size());
                if (added) {
                    layout.materials.push_back(name);
                    std::int64_t texture = -1;
                    if (const auto image = textures.imageOf.find(name);
                        image != textures.imageOf.end() && image->second < textures.images.size()) {
                        const auto [known, isNew] =
                            textureIndex.emplace(image->second, layout.images.size());
                        if (isNew)
                            layout.images.push_back(image->second);
                        texture = static_cast<std::int64_t>(known->second);
                    }
                    layout.textureOfMaterial.push_back(texture);
                }
                // A section with an empty material name gets no material and keeps the Primitive
                // default.
                p.material = static_cast<std::int64_t>(it->second);
            }
            layout.primitives.push_back(p);
        }
    }
    layout.firstPrimitive.push_back(layout.primitives.size());

    // Attributes first, each kind in one view, then the indices, then the images.
    std::uint64_t at = 0;
    // at runs through the whole buffer. Each view records its start and length, and a primitive's
    // offset is relative to its view; primitives with zero bytes of this kind get no offset
    // written.
    const auto place = [&](View& view, std::uint32_t target, std::uint32_t stride, auto&& size,
                           auto&& offset) {
        view.offset = at;
        view.target = target;
        view.stride = stride;
        for (Primitive& p : layout.primitives) {
            const std::uint64_t bytes = size(p);
            if (bytes == 0)
                continue;
            offset(p) = at - view.offset;
            at += bytes;
        }
        view.length = at - view.offset;
    };
    place(
        layout.positions, arrayBuffer, 12,
        [](const Primitive& p) { return 12 * std::uint64_t{p.vertices}; },
        [](Primitive& p) -> std::uint64_t& { return p.positionAt; });
    place(
        layout.normals, arrayBuffer, 12,
        [](const Primitive& p) { return p.hasNormals ? 12 * std::uint64_t{p.vertices} : 0; },
        [](Primitive& p) -> std::uint64_t& { return p.normalAt; });
    place(
        layout.texCoords, arrayBuffer, 8,
        [](const Primitive& p) { return 8 * std::uint64_t{p.vertices}; },
        [](Primitive& p) -> std::uint64_t& { return p.texCoordAt; });
    // Three 4-byte indices per kept triangle; stride 0 means putBuffers writes no byteStride for
    // this view.
    place(
        layout.indices, elementArrayBuffer, 0,
        [](const Primitive& p) { return 12 * std::uint64_t{p.triangles}; },
        [](Primitive& p) -> std::uint64_t& { return p.indexAt; });
    // Every attribute and index size is a multiple of 4, so the first image starts 4-aligned; each
    // image is then padded, so 13 PNG bytes take 16.
    for (const std::size_t image : layout.images) {
        layout.imageAt.push_back(at);
        at += (textures.images[image].png.size() + 3) / 4 * 4;
    }
    layout.binarySize = at;

    if (triangleFaults)
        notes.push_back(countOf(triangleFaults, "triangle", "triangles") +
                        " left out: each names a vertex its section does not have");
    if (withoutNormals)
        notes.push_back(countOf(withoutNormals, "section", "sections") +
                        " written without normals: some of their normals have no direction, so 3D "
                        "programs shade them flat");
    if (nonFinite)
        notes.push_back(countOf(nonFinite, "value", "values") +
                        " in positions or texture coordinates NaN or infinite: written as 0");
    return layout;
}

} // namespace ulv
