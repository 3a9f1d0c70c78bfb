/*
 * Turns a read glTF scene into a model. planModel() decides each mesh and section, writePlan()
 * makes them into a sink, and noteInexact() reports stored values that could not come out exact.
 * modelOf() gathers the whole model in memory through HeldModel, copying the template's sections
 * that are kept unchanged. streamModelOf() hands each part to the caller's sink, with no template.
 */
#include "wayback/to_model.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "wayback/assembly.h"

namespace ulv {
namespace {

// Takes the model whole; a kept section's arrays come from the template.
class HeldModel : public ModelSink {
  public:
    // `templ` may be null, yet section() dereferences it whenever a place is marked same.
    HeldModel(Model& model, const Model* templ) : model_(model), templ_(templ) {}
    bool header(const Model& model) override {
        model_ = model;
        return true;
    }
    bool mesh(const Mesh& mesh, std::int64_t place) override {
        model_.meshes.push_back(mesh);
        // Remembers the template mesh this mesh stands for, so that its sections marked same can
        // be copied from there.
        place_ = place;
        return true;
    }
    bool section(const MeshSection& section, const Reuse::Place& place) override {
        if (place.same)
            model_.meshes.back().sections.push_back(
                templ_->meshes[static_cast<std::size_t>(place_)]
                    .sections[static_cast<std::size_t>(place.from)]);
        else
            model_.meshes.back().sections.push_back(section);
        return true;
    }

  private:
    Model& model_;
    const Model* templ_;
    std::int64_t place_ = Reuse::none;
};

} // namespace

ModelPlan planModel(const GltfScene& scene, const Template* templ, Notes& notes) {
    return Assembly(scene, templ, notes).run();
}

namespace {

// "by at most" a small distance, as a modder reads it: plain decimals, two
// figures.
std::string byAtMost(double value) {
    if (!std::isfinite(value))
        return "by an unbounded amount";
    if (value < 1e-9)
        return "by less than 0.000000001";
    // Decimals grow from 2 until the value reaches 10^(1 - decimals), up to 12, which gives two
    // significant figures. For example, 0.0042 stops at 4 decimals and prints 0.0042, while 0.5
    // prints 0.50.
    int decimals = 2;
    while (decimals < 12 && value > 0 && value < std::pow(10.0, 1 - decimals))
        ++decimals;
    std::ostringstream out;
    out << "by at most " << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

} // namespace

void noteInexact(const ModelPlan& plan, Notes& notes) {
    const Frame::Inexact inexact = plan.inexact();
    if (inexact.positions == 0 && inexact.normals == 0)
        return;
    // Example: "3 vertices moved by at most 0.0042 and 1 normal turned by at most 0.50 degrees,
    // too little to see: ...".
    std::string what;
    if (inexact.positions)
        what = std::to_string(inexact.positions) +
               (inexact.positions == 1 ? " vertex moved " : " vertices moved ") +
               byAtMost(inexact.farthest);
    if (inexact.normals)
        what += std::string(what.empty() ? "" : " and ") + std::to_string(inexact.normals) +
                (inexact.normals == 1 ? " normal turned " : " normals turned ") +
                byAtMost(inexact.widest) + " degrees";
    // Past these a careful look might tell; below them nothing shows.
    const bool unseen = inexact.farthest < 1e-3 && inexact.widest < 0.1;
    notes.push_back(what + (unseen ? ", too little to see" : "") +
                    ": their mesh's transform cannot give back the exact values");
}

ModelFromGltf modelOf(GltfScene& scene, const Model* templ, Notes& notes) {
    // The template is converted so the plan can reuse it. The raw `templ` is still what HeldModel
    // copies kept sections from.
    const std::optional<Template> t = templ ? std::optional(templateOf(*templ)) : std::nullopt;
    ModelFromGltf out;
    ModelPlan plan = planModel(scene, t ? &*t : nullptr, notes);
    Notes ignored; // said by planModel()
    out.lookOfName = looksByName(scene, materialNames(scene, ignored));
    HeldModel held(out.model, templ);
    writePlan(scene, plan, held);
    // Moved out only after writePlan() has used the plan. writePlan()'s result is not checked,
    // since every HeldModel method returns true.
    out.reuse = std::move(plan.reuse);
    // The inexact counts come from storing the values, so the note follows the writing.
    noteInexact(plan, notes);
    return out;
}

ModelFromGltf streamModelOf(GltfScene& scene, ModelSink& sink, Notes& notes) {
    ModelFromGltf out;
    ModelPlan plan = planModel(scene, nullptr, notes);
    Notes ignored; // said by planModel()
    out.lookOfName = looksByName(scene, materialNames(scene, ignored));
    // Copied, not moved, because writePlan() still reads the plan.
    out.reuse = plan.reuse;
    // When the sink refuses, no note is added.
    if (writePlan(scene, plan, sink))
        noteInexact(plan, notes);
    return out;
}

} // namespace ulv
