#include "convert/textures_back.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

#include "convert/texture_folders.h"
#include "platform/device_names.h"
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

std::string shown(const fs::path& path) { return printable(utf8Text(path.lexically_normal())); }

// Whether `file` may be made in a folder: a name there, nothing more.
bool plainName(const std::string& file) {
    return file.find_first_of("/\\:") == std::string::npos && !isWindowsDeviceName(file) &&
           std::none_of(file.begin(), file.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string folded(std::string name) {
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

std::optional<std::span<const std::uint8_t>> imageBytes(const GltfScene& scene,
                                                        std::int64_t image) {
    if (image < 0 || static_cast<std::size_t>(image) >= scene.images.size() ||
        scene.images[static_cast<std::size_t>(image)].bytes().empty())
        return std::nullopt;
    return scene.images[static_cast<std::size_t>(image)].bytes();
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

// The scene's images decoded when a file wants them, and only the last one
// kept: files made from one image are written one after another.
class DecodedImages {
  public:
    explicit DecodedImages(const GltfScene& scene) : scene_(scene) {}

    // Nothing, and `why`, when the image cannot be decoded.
    const Pixels* get(std::int64_t image, std::string& why) {
        if (image != last_) {
            pixels_.reset();
            last_ = image;
            const auto bytes = imageBytes(scene_, image);
            if (!bytes) {
                why_ = "not in the file";
                return nullptr;
            }
            pixels_ = decodeImage(bytes->data(), bytes->size(), why_);
        }
        why = why_;
        return pixels_ ? &*pixels_ : nullptr;
    }

  private:
    const GltfScene& scene_;
    std::int64_t last_ = -1;
    std::optional<Pixels> pixels_;
    std::string why_;
};

bool put(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    return bool(out.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size())));
}

// An uncompressed 24-bit BMP of `pixels`, alpha dropped, written a row at a time.
bool writeBmp24(std::ostream& out, const Pixels& pixels) {
    const std::uint64_t row = (3 * std::uint64_t{pixels.width} + 3) / 4 * 4;
    const std::uint64_t size = 54 + row * pixels.height;
    if (size > UINT32_MAX)
        return false;
    std::vector<std::uint8_t> bytes = plainBmp({0, 0, 0}, 0);
    const auto put32 = [&](std::size_t at, std::uint64_t v) {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(2, size);
    put32(18, pixels.width);
    put32(22, pixels.height);
    put32(34, row * pixels.height);
    bool ok = put(out, bytes);
    bytes.assign(static_cast<std::size_t>(row), 0);
    for (std::uint32_t y = pixels.height; ok && y-- > 0;) {
        const std::uint8_t* p = pixels.rgba.data() + 4 * std::size_t{y} * pixels.width;
        for (std::uint32_t x = 0; x < pixels.width; ++x, p += 4) {
            bytes[3 * std::size_t{x}] = p[2];
            bytes[3 * std::size_t{x} + 1] = p[1];
            bytes[3 * std::size_t{x} + 2] = p[0];
        }
        ok = put(out, bytes);
    }
    return ok;
}

SideFile newTexture(const fs::path& path, const std::string& name, std::string line,
                    std::function<bool(std::ostream&)> write) {
    return {utf8Text(path), false, textureNameOf(name), std::move(line), std::move(write)};
}

// A material's image as a new 24-bit texture, or its colour as a plain one.
std::optional<SideFile> madeTexture(const std::shared_ptr<DecodedImages>& images,
                                    const std::string& name, const MaterialLook& look,
                                    const fs::path& path, Notes& notes) {
    const std::string file = printable(textureNameOf(name));
    if (look.image >= 0) {
        // Whether it decodes, said now; its pixels made again when written.
        std::string why;
        if (!images->get(look.image, why)) {
            notes.push_back("Texture " + file + " not written: " + why);
            return std::nullopt;
        }
        return newTexture(path, name, "Texture " + file + " written: " + shown(path),
                          [images, image = look.image](std::ostream& out) {
                              std::string ignored;
                              const Pixels* pixels = images->get(image, ignored);
                              return pixels && writeBmp24(out, *pixels);
                          });
    }
    const std::array<std::uint8_t, 3> rgb = srgbOf(*look.colour);
    return newTexture(path, name,
                      "Texture " + file + " written: " + shown(path) +
                          ", the material's plain colour (" + std::to_string(rgb[0]) + ", " +
                          std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")",
                      [rgb](std::ostream& out) { return put(out, plainBmp(rgb, plainSide)); });
}

// The game's texture at `found` as `image` shows it, in its own layout; the
// line for the pixels its palette lacks into `inexact`.
std::optional<std::vector<std::uint8_t>> repainted(const fs::path& found, const Pixels& image,
                                                   std::uint64_t& inexact, std::size_t& colours,
                                                   bool& same, std::string& why) {
    std::optional<std::vector<std::uint8_t>> old = readPlainFile(found, maxTextureSize, why);
    if (!old)
        return std::nullopt;
    const std::optional<BmpTexture> texture = readBmpTexture(std::move(*old), why);
    if (!texture)
        return std::nullopt;
    colours = texture->layout.palette.size();
    same = sameImage(*texture, image);
    if (same)
        return std::vector<std::uint8_t>();
    return encodeLike(*texture, image, inexact, why);
}

// The image of `name` over the game's texture at `found`, if it differs.
std::optional<SideFile> writtenBack(const std::shared_ptr<DecodedImages>& images,
                                    const std::string& name, const MaterialLook& look,
                                    const fs::path& found, Notes& notes) {
    const std::string file = printable(textureNameOf(name));
    const auto refuse = [&](const std::string& why) {
        notes.push_back("Texture " + file + " not written back to " + shown(found) + ": " + why);
        return std::nullopt;
    };
    std::string why;
    const Pixels* image = images->get(look.image, why);
    if (!image)
        return refuse(why);
    std::uint64_t inexact = 0;
    std::size_t colours = 0;
    bool same = false;
    if (!repainted(found, *image, inexact, colours, same, why))
        return refuse(why);
    if (same)
        return std::nullopt;
    if (inexact > 0)
        notes.push_back("Texture " + file + ": " + std::to_string(inexact) +
                        (inexact == 1 ? " pixel" : " pixels") + " of a colour its palette of " +
                        std::to_string(colours) + " lacks, given the nearest");
    // Made again when written, from the file as it is then.
    return SideFile{utf8Text(found), true, textureNameOf(name),
                    "Texture " + file + " written back: " + shown(found),
                    [images, image = look.image, found](std::ostream& out) {
                        std::string failed;
                        const Pixels* pixels = images->get(image, failed);
                        std::uint64_t nearest = 0;
                        std::size_t palette = 0;
                        bool unchanged = false;
                        const auto bytes =
                            pixels ? repainted(found, *pixels, nearest, palette, unchanged, failed)
                                   : std::nullopt;
                        return bytes && !unchanged && put(out, *bytes);
                    }};
}

// A digest of the bytes a file writes, made as it writes them.
class Digest : public std::streambuf {
  public:
    std::uint64_t value = 0xcbf29ce484222325u; // FNV-1a

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        for (std::streamsize i = 0; i < size; ++i)
            value = (value ^ static_cast<unsigned char>(data[i])) * 0x100000001b3u;
        return size;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            value = (value ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        return traits_type::not_eof(c);
    }
};

std::uint64_t digestOf(const SideFile& file) {
    Digest digest;
    std::ostream out(&digest);
    // A file that cannot be made now differs from every other.
    return file.write(out) ? digest.value : reinterpret_cast<std::uintptr_t>(&file);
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
        claims.push_back({std::move(key), digestOf(file), file.name});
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
    const auto images = std::make_shared<DecodedImages>(scene);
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
            if (std::optional<SideFile> file = writtenBack(images, name, look, *found, notes))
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
            if (std::optional<SideFile> file = madeTexture(images, name, look, *path, notes))
                files.push_back(std::move(*file));
    }
    return files;
}

SideFiles texturesBeside(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                         const std::string& outputPath, Notes& notes) {
    Beside beside(outputPath);
    SideFiles files;
    const auto images = std::make_shared<DecodedImages>(scene);
    for (const auto& [name, look] : looks) {
        if (look.image < 0 && !look.colour)
            continue;
        if (const std::optional<fs::path> path = beside.claim(name, notes))
            if (std::optional<SideFile> file = madeTexture(images, name, look, *path, notes)) {
                file->written.clear(); // the library names them: nothing to say
                files.push_back(std::move(*file));
            }
    }
    return files;
}

std::array<std::uint8_t, 3> srgbOf(const std::array<double, 3>& linear) {
    std::array<std::uint8_t, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double v = linear[c] <= 0.0031308 ? 12.92 * linear[c]
                                                : 1.055 * std::pow(linear[c], 1 / 2.4) - 0.055;
        out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return out;
}

} // namespace ulv
