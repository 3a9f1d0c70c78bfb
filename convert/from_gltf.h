// A glTF file as input: read with the files it names beside it, and the
// textures its images give the model's materials.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "convert/textures.h"
#include "convert/to_mod.h"
#include "gltfread/reader.h"
#include "texture/texture.h"
#include "wayback/material_names.h"

namespace ulv {

// A glTF file being read: its scene, and the file that arrays left in it are
// read from.
struct GltfInput {
    std::unique_ptr<std::uint8_t[]> held; // what a pipe gave, read whole
    std::unique_ptr<ByteSource> file;
    GltfScene scene;
};

// The glTF file at `path` (UTF-8); nothing when it cannot be opened. Throws
// GltfError for a file that is not valid glTF. A .gltf's buffers and images
// are read beside it. With GltfArrays::now the file is closed on return.
std::optional<GltfInput> readGltfFile(const std::string& path, GltfArrays arrays, Notes& notes);

// The scene's images as a glTF writer embeds them, for each material name
// that has one.
TextureSet texturesOf(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                      Notes& notes);

// The same images decoded for a picture and cut down to what it shows
// (shrinkTexture); a material with a plain colour and no image, that colour.
PixelSet pixelsOf(const GltfScene& scene, const std::map<std::string, MaterialLook>& looks,
                  Notes& notes);

} // namespace ulv
