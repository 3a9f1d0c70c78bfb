// A model made from glTF, written as a model file as it is made: the glTF
// side's sink, the model file's writer.
#pragma once

#include <ostream>

#include "mod/writer.h"
#include "wayback/write_as_made.h"

namespace ulv {

struct ModelFileSink : ModelSink {
    explicit ModelFileSink(std::ostream& out) : writer(out) {}
    bool header(const Model& model) override { return writer.header(model); }
    bool mesh(const Mesh& mesh) override { return writer.mesh(mesh); }
    bool section(const MeshSection& section) override { return writer.section(section); }
    ModelWriter writer;
};

} // namespace ulv
