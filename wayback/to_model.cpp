#include "wayback/to_model.h"

#include "wayback/assembly.h"

namespace ulv {
namespace {

// Takes the model whole; a kept section's arrays come from the template.
class HeldModel : public ModelSink {
  public:
    HeldModel(Model& model, const Model* templ) : model_(model), templ_(templ) {}
    bool header(const Model& model) override {
        model_ = model;
        return true;
    }
    bool mesh(const Mesh& mesh, std::int64_t place) override {
        model_.meshes.push_back(mesh);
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

void noteInexact(const ModelPlan& plan, Notes& notes) {
    if (const std::uint64_t inexact = plan.inexact())
        notes.push_back(std::to_string(inexact) +
                        (inexact == 1 ? " position or normal" : " positions or normals") +
                        " stored as near as their mesh's transform allows");
}

ModelFromGltf modelOf(GltfScene& scene, const Model* templ, Notes& notes) {
    const std::optional<Template> t = templ ? std::optional(templateOf(*templ)) : std::nullopt;
    ModelFromGltf out;
    ModelPlan plan = planModel(scene, t ? &*t : nullptr, notes);
    Notes ignored; // said by planModel()
    out.lookOfName = looksByName(scene, materialNames(scene, ignored));
    HeldModel held(out.model, templ);
    writePlan(scene, plan, held);
    out.reuse = std::move(plan.reuse);
    noteInexact(plan, notes);
    return out;
}

ModelFromGltf streamModelOf(GltfScene& scene, ModelSink& sink, Notes& notes) {
    ModelFromGltf out;
    ModelPlan plan = planModel(scene, nullptr, notes);
    Notes ignored; // said by planModel()
    out.lookOfName = looksByName(scene, materialNames(scene, ignored));
    out.reuse = plan.reuse;
    if (writePlan(scene, plan, sink))
        noteInexact(plan, notes);
    return out;
}

} // namespace ulv
