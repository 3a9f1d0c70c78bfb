/*
 * Reads a model file in one pass that keeps headers and per-section facts, then serves the glTF
 * writer's array requests by reading the same bytes again. skimModel hooks each section as
 * readModel reaches it, recording where its arrays begin and handing it to an Examiner, which is
 * finished once all are read. SkimmedSource turns a section index and element range into a stream
 * offset through the layout functions and reads there through ArrayReader. The stream must still
 * hold the same bytes, and the skimmed model must outlive the source.
 */
#include "convert/read_twice.h"

#include "mod/layout.h"
#include "mod/section_hook.h"

namespace ulv {

SkimmedModel skimModel(std::istream& stream, std::ostream* dump) {
    SkimmedModel skimmed;
    Examiner examiner(skimmed.sections);
    skimmed.model = readModel(stream, dump,
                              [&](const Mesh& mesh, MeshSection& section, std::uint64_t arraysAt) {
                                  // One offset per hook call, in the order readModel reaches
                                  // sections, so arraysAt[i] pairs with section i.
                                  skimmed.arraysAt.push_back(arraysAt);
                                  examiner.take(mesh, section);
                              });
    // Runs only once readModel has returned; a read that throws leaves the examiner unfinished.
    examiner.finish();
    return skimmed;
}

SkimmedSource::SkimmedSource(const SkimmedModel& skimmed, std::istream& stream,
                             std::streamoff start)
    : skimmed_(skimmed), reader_(stream, start) {}

bool SkimmedSource::vertices(std::size_t section, VertexArray kind, std::uint64_t first,
                             std::size_t count, float* out) {
    const std::uint64_t vertices = skimmed_.sections[section].vertices;
    std::uint64_t at = skimmed_.arraysAt[section];
    switch (kind) {
    case VertexArray::positions:
        // For example, first = 10 starts the read ten positionSize steps past where the positions
        // array begins for this section's vertex count.
        at += layout::positionsAt(vertices) + layout::positionSize * first;
        break;
    case VertexArray::normals:
        at += layout::normalsAt(vertices) + layout::normalSize * first;
        break;
    case VertexArray::texCoords:
        at += layout::texCoordsAt(vertices) + layout::texCoordSize * first;
        break;
    }
    // Texture coordinates are two floats per vertex and positions and normals three, so count
    // vertices are width * count floats.
    const std::size_t width = kind == VertexArray::texCoords ? 2 : 3;
    return reader_.floats(at, width * count, out);
}

bool SkimmedSource::triangles(std::size_t section, std::uint64_t first, std::size_t count,
                              std::uint32_t* out) {
    // The same arithmetic as vertices: the section's arrays start, plus where its triangles begin,
    // plus triangleSize per skipped triangle.
    const std::uint64_t at = skimmed_.arraysAt[section] +
                             layout::trianglesAt(skimmed_.sections[section].vertices) +
                             layout::triangleSize * first;
    return reader_.triangles(at, count, out);
}

GltfResult writeGlb(const SkimmedModel& skimmed, std::istream& stream, std::streamoff start,
                    const TextureSet& textures, std::ostream& out, Notes& notes,
                    const GltfOptions& options) {
    // The source holds references to skimmed and stream, so it lives only for this call.
    SkimmedSource source(skimmed, stream, start);
    return writeGlb(source, textures, out, notes, options);
}

GltfResult writeGltf(const SkimmedModel& skimmed, std::istream& stream, std::streamoff start,
                     const TextureSet& textures, std::ostream& json, std::ostream& bin,
                     const std::string& binName, Notes& notes, const GltfOptions& options) {
    SkimmedSource source(skimmed, stream, start);
    return writeGltf(source, textures, json, bin, binName, notes, options);
}

} // namespace ulv
