/*
 * Finds each material's BMP texture in a list of folders and converts it into the form a
 * conversion wants: PNG bytes for a TextureSet, decoded and shrunk pixels for a picture. Both
 * loaders share loadImages, which visits each material name once, looks it up, reads the file
 * under a size limit and converts it, sharing one image among names that find the same file. Each
 * texture that cannot be used becomes one note; with a missing list, unfound names go there
 * instead.
 */
#include "convert/textures.h"

#include <map>
#include <set>

#include "convert/texture_folders.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "render/picture.h"

namespace ulv {

namespace fs = std::filesystem;

// BMP files are read whole; larger ones are refused rather than read.
constexpr std::uintmax_t maxTextureFileSize = std::uintmax_t{1} << 30;

std::vector<std::string> splitFolderList(const std::string& list) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    // Looping while start <= size takes the last piece. For "a::b:": "a", then an empty piece
    // skipped, then "b", then the empty piece at the end skipped, and start passing the size ends
    // the loop.
    for (std::size_t end; start <= list.size(); start = end + 1) {
        end = list.find(folderListSeparator, start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            folders.push_back(list.substr(start, end - start));
    }
    return folders;
}

TextureSet loadTextures(const Model& model, const std::string& folder,
                        std::vector<std::string>& notes) {
    return loadTextures(model, std::vector<std::string>{folder}, notes);
}

namespace {

// Each material's texture found in the folders and made an image by
// `convert` (bytes, why), in `images` and `imageOf` as TextureSet holds them.
template <typename Image, typename Convert>
void loadImages(const Model& model, const std::vector<std::string>& folders,
                std::vector<std::string>& notes, std::vector<std::string>* missing,
                std::vector<Image>& images, std::unordered_map<std::string, std::size_t>& imageOf,
                const Convert& convert) {
    TextureFolders lookup(folders);
    // Keyed by the file found, so two material names that find the same file share one converted
    // image.
    std::map<fs::path, std::size_t> imageOfFile;
    std::set<std::string> seen;
    for (const Mesh& mesh : model.meshes) {
        for (const MeshSection& section : mesh.sections) {
            const std::string name = materialNameOf(section);
            // Empty names have no texture, and a repeated name is handled, and noted, only once.
            if (name.empty() || !seen.insert(name).second)
                continue;
            const std::optional<fs::path> file = lookup.find(name);
            std::string why;
            if (!file) {
                // With missing, an unfound name is listed there with no note and no imageOf entry.
                if (missing) {
                    missing->push_back(printable(textureNameOf(name)));
                    continue;
                }
                why = "not found";
            } else if (const auto known = imageOfFile.find(*file); known != imageOfFile.end()) {
                imageOf[name] = known->second;
                continue;
            } else if (const auto bytes = readPlainFile(*file, maxTextureFileSize, why)) {
                if (auto image = convert(*bytes, why)) {
                    // The size before push_back is the new image's index.
                    imageOfFile[*file] = images.size();
                    imageOf[name] = images.size();
                    images.push_back(std::move(*image));
                    continue;
                }
            }
            // Reached when the file was not found without missing, could not be read, or would not
            // convert; why says which.
            notes.push_back("Texture " + printable(textureNameOf(name)) + " left out: " + why);
        }
    }
}

} // namespace

TextureSet loadTextures(const Model& model, const std::vector<std::string>& folders,
                        std::vector<std::string>& notes, std::vector<std::string>* missing) {
    TextureSet set;
    loadImages(model, folders, notes, missing, set.images, set.imageOf,
               [](const auto& bytes, std::string& why) {
                   return bmpToPng(bytes.data(), bytes.size(), why);
               });
    return set;
}

PixelSet loadPixels(const Model& model, const std::vector<std::string>& folders,
                    std::vector<std::string>& notes, std::vector<std::string>* missing) {
    PixelSet set;
    loadImages(model, folders, notes, missing, set.images, set.imageOf,
               [](const auto& bytes, std::string& why) -> std::optional<Pixels> {
                   std::optional<Pixels> pixels = bmpToPixels(bytes.data(), bytes.size(), why);
                   if (!pixels)
                       return std::nullopt;
                   // A texture that fails to decode gives nothing and its note; one that decodes
                   // is kept only after shrinking.
                   return shrinkTexture(std::move(*pixels));
               });
    return set;
}

} // namespace ulv
