// The textures a model made from glTF goes back into the game with. Each
// material's image is compared with the texture the glTF output would have
// used for its name, found the same way (the output's folder, then the
// texture folders, any case): an edited one is written over that very file
// in its own layout, an unchanged one is left alone, and one found nowhere
// is made beside the output, as is a plain colour's.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "convert/outputs.h"
#include "gltfread/reader.h"
#include "wayback/material_names.h"

namespace ulv {

// What the textures of the model at `outputPath` (UTF-8) become: files to
// write with it, each with its line. `folders` are searched after the
// output's own. Lines go to `notes` for what cannot be written; with
// `missing`, the names of textures found nowhere and not made go there
// instead of a line each.
SideFiles texturesBack(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                       const std::string& outputPath, const std::vector<std::string>& folders,
                       Notes& notes, std::vector<std::string>* missing = nullptr);

// A glTF colour, which is linear, as a texture's sRGB bytes.
std::array<std::uint8_t, 3> srgbOf(const std::array<double, 3>& linear);

// What a texture to write is, to compare with what other conversions of a
// run would write there: the file, one key however it is spelled (a new
// one's name in any case), and a digest of the bytes.
struct TextureClaim {
    std::string key;
    std::uint64_t digest = 0;
    std::string name; // NAME.BMP
};
std::vector<TextureClaim> claimsOf(const SideFiles& files);

// NAME.BMP beside `outputPath` for each material with an image or a colour,
// where no file of that name (in any case) is there yet: an OBJ's library
// names its textures so.
SideFiles texturesBeside(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                         const std::string& outputPath, Notes& notes);

} // namespace ulv
