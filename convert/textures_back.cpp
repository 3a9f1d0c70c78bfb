#include "convert/textures_back.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

#include "convert/texture_folders.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "texture/bmp_layout.h"
#include "texture/find.h"

namespace ulv {

namespace fs = std::filesystem;

namespace {

// Textures are read whole; the decoder refuses larger ones anyway.
constexpr std::uintmax_t maxTextureSize = std::uintmax_t{1} << 30;

// A plain colour's texture: small, as it holds one colour.
constexpr std::uint32_t plainSide = 8;

// glTF's colours are linear; a texture's are sRGB.
std::array<std::uint8_t, 3> srgbOf(const std::array<double, 3>& linear) {
    std::array<std::uint8_t, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double v = linear[c] <= 0.0031308 ? 12.92 * linear[c]
                                                : 1.055 * std::pow(linear[c], 1 / 2.4) - 0.055;
        out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return out;
}

std::string shown(const fs::path& path) { return printable(utf8Text(path.lexically_normal())); }

// Whether `file` may be made in a folder: a name there, nothing more.
bool plainName(const std::string& file) {
    return file.find_first_of("/\\:") == std::string::npos &&
           std::none_of(file.begin(), file.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string folded(std::string name) {
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

const std::vector<std::uint8_t>* imageBytes(const GltfScene& scene, std::int64_t image) {
    if (image < 0 || static_cast<std::size_t>(image) >= scene.images.size() ||
        scene.images[static_cast<std::size_t>(image)].bytes.empty())
        return nullptr;
    return &scene.images[static_cast<std::size_t>(image)].bytes;
}

// New textures beside the output: never over a file there, in any case,
// and one file for names that differ only in case, as the game's lookup on
// Windows would find.
class Beside {
  public:
    explicit Beside(const std::string& outputPath)
        : folder_(utf8Path(outputPath).parent_path()),
          listed_(namesIn(folder_.empty() ? fs::path(".") : folder_)) {}

    // The path for `name`'s texture, unless it is taken; a line in `notes`
    // when the name cannot be a file's.
    std::optional<fs::path> claim(const std::string& name, Notes& notes) {
        const std::string file = textureNameOf(name);
        if (!plainName(file)) {
            notes.push_back("Texture " + printable(file) + " not written: not a plain file name");
            return std::nullopt;
        }
        if (findTexture(listed_, name) || !planned_.insert(folded(file)).second)
            return std::nullopt;
        return folder_ / utf8Path(file);
    }

  private:
    fs::path folder_;
    FolderNames listed_;
    std::set<std::string> planned_;
};

SideFile newTexture(const fs::path& path, const std::string& name, std::vector<std::uint8_t> bmp,
                    std::string line) {
    return {utf8Text(path), std::move(bmp), false, textureNameOf(name), std::move(line)};
}

// A material's image as a new 24-bit texture, or its colour as a plain one.
std::optional<SideFile> madeTexture(const GltfScene& scene, const std::string& name,
                                    const MaterialLook& look, const fs::path& path, Notes& notes) {
    const std::string file = printable(textureNameOf(name));
    if (const std::vector<std::uint8_t>* bytes = imageBytes(scene, look.image)) {
        std::string why;
        if (auto bmp = imageToBmp(bytes->data(), bytes->size(), why))
            return newTexture(path, name, std::move(*bmp),
                              "Texture " + file + " written: " + shown(path));
        notes.push_back("Texture " + file + " not written: " + why);
        return std::nullopt;
    }
    if (look.image >= 0) {
        notes.push_back("Texture " + file + " not written: not in the file");
        return std::nullopt;
    }
    const std::array<std::uint8_t, 3> rgb = srgbOf(*look.colour);
    return newTexture(path, name, plainBmp(rgb, plainSide),
                      "Texture " + file + " written: " + shown(path) +
                          ", the material's plain colour (" + std::to_string(rgb[0]) + ", " +
                          std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")");
}

// The image of `name` over the game's texture at `found`, if it differs.
std::optional<SideFile> writtenBack(const GltfScene& scene, const std::string& name,
                                    const MaterialLook& look, const fs::path& found, Notes& notes) {
    const std::string file = printable(textureNameOf(name));
    const std::vector<std::uint8_t>* bytes = imageBytes(scene, look.image);
    const auto refuse = [&](const std::string& why) {
        notes.push_back("Texture " + file + " not written back to " + shown(found) + ": " + why);
        return std::nullopt;
    };
    if (!bytes)
        return refuse("not in the file");
    std::string why;
    const std::optional<Pixels> image = decodeImage(bytes->data(), bytes->size(), why);
    if (!image)
        return refuse(why);
    std::optional<std::vector<std::uint8_t>> old = readPlainFile(found, maxTextureSize, why);
    if (!old)
        return refuse(why);
    const std::optional<BmpTexture> texture = readBmpTexture(std::move(*old), why);
    if (!texture)
        return refuse(why);
    if (sameImage(*texture, *image))
        return std::nullopt;
    std::uint64_t inexact = 0;
    std::optional<std::vector<std::uint8_t>> bmp = encodeLike(*texture, *image, inexact, why);
    if (!bmp)
        return refuse(why);
    if (inexact > 0)
        notes.push_back("Texture " + file + ": " + std::to_string(inexact) +
                        (inexact == 1 ? " pixel" : " pixels") + " of a colour its palette of " +
                        std::to_string(texture->layout.palette.size()) +
                        " lacks, given the nearest");
    return SideFile{utf8Text(found), std::move(*bmp), true, textureNameOf(name),
                    "Texture " + file + " written back: " + shown(found)};
}

std::uint64_t digestOf(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325u; // FNV-1a
    for (const std::uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3u;
    return h ^ bytes.size();
}

} // namespace

std::vector<TextureClaim> claimsOf(const SideFiles& files) {
    std::vector<TextureClaim> claims;
    for (const SideFile& file : files) {
        const fs::path path = utf8Path(file.path);
        std::error_code error;
        // A new file's name in any case, as the game finds it.
        fs::path where = file.replaces ? fs::weakly_canonical(path, error)
                                       : fs::weakly_canonical(path.parent_path(), error) /
                                             utf8Path(folded(utf8Text(path.filename())));
        if (error)
            where = path.lexically_normal();
        std::string key = utf8Text(where);
#ifdef _WIN32
        key = folded(key); // Windows names files in any case
#endif
        claims.push_back({std::move(key), digestOf(file.bytes), file.name});
    }
    return claims;
}

SideFiles texturesBack(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                       const std::string& outputPath, const std::vector<std::string>& folders,
                       Notes& notes, std::vector<std::string>* missing) {
    std::vector<std::string> searched{utf8Text(utf8Path(outputPath).parent_path())};
    searched.insert(searched.end(), folders.begin(), folders.end());
    TextureFolders lookup(searched);
    Beside beside(outputPath);
    SideFiles files;
    std::map<fs::path, std::string> foundFor; // each texture file, by the first name that found it
    for (const auto& [name, look] : looks) {
        const std::optional<fs::path> found = lookup.find(name);
        if (found) {
            // The game's own texture stays unless the image shows another.
            if (look.image < 0)
                continue;
            const fs::path key = found->lexically_normal();
            if (const auto [at, first] = foundFor.emplace(key, name); !first) {
                if (look.image != looks.at(at->second).image)
                    notes.push_back("Texture " + printable(textureNameOf(name)) +
                                    " not written back: " + shown(*found) + " is " +
                                    printable(textureNameOf(at->second)) + " too");
                continue;
            }
            if (std::optional<SideFile> file = writtenBack(scene, name, look, *found, notes))
                files.push_back(std::move(*file));
            continue;
        }
        if (look.image < 0 && !look.colour) {
            if (missing)
                missing->push_back(textureNameOf(name));
            else
                notes.push_back("Texture " + printable(textureNameOf(name)) +
                                " not found, and its material has no image to make it from");
            continue;
        }
        if (const std::optional<fs::path> path = beside.claim(name, notes))
            if (std::optional<SideFile> file = madeTexture(scene, name, look, *path, notes))
                files.push_back(std::move(*file));
    }
    return files;
}

SideFiles texturesBeside(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                         const std::string& outputPath, Notes& notes) {
    Beside beside(outputPath);
    SideFiles files;
    for (const auto& [name, look] : looks) {
        if (look.image < 0 && !look.colour)
            continue;
        if (const std::optional<fs::path> path = beside.claim(name, notes))
            if (std::optional<SideFile> file = madeTexture(scene, name, look, *path, notes)) {
                file->written.clear(); // the library names them: nothing to say
                files.push_back(std::move(*file));
            }
    }
    return files;
}

} // namespace ulv
