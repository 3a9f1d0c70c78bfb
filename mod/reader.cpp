/*
 * Parses a model file into a Model, record by record: the file header, an optional version
 * extension, then for each mesh a tagged mesh header followed by its tagged sections, each made of
 * a header and four arrays. read() drives the walk and finds each block's tag with findTag, so any
 * bytes between blocks are passed over. The readModel overloads only choose the input, the dump
 * stream, the section hook, the places record and whether arrays are skipped. Every failure throws
 * TextError with one of three fixed messages. One spare section carries array memory from one
 * section to the next when a hook hands the arrays back.
 */
#include "mod/reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iostream>

#include "mod/input.h"
#include "mod/layout.h"
#include "mod/section_hook.h"
#include "platform/huge_pages.h"

namespace ulv {
namespace {

constexpr const char* kNoMesh = "Not a valid model file! Unable to find MESH section!";
constexpr const char* kNoSection =
    "Not a valid model file! Unable to find valid mesh section header!";
constexpr const char* kTruncated = "Not a valid model file! Unexpected end of file!";

using layout::loadF32;
using layout::loadU32;

// Reads a fixed-size header whole; fields are decoded from the bytes.
template <std::size_t N> std::array<std::uint8_t, N> readHeader(InputBuffer& input) {
    std::array<std::uint8_t, N> bytes;
    // input.read reports false when fewer than N bytes are left, so a header cut short always
    // throws and is never returned partly filled.
    if (!input.read(bytes.data(), N))
        throw TextError(kTruncated);
    return bytes;
}

// The caller must supply 4 * count readable bytes starting at p.
void readWords(const std::uint8_t* p, std::uint32_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = loadU32(p + 4 * i);
}

// Arrays grow a chunk at a time, so that a count the input cannot back is
// never turned into an allocation; the size is reserved when it is known to fit.
template <typename T> void prepare(InputBuffer& input, std::vector<T>& out, std::size_t count) {
    out.clear();
    // remaining() has a value only when the input's end is known, and readSection has already
    // checked count against it. A vector whose capacity already covers count, such as one taken
    // from the spare section, is kept so its memory is reused.
    if (input.remaining() && count > out.capacity()) {
        // Assigning an empty vector releases the old buffer before the new reserve, so the two
        // buffers are never held at the same time.
        out = std::vector<T>();
        out.reserve(count);
        adviseHugePages(out.data(), count * sizeof(T), true);
    }
}

// Floats as stored; on a little-endian host the bytes already are the values.
void readFloats(InputBuffer& input, std::vector<float>& out, std::size_t count) {
    prepare(input, out, count);
    // Each step reads 4 * chunkSize() bytes: a chunk size of 4096 gives 4096 floats per read.
    const std::size_t perChunk = 4 * input.chunkSize() / sizeof(float);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(perChunk, count - done);
        // Growing only just before each read means a stream that ends early throws after at most
        // one step beyond what it actually held.
        out.resize(done + n);
        if (!input.read(out.data() + done, n * sizeof(float)))
            throw TextError(kTruncated);
        done += n;
    }
    // The floats were copied byte for byte as stored, so on any other host each one is decoded
    // again in place with loadF32.
    if constexpr (std::endian::native != std::endian::little)
        for (float& value : out)
            value = loadF32(reinterpret_cast<const std::uint8_t*>(&value));
}

// The fourth number of each triangle is dropped.
void readIndices(InputBuffer& input, std::vector<std::uint32_t>& out, std::size_t triangles) {
    prepare(input, out, 3 * triangles);
    // Each step takes as many whole triangle records as fit in one chunk; take() returns null when
    // the input cannot supply them.
    const std::size_t perChunk = input.chunkSize() / layout::triangleSize;
    for (std::size_t done = 0; done < triangles;) {
        const std::size_t n = std::min(perChunk, triangles - done);
        const std::uint8_t* p = input.take(layout::triangleSize * n);
        if (!p)
            throw TextError(kTruncated);
        out.resize(3 * (done + n));
        std::uint32_t* dst = out.data() + 3 * done;
        for (std::size_t t = 0; t < n; ++t, p += layout::triangleSize, dst += 3)
            layout::loadTriangle(p, dst);
        done += n;
    }
}

void say(std::ostream& dump, const char* label, std::uint32_t value) {
    dump << label << value << std::endl;
}

// findTag has already consumed the mesh tag, so these header bytes start after it, and the tag is
// set from the constant instead.
Mesh readMeshHeader(InputBuffer& input, std::ostream* dump) {
    const auto bytes = readHeader<layout::meshHeaderSize>(input);
    Mesh mesh;
    mesh.tag = MESH_TAG;
    for (std::size_t k = 0; k < 12; ++k)
        mesh.transform.m[k] = loadF32(bytes.data() + layout::transformAt + 4 * k);
    mesh.sectionCount = loadU32(bytes.data() + layout::sectionCountAt);
    readWords(bytes.data() + layout::meshWordsAt, mesh.opaqueWords.data(), mesh.opaqueWords.size());
    if (dump) {
        *dump << "Transformation matrix: " << std::endl;
        const auto& m = mesh.transform.m;
        for (std::size_t r = 0; r < 4; ++r)
            *dump << "[ " << m[3 * r] << " " << m[3 * r + 1] << " " << m[3 * r + 2] << "]"
                  << std::endl;
        say(*dump, "Num mesh sections: ", mesh.sectionCount);
    }
    return mesh;
}

// `spare`: arrays whose memory may be reused. `skipArrays`: the arrays are
// passed over, not read.
MeshSection readSection(InputBuffer& input, std::ostream* dump, MeshSection& spare,
                        bool skipArrays) {
    const auto bytes = readHeader<layout::sectionHeaderSize>(input);
    MeshSection section;
    // The new section receives the spare's arrays, whose capacity prepare() may reuse, and the
    // spare is left with empty ones; read() swaps them back after a hook runs.
    swapArrays(section, spare);
    section.tag = MGRP_TAG;
    std::memcpy(section.materialName.data(), bytes.data() + layout::materialNameAt,
                section.materialName.size());
    section.opaqueWord1 = loadU32(bytes.data() + layout::opaqueWord1At);
    section.faceCount = loadU32(bytes.data() + layout::faceCountAt);
    section.vertexCount = loadU32(bytes.data() + layout::vertexCountAt);
    section.triangleCount = loadU32(bytes.data() + layout::triangleCountAt);
    section.lodCount = loadU32(bytes.data() + layout::lodCountAt);
    section.opaqueWord2 = loadU32(bytes.data() + layout::opaqueWord2At);
    if (dump) {
        say(*dump, "Num faces: ", section.faceCount);
        say(*dump, "Num verts:", section.vertexCount);
        say(*dump, "Num triangles: ", section.triangleCount);
        say(*dump, "Num LODs: ", section.lodCount);
    }
    // Counts come from the file: refuse those the rest of the file cannot
    // hold before allocating for them.
    const std::uint64_t vertices = section.vertexCount;
    const std::uint64_t triangles = section.triangleCount;
    // For stream input remaining() may have no value, and then only the chunked reads catch
    // truncation. The counts are widened to 64 bits first, so a vertex count of 4,000,000,000 in a
    // one-kilobyte file throws here before anything is reserved.
    const std::optional<std::uint64_t> left = input.remaining();
    if (left && layout::arraysSize(vertices, triangles) > *left)
        throw TextError(kTruncated);
    if (skipArrays) {
        if (!input.skip(layout::arraysSize(vertices, triangles)))
            throw TextError(kTruncated);
        return section;
    }
    // The reads follow file order: positions, normals, texture coordinates, then triangles. The
    // counts are 64-bit, so 3 * vertices cannot wrap.
    readFloats(input, section.positions, 3 * vertices);
    readFloats(input, section.normals, 3 * vertices);
    readFloats(input, section.texCoords, 2 * vertices);
    readIndices(input, section.indices, triangles);
    return section;
}

Model read(InputBuffer& input, std::ostream* dump, const SectionHook* onSection = nullptr,
           ModelPlaces* places = nullptr, bool skipArrays = false) {
    const auto header = readHeader<layout::fileHeaderSize>(input);
    Model model;
    MeshSection spare;
    // The file tag is only copied. A file is rejected only when a mesh or section tag is missing
    // or the input runs short.
    std::memcpy(model.tag.data(), header.data() + layout::fileTagAt, model.tag.size());
    model.minorVersion = header[layout::minorVersionAt];
    model.majorVersion = header[layout::majorVersionAt];
    model.opaqueShort =
        static_cast<std::uint16_t>(layout::loadU16(header.data() + layout::opaqueShortAt));
    model.numMeshes = loadU32(header.data() + layout::numMeshesAt);
    model.size = loadU32(header.data() + layout::sizeAt);
    readWords(header.data() + layout::fileWordsAt, model.opaqueWords.data(),
              model.opaqueWords.size());
    if (dump) {
        say(*dump, "Minor version: ", model.minorVersion);
        say(*dump, "Major version: ", model.majorVersion);
        say(*dump, "numMeshes: ", model.numMeshes);
        say(*dump, "size: ", model.size);
    }
    if (layout::hasVersionExtension(model.minorVersion, model.majorVersion)) {
        const auto extension = readHeader<layout::versionExtensionSize>(input);
        readWords(extension.data(), model.versionExtension.data(), model.versionExtension.size());
    }
    // This is recorded after the extension, so headerEnd is where the search for the first mesh
    // tag starts.
    if (places)
        places->headerEnd = input.position();
    for (std::uint32_t i = 0; i < model.numMeshes; ++i) {
        if (!findTag(input, MESH_TAG))
            throw TextError(kNoMesh);
        // findTag leaves the position just past the tag, so the block starts tagSize bytes
        // earlier.
        const std::uint64_t meshAt = input.position() - layout::tagSize;
        Mesh& mesh = model.meshes.emplace_back(readMeshHeader(input, dump));
        if (places)
            places->meshes.push_back({meshAt, input.position(), {}});
        for (std::uint32_t j = 0; j < mesh.sectionCount; ++j) {
            if (!findTag(input, MGRP_TAG))
                throw TextError(kNoSection);
            const std::uint64_t sectionAt = input.position() - layout::tagSize;
            // This is computed before readSection moves the position; the arrays directly follow
            // the section header.
            const std::uint64_t arraysAt = input.position() + layout::sectionHeaderSize;
            MeshSection& section =
                mesh.sections.emplace_back(readSection(input, dump, spare, skipArrays));
            if (places)
                places->meshes.back().sections.push_back({sectionAt, input.position()});
            if (onSection) {
                (*onSection)(mesh, section, arraysAt);
                // The spare now holds the arrays the hook saw, ready for the next section, and the
                // model keeps only the header fields.
                swapArrays(section, spare); // spare's arrays are empty here
            }
        }
    }
    return model;
}

} // namespace

// When verbose is set before the read, the header dump goes to standard output.
Model readModel(std::istream& stream) { return readModel(stream, verbose ? &std::cout : nullptr); }

Model readModel(const std::uint8_t* data, std::size_t size) {
    return readModel(data, size, verbose ? &std::cout : nullptr);
}

Model readModel(std::istream& stream, std::ostream* dump) {
    InputBuffer input(stream);
    return read(input, dump);
}

Model readModel(std::istream& stream, std::ostream* dump, const SectionHook& onSection) {
    InputBuffer input(stream);
    return read(input, dump, &onSection);
}

Model readModel(const std::uint8_t* data, std::size_t size, std::ostream* dump) {
    InputBuffer input(data, size);
    return read(input, dump);
}

Model readModel(InputBuffer& input, std::ostream* dump) { return read(input, dump); }

Model readModel(const std::uint8_t* data, std::size_t size, ModelPlaces& places) {
    InputBuffer input(data, size);
    return read(input, nullptr, nullptr, &places);
}

// Arrays are skipped, so the places can be found with only the headers in memory.
Model readRecords(std::istream& stream, ModelPlaces& places) {
    InputBuffer input(stream);
    return read(input, nullptr, nullptr, &places, true);
}

} // namespace ulv
