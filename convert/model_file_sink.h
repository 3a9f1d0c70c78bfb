// The way back's sink for the model file's writers: a new file, or one
// written over a template.
#pragma once

#include <ostream>

#include "mod/over.h"
#include "mod/writer.h"
#include "wayback/plan.h"

namespace ulv {

struct ModelFileSink : ModelSink {
    explicit ModelFileSink(std::ostream& out) : writer(out) {}
    bool header(const Model& model) override { return writer.header(model); }
    bool mesh(const Mesh& mesh, std::int64_t) override { return writer.mesh(mesh); }
    bool section(const MeshSection& section, const Reuse::Place&) override {
        return writer.section(section);
    }
    ModelWriter writer;
};

// The places were given to the writer with the whole plan.
struct OverFileSink : ModelSink {
    OverFileSink(std::ostream& out, const TemplateFile& templ, const Reuse& reuse)
        : writer(out, templ, reuse) {}
    bool header(const Model& model) override { return writer.header(model); }
    bool mesh(const Mesh& mesh, std::int64_t) override { return writer.mesh(mesh); }
    bool section(const MeshSection& section, const Reuse::Place&) override {
        return writer.section(section);
    }
    OverWriter writer;
};

} // namespace ulv
