// A scene over a template: which of the template's sections it keeps,
// changes, drops and adds to. A primitive of our own that is still, to the
// bit and in order, the section it was is that section at once; the other
// triangles are matched where they lie (template_match.h).
#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/threads.h"
#include "wayback/assembly.h"

namespace ulv {
namespace {

bool sameTransform(const Transform& a, const Transform& b) {
    return std::equal(a.m.begin(), a.m.end(), b.m.begin(), [](float x, float y) {
        return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
    });
}

// Whether an entry of our extras describes a template section's fields.
bool describes(const SectionEntry& entry, const MeshSection& s) {
    const MeshSection& e = entry.fields;
    return e.materialName == s.materialName && e.opaqueWord1 == s.opaqueWord1 &&
           e.faceCount == s.faceCount && e.lodCount == s.lodCount && e.opaqueWord2 == s.opaqueWord2;
}

// Runs `job(i)` for i in [0, count) on this thread and one more, where there
// is one; what a job throws is thrown here.
template <typename Job> void onTwoThreads(std::size_t count, Job&& job) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failed;
    std::mutex failing;
    const auto work = [&] {
        for (std::size_t i; (i = next++) < count;) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failing);
                if (!failed)
                    failed = std::current_exception();
                next = count;
            }
        }
    };
    std::thread helper;
    if (count > 1 && std::thread::hardware_concurrency() > 1)
        helper = startThread(work);
    work();
    if (helper.joinable())
        helper.join();
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace

void Assembly::overTemplate(std::vector<Node>& nodes) {
    const Model& templ = templ_->model;

    // A node of our own names its mesh by its extras: the one at its own
    // place, else the first free one they describe. Its primitives that
    // were sections name them by their entries.
    std::vector<std::int64_t> candidate(nodes.size(), -1);
    std::vector<bool> claimed(templ.meshes.size(), false);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const Node& node = nodes[n];
        if (!node.fields)
            continue;
        const auto fits = [&](std::size_t t) {
            const Mesh& mesh = templ.meshes[t];
            return !claimed[t] && sameTransform(mesh.transform, node.fields->transform) &&
                   mesh.opaqueWords == node.fields->opaqueWords &&
                   node.entries.size() == mesh.sections.size();
        };
        std::size_t t = n < templ.meshes.size() && fits(n) ? n : 0;
        while (t < templ.meshes.size() && !fits(t))
            ++t;
        if (t < templ.meshes.size()) {
            candidate[n] = static_cast<std::int64_t>(t);
            claimed[t] = true;
        }
    }
    // Per template mesh and section, the primitive (node, its number) that
    // may be it.
    std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> pairedWith(templ.meshes.size());
    for (std::size_t t = 0; t < templ.meshes.size(); ++t)
        pairedWith[t].assign(templ.meshes[t].sections.size(), {-1, 0});
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (candidate[n] < 0)
            continue;
        const auto t = static_cast<std::size_t>(candidate[n]);
        for (std::size_t k = 0; k < nodes[n].primitives.size(); ++k) {
            const std::int64_t j = nodes[n].entryOf[k];
            if (j >= 0 && describes(nodes[n].entries[static_cast<std::size_t>(j)],
                                    templ.meshes[t].sections[static_cast<std::size_t>(j)]))
                pairedWith[t][static_cast<std::size_t>(j)] = {static_cast<std::int64_t>(n), k};
        }
    }

    // Every template section as glTF holds it, each compared with the
    // primitive that may be it; a section found the same lets go of its arrays.
    std::vector<std::vector<TemplateForm>> forms(templ.meshes.size());
    std::vector<std::pair<std::size_t, std::size_t>> jobs;
    for (std::size_t t = 0; t < templ.meshes.size(); ++t) {
        forms[t].resize(templ.meshes[t].sections.size());
        for (std::size_t k = 0; k < forms[t].size(); ++k)
            jobs.emplace_back(t, k);
    }
    onTwoThreads(jobs.size(), [&](std::size_t i) {
        const auto [t, k] = jobs[i];
        const Mesh& mesh = templ.meshes[t];
        MeshSection section = mesh.sections[k];
        templ_->arrays(t, k, section);
        TemplateForm& form = forms[t][k];
        form = formOf(std::move(section), mesh.transform);
        const auto [n, p] = pairedWith[t][k];
        if (n < 0) {
            prepareToMatch(form);
            return;
        }
        const Node& node = nodes[static_cast<std::size_t>(n)];
        const Primitive& primitive = plan_.primitives[node.primitives[p]];
        const PrimitiveArrays arrays = rawArraysOf(scene_, primitive);
        if (sameForm(form.form, arrays, primitive.hadNormals, primitive.name,
                     plan_.worlds[node.world])) {
            form.same = true;
            form.form = Form();
        } else {
            prepareToMatch(form);
        }
    });
    for (const std::vector<TemplateForm>& meshForms : forms)
        for (const TemplateForm& form : meshForms) {
            for (const bool r : form.reversed)
                winding_.reversed += r;
            winding_.seen += form.reversed.size();
        }

    // A node with a primitive found the same is that mesh; its other
    // primitives, and every other node, are matched where they lie.
    std::vector<std::int64_t> meshOf(nodes.size(), -1);
    std::vector<std::vector<bool>> same(nodes.size());
    for (std::size_t n = 0; n < nodes.size(); ++n)
        same[n].assign(nodes[n].primitives.size(), false);
    for (std::size_t t = 0; t < templ.meshes.size(); ++t)
        for (std::size_t k = 0; k < forms[t].size(); ++k)
            if (forms[t][k].same) {
                const auto [n, p] = pairedWith[t][k];
                meshOf[static_cast<std::size_t>(n)] = static_cast<std::int64_t>(t);
                same[static_cast<std::size_t>(n)][p] = true;
            }
    std::vector<NodeForms> nodeForms(nodes.size());
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        nodeForms[n].fields = nodes[n].fields;
        nodeForms[n].primitives.resize(nodes[n].primitives.size());
    }
    std::vector<std::pair<std::size_t, std::size_t>> unmatched;
    for (std::size_t n = 0; n < nodes.size(); ++n)
        for (std::size_t p = 0; p < nodes[n].primitives.size(); ++p)
            if (!same[n][p])
                unmatched.emplace_back(n, p);
    onTwoThreads(unmatched.size(), [&](std::size_t i) {
        const auto [n, p] = unmatched[i];
        const Primitive& primitive = plan_.primitives[nodes[n].primitives[p]];
        nodeForms[n].primitives[p] = formOf(arraysOf(scene_, primitive), primitive.hadNormals,
                                            primitive.name, plan_.worlds[nodes[n].world]);
    });
    // A primitive found the same finds no triangles here: its section is
    // kept whole, as overMesh() knows from the section's form.
    TemplateMatch match = matchTemplate(templ, forms, nodeForms, std::move(meshOf));
    nodeForms.clear();

    // In the template's order, then the nodes that take no place in it.
    for (std::size_t t = 0; t < templ.meshes.size(); ++t) {
        const auto n = static_cast<std::size_t>(
            std::find(match.meshOf.begin(), match.meshOf.end(), static_cast<std::int64_t>(t)) -
            match.meshOf.begin());
        if (n == nodes.size()) {
            plan_.reuse.dropped += templ.meshes[t].sections.size();
            continue;
        }
        MeshPlan& mesh = begin(nodes[n], static_cast<std::int64_t>(t));
        overMesh(mesh, t, nodes[n], forms[t], match.found[n]);
    }
    for (std::size_t n = 0; n < nodes.size(); ++n)
        if (match.meshOf[n] < 0) {
            MeshPlan& mesh = begin(nodes[n], Reuse::none);
            fromEntries(mesh, nodes[n]);
            plan_.reuse.sections.emplace_back(mesh.sections.size());
        }
}

void Assembly::overMesh(MeshPlan& mesh, std::size_t place, const Node& node,
                        const std::vector<TemplateForm>& forms,
                        const std::vector<std::vector<Found>>& found) {
    const Mesh& old = templ_->model.meshes[place];
    const std::size_t count = node.primitives.size();
    std::vector<std::vector<std::size_t>> keptOf(forms.size()); // matched kept numbers
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> newOf(forms.size());
    std::vector<std::vector<std::size_t>> addedOf(count);
    for (std::size_t p = 0; p < count; ++p) {
        std::vector<std::size_t> matched(forms.size(), 0), unmatched;
        for (std::size_t t = 0; t < found[p].size(); ++t) {
            const Found& f = found[p][t];
            if (f.section < 0) {
                unmatched.push_back(t);
                continue;
            }
            const auto k = static_cast<std::size_t>(f.section);
            keptOf[k].push_back(f.kept);
            ++matched[k];
        }
        if (unmatched.empty())
            continue;
        // The section this primitive's other triangles are, or one of its
        // name that lost triangles.
        std::int64_t target = -1;
        std::size_t most = 0;
        for (std::size_t k = 0; k < forms.size(); ++k)
            if (matched[k] > most) {
                most = matched[k];
                target = static_cast<std::int64_t>(k);
            }
        const std::string& name = plan_.primitives[node.primitives[p]].name;
        // A section found the same is its primitive's alone.
        for (std::size_t k = 0; k < forms.size() && target < 0; ++k)
            if (!forms[k].same && forms[k].form.name == name &&
                keptOf[k].size() < forms[k].original.size())
                target = static_cast<std::int64_t>(k);
        for (const std::size_t t : unmatched) {
            if (target >= 0)
                newOf[static_cast<std::size_t>(target)].emplace_back(p, t);
            else
                addedOf[p].push_back(t);
        }
    }

    std::vector<Reuse::Place>& places = plan_.reuse.sections.emplace_back();
    // Sections of no template section's place come after those that have
    // one, in the order they are made.
    std::vector<SectionPlan> later;
    const auto addLater = [&](auto&& add) {
        const std::size_t before = mesh.sections.size();
        add();
        for (std::size_t s = before; s < mesh.sections.size(); ++s)
            later.push_back(std::move(mesh.sections[s]));
        mesh.sections.resize(before);
    };
    for (std::size_t k = 0; k < forms.size(); ++k) {
        const MeshSection& s = old.sections[k];
        const TemplateForm& form = forms[k];
        if ((form.same || keptOf[k].size() == form.original.size()) && newOf[k].empty()) {
            SectionPlan& plan = mesh.sections.emplace_back();
            plan.from = SectionPlan::From::template_;
            plan.fields = headerOf(s);
            places.push_back({static_cast<std::int64_t>(k), true});
            ++plan_.reuse.kept;
            continue;
        }
        if (keptOf[k].empty() && newOf[k].empty()) {
            ++plan_.reuse.dropped;
            continue;
        }
        // Changed: the template's triangles still there, with its own
        // vertices in its order and numbers, then the new ones.
        std::sort(keptOf[k].begin(), keptOf[k].end());
        SectionPlan changed;
        changed.from = SectionPlan::From::changed;
        changed.fields = headerOf(s);
        changed.templateMesh = place;
        changed.templateSection = k;
        std::unordered_set<std::uint32_t> used;
        for (const std::size_t kept : keptOf[k]) {
            changed.templateTriangles.push_back(form.original[kept]);
            for (std::size_t c = 0; c < 3; ++c)
                used.insert(form.form.indices[3 * kept + c]);
        }
        std::uint64_t reversed = 0;
        for (const bool r : form.reversed)
            reversed += r;
        changed.turning.all = Winding{reversed, form.reversed.size()}.reverseNew();
        changed.faceCountFollows = s.faceCount == s.triangleCount;
        changed.frame = plan_.frames.size() - 1;
        // The new triangles, as one primitive's, into the same section while
        // their vertices fit, else into sections of their own.
        std::vector<std::vector<std::size_t>> byPrimitive(count);
        for (const auto& [p, t] : newOf[k])
            byPrimitive[p].push_back(t);
        std::size_t vertices = used.size();
        std::vector<std::size_t> overflow;
        for (std::size_t p = 0; p < count; ++p) {
            if (byPrimitive[p].empty())
                continue;
            const Primitive& primitive = plan_.primitives[node.primitives[p]];
            const std::vector<std::uint32_t> indices = indicesOf(scene_, primitive);
            std::unordered_set<std::uint32_t> fresh;
            for (const std::size_t t : byPrimitive[p])
                for (std::size_t c = 0; c < 3; ++c)
                    fresh.insert(indices[3 * t + c]);
            const bool one =
                partsOf(indices, primitive.vertices, byPrimitive[p], false).size() == 1;
            if (one && vertices + fresh.size() <= maxVertices) {
                vertices += fresh.size();
                changed.added.emplace_back(node.primitives[p], byPrimitive[p]);
            } else {
                overflow.push_back(p);
            }
        }
        mesh.sections.push_back(std::move(changed));
        places.push_back({static_cast<std::int64_t>(k), false});
        ++plan_.reuse.changed;
        for (const std::size_t p : overflow)
            addLater([&] {
                addNew(mesh, node.primitives[p], byPrimitive[p], mesh.sections.back().turning.all);
            });
    }
    // A primitive none of whose triangles the template has: one of our own
    // comes back as the section it was, any other as a new one.
    for (std::size_t p = 0; p < count; ++p) {
        if (addedOf[p].empty())
            continue;
        if (addedOf[p].size() == plan_.primitives[node.primitives[p]].triangles &&
            node.entryOf[p] >= 0)
            addLater([&] { addOurs(mesh, node, p); });
        else
            addLater([&] { addNew(mesh, node.primitives[p], addedOf[p], winding_.reverseNew()); });
    }
    for (SectionPlan& s : later) {
        mesh.sections.push_back(std::move(s));
        places.emplace_back();
    }
}

} // namespace ulv
