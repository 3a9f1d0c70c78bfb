// The 8-bit names the sections of a model made from glTF take for their
// materials, and the images that go with them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gltfread/reader.h"
#include "model/model.h"

namespace ulv {

// Each material's name as the game's 8-bit text: its glTF name, cut and
// made 8-bit (a note says so), or the very bytes our own extras give while
// the material still has the name they were written with (or that name as
// Blender makes it unique, "wood.001").
std::vector<std::string> materialNames(const GltfScene& scene, Notes& notes);

// What a material shows: its image in the scene, or else its colour.
struct MaterialLook {
    std::int64_t image = -1;
    std::optional<std::array<double, 3>> colour;
};

// Each name the sections take (`names`, per material) and its look, from the
// first primitive that names it.
std::map<std::string, MaterialLook> looksByName(const GltfScene& scene,
                                                const std::vector<std::string>& names);

// looksByName() with the names materialNames() gives.
std::map<std::string, MaterialLook> lookOfNames(const GltfScene& scene);

} // namespace ulv
