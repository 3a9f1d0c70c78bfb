/*
 * Takes a section's glTF values back to the numbers the model file stores, and builds sections'
 * arrays and headers. A Frame holds a node's World and its mesh's transform. Unless made from
 * world values, it carries each value into world space and finds a stored value that the transform
 * carries exactly onto it, preferring a KeptValues entry for that vertex when that entry lands
 * exactly. Each value found only inexactly is counted, with how far off it lands. sectionsOf()
 * splits a primitive's triangles into sections of at most maxVertices vertices and renumbers them;
 * partsOf() makes the same split without storing anything.
 */
#include "wayback/stored.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

#include "platform/threads.h"

namespace ulv {

Frame::Frame(const World& world, const Transform& transform, bool fromWorld)
    : world_(&world), transform_(transform), direct_(fromWorld) {
    // Values already stored are copied as they are, so no search structures are built.
    if (!direct_) {
        positions_.emplace(transform);
        normals_.emplace(transform);
    }
}

// Only this section's values are kept. The key is the vertex shifted up one bit with the normal
// flag below: vertex 7 is key 14 for its position and 15 for its normal.
KeptValues::KeptValues(const std::vector<StoredValue>& values, std::uint32_t section) {
    for (const StoredValue& value : values)
        if (value.section == section)
            values_.emplace(std::uint64_t{value.vertex} << 1 | value.normal, value);
}

const StoredValue* KeptValues::find(std::uint32_t vertex, bool normal) const {
    const auto found = values_.find(std::uint64_t{vertex} << 1 | normal);
    return found == values_.end() ? nullptr : &found->second;
}

const float* Frame::keptFor(const KeptValues& kept, std::uint32_t vertex, bool normal,
                            const float* target) const {
    const StoredValue* value = kept.find(vertex, normal);
    if (!value)
        return nullptr;
    // Moved in a copy, so the kept value itself is what is returned.
    float moved[3];
    std::copy_n(value->value, 3, moved);
    if (normal) {
        // A normal the transform cannot move cannot match the target.
        if (!moveNormals(normalMatrixOf(transform_), moved, 1))
            return nullptr;
    } else {
        float lo[3], hi[3];
        movePositions(transform_, moved, 1, lo, hi);
    }
    // memcmp asks for the same bits, so a near value does not count, and 0.0 and -0.0 differ.
    return std::memcmp(moved, target, sizeof moved) == 0 ? value->value : nullptr;
}

// `out` may be `q`: it is read first.
void Frame::storePosition(const float* q, float* out, std::uint32_t vertex,
                          const KeptValues& kept) const {
    if (direct_) {
        std::copy_n(q, 3, out);
        return;
    }
    float w[3];
    world_->position(q, w);
    storeWorldPosition(w, out, vertex, kept);
}

void Frame::storeWorldPosition(const float* w, float* out, std::uint32_t vertex,
                               const KeptValues& kept) const {
    if (const float* value = keptFor(kept, vertex, false, w)) {
        std::copy_n(value, 3, out);
        return;
    }
    // missed() measures how far the value left in `out` lands from `w`.
    if (!positions_->storedFor(w, out))
        missed(false, out, w);
}

// Rare: where no stored value gives exactly what glTF holds.
void Frame::missed(bool normal, const float* stored, const float* target) const {
    float moved[3] = {stored[0], stored[1], stored[2]};
    double off = 0;
    if (normal) {
        if (moveNormals(normalMatrixOf(transform_), moved, 1)) {
            // The angle from both its sine and cosine: exact for the tiny
            // turns these are, where the cosine alone rounds to 1.
            const double a[3] = {moved[0], moved[1], moved[2]};
            const double b[3] = {target[0], target[1], target[2]};
            const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
            const double sine =
                std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
            const double cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            // atan2 gives degrees in [0, 180]: a sine of 1e-8 with a cosine of 1 gives about
            // 5.7e-7 degrees.
            off = std::atan2(sine, cosine) * 180 / 3.14159265358979323846;
        } else {
            // A normal the transform cannot move counts as off by the most a direction can be.
            off = 180;
        }
    } else {
        float lo[3], hi[3];
        movePositions(transform_, moved, 1, lo, hi);
        // A position is off by its largest coordinate gap: (1, 2, 3.0001) against (1, 2, 3) is off
        // by about 0.0001.
        for (int i = 0; i < 3; ++i)
            off = std::max(off, std::abs(double{moved[i]} - target[i]));
    }
    // NaN becomes infinity, because std::max in add() would drop a NaN and the miss would go
    // unmeasured.
    if (!std::isfinite(off))
        off = std::numeric_limits<double>::infinity();
    // storePiece() may run on two threads at once, so each miss is added under the lock.
    const std::lock_guard<std::mutex> lock(missing_);
    Inexact one;
    (normal ? one.normals : one.positions) = 1;
    (normal ? one.widest : one.farthest) = off;
    inexact_.add(one);
}

void Frame::Inexact::add(const Inexact& o) {
    // Counts add up; only the worst distance and the worst angle are kept.
    positions += o.positions;
    normals += o.normals;
    farthest = std::max(farthest, o.farthest);
    widest = std::max(widest, o.widest);
}

Frame::Inexact Frame::inexact() const {
    const std::lock_guard<std::mutex> lock(missing_);
    return inexact_;
}

// `out` may be `n`: it is read first.
void Frame::storeNormal(const float* n, float* out, std::uint32_t vertex,
                        const KeptValues& kept) const {
    // A zero normal has no direction to find and is copied as it is.
    if (direct_ || (n[0] == 0 && n[1] == 0 && n[2] == 0)) {
        std::copy_n(n, 3, out);
        return;
    }
    float w[3];
    world_->normal(n, w);
    if (const float* value = keptFor(kept, vertex, true, w)) {
        std::copy_n(value, 3, out);
        return;
    }
    if (!normals_->storedFor(w, out))
        missed(true, out, w);
}

// Vertices [first, last): each first guess taken where the writer moves it
// to what glTF holds, searched for only where it does not.
void Frame::storePiece(const float* positions, const float* normals, std::size_t first,
                       std::size_t last, float* storedPositions, float* storedNormals,
                       const KeptValues& kept) const {
    // Blocks of 1024 keep the three float buffers at about 37 KB of stack.
    constexpr std::size_t most = 1024;
    float moved[3 * most], guesses[3 * most], original[3 * most];
    bool hits[most];
    // Each kind in turn, a block at a time, all read before any is written,
    // as the stored values may take their place.
    for (const bool normal : {false, true}) {
        const float* values = normal ? normals : positions;
        float* stored = normal ? storedNormals : storedPositions;
        for (std::size_t from = first; from < last; from += most) {
            const std::size_t n = std::min(most, last - from);
            // Normals that miss are stored from their own value, which the
            // guesses written below replace.
            std::copy_n(values + 3 * from, 3 * n, original);
            // Under an identity matrix the glTF values are already world values.
            const float* world = original;
            if (!world_->identity) {
                for (std::size_t v = 0; v < n; ++v) {
                    if (normal)
                        world_->normal(original + 3 * v, moved + 3 * v);
                    else
                        world_->position(original + 3 * v, moved + 3 * v);
                }
                world = moved;
            }
            if (normal)
                normals_->guessHits(world, n, guesses, hits);
            else
                positions_->guessHits(world, n, guesses, hits);
            // Every guess written, then the few that missed searched for.
            std::copy_n(guesses, 3 * n, stored + 3 * from);
            for (std::size_t v = 0; v < n; ++v) {
                // A kept value is taken before the guess, where it holds.
                const auto vertex = static_cast<std::uint32_t>(from + v);
                // A hit is skipped only when no kept value for the vertex could take its place.
                if (hits[v] && (kept.empty() || !kept.find(vertex, normal)))
                    continue;
                float* out = stored + 3 * (from + v);
                if (normal) // a normal of no direction misses, and storeNormal() keeps it
                    storeNormal(original + 3 * v, out, vertex, kept);
                else
                    storeWorldPosition(world + 3 * v, out, vertex, kept);
            }
        }
    }
}

void Frame::storeAll(const float* positions, const float* normals, std::size_t count,
                     float* storedPositions, float* storedNormals, const KeptValues& kept,
                     bool share) const {
    if (direct_) {
        // Copies are skipped when storing in place.
        if (storedPositions != positions)
            std::copy_n(positions, 3 * count, storedPositions);
        if (storedNormals != normals)
            std::copy_n(normals, 3 * count, storedNormals);
        return;
    }
    // Each vertex on its own: pieces taken in turn by this thread and one more.
    constexpr std::size_t piece = 4096;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Pieces of 4096 are handed out by fetch_add: with 10000 vertices they start at 0, 4096
        // and 8192, and the last ends at 10000.
        for (std::size_t first; (first = next.fetch_add(piece)) < count;) {
            const std::size_t last = std::min(count, first + piece);
            storePiece(positions, normals, first, last, storedPositions, storedNormals, kept);
        }
    };
    // A second thread only pays off when sharing is allowed, there are more than 16384 vertices,
    // and the hardware has more than one thread.
    runShared(work, share && count > 4 * piece && std::thread::hardware_concurrency() > 1);
}

std::array<char, 32> nameField(const std::string& name) {
    // Zero-filled, so a shorter name ends in zeros; a name of 32 bytes or more is cut to 32 with
    // no terminator.
    std::array<char, 32> field{};
    std::memcpy(field.data(), name.data(), std::min(name.size(), field.size()));
    return field;
}

MeshSection fieldsLike(const MeshSection* like, const std::string& name) {
    MeshSection s;
    s.tag = MGRP_TAG;
    s.materialName = nameField(name);
    s.lodCount = 1;
    // A new section takes these header words from the section it is like, and otherwise a single
    // LOD.
    if (like) {
        s.opaqueWord1 = like->opaqueWord1;
        s.lodCount = like->lodCount;
        s.opaqueWord2 = like->opaqueWord2;
    }
    return s;
}

void nameSection(MeshSection& s, const std::string& name) {
    // Rewritten only when the name differs, so an equal name leaves the field's bytes as they
    // were.
    if (materialNameOf(s) != name)
        s.materialName = nameField(name);
}

void setCounts(MeshSection& s, bool faceCountFollows) {
    s.vertexCount = static_cast<std::uint32_t>(s.positions.size() / 3);
    s.triangleCount = static_cast<std::uint32_t>(s.indices.size() / 3);
    // The face count follows the triangle count only where the plan says it does.
    if (faceCountFollows)
        s.faceCount = s.triangleCount;
}

bool wholeSection(const std::vector<std::uint32_t>& indices, std::size_t vertices, bool ours) {
    // Whole when the vertex count fits in 16 bits, or when the section is ours and no index
    // reaches past 65535: ours with 70000 vertices, all below 65536, stays whole.
    return vertices <= maxVertices ||
           (ours && std::all_of(indices.begin(), indices.end(),
                                [](std::uint32_t c) { return c < maxVertices; }));
}

std::vector<std::vector<std::size_t>> partsOf(const std::vector<std::uint32_t>& indices,
                                              std::size_t vertices,
                                              const std::vector<std::size_t>& chosen, bool ours) {
    std::vector<std::vector<std::size_t>> parts;
    if (chosen.empty() && wholeSection(indices, vertices, ours)) {
        // A single empty part means all triangles in one section, as sectionsOf() takes an empty
        // choice.
        parts.emplace_back();
        return parts;
    }
    std::vector<std::size_t> triangles = chosen;
    if (triangles.empty())
        for (std::size_t t = 0; t < indices.size() / 3; ++t)
            triangles.push_back(t);
    std::unordered_map<std::uint32_t, std::uint32_t> numberOf;
    std::size_t held = 0;
    for (const std::size_t t : triangles) {
        const std::uint32_t* c = indices.data() + 3 * t;
        std::size_t fresh = 0;
        for (std::size_t k = 0; k < 3; ++k)
            fresh += !numberOf.count(c[k]);
        // A new part starts when the triangle's new vertices would overflow: with 65535 held and 2
        // new, 65537 passes 65536.
        if (parts.empty() || held + fresh > maxVertices) {
            parts.emplace_back();
            numberOf.clear();
            held = 0;
        }
        parts.back().push_back(t);
        for (std::size_t k = 0; k < 3; ++k)
            if (numberOf.emplace(c[k], static_cast<std::uint32_t>(held)).second)
                ++held;
    }
    return parts;
}

std::vector<MeshSection> sectionsOf(PrimitiveArrays& p, const std::vector<std::size_t>& chosen,
                                    bool ours, const MeshSection& fields, const Frame& frame,
                                    const KeptValues& kept, bool faceCountFollows) {
    // Every vertex in order, when their numbers fit; a section of our own
    // keeps vertices past them that no triangle uses, as the file had them.
    const bool oneSection = chosen.empty() && wholeSection(p.indices, p.vertices(), ours);
    // A changed section passes itself as `fields`, holding its kept
    // triangles: each new section starts from its header alone.
    const MeshSection header = headerOf(fields);
    std::vector<MeshSection> out;
    std::unordered_map<std::uint32_t, std::uint32_t> numberOf;
    const auto addVertex = [&](MeshSection& s, std::uint32_t v) {
        float stored[3], normal[3];
        frame.storePosition(p.positions.data() + 3 * v, stored, v, kept);
        frame.storeNormal(p.normals.data() + 3 * v, normal, v, kept);
        s.positions.insert(s.positions.end(), stored, stored + 3);
        s.normals.insert(s.normals.end(), normal, normal + 3);
        s.texCoords.insert(s.texCoords.end(), p.texCoords.begin() + 2 * v,
                           p.texCoords.begin() + 2 * v + 2);
    };
    if (oneSection) {
        // In place: each vertex is read before its stored value is written.
        MeshSection& s = out.emplace_back(header);
        // Stored in place and shared with a second thread, as the primitive's arrays are not
        // needed afterwards.
        frame.storeAll(p.positions.data(), p.normals.data(), p.vertices(), p.positions.data(),
                       p.normals.data(), kept, true);
        s.positions = std::move(p.positions);
        s.normals = std::move(p.normals);
        s.texCoords = std::move(p.texCoords);
        s.indices = std::move(p.indices);
    } else {
        std::vector<std::size_t> triangles = chosen;
        if (triangles.empty())
            for (std::size_t t = 0; t < p.triangles(); ++t)
                triangles.push_back(t);
        for (const std::size_t t : triangles) {
            const std::uint32_t* c = p.indices.data() + 3 * t;
            std::size_t fresh = 0;
            for (int k = 0; k < 3; ++k)
                fresh += !numberOf.count(c[k]);
            // The same split rule as partsOf().
            if (out.empty() || out.back().positions.size() / 3 + fresh > maxVertices) {
                out.emplace_back(header);
                numberOf.clear();
            }
            MeshSection& s = out.back();
            for (int k = 0; k < 3; ++k) {
                const auto [it, added] =
                    numberOf.emplace(c[k], static_cast<std::uint32_t>(s.positions.size() / 3));
                if (added)
                    addVertex(s, c[k]);
                s.indices.push_back(it->second);
            }
        }
    }
    for (MeshSection& s : out)
        setCounts(s, faceCountFollows);
    return out;
}

} // namespace ulv
