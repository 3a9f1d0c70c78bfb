/*
 * Turns a drawn picture into a PNG file and fills in the counts a gallery shows of the model.
 * writePicture counts distinct material names over every section, records the picture's totals,
 * adds notes for left-out triangles or an empty picture, then builds the whole PNG in memory
 * before replaceFiles writes it.
 */
#include "convert/picture_file.h"

#include <map>
#include <set>

#include "platform/replace_files.h"
#include "texture/png_write.h"

namespace ulv {

// The pointers point into textures.images, so the map holds only while that PixelSet lives and its
// images vector is not resized.
std::map<std::string, const Pixels*> textureMapOf(const PixelSet& textures) {
    std::map<std::string, const Pixels*> textureOf;
    for (const auto& [name, image] : textures.imageOf)
        textureOf[name] = &textures.images[image];
    return textureOf;
}

bool writePicture(const Picture& picture, const Model& model, const std::string& outputPath,
                  Notes& notes, ModelCounts& counts) {
    std::set<std::string> materials;
    for (const Mesh& mesh : model.meshes)
        for (const MeshSection& section : mesh.sections)
            if (std::string name = materialNameOf(section); !name.empty())
                materials.insert(std::move(name));
    // Triangles counts drawn plus left out: 100 drawn and 3 left out give 103, with 3 left out.
    counts = {picture.vertices, picture.triangles + picture.trianglesLeftOut,
              picture.trianglesLeftOut, picture.sections, materials.size()};

    if (picture.trianglesLeftOut > 0)
        notes.push_back(std::to_string(picture.trianglesLeftOut) +
                        (picture.trianglesLeftOut == 1 ? " triangle" : " triangles") +
                        " left out: a corner past the section's vertices or not finite");
    if (picture.triangles == 0)
        notes.push_back("Nothing to draw: the picture is empty");
    const std::vector<std::uint8_t> png =
        encodePng(picture.rgba.data(), picture.width, picture.height);
    // One path is passed, so streams holds one stream; the write's stream state is the result.
    return replaceFiles({outputPath}, [&](const std::vector<std::ostream*>& streams) {
        return bool(streams[0]->write(reinterpret_cast<const char*>(png.data()),
                                      static_cast<std::streamsize>(png.size())));
    });
}

} // namespace ulv
