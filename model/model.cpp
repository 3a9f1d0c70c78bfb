/*
 * Helpers over the model records: text conversions for material names, vertex and triangle counts
 * capped by array sizes, and copies of header fields without their arrays, plus the verbose flag
 * the reader consults.
 */
#include "model/model.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ulv {

bool verbose = false;

std::string materialNameOf(const MeshSection& section) {
    const char* name = section.materialName.data();
    const void* nul = std::memchr(name, '\0', section.materialName.size());
    // Without a NUL all 32 bytes form the name; "ABC" padded with NULs gives length 3.
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - name)
                                   : section.materialName.size();
    return std::string(name, length);
}

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out += c;
        } else {
            // A space, byte 0x20, becomes "%20": the high nibble 2 and the low nibble 0 are each
            // looked up in hex.
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 (0xC0 | 3), then
            // 0xA9 (0x80 | 0x29).
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::size_t vertexLimit(const MeshSection& section) {
    // A section claiming 100 vertices with 150 position floats, 300 normal floats and 200 texture
    // floats yields min(100, 50, 100, 100) = 50.
    return std::min({std::size_t{section.vertexCount}, section.positions.size() / 3,
                     section.normals.size() / 3, section.texCoords.size() / 2});
}

std::size_t faceLimit(const MeshSection& section) {
    // Trailing indices that do not form a whole triangle are not counted.
    return std::min(std::size_t{section.triangleCount}, section.indices.size() / 3);
}

// copyFileHeader() and headerOf() name every field: one added to a record
// must be added there too, which these sizes remind whoever adds it.
static_assert(sizeof(void*) != 8 || sizeof(Model) == 72, "a field added to Model?");
static_assert(sizeof(void*) != 8 || sizeof(MeshSection) == 160, "a field added to MeshSection?");

// numMeshes and meshes are left for the caller to set.
void copyFileHeader(const Model& from, Model& to) {
    to.tag = from.tag;
    to.minorVersion = from.minorVersion;
    to.majorVersion = from.majorVersion;
    to.opaqueShort = from.opaqueShort;
    to.size = from.size;
    to.opaqueWords = from.opaqueWords;
    to.versionExtension = from.versionExtension;
}

MeshSection headerOf(const MeshSection& section) {
    MeshSection header;
    header.tag = section.tag;
    header.materialName = section.materialName;
    header.opaqueWord1 = section.opaqueWord1;
    header.faceCount = section.faceCount;
    header.vertexCount = section.vertexCount;
    header.triangleCount = section.triangleCount;
    header.lodCount = section.lodCount;
    header.opaqueWord2 = section.opaqueWord2;
    return header;
}

void swapArrays(MeshSection& a, MeshSection& b) {
    // Swapping vectors exchanges their buffers in constant time; no element is copied.
    std::swap(a.positions, b.positions);
    std::swap(a.normals, b.normals);
    std::swap(a.texCoords, b.texCoords);
    std::swap(a.indices, b.indices);
}

} // namespace ulv
