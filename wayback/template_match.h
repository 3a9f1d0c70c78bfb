// Which of a template's meshes and triangles a glTF scene still holds: both
// seen as glTF holds them, in model space. A node takes the place of the
// template mesh most of its triangles are; one none of whose triangles are
// there (moved whole) takes that of the mesh its extras name.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/model.h"
#include "wayback/match.h"
#include "wayback/stored.h"

namespace ulv {

// A template's section as glTF holds it.
struct TemplateForm {
    Form form;
    std::vector<std::uint32_t> original; // per kept triangle: its number in the section
    std::vector<bool> reversed;          // per kept triangle: written reversed
    // A primitive was found to be this section to the bit, in order: it is
    // matched already, and its form's arrays are let go.
    bool same = false;
};

// A template section as the glTF output holds it: moved by its mesh's
// transform, each triangle wound as written. Takes the section's arrays.
TemplateForm formOf(MeshSection&& s, const Transform& transform);

// What matching needs of a form besides: how far each normal may have
// moved. Not wanted where a primitive is found the same at once.
void prepareToMatch(TemplateForm& f);

// A primitive in model space, for matching.
Form formOf(const PrimitiveArrays& p, bool hadNormals, const std::string& name, const World& world);

// Whether two forms hold the very same triangles, in the same order, to the bit.
bool sameForm(const Form& a, const Form& b);
// The same of a primitive's arrays as formOf() makes them, without making
// them where the world matrix leaves them as they are.
bool sameForm(const Form& form, const PrimitiveArrays& p, bool hadNormals, const std::string& name,
              const World& world);

// A node as the match sees it: its primitives in model space (none for one
// matched already), and the mesh fields its extras carry, if any.
struct NodeForms {
    std::vector<std::optional<Form>> primitives;
    std::optional<Mesh> fields;
};

// Where a triangle was found: its section in the template mesh and its
// number among that section's kept triangles; section -1 when nowhere.
struct Found {
    std::int64_t section = -1;
    std::uint32_t kept = 0;
};

struct TemplateMatch {
    std::vector<std::int64_t> meshOf;                   // per node: its template mesh, or -1
    std::vector<std::vector<std::vector<Found>>> found; // per node, primitive, triangle
};

// `forms`: per template mesh, per section. `meshOf`: per node, its
// template mesh where that is known already. Forms found the same already,
// and primitives without a form, take no part.
TemplateMatch matchTemplate(const Model& templ, const std::vector<std::vector<TemplateForm>>& forms,
                            const std::vector<NodeForms>& nodes, std::vector<std::int64_t> meshOf);

} // namespace ulv
