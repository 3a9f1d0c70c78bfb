// The model's arrays behind a glTF primitive: stored so that the mesh's
// transform gives back what glTF holds, in sections whose vertices 16 bits
// can number.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/model.h"
#include "model/transform.h"
#include "roundtrip/arrays.h"
#include "roundtrip/extras.h"
#include "roundtrip/inverse.h"
#include "wayback/primitive.h"

namespace ulv {

// The stored values the glTF writer kept for one section (see StoredValue),
// by vertex.
class KeptValues {
  public:
    KeptValues() = default;
    KeptValues(const std::vector<StoredValue>& values, std::uint32_t section);
    const StoredValue* find(std::uint32_t vertex, bool normal) const;
    bool empty() const { return values_.empty(); }

  private:
    std::unordered_map<std::uint64_t, StoredValue> values_;
};

// How a mesh's stored values come from glTF's: straight, when its transform
// is the node's world matrix; or chosen so that the transform gives back
// what glTF holds in model space. Kept values are taken first where they
// give what glTF holds. Any number of threads may store through one frame.
class Frame {
  public:
    Frame(const World& world, const Transform& transform, bool fromWorld);
    // For vertex `vertex` of the primitive, from its value `q` or `n`.
    void storePosition(const float* q, float* out, std::uint32_t vertex,
                       const KeptValues& kept) const;
    // A normal of no direction stays as it is: a section that had none.
    void storeNormal(const float* n, float* out, std::uint32_t vertex,
                     const KeptValues& kept) const;
    // Both for vertices [0, count); on two threads when `share` and there
    // are many.
    void storeAll(const float* positions, const float* normals, std::size_t count,
                  float* storedPositions, float* storedNormals, const KeptValues& kept,
                  bool share) const;
    // The values for which no exact stored one was found, and how far the
    // nearest found lands from what glTF holds.
    struct Inexact {
        std::uint64_t positions = 0, normals = 0;
        double farthest = 0; // a position's largest coordinate difference
        double widest = 0;   // a normal's largest turn, in degrees
        void add(const Inexact& o);
    };
    Inexact inexact() const;

  private:
    void storeWorldPosition(const float* w, float* out, std::uint32_t vertex,
                            const KeptValues& kept) const;
    void storePiece(const float* positions, const float* normals, std::size_t first,
                    std::size_t last, float* storedPositions, float* storedNormals,
                    const KeptValues& kept) const;
    const float* keptFor(const KeptValues& kept, std::uint32_t vertex, bool normal,
                         const float* target) const;

    const World* world_;
    Transform transform_;
    bool direct_;
    std::optional<PositionInverse> positions_;
    std::optional<NormalInverse> normals_;
    void missed(bool normal, const float* stored, const float* target) const;
    mutable std::mutex missing_;
    mutable Inexact inexact_;
};

std::array<char, 32> nameField(const std::string& name);

// A new section's fields, like those of `like` (a section beside it) where
// nothing decides them.
MeshSection fieldsLike(const MeshSection* like, const std::string& name);

// The section's name field: the given one when it names the same material,
// so that bytes after its NUL stay, else the material's name.
void nameSection(MeshSection& s, const std::string& name);

// Sets the counts; faceCount follows triangleCount where it did.
void setCounts(MeshSection& s, bool faceCountFollows);

// Sections of `fields` (its header only, not its arrays) made of the
// triangles `chosen` of a primitive (all when empty), their vertices stored
// through `frame`. `ours`: a primitive of our own, which keeps every vertex
// in order, even those no triangle uses, as long as its numbers fit.
// Otherwise more vertices than 16 bits number are shared out over several
// sections. The arrays may be given up.
std::vector<MeshSection> sectionsOf(PrimitiveArrays& p, const std::vector<std::size_t>& chosen,
                                    bool ours, const MeshSection& fields, const Frame& frame,
                                    const KeptValues& kept, bool faceCountFollows);

// Where sectionsOf() would begin a new section: the triangles of `chosen`
// (all when empty) of a primitive with these triangles, in order, cut where
// their vertices would no longer fit; one part when the primitive is one
// section whole.
std::vector<std::vector<std::size_t>> partsOf(const std::vector<std::uint32_t>& indices,
                                              std::size_t vertices,
                                              const std::vector<std::size_t>& chosen, bool ours);

// Whether sectionsOf() makes one section of all of a primitive's vertices,
// in order.
bool wholeSection(const std::vector<std::uint32_t>& indices, std::size_t vertices, bool ours);

} // namespace ulv
