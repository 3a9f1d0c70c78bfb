/*
 * Turns a glTF primitive into what the way back needs. primitiveOf() counts its vertices and
 * triangles, reading only the indices of a strip or fan. arraysOf() and indicesOf() read its
 * arrays when its section is made: from the scene's records, with readLater() reading what is
 * still in the file. Missing texture coordinates become zeros. A primitive without normals gets
 * flat normals or zero normals, as its flat flag says, before its triangles are turned. World
 * carries node-space positions and normals into world space, and does no work for an identity
 * matrix.
 */
#include "wayback/primitive.h"

#include <algorithm>
#include <cmath>

namespace ulv {

World::World(const std::array<double, 16>& matrix) : m(matrix) {
    identity = true;
    for (std::size_t i = 0; i < 16; ++i)
        identity = identity && m[i] == (i % 5 == 0 ? 1.0 : 0.0);
    // Made once from the float transform, so normal() does not rebuild it for each vertex.
    normals = normalMatrixOf(asTransform());
}

Transform World::asTransform() const {
    Transform t;
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t r = 0; r < 3; ++r)
            t.m[3 * c + r] = static_cast<float>(m[4 * c + r]);
    return t;
}

void World::position(const float* q, float* out) const {
    if (identity) {
        std::copy_n(q, 3, out);
        return;
    }
    for (std::size_t r = 0; r < 3; ++r)
        out[r] = static_cast<float>(m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2] + m[12 + r]);
}

void World::normal(const float* n, float* out) const {
    std::copy_n(n, 3, out);
    if (!identity)
        moveNormals(normals, out, 1);
}

void turn(std::uint32_t* corners, std::size_t triangles, const Turning& turning) {
    // The runs are turned first and then every triangle; with `all` set, a triangle in a run is
    // swapped twice and ends as it came.
    reverseTriangles(corners, triangles, 0, turning.runs);
    if (turning.all)
        for (std::size_t t = 0; t < triangles; ++t)
            reverseCorners(corners + 3 * t);
}

namespace {

// The arrays as the file gives them.
PrimitiveArrays readArrays(const GltfScene& scene, const GltfPrimitive& g) {
    PrimitiveArrays a;
    a.positions = g.positions;
    a.normals = g.normals;
    a.texCoords = g.texCoords;
    a.indices = g.indices;
    // What the records lack is read from the file into the same arrays.
    if (g.later)
        readLater(scene, *g.later, a.positions, a.normals, a.texCoords, a.indices);
    if (a.texCoords.empty())
        a.texCoords.assign(2 * a.vertices(), 0.0f);
    return a;
}

// Flat normals: each triangle gets its own three vertices with its face's
// normal.
void makeFlat(PrimitiveArrays& p) {
    // Fresh arrays: T triangles become 3T vertices numbered 0, 1, 2 and on, which lets indicesOf()
    // give the same numbers without reading anything.
    PrimitiveArrays out;
    for (std::size_t t = 0; t < p.triangles(); ++t) {
        const std::uint32_t* c = p.indices.data() + 3 * t;
        const float* a = p.positions.data() + 3 * std::size_t{c[0]};
        const float* b = p.positions.data() + 3 * std::size_t{c[1]};
        const float* d = p.positions.data() + 3 * std::size_t{c[2]};
        double u[3], v[3];
        for (std::size_t i = 0; i < 3; ++i) {
            u[i] = double{b[i]} - a[i];
            v[i] = double{d[i]} - a[i];
        }
        // (b - a) x (d - a) follows the triangle's winding, so the normal faces the side the
        // corners turn toward.
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A degenerate triangle shows nothing; any direction serves it.
        if (!(length > 0) || !std::isfinite(length)) {
            n[0] = n[1] = 0;
            n[2] = 1;
        } else {
            for (double& x : n)
                x /= length;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            // The new vertex's number is the count before its position is added.
            out.indices.push_back(static_cast<std::uint32_t>(out.vertices()));
            const auto at = static_cast<std::ptrdiff_t>(c[k]);
            out.positions.insert(out.positions.end(), p.positions.begin() + 3 * at,
                                 p.positions.begin() + 3 * at + 3);
            for (const double x : n)
                out.normals.push_back(static_cast<float>(x));
            out.texCoords.insert(out.texCoords.end(), p.texCoords.begin() + 2 * at,
                                 p.texCoords.begin() + 2 * at + 2);
        }
    }
    p = std::move(out);
}

} // namespace

Primitive primitiveOf(const GltfScene& scene, const GltfPrimitive& g) {
    Primitive p;
    p.source = &g;
    if (g.later) {
        // Normals count whether the file still holds them or the records already do.
        p.hadNormals = g.later->normals >= 0 || !g.normals.empty();
        p.vertices = static_cast<std::size_t>(g.later->vertices);
        // No index accessor is left to read: the indices are in the records.
        if (g.later->indices < 0) {
            p.triangles = g.indices.size() / 3;
        } else if (g.later->mode == gltfTriangles) {
            p.triangles = static_cast<std::size_t>(g.later->corners / 3);
        } else {
            // Strips and fans lose the triangles that repeat a corner.
            std::vector<float> none;
            std::vector<std::uint32_t> indices;
            GltfPrimitive::Later only = *g.later;
            // With the other accessors set to -1, readLater() is asked for the indices alone.
            only.positions = only.normals = only.texCoords = -1;
            readLater(scene, only, none, none, none, indices);
            p.triangles = indices.size() / 3;
        }
    } else {
        p.hadNormals = !g.normals.empty();
        p.vertices = g.positions.size() / 3;
        p.triangles = g.indices.size() / 3;
    }
    return p;
}

PrimitiveArrays rawArraysOf(const GltfScene& scene, const Primitive& p) {
    return readArrays(scene, *p.source);
}

PrimitiveArrays arraysOf(const GltfScene& scene, const Primitive& p, const Turning& turning) {
    PrimitiveArrays a = readArrays(scene, *p.source);
    // Normals are made only where the primitive had none.
    if (!p.hadNormals) {
        if (p.flat)
            makeFlat(a);
        else
            a.normals.assign(3 * a.vertices(), 0.0f);
    }
    turn(a.indices.data(), a.triangles(), turning);
    return a;
}

std::vector<std::uint32_t> indicesOf(const GltfScene& scene, const Primitive& p,
                                     const Turning& turning) {
    std::vector<std::uint32_t> indices;
    if (p.flat) {
        // Flat normals give each triangle its own three vertices, so its indices are 0 to 3T - 1,
        // as makeFlat() numbers them.
        for (std::uint32_t v = 0; v < 3 * p.triangles; ++v)
            indices.push_back(v);
    } else if (p.source->later && p.source->later->indices >= 0) {
        std::vector<float> none;
        GltfPrimitive::Later only = *p.source->later;
        only.positions = only.normals = only.texCoords = -1;
        readLater(scene, only, none, none, none, indices);
    } else {
        indices = p.source->indices;
    }
    // Turned exactly as arraysOf() turns them, so both give the same triangles.
    turn(indices.data(), indices.size() / 3, turning);
    return indices;
}

} // namespace ulv
