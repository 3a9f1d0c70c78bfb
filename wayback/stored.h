// The model's arrays behind a glTF primitive: stored so that the mesh's
// transform gives back what glTF holds, with flat normals where it has none,
// in sections whose vertices 16 bits can number.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gltfread/reader.h"
#include "model/model.h"
#include "model/transform.h"
#include "roundtrip/arrays.h"
#include "roundtrip/extras.h"
#include "roundtrip/inverse.h"

namespace ulv {

// A section's triangles number their vertices in 16 bits.
inline constexpr std::size_t maxVertices = 65536;

// A node's world matrix, and what it does to positions and normals.
struct World {
    std::array<double, 16> m{}; // column-major
    bool identity = false;
    NormalMatrix normals{};

    explicit World(const std::array<double, 16>& matrix);
    Transform asTransform() const;
    void position(const float* q, float* out) const;
    void normal(const float* n, float* out) const;
};

// Which triangles are turned, (a, b, c) to (a, c, b): those in `runs`
// (numbered as they come), then all of them when `all` is set.
struct Turning {
    TriangleRuns runs;
    bool all = false;
};

void turn(std::uint32_t* corners, std::size_t triangles, const Turning& turning);

// A primitive's arrays, with texture coordinates 0 where it has none.
struct Primitive {
    std::string name; // its material's, 8-bit
    bool hasMaterial = false;
    std::vector<float> positions, normals, texCoords; // in the node's space
    std::vector<std::uint32_t> indices;
    bool hadNormals = true;
    // Set while the arrays are still in the file: they are read, turned as
    // `turning` says and stored only as the section is written.
    std::optional<GltfPrimitive::Later> later;
    Turning turning;
    std::size_t vertices() const { return later ? later->vertices : positions.size() / 3; }
    std::size_t triangles() const { return later ? later->corners / 3 : indices.size() / 3; }
};

// Whether a primitive can wait to be read until its section is written:
// its arrays all in the file, with normals and whole triangles, and one
// section's worth of vertices.
bool canWait(const GltfPrimitive& g);

// Flat normals, as glTF prescribes for a primitive without them: each
// triangle gets its own three vertices with its face's normal.
void makeFlat(Primitive& p);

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
    std::uint64_t inexact() const { return inexact_; }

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
    // Values for which no exact stored one was found.
    mutable std::atomic<std::uint64_t> inexact_{0};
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

// (a, b, c) as (a, c, b).
inline void reverseCorners(std::uint32_t* corners) { std::swap(corners[1], corners[2]); }

// Turns all of a primitive's triangles, or notes that they are to be.
void turnAll(Primitive& p);

// A section's arrays made as it is written: its primitive's arrays read
// from the file, turned, and stored through `frame`, which must outlive it.
struct LaterArrays {
    GltfPrimitive::Later source;
    Turning turning;
    const Frame* frame = nullptr;
    KeptValues kept;
};

// A section of a model being made whose arrays are made as it is written.
struct WaitingSection {
    std::size_t mesh = 0, section = 0;
    LaterArrays arrays;
};

// The section a primitive that waits makes (see sectionsOf()): `fields`
// with its counts, and in `arrays` what its arrays are made from. The
// primitive gives up its turning.
MeshSection laterSection(Primitive& p, const MeshSection& fields, const Frame& frame,
                         KeptValues kept, bool faceCountFollows, LaterArrays& arrays);

// The arrays of `later`'s section into `out`, reusing their memory.
void makeArrays(const GltfScene& scene, const LaterArrays& later, MeshSection& out);

// Sections of `fields` (its header only, not its arrays) made of the
// triangles `chosen` of a primitive (all when empty), their vertices stored
// through `frame`. `ours`: a primitive of our own, which keeps every vertex
// in order, even those no triangle uses, as long as its numbers fit.
// Otherwise more vertices than 16 bits number are shared out over several
// sections. The primitive may give up its texture coordinates and triangles.
std::vector<MeshSection> sectionsOf(Primitive& p, const std::vector<std::size_t>& chosen, bool ours,
                                    const MeshSection& fields, const Frame& frame,
                                    const KeptValues& kept, bool faceCountFollows);

} // namespace ulv
