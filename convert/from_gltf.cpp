#include "convert/from_gltf.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/files.h"
#include "platform/utf8_path.h"
#include "texture/find.h"

namespace ulv {

namespace fs = std::filesystem;

namespace {

// Buffers and images a .gltf names beside it are read whole; larger ones
// could not be glTF's anyway (its lengths are 32-bit).
constexpr std::uintmax_t maxResourceSize = std::uintmax_t{1} << 32;

std::string imageWhy(const GltfScene& scene, std::int64_t image) {
    return image < 0 || static_cast<std::size_t>(image) >= scene.images.size() ||
                   scene.images[static_cast<std::size_t>(image)].bytes.empty()
               ? "not in the file"
               : "";
}

} // namespace

std::optional<GltfInput> readGltfFile(const std::string& path, GltfArrays arrays, Notes& notes) {
    const fs::path file = utf8Path(path);
    std::error_code error;
    if (fs::is_directory(file, error))
        return std::nullopt;
    GltfInput input;
    // A plain file is read a piece at a time, where each piece is wanted;
    // a pipe or device only once, so whole.
    input.file = FileBytes::open(file);
    if (!input.file) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::size_t size = 0, got = 0;
        while (in && in.peek() != std::ifstream::traits_type::eof()) {
            const std::size_t larger = std::max(2 * size, got + (std::size_t{1} << 20));
            std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[larger]);
            std::copy_n(input.held.get(), got, more.get());
            input.held = std::move(more);
            size = larger;
            in.read(reinterpret_cast<char*>(input.held.get() + got),
                    static_cast<std::streamsize>(size - got));
            got += static_cast<std::size_t>(in.gcount());
        }
        input.file = std::make_unique<MemoryBytes>(input.held.get(), got);
    }
    const fs::path folder = file.parent_path();
    const ResourceLoader load = [&](const std::string& uri,
                                    std::string& why) -> std::optional<std::vector<std::uint8_t>> {
        // Only files in the .gltf's folder or below it: a URL, an absolute
        // path or "..", from a file someone sent, could read anything.
        const fs::path relative = utf8Path(uri);
        const bool climbs = std::any_of(relative.begin(), relative.end(),
                                        [](const fs::path& part) { return part == ".."; });
        if (uri.find(':') != std::string::npos || relative.is_absolute() ||
            relative.has_root_name() || relative.has_root_directory() || climbs) {
            why = "not a file beside the .gltf";
            return std::nullopt;
        }
        return readPlainFile(folder / relative, maxResourceSize, why);
    };
    input.scene = readGltf(*input.file, load, notes, arrays);
    // Read whole, the file is closed at once: Windows replaces no file that
    // is open, and the output may replace it.
    if (arrays == GltfArrays::now) {
        input.file.reset();
        input.held.reset();
    }
    return input;
}

TextureSet texturesOf(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                      Notes& notes) {
    TextureSet set;
    std::map<std::int64_t, std::size_t> converted;
    for (const auto& [name, look] : looks) {
        const std::int64_t image = look.image;
        if (image < 0)
            continue;
        if (const auto known = converted.find(image); known != converted.end()) {
            set.imageOf[name] = known->second;
            continue;
        }
        std::string why = imageWhy(scene, image);
        if (why.empty()) {
            const std::vector<std::uint8_t>& bytes =
                scene.images[static_cast<std::size_t>(image)].bytes;
            if (auto png = imageToPng(bytes.data(), bytes.size(), why)) {
                converted[image] = set.images.size();
                set.imageOf[name] = set.images.size();
                set.images.push_back(std::move(*png));
                continue;
            }
        }
        notes.push_back("Texture of " + printable(latin1ToUtf8(name)) + " left out: " + why);
    }
    return set;
}

} // namespace ulv
