// The planning of a model from a glTF scene, shared by its two files: the
// meshes and sections of our own files and of new nodes (assemble.cpp), and
// what over a template each node keeps, changes and adds (over_template.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gltfread/reader.h"
#include "roundtrip/extras.h"
#include "wayback/plan.h"
#include "wayback/template_match.h"

namespace ulv {

// Which way the game winds its triangles, going by those seen (in the
// model, or in one section): when most were written reversed, new
// triangles are reversed too.
struct Winding {
    std::uint64_t reversed = 0, seen = 0;
    bool reverseNew() const { return 2 * reversed > seen; }
};

class Assembly {
  public:
    // A node's parts as they go into a mesh.
    struct Node {
        std::size_t world = 0;               // in the plan's worlds
        std::vector<std::size_t> primitives; // in the plan's primitives
        std::vector<SectionEntry> entries;
        std::vector<std::int64_t> entryOf; // per primitive: its entry, or -1
        std::vector<StoredValue> stored;
        std::optional<Mesh> fields; // the transform and words its extras carry
    };

    Assembly(const GltfScene& scene, const Template* templ, Notes& notes);

    ModelPlan run();

  private:
    std::vector<std::size_t> primitivesOf(const GltfMeshNode& node);
    Node nodeOf(const GltfMeshNode& node, std::vector<SectionEntry> entries);
    // A new mesh plan for `node` in the place of template mesh `place` (or
    // none), with its frame.
    MeshPlan& begin(const Node& node, std::int64_t place);
    void fromEntries(MeshPlan& mesh, const Node& node);
    // Sections of primitive `primitive`'s triangles `triangles` (all when
    // empty), as many as their vertices need, after `fields`.
    void addSections(MeshPlan& mesh, const SectionPlan& like, std::size_t primitive,
                     const std::vector<std::size_t>& triangles);
    void addOurs(MeshPlan& mesh, const Node& node, std::size_t k);
    void addNew(MeshPlan& mesh, std::size_t primitive, const std::vector<std::size_t>& triangles,
                bool reverseNew);
    const MeshSection* like(const MeshPlan& mesh) const;

    // Over the template (over_template.cpp).
    void overTemplate(std::vector<Node>& nodes);
    void overMesh(MeshPlan& mesh, std::size_t place, const Node& node,
                  const std::vector<TemplateForm>& forms,
                  const std::vector<std::vector<Found>>& found);

    const GltfScene& scene_;
    const Template* templ_;
    Notes& notes_;
    std::vector<std::string> names_;
    ModelPlan plan_;
    std::optional<MeshSection> first_;  // the model's first section seen, for new ones
    Winding winding_;                   // over the whole model
    std::uint64_t withoutMaterial_ = 0; // primitives, not ours, without a material
};

} // namespace ulv
