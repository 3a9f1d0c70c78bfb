// Writing model files: over the file already there when it reads as a model
// (the template), with the textures its materials need beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/outputs.h"
#include "mod/over.h"
#include "model/model.h"
#include "model/reuse.h"
#include "wayback/plan.h"

namespace ulv {

// The model file at `path`, when there is a plain file there that reads as
// a model: its records without arrays, and the file held open to read them
// from. One that does not gets a line in `notes`: it is replaced.
std::optional<TemplateFile> templateAt(const std::string& path, Notes& notes);

// The template as the way back takes it, its arrays read from its file
// when they are wanted (TemplateUnreadable when they no longer can be).
Template wayBackTemplate(const TemplateFile& templ);
class TemplateUnreadable final : public Failure {
  public:
    std::string line() const override { return "Unable to write the output file"; }
};

// The name a model file made for `wanted` takes: that of a file already in
// its folder whose name differs only in case (HOUSE.MOD, as the game names
// its files, for house.mod), so that it is the template and is replaced, as
// on Windows; else `wanted`.
std::filesystem::path existingCaseOf(const std::filesystem::path& wanted);

// The places in `templ` of a model read from another model file: each mesh
// and section takes the one at its own place, keeping its bytes where its
// records are the template's. Throws TemplateUnreadable.
Reuse reuseOf(const Model& model, const TemplateFile& templ);

// The counts `-v` prints: "Sections: K kept, C changed, A added, D dropped".
std::string sectionCounts(const Reuse& reuse);

// Writes the model file at `path` through `write`, which says whether it
// did, and `sideFiles` beside it; nothing is replaced unless all are
// written. Over a template, `write` gets an OverWriter, otherwise a
// ModelWriter; either way the template's file is closed before anything
// is replaced. "Unknown bytes between the original file's blocks were left out ..."
// goes to `notes` when they were.
using WriteModel = std::function<bool(ModelSink& sink)>;
bool writeModelFile(const std::string& path, TemplateFile* templ, const Reuse& reuse,
                    const SideFiles& sideFiles, const WriteModel& write, Notes& notes);

// The same for a model held whole.
bool writeModelFile(const Model& model, const Reuse& reuse, TemplateFile* templ,
                    const std::string& path, const SideFiles& sideFiles, Notes& notes);

} // namespace ulv
