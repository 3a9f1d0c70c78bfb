/*
 * Writes a model as one .glb, or as a .gltf with a .bin beside it. Both forms plan a Layout from
 * the source's model and facts, render the JSON from that layout, and then stream the binary data
 * through writeBinary(). The .glb path builds its 12-byte header and chunk headers itself, and
 * checks the size limit before it writes any byte. The Model overloads wrap the model in a
 * HeldModel and call the source overloads.
 */
#include "gltf/writer.h"

#include <ostream>

#include "gltf/binary.h"
#include "gltf/json.h"
#include "gltf/layout.h"
#include "gltf/source.h"

namespace ulv {
namespace {

// The result is the stream's state after the write, so callers can chain writes with && and stop
// at the first failure.
bool put(std::ostream& out, const std::string& bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

// Appends the low 32 bits of value, least significant byte first; higher bits are dropped.
void putU32(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift & 0xFF);
}

} // namespace

GltfResult writeGlb(GltfSource& source, const TextureSet& textures, std::ostream& out, Notes& notes,
                    const GltfOptions& options) {
    const Layout layout = plan(source.model(), source.facts(), textures, notes);
    std::string json = jsonOf(source.model(), layout, textures, options.name, nullptr);
    // Pads the JSON to a multiple of four: 13 bytes gets 3 spaces, and 16 bytes gets (4 - 0) % 4 =
    // 0.
    json.append((4 - json.size() % 4) % 4, ' ');
    const std::uint64_t binChunk = layout.binarySize ? 8 + layout.binarySize : 0;
    // For example, 100 bytes of JSON and 1000 of data give 12 + 8 + 100 + 1008 = 1128.
    const std::uint64_t total = 12 + 8 + json.size() + binChunk;
    if (total > options.sizeLimit)
        return GltfResult::tooLarge;
    std::string head = "glTF";
    putU32(head, 2);
    putU32(head, total);
    putU32(head, json.size());
    head += "JSON";
    bool ok = put(out, head) && put(out, json);
    if (binChunk) {
        std::string binHead;
        putU32(binHead, layout.binarySize);
        // The type's trailing NUL byte needs the explicit count of 4.
        binHead.append("BIN\0", 4);
        ok = ok && put(out, binHead) && writeBinary(out, layout, source, textures);
    }
    out.flush();
    return ok && out ? GltfResult::ok : GltfResult::failed;
}

GltfResult writeGltf(GltfSource& source, const TextureSet& textures, std::ostream& json,
                     std::ostream& bin, const std::string& binName, Notes& notes,
                     const GltfOptions& options) {
    const Layout layout = plan(source.model(), source.facts(), textures, notes);
    // Only the .bin's size is limited here, since that is the buffer's byteLength.
    if (layout.binarySize > options.sizeLimit)
        return GltfResult::tooLarge;
    const std::string text =
        jsonOf(source.model(), layout, textures, options.name, &binName) + "\n";
    // If the JSON write fails, the binary is never written.
    const bool ok = put(json, text) && writeBinary(bin, layout, source, textures);
    json.flush();
    bin.flush();
    return ok && json && bin ? GltfResult::ok : GltfResult::failed;
}

GltfResult writeGlb(const Model& model, const TextureSet& textures, std::ostream& out, Notes& notes,
                    const GltfOptions& options) {
    HeldModel source(model);
    return writeGlb(source, textures, out, notes, options);
}

GltfResult writeGltf(const Model& model, const TextureSet& textures, std::ostream& json,
                     std::ostream& bin, const std::string& binName, Notes& notes,
                     const GltfOptions& options) {
    HeldModel source(model);
    return writeGltf(source, textures, json, bin, binName, notes, options);
}

// An empty string for ok; failed, and any value outside the enum, get the generic message.
const char* messageFor(GltfResult result) {
    switch (result) {
    case GltfResult::ok:
        return "";
    case GltfResult::tooLarge:
        return "The model is too large for glTF: over 4 GiB of data";
    case GltfResult::failed:
        break;
    }
    return "Unable to write the output file";
}

} // namespace ulv
