// A model made from glTF written as it is made: the sections whose arrays
// wait in the file are read, turned and stored by worker threads a few
// ahead of the one being written.
#pragma once

#include <vector>

#include "gltfread/reader.h"
#include "model/model.h"
#include "wayback/stored.h"

namespace ulv {

// Takes a model in file order: its header, then each mesh's header followed
// by its sections, each whole. False stops the writing.
class ModelSink {
  public:
    virtual ~ModelSink() = default;
    virtual bool header(const Model& model) = 0;
    virtual bool mesh(const Mesh& mesh) = 0;
    virtual bool section(const MeshSection& section) = 0;
};

// Writes `model` through `sink`; `waiting` (in file order) names the sections
// whose arrays are made as they are written. Every section written gives up
// its arrays. False when the sink refused; throws what making a section
// threw (GltfError when the file cannot be read).
bool writeAsMade(const GltfScene& scene, Model& model, const std::vector<WaitingSection>& waiting,
                 ModelSink& sink);

} // namespace ulv
