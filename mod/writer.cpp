/*
 * Encodes a Model into file bytes in the same order read() parses them: the file header with its
 * optional version extension, then each mesh header followed by its sections. Each section is
 * written as its header plus positions, normals, texture coordinates and triangles. The append
 * functions build bytes in a buffer, and encodeModel uses them to make the whole file in memory.
 * ModelWriter uses the same functions but gathers bytes in block_ and sends them to the stream
 * once the block reaches blockSize. It writes large arrays straight from their vectors, always
 * calling flush() first so the stream order matches the call order.
 */
#include "mod/writer.h"

#include <bit>
#include <cstring>
#include <ostream>

#include "mod/layout.h"

namespace ulv {

void appendU32(Bytes& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    layout::storeU32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// bit_cast keeps the float's exact bits, including -0 and NaN payloads.
void appendF32(Bytes& out, float value) { appendU32(out, std::bit_cast<std::uint32_t>(value)); }

namespace {

void appendU16(Bytes& out, std::uint32_t value) {
    std::uint8_t bytes[2];
    layout::storeU16(bytes, value);
    out.insert(out.end(), bytes, bytes + 2);
}

} // namespace

// The counts written are the ones stored in the records, not the sizes of the vectors, so the
// caller must keep numMeshes and sectionCount in step with what follows.
void appendFileHeader(Bytes& out, const Model& model) {
    out.insert(out.end(), model.tag.begin(), model.tag.end());
    out.push_back(model.minorVersion);
    out.push_back(model.majorVersion);
    appendU16(out, model.opaqueShort);
    appendU32(out, model.numMeshes);
    appendU32(out, model.size);
    for (std::uint32_t word : model.opaqueWords)
        appendU32(out, word);
    // This is the same test the reader uses, so the extension is written exactly when read()
    // expects it.
    if (layout::hasVersionExtension(model.minorVersion, model.majorVersion))
        for (std::uint32_t word : model.versionExtension)
            appendU32(out, word);
}

void appendMeshHeader(Bytes& out, const Mesh& mesh) {
    appendU32(out, MESH_TAG);
    for (float value : mesh.transform.m)
        appendF32(out, value);
    appendU32(out, mesh.sectionCount);
    for (std::uint32_t word : mesh.opaqueWords)
        appendU32(out, word);
}

namespace {

void appendSectionHeader(Bytes& out, const MeshSection& section) {
    appendU32(out, MGRP_TAG);
    out.insert(out.end(), section.materialName.begin(), section.materialName.end());
    // This order must match the reader's field offsets.
    for (std::uint32_t word : {section.opaqueWord1, section.faceCount, section.vertexCount,
                               section.triangleCount, section.lodCount, section.opaqueWord2})
        appendU32(out, word);
}

void appendFloats(Bytes& out, const std::vector<float>& values) {
    const std::size_t at = out.size();
    out.resize(at + 4 * values.size());
    std::uint8_t* p = out.data() + at;
    if constexpr (std::endian::native == std::endian::little) {
        // An empty vector's data() may be null, so the memcpy is skipped for it.
        if (!values.empty())
            std::memcpy(p, values.data(), 4 * values.size());
    } else {
        for (const float value : values) {
            layout::storeU32(p, std::bit_cast<std::uint32_t>(value));
            p += 4;
        }
    }
}

void appendTriangles(Bytes& out, const std::vector<std::uint32_t>& indices) {
    // Only whole triangles are written: seven indices give two triangles, and the seventh index is
    // dropped.
    const std::size_t triangles = indices.size() / 3;
    const std::size_t at = out.size();
    out.resize(at + layout::triangleSize * triangles);
    std::uint8_t* p = out.data() + at;
    for (std::size_t t = 0; t < triangles; ++t, p += layout::triangleSize) {
        layout::storeU16(p, indices[3 * t]);
        layout::storeU16(p + 2, indices[3 * t + 1]);
        layout::storeU16(p + 4, indices[3 * t + 2]);
        layout::storeU16(p + 6, layout::unusedCorner);
    }
}

// Gathered bytes go out in writes of about this size.
constexpr std::size_t blockSize = std::size_t{1} << 20;

} // namespace

void appendSection(Bytes& out, const MeshSection& section) {
    appendSectionHeader(out, section);
    for (const auto* array : {&section.positions, &section.normals, &section.texCoords})
        appendFloats(out, *array);
    appendTriangles(out, section.indices);
}

Bytes encodeModel(const Model& model) {
    Bytes out;
    appendFileHeader(out, model);
    for (const Mesh& mesh : model.meshes) {
        appendMeshHeader(out, mesh);
        for (const MeshSection& section : mesh.sections)
            appendSection(out, section);
    }
    return out;
}

bool ModelWriter::header(const Model& model) {
    appendFileHeader(block_, model);
    return bool(out_);
}

bool ModelWriter::mesh(const Mesh& mesh) {
    appendMeshHeader(block_, mesh);
    return bool(out_);
}

bool ModelWriter::section(const MeshSection& section) {
    appendSectionHeader(block_, section);
    for (const auto* array : {&section.positions, &section.normals, &section.texCoords}) {
        // A large array goes out from where it is, without a copy.
        if (std::endian::native == std::endian::little && array->size() >= blockSize / 16) {
            flush();
            out_.write(reinterpret_cast<const char*>(array->data()),
                       static_cast<std::streamsize>(4 * array->size()));
        } else {
            appendFloats(block_, *array);
        }
    }
    appendTriangles(block_, section.indices);
    // Smaller sections accumulate until block_ holds at least 1 MiB.
    if (block_.size() >= blockSize)
        flush();
    return bool(out_);
}

bool ModelWriter::bytes(const std::uint8_t* data, std::size_t size) {
    // The threshold is the same as for arrays, here 65536 bytes.
    if (size >= blockSize / 16) {
        flush();
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    } else {
        block_.insert(block_.end(), data, data + size);
        if (block_.size() >= blockSize)
            flush();
    }
    return bool(out_);
}

bool ModelWriter::finish() {
    flush();
    out_.flush();
    return bool(out_);
}

bool ModelWriter::flush() {
    if (!block_.empty())
        out_.write(reinterpret_cast<const char*>(block_.data()),
                   static_cast<std::streamsize>(block_.size()));
    // The block is cleared even after a failed write; the failure stays in the stream's state,
    // which every later call returns.
    block_.clear();
    return bool(out_);
}

bool writeModel(const Model& model, std::ostream& out) {
    ModelWriter writer(out);
    // The per-call results are not checked here; a failed stream stays failed, so finish() reports
    // it.
    writer.header(model);
    for (const Mesh& mesh : model.meshes) {
        writer.mesh(mesh);
        for (const MeshSection& section : mesh.sections)
            writer.section(section);
    }
    return writer.finish();
}

} // namespace ulv
