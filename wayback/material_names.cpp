/*
 * Gives each glTF material the 8-bit name its sections will carry, and maps those names to what
 * the material shows. materialNames() prefers the raw bytes stored in the material's extras, but
 * only while the glTF name still matches them by keptName(). Otherwise it converts the glTF name
 * with eightBitOf() and adds a note when that changes it. looksByName() takes these names, one per
 * material in the scene's order, and pairs each with the image and colour of the first primitive
 * using it.
 */
#include "wayback/material_names.h"

#include <algorithm>
#include <optional>

#include "roundtrip/extras.h"
#include "texture/find.h"

namespace ulv {
namespace {

// UTF-8 as the game's 8-bit text: code points up to U+00FF as one byte each,
// anything else as '?'; cut at a NUL and at 32 bytes.
std::string eightBitOf(const std::string& utf8) {
    std::string out;
    // Each character appends exactly one byte, so checking before each one caps the result at 32
    // bytes.
    for (std::size_t i = 0; i < utf8.size() && out.size() < 32;) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = '?';
        std::size_t length = 1;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte & 0xE0) == 0xC0 && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            // Two-byte example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, one byte.
            code = (byte & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        } else {
            // A longer sequence: skip its continuation bytes.
            while (i + length < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80)
                ++length;
        }
        // A NUL, whether one byte or a two-byte C0 80, ends the name here.
        if (code == 0)
            break;
        out += static_cast<char>(code <= 0xFF ? code : '?');
        i += length;
    }
    return out;
}

// Whether a 3D program kept the name `given`: as it is, made unique with
// Blender's ".001", or cut to Blender's 63 bytes.
bool keptName(const std::string& given, const std::string& name) {
    if (name == given)
        return true;
    // Example: given "wood", name "wood.001" passes; "wood.1" fails, since at least three digits
    // must follow the dot.
    if (name.size() > given.size() + 1 && name.compare(0, given.size(), given) == 0 &&
        name[given.size()] == '.' && name.size() - given.size() - 1 >= 3 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(given.size()) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    constexpr std::size_t blenderLimit = 63;
    // Only names longer than 63 bytes count as cut, and the kept name must be a 60 to 63 byte
    // prefix of them.
    return given.size() > blenderLimit && name.size() <= blenderLimit &&
           name.size() + 4 > blenderLimit && given.compare(0, name.size(), name) == 0;
}

} // namespace

std::vector<std::string> materialNames(const GltfScene& scene, Notes& notes) {
    std::vector<std::string> names;
    for (const GltfMaterial& material : scene.materials) {
        std::optional<std::string> name;
        // The extras' bytes count only if, read as Latin-1, keptName() accepts them against the
        // material's current glTF name.
        if (const auto extras = material.extras.find(std::string(nameKey));
            extras != material.extras.end())
            if (std::optional<std::string> own = readNameExtras(extras->second);
                own && keptName(latin1ToUtf8(*own), material.name))
                name = own;
        if (!name) {
            name = eightBitOf(material.name);
            // Converting back to UTF-8 differs exactly when a character became '?', the name was
            // cut, or it stopped at a NUL.
            if (latin1ToUtf8(*name) != material.name)
                notes.push_back("Material " + printable(material.name) + " written as " +
                                printable(latin1ToUtf8(*name)));
        }
        names.push_back(*name);
    }
    return names;
}

std::map<std::string, MaterialLook> looksByName(const GltfScene& scene,
                                                const std::vector<std::string>& names) {
    std::map<std::string, MaterialLook> out;
    for (const GltfMeshNode& node : scene.nodes)
        for (const GltfPrimitive& g : node.primitives)
            if (g.material >= 0 && static_cast<std::size_t>(g.material) < names.size()) {
                const auto m = static_cast<std::size_t>(g.material);
                // emplace keeps the first look per name, so later primitives never override it.
                if (!names[m].empty())
                    out.emplace(names[m],
                                MaterialLook{scene.materials[m].image, scene.materials[m].colour});
            }
    return out;
}

std::map<std::string, MaterialLook> lookOfNames(const GltfScene& scene) {
    Notes ignored;
    // The notes about converted names are discarded here.
    return looksByName(scene, materialNames(scene, ignored));
}

} // namespace ulv
