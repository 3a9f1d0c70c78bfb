#include "wayback/match.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace ulv {
namespace {

bool near(double a, double b, double tolerance) {
    const double scale = std::max(1.0, std::max(std::abs(a), std::abs(b)));
    return std::abs(a - b) <= tolerance * scale;
}

bool sameCorner(const Form& a, std::uint32_t va, const Form& b, std::uint32_t vb) {
    for (std::uint32_t i = 0; i < 3; ++i)
        if (!near(a.positions[3 * va + i], b.positions[3 * vb + i], positionTolerance))
            return false;
    for (std::uint32_t i = 0; i < 2; ++i)
        if (!near(a.texCoords[2 * va + i], b.texCoords[2 * vb + i], texCoordTolerance))
            return false;
    if (a.normals.empty() || b.normals.empty())
        return true;
    double distance = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const double d = double{a.normals[3 * va + i]} - double{b.normals[3 * vb + i]};
        distance += d * d;
    }
    const double tolerance =
        b.normalTolerances.empty() ? normalTolerance : double{b.normalTolerances[vb]};
    return distance <= tolerance * tolerance;
}

bool sameTriangle(const Form& a, std::size_t ta, const Form& b, std::size_t tb) {
    const std::uint32_t* x = a.indices.data() + 3 * ta;
    const std::uint32_t* y = b.indices.data() + 3 * tb;
    for (int turn = 0; turn < 3; ++turn) {
        bool same = true;
        for (int k = 0; k < 3 && same; ++k)
            same = sameCorner(a, x[k], b, y[(k + turn) % 3]);
        if (same)
            return true;
    }
    return false;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t value) {
    h ^= value + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
    return h;
}

std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    return h;
}

} // namespace

std::vector<float> normalTolerancesOf(const Form& form) {
    // The sine of the largest angle to a face around each vertex; a face
    // turned away (more than a right angle) bounds nothing, nor does a
    // vertex without faces.
    const std::size_t vertices = form.normals.size() / 3;
    std::vector<double> sine(vertices, 0.0);
    std::vector<bool> bounded(vertices, true), faced(vertices, false);
    for (std::size_t t = 0; t < form.indices.size() / 3; ++t) {
        const std::uint32_t* c = form.indices.data() + 3 * t;
        if (c[0] >= vertices || c[1] >= vertices || c[2] >= vertices)
            continue;
        double e1[3], e2[3];
        for (std::size_t i = 0; i < 3; ++i) {
            e1[i] = double{form.positions[3 * c[1] + i]} - form.positions[3 * c[0] + i];
            e2[i] = double{form.positions[3 * c[2] + i]} - form.positions[3 * c[0] + i];
        }
        const double face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
        const double area = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
        if (!(area > 0) || !std::isfinite(area))
            continue; // no direction: Blender weighs it by nothing
        for (std::size_t k = 0; k < 3; ++k) {
            const float* n = form.normals.data() + 3 * std::size_t{c[k]};
            const double cosine = (n[0] * face[0] + n[1] * face[1] + n[2] * face[2]) / area;
            faced[c[k]] = true;
            if (!(cosine > 0))
                bounded[c[k]] = false;
            else
                sine[c[k]] = std::max(sine[c[k]], std::sqrt(std::max(0.0, 1 - cosine * cosine)));
        }
    }
    std::vector<float> tolerances(vertices);
    for (std::size_t v = 0; v < vertices; ++v)
        tolerances[v] = static_cast<float>(
            normalTolerance + normalTurnTolerance * (bounded[v] && faced[v] ? sine[v] : 1.0));
    return tolerances;
}

std::uint64_t exactKey(const Form& form, std::size_t t) {
    std::uint32_t bits[3][3];
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < 3; ++i) {
            const float v = form.positions[3 * std::size_t{form.indices[3 * t + k]} + i];
            bits[k][i] = v == 0 ? 0 : std::bit_cast<std::uint32_t>(v); // -0 is 0
        }
    int first = 0;
    for (int k = 1; k < 3; ++k)
        if (std::lexicographical_compare(bits[k], bits[k] + 3, bits[first], bits[first] + 3))
            first = k;
    std::uint64_t h = 0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            h = mix(h, bits[(first + k) % 3][i]);
    return finish(h);
}

namespace {

// Candidates examined for one triangle in each pass. A triangle is found
// among the first few that lie where it lies; many that lie there but differ
// in their normals or u, v (a hostile file's thousands of coincident
// triangles) would otherwise make matching quadratic. Beyond them a
// triangle counts as changed, which loses no geometry.
constexpr int maxTries = 64;

std::uint64_t nameKey(const std::string& name) {
    std::uint64_t h = 0;
    for (const char c : name)
        h = mix(h, static_cast<unsigned char>(c));
    return finish(h ^ name.size());
}

// Cells of a grid over model space, a few tolerances wide, so that matching
// corners lie in the same cell or a neighbouring one.
struct Grid {
    double cell = 1;

    std::int64_t coordinate(float value) const {
        const double c = std::floor(double{value} / cell);
        return std::isfinite(c) ? static_cast<std::int64_t>(std::clamp(c, -1e15, 1e15)) : 0;
    }
    std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z, std::uint64_t name) const {
        std::uint64_t h = name;
        for (const std::int64_t c : {x, y, z})
            h = mix(h, static_cast<std::uint64_t>(c));
        return finish(h);
    }
};

// Keys with triangle numbers, sorted for lookup: flat, so that millions of
// them cost two words each and no allocation apiece.
struct Keyed {
    std::uint64_t key;
    std::uint32_t form, triangle;
    bool operator<(const Keyed& o) const { return key < o.key; }
};

// Where each key's entries lie in a sorted list, found in one step: most
// lookups are of keys the list lacks, and a search through millions of
// entries for each would cost most of the matching.
class RangeIndex {
  public:
    explicit RangeIndex(const std::vector<Keyed>& sorted) {
        std::size_t distinct = 0;
        for (std::size_t i = 0; i < sorted.size(); ++i)
            distinct += i == 0 || sorted[i].key != sorted[i - 1].key;
        slots_.resize(std::bit_ceil(2 * distinct + 2));
        mask_ = slots_.size() - 1;
        marks_.resize(std::max<std::size_t>(1, slots_.size() / 8));
        markMask_ = 64 * marks_.size() - 1;
        for (std::uint32_t i = 0; i < sorted.size();) {
            std::uint32_t end = i + 1;
            while (end < sorted.size() && sorted[end].key == sorted[i].key)
                ++end;
            std::size_t at = sorted[i].key & mask_;
            while (slots_[at].end != 0)
                at = (at + 1) & mask_;
            slots_[at] = {sorted[i].key, i, end};
            const std::size_t mark = (sorted[i].key >> 32) & markMask_;
            marks_[mark / 64] |= std::uint64_t{1} << (mark % 64);
            i = end;
        }
    }
    // Whether `key` may have entries: a bit per key in a few bits per slot,
    // small enough to stay in the cache, so that most keys the list lacks
    // are told apart without a look into the table.
    bool mayHave(std::uint64_t key) const {
        const std::size_t mark = (key >> 32) & markMask_;
        return (marks_[mark / 64] >> (mark % 64) & 1) != 0;
    }
    // [begin, end) of `key`'s entries; empty when there are none.
    std::pair<std::uint32_t, std::uint32_t> find(std::uint64_t key) const {
        if (!mayHave(key))
            return {0, 0};
        for (std::size_t at = key & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.end == 0)
                return {0, 0};
            if (slot.key == key)
                return {slot.begin, slot.end};
        }
    }
    // Asks for `key`'s slot ahead of find(): lookups scattered over a large
    // table wait on memory, and waiting for several at once costs one wait.
    void prefetch(std::uint64_t key) const {
#if defined(__GNUC__)
        if (mayHave(key))
            __builtin_prefetch(&slots_[key & mask_]);
#else
        (void)key;
#endif
    }

  private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t begin = 0, end = 0; // end 0: free
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::vector<std::uint64_t> marks_;
    std::size_t markMask_ = 0;
};

// The entries of a sorted list not yet taken, each found in one step past
// those taken before it.
class Untaken {
  public:
    explicit Untaken(std::size_t count) : skip_(count + 1) {
        for (std::uint32_t i = 0; i <= count; ++i)
            skip_[i] = i;
    }
    std::uint32_t from(std::uint32_t i) {
        std::uint32_t root = i;
        while (skip_[root] != root)
            root = skip_[root];
        while (skip_[i] != root)
            i = std::exchange(skip_[i], root);
        return root;
    }
    void take(std::uint32_t i) { skip_[i] = i + 1; }

  private:
    std::vector<std::uint32_t> skip_;
};

struct Matcher {
    const std::vector<const Form*>& existing;
    std::vector<std::size_t> firstOf; // per existing form: its first triangle's number
    std::vector<bool> taken;

    // The first entry of `list` in [begin, end) not taken that matches
    // triangle `t` of `form`, trying at most `tries` more of them.
    std::int64_t take(const std::vector<Keyed>& list, Untaken& untaken, std::uint32_t begin,
                      std::uint32_t end, const Form& form, std::size_t t, int& tries) {
        for (std::uint32_t i = untaken.from(begin); i < end && tries < maxTries;
             i = untaken.from(i + 1)) {
            const Keyed& entry = list[i];
            const std::size_t number = firstOf[entry.form] + entry.triangle;
            if (taken[number]) {
                untaken.take(i); // through another of its corners' entries
                continue;
            }
            ++tries;
            const Form& other = *existing[entry.form];
            if (other.name == form.name && sameTriangle(form, t, other, entry.triangle)) {
                taken[number] = true;
                untaken.take(i);
                return static_cast<std::int64_t>(number);
            }
        }
        return -1;
    }
};

} // namespace

std::vector<std::int64_t> matchTriangles(const std::vector<const Form*>& existing,
                                         const std::vector<const Form*>& incoming) {
    Matcher matcher{existing, {}, {}};
    std::size_t count = 0;
    for (const Form* form : existing) {
        matcher.firstOf.push_back(count);
        count += form->indices.size() / 3;
    }
    matcher.taken.assign(count, false);
    std::vector<std::uint64_t> existingNames;
    for (const Form* form : existing)
        existingNames.push_back(nameKey(form->name));

    // First the triangles of the very same positions, as a model that went
    // through a 3D program unchanged mostly has them.
    std::vector<Keyed> exact;
    exact.reserve(count);
    for (std::uint32_t f = 0; f < existing.size(); ++f)
        for (std::uint32_t t = 0; t < existing[f]->indices.size() / 3; ++t)
            exact.push_back({mix(exactKey(*existing[f], t), existingNames[f]), f, t});
    std::sort(exact.begin(), exact.end());
    const RangeIndex exactIndex(exact);
    Untaken untakenExact(exact.size());
    std::vector<std::int64_t> matched;
    struct Left {
        const Form* form;
        std::size_t triangle, number; // in its form, among all incoming
        std::uint64_t name;
    };
    std::vector<Left> left;
    std::size_t at = 0;
    for (const Form* form : incoming) {
        const std::uint64_t name = nameKey(form->name);
        for (std::size_t t = 0; t < form->indices.size() / 3; ++t, ++at) {
            const auto [begin, end] = exactIndex.find(mix(exactKey(*form, t), name));
            int tries = 0;
            matched.push_back(matcher.take(exact, untakenExact, begin, end, *form, t, tries));
            if (matched.back() < 0)
                left.push_back({form, t, at, name});
        }
    }
    exact = std::vector<Keyed>();
    if (left.empty())
        return matched;

    // Then the rest within the tolerance, each existing triangle not taken
    // under the cell of each of its corners (the incoming one may start at
    // any), the incoming one looked up around its first corner's. The cell:
    // a few tolerances of the largest coordinate, so that two positions
    // within tolerance of each other are at most one cell apart.
    double largest = 1;
    for (const Form* form : existing)
        for (const float v : form->positions)
            if (std::isfinite(v))
                largest = std::max(largest, double{std::abs(v)});
    Grid grid;
    grid.cell = 4 * positionTolerance * largest;
    std::vector<Keyed> cells;
    for (std::uint32_t f = 0; f < existing.size(); ++f) {
        const Form& form = *existing[f];
        for (std::uint32_t t = 0; t < form.indices.size() / 3; ++t) {
            if (matcher.taken[matcher.firstOf[f] + t])
                continue;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const float* p = form.positions.data() + 3 * form.indices[3 * t + k];
                cells.push_back({grid.key(grid.coordinate(p[0]), grid.coordinate(p[1]),
                                          grid.coordinate(p[2]), existingNames[f]),
                                 f, t});
            }
        }
    }
    std::stable_sort(cells.begin(), cells.end());
    const RangeIndex cellIndex(cells);
    Untaken untakenCells(cells.size());
    for (const Left& l : left) {
        const float* p = l.form->positions.data() + 3 * l.form->indices[3 * l.triangle];
        const std::int64_t cx = grid.coordinate(p[0]), cy = grid.coordinate(p[1]),
                           cz = grid.coordinate(p[2]);
        std::uint64_t keys[27];
        for (std::size_t k = 0; k < 27; ++k) {
            keys[k] = grid.key(cx + static_cast<std::int64_t>(k / 9) - 1,
                               cy + static_cast<std::int64_t>(k / 3 % 3) - 1,
                               cz + static_cast<std::int64_t>(k % 3) - 1, l.name);
            cellIndex.prefetch(keys[k]);
        }
        std::int64_t& found = matched[l.number];
        int tries = 0;
        for (std::size_t k = 0; k < 27 && found < 0; ++k) {
            const auto [begin, end] = cellIndex.find(keys[k]);
            found = matcher.take(cells, untakenCells, begin, end, *l.form, l.triangle, tries);
        }
    }
    return matched;
}

} // namespace ulv
