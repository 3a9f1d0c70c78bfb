#include "convert/from_gltf.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "convert/textures_back.h"
#include "platform/byte_source.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "render/picture.h"
#include "texture/find.h"

namespace ulv {

namespace fs = std::filesystem;

namespace {

// A pipe or a device is read in turn, once: a .glb as far as its header
// says, JSON up to this much.
constexpr std::size_t maxStreamedJson = std::size_t{256} << 20;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// What a pipe or device gives of a glTF file. Throws GltfError past the limit.
std::unique_ptr<std::uint8_t[]> readStream(StreamIn& in, std::size_t& got) {
    std::uint8_t header[12];
    got = in.read(header, sizeof header);
    std::size_t wanted = maxStreamedJson;
    const bool glb = got == sizeof header && std::memcmp(header, "glTF", 4) == 0;
    if (glb)
        wanted = std::max<std::size_t>(le32(header + 8), sizeof header);
    // JSON starts with '{' after blanks: anything else need not be read on.
    std::size_t start = 0;
    while (start < got && (header[start] == ' ' || header[start] == '\t' || header[start] == '\r' ||
                           header[start] == '\n'))
        ++start;
    if (!glb && start < got && header[start] != '{')
        wanted = got;
    std::unique_ptr<std::uint8_t[]> held;
    std::size_t size = 0;
    const auto grow = [&](std::size_t larger) {
        std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[larger]);
        std::copy_n(held ? held.get() : header, got, more.get());
        held = std::move(more);
        size = larger;
    };
    grow(std::min(wanted, std::max(got, std::size_t{1} << 20)));
    got += in.read(held.get() + got, size - got);
    while (got == size && size < wanted) {
        grow(std::min(wanted, 2 * size));
        got += in.read(held.get() + got, size - got);
    }
    if (!glb && got == maxStreamedJson) {
        std::uint8_t more = 0;
        if (in.read(&more, 1) > 0)
            throw GltfError("over " + std::to_string(maxStreamedJson >> 20) +
                            " MiB of JSON from a pipe or device");
    }
    return held;
}

// The file that `uri`, read relative to `folder`, names: in the folder or
// below it, links followed only where they stay inside.
std::optional<fs::path> inside(const fs::path& folder, const std::string& uri, std::string& why) {
    const fs::path relative = utf8Path(uri);
    const bool climbs = std::any_of(relative.begin(), relative.end(),
                                    [](const fs::path& part) { return part == ".."; });
    if (uri.find(':') != std::string::npos || relative.is_absolute() || relative.has_root_name() ||
        relative.has_root_directory() || climbs) {
        why = "not a file beside the .gltf";
        return std::nullopt;
    }
    std::error_code error;
    const fs::path base = fs::canonical(folder.empty() ? fs::path(".") : folder, error);
    const fs::path resolved = error ? fs::path() : fs::canonical(base / relative, error);
    if (error) {
        why = "not found";
        return std::nullopt;
    }
    const fs::path within = resolved.lexically_relative(base);
    if (within.empty() || *within.begin() == "..") {
        why = "a link that leads out of the .gltf's folder";
        return std::nullopt;
    }
    return resolved;
}

} // namespace

std::optional<GltfInput> readGltfFile(const std::string& path, GltfArrays arrays, Notes& notes) {
    const fs::path file = utf8Path(path);
    std::error_code error;
    if (fs::is_directory(file, error))
        return std::nullopt;
    GltfInput input;
    // Opened once: a plain file is read a piece at a time, where each piece
    // is wanted; a pipe or device in turn, as far as it should go.
    OpenedInput opened = openInput(file);
    if (opened.file) {
        input.file = std::move(opened.file);
    } else if (opened.stream) {
        std::size_t got = 0;
        input.held = readStream(*opened.stream, got);
        input.file = std::make_unique<MemoryBytes>(input.held.get(), got);
    } else {
        return std::nullopt;
    }
    ResourceLoader load;
    load.resolve = [folder = file.parent_path()](const std::string& uri,
                                                 std::string& why) -> std::optional<std::string> {
        const std::optional<fs::path> found = inside(folder, uri, why);
        return found ? std::optional(utf8Text(*found)) : std::nullopt;
    };
    load.read = [](const std::string& name, std::uint64_t most, std::string& why) {
        return readFileStart(utf8Path(name), most, why);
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

namespace {

std::string imageWhy(const GltfScene& scene, std::int64_t image) {
    return image < 0 || static_cast<std::size_t>(image) >= scene.images.size() ||
                   scene.images[static_cast<std::size_t>(image)].bytes().empty()
               ? "not in the file"
               : "";
}

} // namespace

namespace {

// Each material's image made by `convert` (bytes, why), in `images` and
// `imageOf` as TextureSet holds them.
template <typename Image, typename Convert>
void imagesOf(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
              Notes& notes, std::vector<Image>& images,
              std::unordered_map<std::string, std::size_t>& imageOf, const Convert& convert) {
    std::map<std::int64_t, std::size_t> converted;
    for (const auto& [name, look] : looks) {
        const std::int64_t image = look.image;
        if (image < 0)
            continue;
        if (const auto known = converted.find(image); known != converted.end()) {
            imageOf[name] = known->second;
            continue;
        }
        std::string why = imageWhy(scene, image);
        if (why.empty()) {
            const std::span<const std::uint8_t> bytes =
                scene.images[static_cast<std::size_t>(image)].bytes();
            if (auto made = convert(bytes, why)) {
                converted[image] = images.size();
                imageOf[name] = images.size();
                images.push_back(std::move(*made));
                continue;
            }
        }
        notes.push_back("Texture of " + printable(latin1ToUtf8(name)) + " left out: " + why);
    }
}

} // namespace

TextureSet texturesOf(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                      Notes& notes) {
    TextureSet set;
    imagesOf(scene, looks, notes, set.images, set.imageOf,
             [](std::span<const std::uint8_t> bytes, std::string& why) {
                 return imageToPng(bytes.data(), bytes.size(), why);
             });
    return set;
}

PixelSet pixelsOf(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                  Notes& notes) {
    PixelSet set;
    imagesOf(scene, looks, notes, set.images, set.imageOf,
             [](std::span<const std::uint8_t> bytes, std::string& why) -> std::optional<Pixels> {
                 std::optional<Pixels> pixels = decodeImage(bytes.data(), bytes.size(), why);
                 if (!pixels)
                     return std::nullopt;
                 return shrinkTexture(std::move(*pixels));
             });
    // A plain colour is a texture of one texel.
    for (const auto& [name, look] : looks) {
        if (look.image >= 0 || !look.colour)
            continue;
        const std::array<std::uint8_t, 3> rgb = srgbOf(*look.colour);
        set.imageOf[name] = set.images.size();
        set.images.push_back({1, 1, PixelBytes({rgb[0], rgb[1], rgb[2], 255})});
    }
    return set;
}

} // namespace ulv
