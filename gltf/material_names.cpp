#include "gltf/material_names.h"

#include <optional>

#include "gltf/extras.h"
#include "texture/find.h"

namespace ulv {
namespace {

// UTF-8 as the game's 8-bit text: code points up to U+00FF as one byte each,
// anything else as '?'; cut at a NUL and at 32 bytes.
std::string eightBitOf(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size() && out.size() < 32;) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = '?';
        std::size_t length = 1;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte & 0xE0) == 0xC0 && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            code = (byte & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        } else {
            // A longer sequence: skip its continuation bytes.
            while (i + length < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80)
                ++length;
        }
        if (code == 0)
            break;
        out += static_cast<char>(code <= 0xFF ? code : '?');
        i += length;
    }
    return out;
}

} // namespace

// Each material's 8-bit name: the one our extras give, or its glTF name.
std::vector<std::string> materialNames(const GltfScene& scene, Notes& notes) {
    std::vector<std::string> names;
    for (const GltfMaterial& material : scene.materials) {
        std::optional<std::string> name;
        if (const auto extras = material.extras.find(std::string(nameKey));
            extras != material.extras.end())
            name = readNameExtras(extras->second);
        if (!name) {
            name = eightBitOf(material.name);
            if (latin1ToUtf8(*name) != material.name)
                notes.push_back("Material " + printable(material.name) + " written as " +
                                printable(latin1ToUtf8(*name)));
        }
        names.push_back(*name);
    }
    return names;
}

// Each material name the sections take and its image, from the first
// primitive that names it.
std::map<std::string, std::int64_t> imagesByName(const GltfScene& scene,
                                                 const std::vector<std::string>& names) {
    std::map<std::string, std::int64_t> out;
    for (const GltfMeshNode& node : scene.nodes)
        for (const GltfPrimitive& g : node.primitives)
            if (g.material >= 0 && static_cast<std::size_t>(g.material) < names.size()) {
                const auto m = static_cast<std::size_t>(g.material);
                if (!names[m].empty())
                    out.emplace(names[m], scene.materials[m].image);
            }
    return out;
}

std::map<std::string, std::int64_t> imageOfNames(const GltfScene& scene) {
    Notes ignored;
    return imagesByName(scene, materialNames(scene, ignored));
}

} // namespace ulv
