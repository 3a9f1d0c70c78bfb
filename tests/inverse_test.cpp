// Going back from glTF's values to stored ones, checked against the glTF
// writer itself: the guesses made many at a time are those made one at a
// time, and a stored value found near its guess is the first that the
// writer moves to the target exactly, in the order the search tries them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "model/transform.h"
#include "roundtrip/arrays.h"
#include "roundtrip/inverse.h"

namespace ulv {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Frame {
    const char* name;
    Transform transform;
};

// Rotations and scales that round, a mirror, a shear, a flattening one, and
// numbers at the edges of what floats hold.
std::vector<Frame> frames() {
    const float c = std::cos(1.0f) * 1.7f, s = std::sin(1.0f) * 1.7f;
    return {
        {"identity", {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}},
        {"rotated and scaled", {{c, s, 0, -s, c, 0, 0, 0, 1.7f, 12.5f, -3.25f, 100.125f}}},
        {"mirrored", {{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 0}}},
        {"sheared", {{1, 0.3f, 0.1f, 0.2f, 1, 0, 0.7f, 0.1f, 3, 1e4f, 2e-3f, -7}}},
        {"flattening", {{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5}}},
        {"tiny", {{1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0}}},
        {"huge", {{3e37f, 0, 0, 0, 3e37f, 0, 0, 0, 3e37f, 0, 0, 0}}},
    };
}

// Targets as glTF holds them: the writer's images of stored values, some
// of them moved a step, and values no stored one reaches.
std::vector<float> positionTargets(const Transform& t, std::mt19937& random) {
    std::uniform_real_distribution<float> any(-500, 500);
    std::vector<float> out;
    for (int k = 0; k < 3001; ++k) {
        float p[3] = {any(random), any(random), any(random)};
        float lo[3], hi[3];
        movePositions(t, p, 1, lo, hi);
        if (k % 7 == 0)
            p[k % 3] = std::nextafter(p[k % 3], inf);
        out.insert(out.end(), p, p + 3);
    }
    for (const float v : {0.0f, -0.0f, inf, -inf, nan, 1e-40f, 3.4e38f})
        out.insert(out.end(), {v, 1, v});
    return out;
}

std::vector<float> normalTargets(const Transform& t, std::mt19937& random) {
    std::uniform_real_distribution<float> any(-1, 1);
    const NormalMatrix matrix = normalMatrixOf(t);
    std::vector<float> out;
    for (int k = 0; k < 3001; ++k) {
        // Every third in a plane of two axes, as flat faces have them.
        float n[3] = {any(random), any(random), k % 3 == 0 ? 0.0f : any(random)};
        moveNormals(matrix, n, 1);
        out.insert(out.end(), n, n + 3);
    }
    for (const float v : {0.0f, -0.0f, inf, nan, 1e-40f})
        out.insert(out.end(), {v, v, 1});
    return out;
}

template <typename Inverse>
void expectSameAsOneAtATime(const Inverse& inverse, const std::vector<float>& targets) {
    const std::size_t count = targets.size() / 3;
    std::vector<float> guessed(3 * count);
    std::vector<char> hits(count);
    inverse.guessHits(targets.data(), count, guessed.data(), reinterpret_cast<bool*>(hits.data()));
    std::size_t hit = 0;
    for (std::size_t v = 0; v < count; ++v) {
        float guess[3];
        const bool one = inverse.guessHits(targets.data() + 3 * v, guess);
        ASSERT_EQ(hits[v] != 0, one) << "target " << v;
        if (!one)
            continue;
        ++hit;
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(guessed[3 * v + i]),
                      std::bit_cast<std::uint32_t>(guess[i]))
                << "target " << v << " coordinate " << i;
    }
    EXPECT_GT(hit, 0u) << "no guess hit: the check is empty";
}

TEST(Inverse, GuessesManyAtATimeAreThoseOneAtATime) {
    std::mt19937 random(7);
    for (const Frame& f : frames()) {
        SCOPED_TRACE(f.name);
        expectSameAsOneAtATime(PositionInverse(f.transform), positionTargets(f.transform, random));
        expectSameAsOneAtATime(NormalInverse(f.transform), normalTargets(f.transform, random));
    }
}

// `ulps` floats on from `value` as the search counts them: -0 and +0 a step
// apart.
float step(float value, int ulps) {
    if (!std::isfinite(value))
        return value;
    const auto bits = std::bit_cast<std::uint32_t>(value);
    std::int64_t order = bits >> 31 ? -1 - std::int64_t{bits & 0x7FFFFFFFu} : std::int64_t{bits};
    order += ulps;
    return std::bit_cast<float>(order < 0 ? static_cast<std::uint32_t>(-1 - order) | 0x80000000u
                                          : static_cast<std::uint32_t>(order));
}

// The first of the guess and the 26 values a step around it, in that order,
// that `image` moves to `target` exactly.
template <typename Image>
bool firstNear(const float (&start)[3], const float* target, Image image, float (&found)[3]) {
    for (int radius = 0; radius <= 1; ++radius)
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b)
                for (int c = -1; c <= 1; ++c) {
                    if (std::max({std::abs(a), std::abs(b), std::abs(c)}) != radius)
                        continue;
                    float p[3] = {step(start[0], a), step(start[1], b), step(start[2], c)};
                    float moved[3] = {p[0], p[1], p[2]};
                    if (image(moved) && std::memcmp(moved, target, sizeof moved) == 0) {
                        std::copy_n(p, 3, found);
                        return true;
                    }
                }
    return false;
}

TEST(Inverse, StoredValuesNearTheGuessAreTheFirstTheWriterMovesBack) {
    std::mt19937 random(11);
    std::size_t near = 0;
    for (const Frame& f : frames()) {
        SCOPED_TRACE(f.name);
        const PositionInverse positions(f.transform);
        const std::vector<float> targets = positionTargets(f.transform, random);
        for (std::size_t v = 0; v < targets.size() / 3; ++v) {
            const float* target = targets.data() + 3 * v;
            float start[3], expected[3], stored[3];
            positions.firstGuess(target, start);
            if (!std::isfinite(start[0]) || !std::isfinite(start[1]) || !std::isfinite(start[2]))
                continue;
            const auto image = [&](float(&p)[3]) {
                float lo[3], hi[3];
                movePositions(f.transform, p, 1, lo, hi);
                return true;
            };
            if (!firstNear(start, target, image, expected))
                continue;
            ++near;
            ASSERT_TRUE(positions.storedFor(target, stored)) << "target " << v;
            ASSERT_EQ(0, std::memcmp(stored, expected, sizeof stored)) << "target " << v;
        }
        const NormalInverse normals(f.transform);
        const NormalMatrix matrix = normalMatrixOf(f.transform);
        const std::vector<float> directions = normalTargets(f.transform, random);
        for (std::size_t v = 0; v < directions.size() / 3; ++v) {
            const float* target = directions.data() + 3 * v;
            float start[3], expected[3], stored[3];
            if (!normals.firstGuess(target, start))
                continue;
            const auto image = [&](float(&n)[3]) { return moveNormals(matrix, n, 1); };
            if (!firstNear(start, target, image, expected))
                continue;
            ++near;
            ASSERT_TRUE(normals.storedFor(target, stored)) << "normal " << v;
            ASSERT_EQ(0, std::memcmp(stored, expected, sizeof stored)) << "normal " << v;
        }
    }
    EXPECT_GT(near, 10000u);
}

} // namespace
} // namespace ulv
