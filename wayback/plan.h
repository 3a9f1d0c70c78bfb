// The way back: a glTF scene made into a model, a section at a time.
//
//   plan        what each mesh and section of the model is made of: decided
//               from the scene's JSON and our extras, and over a template
//               from which of its triangles the scene still holds
//               (assemble.cpp, over_template.cpp, template_match.cpp)
//   make        each section's arrays, read from the glTF file when the
//               section is wanted: turned back, stored through the inverse of
//               its mesh's transform (make.cpp, stored.cpp)
//   write       the sections in order through a sink, made a few ahead by
//               worker threads (make.cpp); a kept section is the template's
//               own bytes, which the sink copies
//
// Words:
//   template     the model file a model is written over, whose unchanged
//                parts are kept byte for byte
//   kept         a template section whose triangles the scene holds, all of
//                them and no more: its bytes are the template's
//   ours         glTF that ulvtool wrote, whose extras carry the model's own
//                fields
//   stored value a number as the model file holds it: the glTF's value
//                taken back through the mesh's transform (roundtrip/inverse.h)
//   turned       a triangle written (a, c, b) for its winding to agree with
//                its normals, and turned back on the way back
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/reuse.h"
#include "wayback/primitive.h"
#include "wayback/stored.h"

namespace ulv {

// The model file written over, as the way back sees it: its records
// without arrays, and each section's arrays read when they are wanted.
struct Template {
    Model model; // every header and name; no arrays
    // The arrays of section `section` of mesh `mesh` into `out`.
    std::function<void(std::size_t mesh, std::size_t section, MeshSection& out)> arrays;
};

// A template made of a model held whole: its arrays are its own.
Template templateOf(const Model& model);

// What a section of the model is made of.
struct SectionPlan {
    enum class From {
        template_, // the template's section, kept byte for byte
        fields,    // our extras alone: a section that had no triangles
        primitive, // a primitive's triangles
        changed,   // the template's triangles still there, then new ones
    };
    From from = From::fields;
    MeshSection fields; // its header; a made section's counts come with its arrays
    Reuse::Place place; // the template section whose place it takes

    // A primitive's: which (in the plan's list), its triangles (all when
    // empty), and how its values are stored.
    std::size_t primitive = 0;
    std::vector<std::size_t> triangles;
    Turning turning;
    bool ours = false;
    bool faceCountFollows = false;
    std::size_t frame = 0; // in the plan's frames
    KeptValues kept;

    // A changed one's: the template section it was, the numbers of its
    // triangles still there, and new triangles by primitive, turned by
    // `turning`, each primitive's a block of it.
    std::size_t templateMesh = 0, templateSection = 0;
    std::vector<std::uint32_t> templateTriangles;
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> added;
};

struct MeshPlan {
    Mesh fields;                      // its header and sectionCount; no sections
    std::int64_t place = Reuse::none; // the template mesh it takes the place of
    std::vector<SectionPlan> sections;
};

struct ModelPlan {
    Model fields; // the file header; no meshes
    std::vector<MeshPlan> meshes;
    std::deque<Primitive> primitives;
    std::deque<World> worlds;
    std::deque<Frame> frames;
    Reuse reuse;
    const Template* templ = nullptr;

    // The stored values not found exactly, over all frames.
    Frame::Inexact inexact() const;
};

// Takes a model in file order: its header, then each mesh's header followed
// by its sections, each whole. A kept section comes with its header alone
// and its place: the sink takes its bytes from the template. False stops
// the writing.
class ModelSink {
  public:
    virtual ~ModelSink() = default;
    virtual bool header(const Model& model) = 0;
    virtual bool mesh(const Mesh& mesh, std::int64_t place) = 0;
    virtual bool section(const MeshSection& section, const Reuse::Place& place) = 0;
};

// Makes the sections' arrays and writes the model through `sink`, a few
// sections made ahead by worker threads. False when the sink refused;
// throws what making a section threw (GltfError when the file cannot be
// read).
bool writePlan(const GltfScene& scene, ModelPlan& plan, ModelSink& sink);

// The arrays of section plan `section` of mesh `mesh`.
void makeSection(const GltfScene& scene, const ModelPlan& plan, const MeshPlan& mesh,
                 const SectionPlan& section, MeshSection& out);

} // namespace ulv
