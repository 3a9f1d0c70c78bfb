// A model's picture written as a PNG file, with what a caption says of it.
#pragma once

#include <cstdint>
#include <string>

#include "convert/textures.h"
#include "model/model.h"

namespace ulv {

// What a model holds, as a gallery shows it.
struct ModelCounts {
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0; // all of them, drawn or left out
    std::uint64_t trianglesLeftOut = 0;
    std::uint64_t sections = 0;
    std::uint64_t materials = 0; // distinct names, the empty one not counted
};

// Draws `model` with `textures` (render/picture.h) and writes it to
// `outputPath` (UTF-8) as PNG, replacing what is there only once it is
// complete. Lines for the triangles left out and for a picture with nothing
// drawn go to `notes`. False when it cannot be written.
bool writePicture(const Model& model, const PixelSet& textures, const std::string& outputPath,
                  Notes& notes, ModelCounts& counts);

} // namespace ulv
