// Writing a model to the files an output path names, replacing existing
// files only once all the new ones are complete; on failure everything is
// left as it was.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "convert/outputs.h"
#include "gltf/writer.h"
#include "model/model.h"

namespace ulv {

// Writes the files `outputs` names through `write`, which gets one stream
// for each, and `sideFiles` with them, all in one safe replacement (the
// outputs replace what is there, side files as each says); false on
// failure. Each side file's line goes to `notes` once it is written, or a
// line saying why it was left out.
bool writeWithSideFiles(const std::vector<std::string>& outputs, const SideFiles& sideFiles,
                        const std::function<bool(const std::vector<std::ostream*>&)>& write,
                        Notes& notes);

// `outputPath` and the library beside it (see mtlPathFor), and any
// `sideFiles`; false on failure.
bool writeObj(Model model, const std::string& outputPath, const SideFiles& sideFiles, Notes& notes);
bool writeObj(Model model, const std::string& outputPath);

// .glb or .gltf (with its .bin) by the extension of `outputPath`, textures
// looked up in `textureFolder`. The tool names the nodes after the model's
// file: `options.name` is its name without the extension.
GltfResult writeGltf(const Model& model, const std::string& outputPath,
                     const std::string& textureFolder, Notes& notes,
                     const GltfOptions& options = {});

// The same from a source of either form, with its textures.
GltfResult writeGltf(GltfSource& source, const TextureSet& textures, const std::string& outputPath,
                     Notes& notes, const GltfOptions& options = {});

} // namespace ulv
