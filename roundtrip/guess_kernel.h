// The first guesses of inverse.cpp for values x, y, z each, several to a
// register (a lane per value, a register per coordinate): each lane goes through
// the very operations of the one-at-a-time forms, in the same order, so
// every guess and every verdict is the same to the bit.
//
// Included by one file per instruction set, which defines the lanes type
// `V` first. Everything here has internal linkage, so that no function
// compiled for one instruction set is ever called in place of another's:
// this header may use no inline function from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulv {

// What a block's kernels need of the inverse.
struct GuessMatrices {
    double m[12]{};       // the transform, widened (positions)
    double solve[3][3]{}; // the inverse of the transform's or of the normal matrix
    double normal[3][3]{};
};

// The 27 candidates a step or none either way along each coordinate of a
// stored value: `product[j][i][d]` is coordinate j's candidate d (one step
// down, none, one up) times the matrix number that takes coordinate j into
// output i, exact in double. Bit 9a + 3b + c of the masks below stands for
// the candidate of steps a, b and c.
using CandidateProducts = double[3][3][3];

// The kernels below for four lanes, in a file of their own built for AVX;
// call them only where the processor has it.
void guessPositionsAvx(const GuessMatrices& g, const float* target, float* guess, std::size_t count,
                       bool* hits);
void guessNormalsAvx(const GuessMatrices& g, const float* target, float* guess, std::size_t count,
                     bool* hits);
std::uint32_t positionHitsAvx(const CandidateProducts& product, const double (&translation)[3],
                              const float* target);
std::uint32_t normalHitsAvx(const CandidateProducts& product, const float* target);

// positionHits() and normalHits() below with as many lanes as the processor
// has.
std::uint32_t nearPositionHits(const CandidateProducts& product, const double (&translation)[3],
                               const float* target);
std::uint32_t nearNormalHits(const CandidateProducts& product, const float* target);

namespace {

// Three lanes-wide sums of products, row `i` of `a` times (x, y, z), left
// to right.
template <typename V> typename V::D rowTimes(const double (&a)[3][3], int i, typename V::D x,
                                             typename V::D y, typename V::D z) {
    return V::add(V::add(V::mul(V::set1(a[i][0]), x), V::mul(V::set1(a[i][1]), y)),
                  V::mul(V::set1(a[i][2]), z));
}

template <typename V> typename V::D lengthOf(typename V::D x, typename V::D y, typename V::D z) {
    return V::sqrt(V::add(V::add(V::mul(x, x), V::mul(y, y)), V::mul(z, z)));
}

// Positions [0, count) where count is a multiple of the lanes: the guess of
// PositionInverse::firstGuess() and whether the writer moves it back.
template <typename V> void guessPositions(const GuessMatrices& g, const float* target, float* guess,
                                          std::size_t count, bool* hits) {
    using D = typename V::D;
    for (std::size_t k = 0; k < count;
         k += V::lanes, target += 3 * V::lanes, guess += 3 * V::lanes) {
        D offset[3], at[3];
        for (int i = 0; i < 3; ++i) {
            const D o = V::sub(V::load(target + i), V::set1(g.m[9 + i]));
            offset[i] = V::keepFinite(o);
        }
        for (int i = 0; i < 3; ++i) {
            at[i] = V::toFloat(rowTimes<V>(g.solve, i, offset[0], offset[1], offset[2]));
            V::store(guess + i, at[i]);
        }
        unsigned same = ~0u;
        for (int i = 0; i < 3; ++i) {
            const D moved = V::add(
                V::add(V::add(V::mul(V::set1(g.m[i]), at[0]), V::mul(V::set1(g.m[3 + i]), at[1])),
                       V::mul(V::set1(g.m[6 + i]), at[2])),
                V::set1(g.m[9 + i]));
            same &= V::sameFiniteBits(moved, target + i);
        }
        for (int lane = 0; lane < V::lanes; ++lane)
            hits[k + static_cast<std::size_t>(lane)] = (same >> lane & 1u) != 0;
    }
}

// Normals likewise: NormalInverse::firstGuess(), and whether the normal
// matrix turns it, scaled to unit length, back.
template <typename V> void guessNormals(const GuessMatrices& g, const float* target, float* guess,
                                        std::size_t count, bool* hits) {
    using D = typename V::D;
    for (std::size_t k = 0; k < count;
         k += V::lanes, target += 3 * V::lanes, guess += 3 * V::lanes) {
        const D t[3] = {V::load(target), V::load(target + 1), V::load(target + 2)};
        D direction[3], at[3], moved[3];
        for (int i = 0; i < 3; ++i)
            direction[i] = rowTimes<V>(g.solve, i, t[0], t[1], t[2]);
        const D length = lengthOf<V>(direction[0], direction[1], direction[2]);
        unsigned same = V::directed(length);
        for (int i = 0; i < 3; ++i) {
            at[i] = V::toFloat(V::div(direction[i], length));
            V::store(guess + i, at[i]);
        }
        for (int i = 0; i < 3; ++i)
            moved[i] = rowTimes<V>(g.normal, i, at[0], at[1], at[2]);
        const D movedLength = lengthOf<V>(moved[0], moved[1], moved[2]);
        same &= V::directed(movedLength);
        const D scale = V::div(V::set1(1.0), movedLength);
        for (int i = 0; i < 3; ++i)
            same &= V::sameBits(V::mul(moved[i], scale), target + i);
        for (int lane = 0; lane < V::lanes; ++lane)
            hits[k + static_cast<std::size_t>(lane)] = (same >> lane & 1u) != 0;
    }
}

// The lanes that hold a candidate, from candidate `c` of three on.
template <typename V> std::uint32_t lanesFrom(int c) {
    return (1u << (3 - c < V::lanes ? 3 - c : V::lanes)) - 1;
}

// The three candidates of coordinate 2 for one output, `lanes` at a time
// from `c`, the last repeated into lanes past it.
template <typename V> typename V::D lastCoordinate(const double (&products)[3], int c) {
    double padded[4] = {products[0], products[1], products[2], products[2]};
    return V::loadDoubles(padded + c);
}

// Which candidates the writer moves to `target` exactly (see positionImage()
// in inverse.cpp): output by output, all 27 each.
template <typename V> std::uint32_t positionHits(const CandidateProducts& product,
                                                 const double (&translation)[3],
                                                 const float* target) {
    std::uint32_t all = (1u << 27) - 1;
    for (int i = 0; i < 3 && all != 0; ++i) {
        typename V::D third[3 / V::lanes + 1];
        for (int c = 0; c < 3; c += V::lanes)
            third[c / V::lanes] = lastCoordinate<V>(product[2][i], c);
        const typename V::D translated = V::set1(translation[i]);
        std::uint32_t hits = 0;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                // Only where the outputs before left candidates.
                const int at = 9 * a + 3 * b;
                if ((all >> at & 7u) == 0)
                    continue;
                const typename V::D first = V::set1(product[0][i][a] + product[1][i][b]);
                for (int c = 0; c < 3; c += V::lanes) {
                    const typename V::D sum =
                        V::add(V::add(first, third[c / V::lanes]), translated);
                    hits |= (V::sameFiniteBitsAs(sum, target[i]) & lanesFrom<V>(c)) << (at + c);
                }
            }
        all &= hits;
    }
    return all;
}

// Likewise for normals (normalImage() in inverse.cpp): turned, then scaled
// to unit length, all three outputs of a candidate at once.
template <typename V>
std::uint32_t normalHits(const CandidateProducts& product, const float* target) {
    std::uint32_t all = 0;
    for (int c = 0; c < 3; c += V::lanes) {
        typename V::D third[3];
        for (int i = 0; i < 3; ++i)
            third[i] = lastCoordinate<V>(product[2][i], c);
        const std::uint32_t lanes = lanesFrom<V>(c);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                typename V::D moved[3];
                for (int i = 0; i < 3; ++i)
                    moved[i] = V::add(V::set1(product[0][i][a] + product[1][i][b]), third[i]);
                const typename V::D length = lengthOf<V>(moved[0], moved[1], moved[2]);
                const typename V::D scale = V::div(V::set1(1.0), length);
                std::uint32_t same = V::directed(length) & lanes;
                for (int i = 0; i < 3; ++i)
                    same &= V::sameBitsAs(V::mul(moved[i], scale), target[i]);
                all |= same << (9 * a + 3 * b + c);
            }
    }
    return all;
}

} // namespace
} // namespace ulv
