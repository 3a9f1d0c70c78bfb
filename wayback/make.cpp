/*
 * Builds the planned sections' arrays and streams the model to a sink. templateOf keeps a model's
 * section headers and fetches their arrays on demand. makeSection builds one section by its kind.
 * writePlan builds sections on worker threads into a few slots, writing them in plan order.
 */
#include <algorithm>
#include <thread>
#include <unordered_map>

#include "platform/ordered_jobs.h"
#include "wayback/plan.h"

namespace ulv {

Template templateOf(const Model& model) {
    Template t;
    t.model = model;
    for (Mesh& mesh : t.model.meshes)
        for (MeshSection& s : mesh.sections)
            s = headerOf(s);
    // The lambda refers to `model`, which must outlive the Template.
    t.arrays = [&model](std::size_t mesh, std::size_t section, MeshSection& out) {
        const MeshSection& s = model.meshes[mesh].sections[section];
        out.positions = s.positions;
        out.normals = s.normals;
        out.texCoords = s.texCoords;
        out.indices = s.indices;
    };
    return t;
}

namespace {

// A changed section: the template's triangles still there, with its own
// vertices in its order and numbers, then the new ones.
void makeChanged(const GltfScene& scene, const ModelPlan& plan, const SectionPlan& plan_,
                 MeshSection& out) {
    // The template section's header, then its arrays filled in by the template's fetcher.
    MeshSection s = plan.templ->model.meshes[plan_.templateMesh].sections[plan_.templateSection];
    plan.templ->arrays(plan_.templateMesh, plan_.templateSection, s);
    // The n-th element's place in an array, as its iterators count.
    const auto at = [](auto& array, std::size_t n) {
        return array.begin() + static_cast<std::ptrdiff_t>(n);
    };
    std::vector<std::uint32_t> used;
    for (const std::uint32_t t : plan_.templateTriangles)
        used.insert(used.end(), at(s.indices, 3 * std::size_t{t}),
                    at(s.indices, 3 * std::size_t{t} + 3));
    // Sorted and unique, so kept vertices keep the template's order. Example: kept triangles
    // (7,3,9) and (3,9,12) give 3,7,9,12, renumbered 0 to 3.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    out = headerOf(s);
    std::unordered_map<std::uint32_t, std::uint32_t> numberOf;
    for (const std::uint32_t v : used) {
        numberOf[v] = static_cast<std::uint32_t>(numberOf.size());
        out.positions.insert(out.positions.end(), at(s.positions, 3 * std::size_t{v}),
                             at(s.positions, 3 * std::size_t{v} + 3));
        out.normals.insert(out.normals.end(), at(s.normals, 3 * std::size_t{v}),
                           at(s.normals, 3 * std::size_t{v} + 3));
        out.texCoords.insert(out.texCoords.end(), at(s.texCoords, 2 * std::size_t{v}),
                             at(s.texCoords, 2 * std::size_t{v} + 2));
    }
    for (const std::uint32_t t : plan_.templateTriangles)
        for (std::size_t c = 0; c < 3; ++c)
            out.indices.push_back(numberOf.at(s.indices[3 * std::size_t{t} + c]));
    for (const auto& [primitive, triangles] : plan_.added) {
        // Each added primitive's triangles go through sectionsOf with `out` as the fields. Only
        // its first section is used, with its indices shifted past the vertices already in `out`.
        PrimitiveArrays arrays = arraysOf(scene, plan.primitives[primitive], plan_.turning);
        const std::vector<MeshSection> made =
            sectionsOf(arrays, triangles, false, out, plan.frames[plan_.frame], {}, false);
        // base is the vertex count so far: three floats per position.
        const auto base = static_cast<std::uint32_t>(out.positions.size() / 3);
        const MeshSection& n = made.front();
        out.positions.insert(out.positions.end(), n.positions.begin(), n.positions.end());
        out.normals.insert(out.normals.end(), n.normals.begin(), n.normals.end());
        out.texCoords.insert(out.texCoords.end(), n.texCoords.begin(), n.texCoords.end());
        for (const std::uint32_t c : n.indices)
            out.indices.push_back(base + c);
    }
    setCounts(out, plan_.faceCountFollows);
}

} // namespace

// Template and field-only sections are their planned fields as they are. Changed ones are rebuilt;
// primitive sections are built from the scene.
void makeSection(const GltfScene& scene, const ModelPlan& plan, const MeshPlan& mesh,
                 const SectionPlan& section, MeshSection& out) {
    (void)mesh;
    switch (section.from) {
    case SectionPlan::From::template_:
    case SectionPlan::From::fields:
        out = section.fields;
        return;
    case SectionPlan::From::changed:
        makeChanged(scene, plan, section, out);
        return;
    case SectionPlan::From::primitive:
        break;
    }
    PrimitiveArrays arrays = arraysOf(scene, plan.primitives[section.primitive], section.turning);
    std::vector<MeshSection> made =
        sectionsOf(arrays, section.triangles, section.ours, section.fields,
                   plan.frames[section.frame], section.kept, section.faceCountFollows);
    out = std::move(made.front());
}

bool writePlan(const GltfScene& scene, ModelPlan& plan, ModelSink& sink) {
    struct Job {
        const MeshPlan* mesh;
        const SectionPlan* section;
    };
    // Jobs are numbered in the same mesh-then-section order as the writing loop below, so `next`
    // names both the job and the section being written.
    std::vector<Job> jobs;
    for (const MeshPlan& mesh : plan.meshes)
        for (const SectionPlan& section : mesh.sections)
            jobs.push_back({&mesh, &section});
    // A few slots: each holds the arrays of one section made and not yet
    // written, and its memory is freed once it is.
    constexpr std::size_t slots = 8;
    std::vector<MeshSection> made(slots);
    // More workers than slots would only wait.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{slots});
    OrderedJobs ordered(jobs.size(), slots, workers, [&](std::size_t job, std::size_t slot) {
        makeSection(scene, plan, *jobs[job].mesh, *jobs[job].section, made[slot]);
    });
    // The header goes first, then each mesh's fields before its sections; any sink failure stops
    // writing and returns false.
    if (!sink.header(plan.fields))
        return false;
    std::size_t next = 0;
    for (const MeshPlan& mesh : plan.meshes) {
        if (!sink.mesh(mesh.fields, mesh.place))
            return false;
        for (const SectionPlan& section : mesh.sections) {
            MeshSection& s = made[ordered.take(next)];
            const bool ok = sink.section(s, section.place);
            // Emptying the section frees its arrays before its slot is released for another job.
            s = MeshSection();
            ordered.release(next++);
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace ulv
