// A model's picture written as a PNG file, with what a caption says of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "convert/textures.h"
#include "model/model.h"
#include "render/picture.h"

namespace ulv {

// What a model holds, as a gallery shows it.
struct ModelCounts {
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0; // all of them, drawn or left out
    std::uint64_t trianglesLeftOut = 0;
    std::uint64_t sections = 0;
    std::uint64_t materials = 0; // distinct names, the empty one not counted
};

// The textures of a set by material name, as render/picture.h takes them.
std::map<std::string, const Pixels*> textureMapOf(const PixelSet& textures);

// Writes `picture`, drawn of `model` (its records; the arrays may have
// been taken), to `outputPath` (UTF-8) as PNG, replacing what is there only
// once it is complete. Lines for the triangles left out and for a picture
// with nothing drawn go to `notes`. False when it cannot be written.
bool writePicture(const Picture& picture, const Model& model, const std::string& outputPath,
                  Notes& notes, ModelCounts& counts);

} // namespace ulv
