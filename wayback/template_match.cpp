/*
 * Builds model-space forms of a template's sections and of a glTF scene's primitives, and pairs
 * each scene node with a template mesh. formOf() moves a section's arrays through its mesh
 * transform and rewinds triangles that face against their normals, recording each kept triangle's
 * number in the section and whether it was reversed. sameForm() finds primitives identical to the
 * bit. matchTemplate() places still-unplaced nodes in three passes, each over the nodes and meshes
 * still free: triangles equal to the bit, then triangles equal within tolerance, then extras whose
 * opaque words and transform match. Last, it looks up every triangle of a placed node in its own
 * mesh's forms alone.
 */
#include "wayback/template_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "model/transform.h"
#include "roundtrip/arrays.h"

namespace ulv {

// Arrays shorter than the section's vertex limit are padded by resize and longer ones are cut, so
// every index below the limit reads a real value. The indices are not moved: they stay in `s` and
// are read from there below.
TemplateForm formOf(MeshSection&& s, const Transform& transform) {
    TemplateForm f;
    f.form.name = materialNameOf(s);
    const std::size_t vertices = vertexLimit(s), triangles = faceLimit(s);
    // The section's own arrays become the form's, moved where they lie.
    f.form.positions = std::move(s.positions);
    f.form.positions.resize(3 * vertices);
    float lo[3], hi[3];
    movePositions(transform, f.form.positions.data(), vertices, lo, hi);
    f.form.normals = std::move(s.normals);
    f.form.normals.resize(3 * vertices);
    const bool hasNormals = moveNormals(normalMatrixOf(transform), f.form.normals.data(), vertices);
    f.form.texCoords = std::move(s.texCoords);
    f.form.texCoords.resize(2 * vertices);
    zeroNonFinite(f.form.texCoords.data(), f.form.texCoords.size());
    f.form.indices.reserve(3 * triangles);
    f.original.reserve(triangles);
    f.reversed.reserve(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t) {
        const std::uint32_t* c = s.indices.data() + 3 * t;
        // A triangle naming any vertex past the limit is dropped, so `original` can skip numbers:
        // kept triangle 4 may be section triangle 5.
        if (c[0] >= vertices || c[1] >= vertices || c[2] >= vertices)
            continue;
        std::uint32_t corners[3] = {c[0], c[1], c[2]};
        // With no normals, winding cannot be judged, so nothing is reversed. `reversed` records,
        // per kept triangle, whether its corners were turned.
        const bool against =
            hasNormals &&
            windsAgainst(f.form.positions.data() + 3 * c[0], f.form.positions.data() + 3 * c[1],
                         f.form.positions.data() + 3 * c[2], f.form.normals.data() + 3 * c[0],
                         f.form.normals.data() + 3 * c[1], f.form.normals.data() + 3 * c[2]);
        if (against)
            reverseCorners(corners);
        f.form.indices.insert(f.form.indices.end(), corners, corners + 3);
        f.original.push_back(t);
        f.reversed.push_back(against);
    }
    // Without normals, a 3D program makes its own: they cannot be compared.
    if (!hasNormals)
        f.form.normals.clear();
    return f;
}

void prepareToMatch(TemplateForm& f) {
    // Computed once: a form that already has tolerances, or has no normals to bound, is left
    // alone.
    if (!f.form.normals.empty() && f.form.normalTolerances.empty())
        f.form.normalTolerances = normalTolerancesOf(f.form);
}

// Positions and normals pass vertex by vertex through the node's world matrix. Without normals the
// form's normals stay empty, as a template form without them ends up after formOf(). Texture
// coordinates and indices are copied unchanged.
Form formOf(const PrimitiveArrays& p, bool hadNormals, const std::string& name,
            const World& world) {
    Form f;
    f.name = name;
    f.positions.resize(p.positions.size());
    for (std::size_t v = 0; v < p.vertices(); ++v)
        world.position(p.positions.data() + 3 * v, f.positions.data() + 3 * v);
    if (hadNormals) {
        f.normals.resize(p.normals.size());
        for (std::size_t v = 0; v < p.vertices(); ++v)
            world.normal(p.normals.data() + 3 * v, f.normals.data() + 3 * v);
    }
    f.texCoords = p.texCoords;
    f.indices = p.indices;
    return f;
}

bool sameForm(const Form& form, const PrimitiveArrays& p, bool hadNormals, const std::string& name,
              const World& world) {
    // Any other world matrix changes the values, so the form is built and compared whole.
    if (!world.identity)
        return sameForm(form, formOf(p, hadNormals, name, world));
    // The form is the arrays themselves: compared where they lie.
    const auto bits = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() &&
               (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
    };
    // A primitive without normals equals only a form that also has none.
    return form.name == name && form.indices == p.indices && bits(form.positions, p.positions) &&
           (hadNormals ? bits(form.normals, p.normals) : form.normals.empty()) &&
           bits(form.texCoords, p.texCoords);
}

bool sameForm(const Form& a, const Form& b) {
    const auto bits = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() &&
               (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
    };
    return a.name == b.name && a.indices == b.indices && bits(a.positions, b.positions) &&
           bits(a.normals, b.normals) && bits(a.texCoords, b.texCoords);
}

namespace {

// How many triangles node `node` shares with template mesh `mesh`.
struct Pair {
    std::size_t count, node, mesh;
};

// Places taken greedily: the pairs sharing the most triangles first, a
// node keeping its own place in a tie.
void assign(std::vector<Pair> pairs, std::vector<std::int64_t>& meshOf, std::vector<bool>& taken) {
    // Ties on count prefer a node paired with the mesh of its own index, then the lower node and
    // mesh, so the result does not depend on input order. Example: (5, 2, 2) sorts before (5, 1,
    // 3).
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if ((a.node == a.mesh) != (b.node == b.mesh))
            return a.node == a.mesh;
        return std::pair(a.node, a.mesh) < std::pair(b.node, b.mesh);
    });
    // A pair is used only while its node is unplaced and its mesh free, counting places set before
    // this call. Any later, weaker pair for either is skipped.
    for (const Pair& pair : pairs)
        if (meshOf[pair.node] < 0 && !taken[pair.mesh]) {
            meshOf[pair.node] = static_cast<std::int64_t>(pair.mesh);
            taken[pair.mesh] = true;
        }
}

// A triangle's key with whose it is: a template mesh's or a node's.
struct Owned {
    std::uint64_t key;
    std::uint32_t owner;
    // Orders by key alone. Under stable_sort, entries with equal keys keep the order they were
    // pushed in, which is owner order, so each owner's entries sit together.
    bool operator<(const Owned& o) const { return key < o.key; }
};

// How many triangles of the very same positions each node shares with each
// template mesh: per key, the fewer of the two sides' counts. A triangle
// that many meshes hold says nothing of which node is which, and would cost
// their product: keys in more than a few are not counted.
std::vector<Pair> exactPairs(const std::vector<Owned>& existing,
                             const std::vector<Owned>& incoming) {
    // countsOf gives up when an eighteenth distinct owner appears in a run, so keys held by up to
    // 17 owners on a side are counted.
    constexpr std::size_t fewOwners = 16;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> shared;
    std::vector<std::pair<std::uint32_t, std::size_t>> meshes, nodes;
    // Counts each owner's entries within one key's range by extending the last run. This works
    // only because equal keys were stably sorted in owner order.
    const auto countsOf = [](auto begin, auto end, auto& out) {
        out.clear();
        for (auto it = begin; it != end; ++it) {
            if (!out.empty() && out.back().first == it->owner)
                ++out.back().second;
            else if (out.size() > fewOwners)
                return false;
            else
                out.push_back({it->owner, 1});
        }
        return true;
    };
    auto e = existing.begin();
    // Both lists are sorted by key, so the search in `existing` resumes from where the last one
    // ended instead of from the start.
    for (auto i = incoming.begin(); i != incoming.end();) {
        const auto iEnd = std::upper_bound(i, incoming.end(), *i);
        e = std::lower_bound(e, existing.end(), *i);
        const auto eEnd = std::upper_bound(e, existing.end(), *i);
        // Keys absent from the template are skipped before counting. Example: a key held three
        // times by node 2 and twice by mesh 5 adds min(3, 2) = 2 to pair (2, 5).
        if (e != eEnd && countsOf(e, eEnd, meshes) && countsOf(i, iEnd, nodes))
            for (const auto& [node, n] : nodes)
                for (const auto& [mesh, m] : meshes)
                    shared[{node, mesh}] += std::min(n, m);
        i = iEnd;
    }
    std::vector<Pair> pairs;
    for (const auto& [pair, count] : shared)
        pairs.push_back({count, pair.first, pair.second});
    return pairs;
}

} // namespace

TemplateMatch matchTemplate(const Model& templ, const std::vector<std::vector<TemplateForm>>& forms,
                            const std::vector<NodeForms>& nodes, std::vector<std::int64_t> meshOf) {
    TemplateMatch match;
    // Each side's forms that take part.
    std::vector<std::vector<const Form*>> formsOfMesh, formsOfNode;
    // Both lists are indexed by template mesh and by node, so a form's owner number is its mesh or
    // node index throughout.
    for (const std::vector<TemplateForm>& meshForms : forms) {
        std::vector<const Form*>& list = formsOfMesh.emplace_back();
        for (const TemplateForm& form : meshForms)
            if (!form.same)
                list.push_back(&form.form);
    }
    for (const NodeForms& node : nodes) {
        std::vector<const Form*>& list = formsOfNode.emplace_back();
        for (const std::optional<Form>& p : node.primitives)
            if (p)
                list.push_back(&*p);
    }
    // One key per triangle from exactKey(), tagged with its side's index and stably sorted, as
    // exactPairs() needs.
    const auto keysOf = [](const std::vector<std::vector<const Form*>>& sides) {
        std::vector<Owned> keys;
        for (std::uint32_t owner = 0; owner < sides.size(); ++owner)
            for (const Form* form : sides[owner])
                for (std::size_t t = 0; t < form->indices.size() / 3; ++t)
                    keys.push_back({exactKey(*form, t), owner});
        std::stable_sort(keys.begin(), keys.end());
        return keys;
    };

    // Which node takes which mesh's place, where that is not known yet:
    // first by the triangles they share to the bit, as a model that went
    // through a 3D program unchanged does.
    match.meshOf = std::move(meshOf);
    // `taken` marks meshes already claimed: first by the given `meshOf`, then by each pass.
    std::vector<bool> taken(templ.meshes.size(), false);
    for (const std::int64_t m : match.meshOf)
        if (m >= 0)
            taken[static_cast<std::size_t>(m)] = true;
    // Placed owners get empty lists rather than being removed, which keeps owner numbers equal to
    // mesh and node indices.
    const auto unplaced = [&](const std::vector<std::vector<const Form*>>& sides, bool meshes) {
        std::vector<std::vector<const Form*>> out(sides.size());
        for (std::size_t i = 0; i < sides.size(); ++i)
            if (meshes ? !taken[i] : match.meshOf[i] < 0)
                out[i] = sides[i];
        return out;
    };
    assign(exactPairs(keysOf(unplaced(formsOfMesh, true)), keysOf(unplaced(formsOfNode, false))),
           match.meshOf, taken);

    // Then the nodes left by the triangles they share within the tolerance
    // with the meshes left.
    std::vector<const Form*> existing, incoming;
    // These flatten triangle numbers: the t-th triangle across `existing` belongs to mesh
    // meshOfExisting[t], and likewise for nodes. matchTriangles() gives, per incoming triangle, an
    // index into those flattened existing triangles or -1, which is how its matches are counted
    // per pair.
    std::vector<std::size_t> meshOfExisting, nodeOfIncoming; // per triangle
    for (std::size_t m = 0; m < formsOfMesh.size(); ++m)
        if (!taken[m])
            for (const Form* form : formsOfMesh[m]) {
                existing.push_back(form);
                meshOfExisting.insert(meshOfExisting.end(), form->indices.size() / 3, m);
            }
    for (std::size_t n = 0; n < formsOfNode.size(); ++n)
        if (match.meshOf[n] < 0)
            for (const Form* form : formsOfNode[n]) {
                incoming.push_back(form);
                nodeOfIncoming.insert(nodeOfIncoming.end(), form->indices.size() / 3, n);
            }
    // matchTriangles() runs only when both sides have something left.
    if (!existing.empty() && !incoming.empty()) {
        const std::vector<std::int64_t> matched = matchTriangles(existing, incoming);
        std::map<std::pair<std::size_t, std::size_t>, std::size_t> shared;
        for (std::size_t t = 0; t < matched.size(); ++t)
            if (matched[t] >= 0)
                ++shared[{nodeOfIncoming[t], meshOfExisting[static_cast<std::size_t>(matched[t])]}];
        std::vector<Pair> pairs;
        for (const auto& [pair, count] : shared)
            pairs.push_back({count, pair.first, pair.second});
        assign(std::move(pairs), match.meshOf, taken);
    }

    // A node moved or changed whole: the first free mesh its extras name.
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (match.meshOf[n] >= 0 || !nodes[n].fields)
            continue;
        // Template order decides: the lowest-numbered free mesh with equal opaque words and a
        // transform equal bit for bit wins.
        for (std::size_t t = 0; t < templ.meshes.size(); ++t) {
            const Mesh& mesh = templ.meshes[t];
            if (!taken[t] && mesh.opaqueWords == nodes[n].fields->opaqueWords &&
                std::equal(mesh.transform.m.begin(), mesh.transform.m.end(),
                           nodes[n].fields->transform.m.begin(), [](float a, float b) {
                               // Comparing bits makes 0 and -0 differ and lets identical NaNs
                               // match.
                               return std::bit_cast<std::uint32_t>(a) ==
                                      std::bit_cast<std::uint32_t>(b);
                           })) {
                match.meshOf[n] = static_cast<std::int64_t>(t);
                taken[t] = true;
                break;
            }
        }
    }

    // Each node's triangles as found in its own template mesh alone.
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        std::vector<std::vector<Found>>& perPrimitive = match.found.emplace_back();
        for (const std::optional<Form>& p : nodes[n].primitives)
            perPrimitive.emplace_back(p ? p->indices.size() / 3 : 0);
        if (match.meshOf[n] < 0)
            continue;
        const auto mesh = static_cast<std::size_t>(match.meshOf[n]);
        struct Where {
            std::uint32_t section, kept;
        };
        // `whose` maps a flattened triangle of the mesh's non-same forms back to its section
        // number in forms[mesh], which counts same forms too, and to its kept number. It walks the
        // forms in the order formsOfMesh[mesh] lists them, so the indices in `own` line up.
        std::vector<Where> whose;
        for (std::uint32_t k = 0; k < forms[mesh].size(); ++k)
            if (!forms[mesh][k].same)
                for (std::uint32_t kept = 0; kept < forms[mesh][k].original.size(); ++kept)
                    whose.push_back({k, kept});
        // Matching against the node's own mesh alone gives each triangle its place there, even
        // when another mesh holds it too.
        const std::vector<std::int64_t> own = matchTriangles(formsOfMesh[mesh], formsOfNode[n]);
        std::size_t i = 0;
        // `i` walks the node's triangles across present primitives in formsOfNode[n] order,
        // skipping absent primitives just as that list does.
        for (std::size_t k = 0; k < perPrimitive.size(); ++k) {
            if (!nodes[n].primitives[k])
                continue;
            for (Found& f : perPrimitive[k]) {
                if (own[i] >= 0) {
                    const Where& w = whose[static_cast<std::size_t>(own[i])];
                    f = {w.section, w.kept};
                }
                ++i;
            }
        }
    }
    return match;
}

} // namespace ulv
