// A model written over an existing model file, the template, keeping every
// byte it does not change: the header's fields, the mesh headers, the
// sections it keeps, and whatever lies between blocks.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "mod/section_hook.h"
#include "mod/writer.h"
#include "model/reuse.h"
#include "platform/byte_source.h"

namespace ulv {

struct TemplateFile {
    // Where its bytes are read from; a model written over it copies its
    // kept sections from here. Reset once nothing more is read, so that the
    // file may be replaced.
    std::unique_ptr<ByteSource> source;
    // Every header and name; the arrays too only when read from memory.
    Model model;
    ModelPlaces places;
};

// The template in `bytes`, held whole with its arrays, when they read as a
// model; otherwise nothing, and the reader's reason in `why` when given.
std::optional<TemplateFile> readTemplate(Bytes bytes, std::string* why = nullptr);

// The template read through `source`, a section at a time: its records
// without arrays, which readTemplateArrays() reads when they are wanted.
std::optional<TemplateFile> readTemplate(std::unique_ptr<ByteSource> source,
                                         std::string* why = nullptr);

// The arrays of section `section` of mesh `mesh` into `out`, read from the
// template's file. False when the file no longer gives them.
bool readTemplateArrays(const TemplateFile& templ, std::size_t mesh, std::size_t section,
                        MeshSection& out);

// Writes a model over a template, a block at a time as ModelWriter does:
// its meshes and sections take the places in the template that `reuse`
// says, which must come in the template's order, the others after them.
// A kept section is the template's bytes, copied from its file; a changed
// one is written in its place, each followed by what followed it there, and
// new meshes and sections come after their template's.
//
// The file always reads back as the model: where the template's bytes
// between blocks would be read as blocks of their own (a section added
// behind bytes that hold a section tag), all of them are left out, and
// betweenKept() is false. That is known from the places alone, before any
// section is made.
class OverWriter {
  public:
    OverWriter(std::ostream& out, const TemplateFile& templ, const Reuse& reuse);

    bool header(const Model& model);
    bool mesh(const Mesh& mesh);
    // A kept section's arrays are not looked at.
    bool section(const MeshSection& section);
    bool finish();

    bool betweenKept() const { return betweenKept_; }

    // What the file holds, in order after its header: the template's bytes
    // between blocks, and the blocks.
    struct Step {
        enum class Kind { gap, mesh, section, kept } kind = Kind::gap;
        std::uint64_t begin = 0, end = 0; // in the template: a gap, or a kept section
    };

  private:
    // Writes the steps up to the next block.
    bool gaps();
    bool take(Step::Kind kind);
    bool copy(std::uint64_t begin, std::uint64_t end);

    ModelWriter writer_;
    const TemplateFile& templ_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool betweenKept_ = true;
};

// The whole file for `model`, as OverWriter writes it.
Bytes writeOver(const Model& model, const Reuse& reuse, const TemplateFile& templ,
                bool& betweenKept);

} // namespace ulv
