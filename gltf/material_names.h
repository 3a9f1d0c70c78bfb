// The 8-bit names the sections of a model made from glTF take for their
// materials, and the images that go with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gltf/reader.h"
#include "model/model.h"

namespace ulv {

// Each material's name as the game's 8-bit text: the one our own extras
// give, else its glTF name, cut and made 8-bit (a note says so).
std::vector<std::string> materialNames(const GltfScene& scene, Notes& notes);

// Each name the sections take (`names`, per material) and its image, from the
// first primitive that names it.
std::map<std::string, std::int64_t> imagesByName(const GltfScene& scene,
                                                 const std::vector<std::string>& names);

// imagesByName() with the names materialNames() gives.
std::map<std::string, std::int64_t> imageOfNames(const GltfScene& scene);

} // namespace ulv
