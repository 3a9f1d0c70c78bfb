// What a glTF scene becomes as a model: one mesh per node that has a mesh, or
// that our own files mark as one, in scene order, with the node's world
// matrix as its transform; one section per primitive with its material's
// name. Our own glTF's extras give back the fields glTF has no place for,
// the transform each mesh had, and the stored order of reversed triangles.
// Written over a template, each of the template's sections whose triangles
// the scene still holds is kept as it is, and the rest follow the scene.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "gltf/reader.h"
#include "model/model.h"
#include "model/reuse.h"

namespace ulv {

struct ModelFromGltf {
    Model model;
    Reuse reuse; // the template's places each mesh and section takes
    // Each section's material name (8-bit) and its image in the scene.
    std::map<std::string, std::int64_t> imageOfName;
};

// `templ`: the model file the result is to be written over, or none. Notes
// get one line for each kind of thing that changes on the way. The scene's
// primitives give up their arrays; its images stay. Throws GltfError when
// arrays left in the file cannot be read.
ModelFromGltf modelOf(GltfScene& scene, const Model* templ, Notes& notes);

// Takes each mesh as soon as it is made, with the model's header (numMeshes
// included) already final; false stops the making.
using MeshSink = std::function<bool(const Model& model, const Mesh& mesh)>;

// modelOf() without a template, a mesh at a time: each node's arrays are read
// from the file just before its mesh is made and given to `sink`, and the
// mesh gives them up once it is taken, so that a model of any size needs the
// memory of its largest mesh. The model returned holds no arrays.
ModelFromGltf streamModelOf(GltfScene& scene, const MeshSink& sink, Notes& notes);

// ModelFromGltf::imageOfName before any mesh is made.
std::map<std::string, std::int64_t> imageOfNames(const GltfScene& scene);

} // namespace ulv
