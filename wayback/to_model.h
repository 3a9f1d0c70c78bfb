// What a glTF scene becomes as a model: one mesh per node that has a mesh, or
// that our own files mark as one, in scene order, with the node's world
// matrix as its transform; one section per primitive with its material's
// name. Our own glTF's extras give back the fields glTF has no place for,
// the transform each mesh had, and the stored order of reversed triangles.
// Written over a template, each of the template's sections whose triangles
// the scene still holds is kept as it is, and the rest follow the scene.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "gltfread/reader.h"
#include "model/model.h"
#include "model/reuse.h"
#include "wayback/material_names.h"
#include "wayback/write_as_made.h"

namespace ulv {

struct ModelFromGltf {
    Model model;
    Reuse reuse; // the template's places each mesh and section takes
    // Each section's material name (8-bit) and what it shows.
    std::map<std::string, MaterialLook> lookOfName;
};

// `templ`: the model file the result is to be written over, or none. Notes
// get one line for each kind of thing that changes on the way. The scene's
// primitives give up their arrays; its images stay. Throws GltfError when
// arrays left in the file cannot be read.
ModelFromGltf modelOf(GltfScene& scene, const Model* templ, Notes& notes);

// modelOf() without a template, written through `sink` as it is made: the
// arrays of most primitives are read from the file, turned and stored by
// worker threads a section at a time, while the sections before them are
// written, so that a model of any size needs the memory of a few sections.
// The model returned holds no arrays. Throws GltfError as modelOf() does.
ModelFromGltf streamModelOf(GltfScene& scene, ModelSink& sink, Notes& notes);

// ModelFromGltf::lookOfName before any mesh is made: lookOfNames() in
// gltf/material_names.h.

} // namespace ulv
