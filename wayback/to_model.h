// What a glTF scene becomes as a model: one mesh per node that has a mesh, or
// that our own files mark as one, in scene order, with the node's world
// matrix as its transform; one section per primitive with its material's
// name. Our own glTF's extras give back the fields glTF has no place for,
// the transform each mesh had, and the stored order of reversed triangles.
// Written over a template, each of the template's sections whose triangles
// the scene still holds is kept as it is, and the rest follow the scene.
// How: wayback/plan.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "gltfread/reader.h"
#include "model/model.h"
#include "model/reuse.h"
#include "wayback/material_names.h"
#include "wayback/plan.h"

namespace ulv {

// A glTF file not of our own with no triangles to make a model of (only
// points or lines, or no meshes): over a template it would drop every
// section, and a new model file would be empty.
class NoTriangles final : public Failure {
  public:
    std::string line() const override {
        return "The glTF file has no triangles (points and lines are left out): nothing written";
    }
};

// What each mesh and section of the model is made of. `templ`: the model
// file it is to be written over, or none. Notes get one line for each kind
// of thing that changes on the way. Throws GltfError when arrays that must
// be read for it cannot be, NoTriangles when there is nothing to make.
ModelPlan planModel(const GltfScene& scene, const Template* templ, Notes& notes);

// A note for the stored values not found exactly, once the sections are made.
void noteInexact(const ModelPlan& plan, Notes& notes);

struct ModelFromGltf {
    Model model;
    Reuse reuse; // the template's places each mesh and section takes
    // Each section's material name (8-bit) and what it shows.
    std::map<std::string, MaterialLook> lookOfName;
};

// The model held whole, over `templ` (held whole too) when given. Throws
// GltfError when arrays left in the file cannot be read.
ModelFromGltf modelOf(GltfScene& scene, const Model* templ, Notes& notes);

// A new model written through `sink` as it is made (writePlan()); the
// model returned holds no meshes. Throws GltfError as modelOf() does.
ModelFromGltf streamModelOf(GltfScene& scene, ModelSink& sink, Notes& notes);

} // namespace ulv
