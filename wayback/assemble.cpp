/*
 * Turns a glTF scene into a ModelPlan. run takes the header fields from the template, or else from
 * the scene's extras, and reads each node's section entries from its extras. It counts their
 * winding, then builds one Node per scene node; nodeOf appends that node's world and primitives to
 * plan_ and matches its primitives to entries. Meshes are then planned over the template, or one
 * per node from its entries. The plan's primitives, worlds, frames and reuse lists are shared
 * state: addOurs and addNew take the last frame, so they must follow the begin of their mesh.
 */
#include <algorithm>

#include "roundtrip/extras.h"
#include "wayback/assembly.h"
#include "wayback/material_names.h"
#include "wayback/to_model.h"

namespace ulv {
namespace {

// Gives for example "1 primitive" or "3 primitives".
std::string countOf(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Null when the key is absent; otherwise a pointer into `extras`, valid while it lives.
const std::string* extraOf(const GltfExtras& extras, std::string_view key) {
    const auto found = extras.find(std::string(key));
    return found == extras.end() ? nullptr : &found->second;
}

} // namespace

// names_ is indexed by glTF material index and is built once for the whole scene.
Assembly::Assembly(const GltfScene& scene, const Template* templ, Notes& notes)
    : scene_(scene), templ_(templ), notes_(notes), names_(materialNames(scene, notes)) {
    plan_.templ = templ;
}

// Returns, per glTF primitive in order, its index in plan_.primitives. A negative or out-of-range
// material leaves the name as primitiveOf set it and hasMaterial false.
std::vector<std::size_t> Assembly::primitivesOf(const GltfMeshNode& node) {
    std::vector<std::size_t> out;
    for (const GltfPrimitive& g : node.primitives) {
        Primitive p = primitiveOf(scene_, g);
        if (g.material >= 0 && static_cast<std::size_t>(g.material) < names_.size()) {
            p.name = names_[static_cast<std::size_t>(g.material)];
            p.hasMaterial = true;
        }
        out.push_back(plan_.primitives.size());
        plan_.primitives.push_back(std::move(p));
    }
    return out;
}

// The world's index is taken before it is appended, so it points at the new entry.
Assembly::Node Assembly::nodeOf(const GltfMeshNode& source, std::vector<SectionEntry> entries) {
    Node node;
    node.world = plan_.worlds.size();
    plan_.worlds.emplace_back(source.world);
    node.primitives = primitivesOf(source);
    node.entries = std::move(entries);
    const auto primitive = [&](std::size_t k) -> Primitive& {
        return plan_.primitives[node.primitives[k]];
    };
    // Which of our sections each primitive was: in order when they all are
    // there, else the first of its name not yet taken.
    const std::size_t count = node.primitives.size();
    // Example of the matching: entries A (with primitive), B (without), C (with), and primitives
    // named C, A. withPrimitive is [0, 2], the names are not in order, so C takes entry 2 and A
    // takes entry 0. With duplicate names, each primitive takes the earliest entry of that name
    // still free. A primitive that matches nothing keeps -1 and is treated as new.
    node.entryOf.assign(count, -1);
    std::vector<std::size_t> withPrimitive;
    for (std::size_t j = 0; j < node.entries.size(); ++j)
        if (node.entries[j].primitive)
            withPrimitive.push_back(j);
    bool inOrder = withPrimitive.size() == count;
    for (std::size_t k = 0; k < count && inOrder; ++k)
        inOrder = materialNameOf(node.entries[withPrimitive[k]].fields) == primitive(k).name;
    std::vector<bool> taken(node.entries.size(), false);
    for (std::size_t k = 0; k < count; ++k) {
        for (const std::size_t j : withPrimitive) {
            if (inOrder
                    ? j == withPrimitive[k]
                    : !taken[j] && materialNameOf(node.entries[j].fields) == primitive(k).name) {
                node.entryOf[k] = static_cast<std::int64_t>(j);
                taken[j] = true;
                break;
            }
        }
    }
    // One of ours without a material was a section without a name; any
    // other gets an empty name, which is said.
    for (std::size_t k = 0; k < count; ++k)
        withoutMaterial_ += !primitive(k).hasMaterial && node.entryOf[k] < 0;
    // One of ours that had no normals keeps none; any other gets flat ones.
    for (std::size_t k = 0; k < count; ++k) {
        Primitive& p = primitive(k);
        // A flat primitive gets three vertices per triangle, one per corner, so each triangle can
        // carry its own normal; 4 triangles become 12 vertices.
        if (!p.hadNormals && node.entryOf[k] < 0) {
            p.flat = true;
            p.vertices = 3 * p.triangles;
        }
    }
    // Stored values in the mesh extras win over those in the node extras; text that fails to read
    // leaves stored empty.
    const std::string* storedText = extraOf(source.meshExtras, storedKey);
    if (!storedText)
        storedText = extraOf(source.nodeExtras, storedKey);
    if (storedText)
        if (auto values = readStoredExtras(*storedText))
            node.stored = std::move(*values);
    // fields stays empty unless the mesh extras read fully.
    if (const std::string* extras = extraOf(source.nodeExtras, meshKey)) {
        Mesh fields;
        if (readMeshExtras(*extras, fields))
            node.fields = fields;
    }
    return node;
}

// New sections copy the mesh's first section. Failing that, they copy the model's first header
// seen, and with neither the result is null.
const MeshSection* Assembly::like(const MeshPlan& mesh) const {
    if (!mesh.sections.empty())
        return &mesh.sections.front().fields;
    return first_ ? &*first_ : nullptr;
}

// A place of 0 or more is the index of a template mesh, and then templ_ must be set. Frame and
// reuse entries are appended in step with plan_.meshes.
MeshPlan& Assembly::begin(const Node& node, std::int64_t place) {
    MeshPlan& mesh = plan_.meshes.emplace_back();
    mesh.fields.tag = MESH_TAG;
    mesh.place = place;
    const Mesh* old = place >= 0 ? &templ_->model.meshes[static_cast<std::size_t>(place)] : nullptr;
    // Transform and words come from the template mesh first, then the node's extras. With neither,
    // the node's world transform is used, and the frame records that it came from the world.
    const Mesh* fields = old ? old : node.fields ? &*node.fields : nullptr;
    const World& world = plan_.worlds[node.world];
    if (fields) {
        mesh.fields.transform = fields->transform;
        mesh.fields.opaqueWords = fields->opaqueWords;
    } else {
        mesh.fields.transform = world.asTransform();
    }
    plan_.frames.emplace_back(world, mesh.fields.transform, !fields);
    plan_.reuse.meshes.push_back(place);
    return mesh;
}

void Assembly::addSections(MeshPlan& mesh, const SectionPlan& like, std::size_t primitive,
                           const std::vector<std::size_t>& triangles) {
    const Primitive& p = plan_.primitives[primitive];
    // Most primitives are one section whole; the others are cut where their
    // vertices no longer fit, which their triangles decide.
    std::vector<std::vector<std::size_t>> parts;
    // An empty triangle list here means all of the primitive's triangles.
    if (triangles.empty() && p.vertices <= maxVertices)
        parts.emplace_back();
    else
        parts = partsOf(indicesOf(scene_, p, like.turning), p.vertices, triangles, like.ours);
    for (std::vector<std::size_t>& part : parts) {
        SectionPlan& s = mesh.sections.emplace_back(like);
        s.from = SectionPlan::From::primitive;
        s.primitive = primitive;
        s.triangles = std::move(part);
        ++plan_.reuse.added;
    }
}

// A primitive of our own as the section it was: its fields, its stored
// order and the values the writer kept for it.
void Assembly::addOurs(MeshPlan& mesh, const Node& node, std::size_t k) {
    const std::size_t primitive = node.primitives[k];
    // entryOf[k] is non-negative here, because callers pass only matched primitives.
    const auto number = static_cast<std::uint32_t>(node.entryOf[k]);
    const SectionEntry& entry = node.entries[number];
    SectionPlan s;
    if (!entry.reversed.empty()) {
        if (entry.triangles == plan_.primitives[primitive].triangles) {
            // The triangles as written: reverse those that were, back.
            s.turning.runs = entry.reversed;
        } else {
            // Triangles were added or removed since: follow the section's habit.
            std::uint64_t reversed = 0;
            // Runs are inclusive ranges. For example, runs (0,4) and (10,10) give 6 reversed; with
            // 10 triangles written, 2*6 > 10, so new triangles are reversed.
            for (const auto& [first, last] : entry.reversed)
                reversed += std::uint64_t{last} - first + 1;
            s.turning.all = Winding{reversed, entry.triangles}.reverseNew();
        }
    }
    s.fields = entry.fields;
    s.fields.tag = MGRP_TAG;
    nameSection(s.fields, plan_.primitives[primitive].name);
    s.ours = true;
    // The frame just appended by begin for this mesh.
    s.frame = plan_.frames.size() - 1;
    s.kept = KeptValues(node.stored, number);
    addSections(mesh, s, primitive, {});
}

void Assembly::addNew(MeshPlan& mesh, std::size_t primitive,
                      const std::vector<std::size_t>& triangles, bool reverseNew) {
    SectionPlan s;
    s.turning.all = reverseNew;
    // Section fields follow the mesh's first section, or else the model's first, under this
    // primitive's name. faceCountFollows is set only for new sections.
    s.fields = fieldsLike(like(mesh), plan_.primitives[primitive].name);
    s.faceCountFollows = true;
    s.frame = plan_.frames.size() - 1;
    addSections(mesh, s, primitive, triangles);
}

// Sections keep the order of the node's entries. Entries without a primitive pass through as their
// fields alone, and entries whose primitive is no longer there are dropped. Unmatched primitives
// come last, wound as the whole model's sections suggest.
void Assembly::fromEntries(MeshPlan& mesh, const Node& node) {
    std::vector<std::int64_t> primitiveOf(node.entries.size(), -1);
    for (std::size_t k = 0; k < node.primitives.size(); ++k)
        if (node.entryOf[k] >= 0)
            primitiveOf[static_cast<std::size_t>(node.entryOf[k])] = static_cast<std::int64_t>(k);
    for (std::size_t j = 0; j < node.entries.size(); ++j) {
        const SectionEntry& e = node.entries[j];
        if (!e.primitive) {
            SectionPlan& s = mesh.sections.emplace_back();
            s.fields = e.fields;
            s.fields.tag = MGRP_TAG;
            ++plan_.reuse.added;
            continue;
        }
        if (primitiveOf[j] >= 0) // else its primitive is gone
            addOurs(mesh, node, static_cast<std::size_t>(primitiveOf[j]));
    }
    for (std::size_t k = 0; k < node.primitives.size(); ++k)
        if (node.entryOf[k] < 0)
            addNew(mesh, node.primitives[k], {}, winding_.reverseNew());
}

ModelPlan Assembly::run() {
    Model& model = plan_.fields;
    // With a template, its header is copied and the first section of its first non-empty mesh
    // becomes the model for new sections. Scene extras are read only when there is no template.
    if (templ_) {
        const Model& t = templ_->model;
        model.tag = t.tag;
        model.minorVersion = t.minorVersion;
        model.majorVersion = t.majorVersion;
        model.opaqueShort = t.opaqueShort;
        model.size = t.size;
        model.opaqueWords = t.opaqueWords;
        model.versionExtension = t.versionExtension;
        for (const Mesh& mesh : t.meshes)
            if (!first_ && !mesh.sections.empty())
                first_ = headerOf(mesh.sections.front());
    } else if (const std::string* header = extraOf(scene_.sceneExtras, headerKey)) {
        readHeaderExtras(*header, model);
    }

    // Our own sections, per node, as the extras list them.
    std::vector<std::vector<SectionEntry>> entriesOf(scene_.nodes.size());
    for (std::size_t i = 0; i < scene_.nodes.size(); ++i) {
        const GltfMeshNode& node = scene_.nodes[i];
        // Section entries in the mesh extras win over those in the node extras; text that fails to
        // read leaves the node with no entries.
        const std::string* text = extraOf(node.meshExtras, sectionsKey);
        if (!text)
            text = extraOf(node.nodeExtras, sectionsKey);
        if (text)
            if (auto entries = readSectionExtras(*text))
                entriesOf[i] = std::move(*entries);
    }
    for (const auto& entries : entriesOf)
        for (const SectionEntry& e : entries) {
            // Only sections with at least one reversed run add to `seen`, so sections written
            // without reversal do not weigh against reversing new triangles.
            winding_.seen += e.reversed.empty() ? 0 : e.triangles;
            for (const auto& [first, last] : e.reversed)
                winding_.reversed += std::uint64_t{last} - first + 1;
            if (!templ_ && !first_)
                first_ = headerOf(e.fields);
        }

    std::vector<Node> nodes;
    nodes.reserve(scene_.nodes.size());
    for (std::size_t i = 0; i < scene_.nodes.size(); ++i)
        nodes.push_back(nodeOf(scene_.nodes[i], std::move(entriesOf[i])));
    if (templ_) {
        overTemplate(nodes);
    } else {
        for (const Node& node : nodes) {
            MeshPlan& mesh = begin(node, Reuse::none);
            fromEntries(mesh, node);
            // One default place per section of this mesh; over a template, overTemplate fills
            // reuse.sections instead.
            plan_.reuse.sections.emplace_back(mesh.sections.size());
        }
    }
    for (MeshPlan& mesh : plan_.meshes) {
        mesh.fields.sectionCount = static_cast<std::uint32_t>(mesh.sections.size());
        // The mesh's index, from its address in plan_.meshes, picks its place list, which must
        // hold one place per section.
        std::vector<Reuse::Place>& places =
            plan_.reuse.sections[static_cast<std::size_t>(&mesh - plan_.meshes.data())];
        for (std::size_t k = 0; k < mesh.sections.size(); ++k)
            mesh.sections[k].place = places[k];
    }
    model.numMeshes = static_cast<std::uint32_t>(plan_.meshes.size());
    if (withoutMaterial_)
        notes_.push_back(countOf(withoutMaterial_, "primitive", "primitives") +
                         " without a material written with an empty material name");
    // plan_ is moved out, so run gives a full plan only once per Assembly.
    return std::move(plan_);
}

std::uint64_t ModelPlan::inexact() const {
    std::uint64_t n = 0;
    for (const Frame& frame : frames)
        n += frame.inexact();
    return n;
}

} // namespace ulv
