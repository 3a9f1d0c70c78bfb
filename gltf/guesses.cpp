// First guesses for many values at once, two to a register: the very
// operations of the one-at-a-time forms in inverse.cpp, in the same order,
// so every guess and every verdict is the same to the bit.
#include "gltf/inverse.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulv {

#if defined(__SSE2__)
namespace {

// Lanes 0 and 1 of three coordinates: x, y and z of two values.
struct Pair {
    __m128d v[3];
};

Pair load(const float* a) {
    return {{_mm_set_pd(a[3], a[0]), _mm_set_pd(a[4], a[1]), _mm_set_pd(a[5], a[2])}};
}

// Row i of `m` (three numbers per row) times the pair, summed left to right.
__m128d row(const double (&m)[3][3], int i, const Pair& p) {
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(m[i][0]), p.v[0]),
                                 _mm_mul_pd(_mm_set1_pd(m[i][1]), p.v[1])),
                      _mm_mul_pd(_mm_set1_pd(m[i][2]), p.v[2]));
}

// Each lane rounded to float and widened back, as a float stored and read.
__m128d toFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

void store(const Pair& p, float* out) {
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(_mm_cvtsd_f64(p.v[i]));
        out[3 + i] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(p.v[i], p.v[i])));
    }
}

// Lanes that are finite: x - x is 0 for them alone.
__m128d finite(__m128d v) { return _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd()); }

// Whether each lane's three floats equal the target's to the bit.
int sameBits(const Pair& moved, const float* target) {
    float out[6];
    store(moved, out);
    return (std::memcmp(out, target, 12) == 0 ? 1 : 0) |
           (std::memcmp(out + 3, target + 3, 12) == 0 ? 2 : 0);
}

} // namespace

void PositionInverse::guessHits(const float* targets, std::size_t count, float* guesses,
                                bool* hits) const {
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const float* target = targets + 3 * k;
        // firstGuess(): the offset from the translation, 0 where it is not
        // finite, through the inverse.
        Pair offset = load(target);
        for (int i = 0; i < 3; ++i) {
            const __m128d o = _mm_sub_pd(offset.v[i], _mm_set1_pd(m_[9 + i]));
            offset.v[i] = _mm_and_pd(o, finite(o));
        }
        Pair guess;
        for (int i = 0; i < 3; ++i)
            guess.v[i] = toFloat(row(solve_, i, offset));
        store(guess, guesses + 3 * k);
        // The writer's move: transformPoint, then 0 for what is not finite.
        Pair moved;
        for (int i = 0; i < 3; ++i) {
            const __m128d sum =
                _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(m_[i]), guess.v[0]),
                                                 _mm_mul_pd(_mm_set1_pd(m_[3 + i]), guess.v[1])),
                                      _mm_mul_pd(_mm_set1_pd(m_[6 + i]), guess.v[2])),
                           _mm_set1_pd(m_[9 + i]));
            const __m128d rounded = toFloat(sum);
            moved.v[i] = _mm_and_pd(rounded, finite(rounded));
        }
        const int same = sameBits(moved, target);
        hits[k] = (same & 1) != 0;
        hits[k + 1] = (same & 2) != 0;
    }
    for (; k < count; ++k)
        hits[k] = guessHits(targets + 3 * k, guesses + 3 * k);
}

void NormalInverse::guessHits(const float* targets, std::size_t count, float* guesses,
                              bool* hits) const {
    std::size_t k = 0;
    const __m128d zero = _mm_setzero_pd();
    for (; k + 2 <= count; k += 2) {
        const float* target = targets + 3 * k;
        // firstGuess(): the direction through the inverse, scaled to unit
        // length; none where that length is 0 or not finite.
        const Pair t = load(target);
        Pair direction;
        for (int i = 0; i < 3; ++i)
            direction.v[i] = row(solve_, i, t);
        const __m128d length =
            _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(direction.v[0], direction.v[0]),
                                              _mm_mul_pd(direction.v[1], direction.v[1])),
                                   _mm_mul_pd(direction.v[2], direction.v[2])));
        const int directed =
            _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(length, zero), finite(length)));
        Pair guess;
        for (int i = 0; i < 3; ++i)
            guess.v[i] = toFloat(_mm_div_pd(direction.v[i], length));
        store(guess, guesses + 3 * k);
        // The writer's turn: the normal matrix, then scaled to unit length.
        Pair moved;
        for (int i = 0; i < 3; ++i)
            moved.v[i] = row(matrix_.c, i, guess);
        const __m128d movedLength = _mm_sqrt_pd(_mm_add_pd(
            _mm_add_pd(_mm_mul_pd(moved.v[0], moved.v[0]), _mm_mul_pd(moved.v[1], moved.v[1])),
            _mm_mul_pd(moved.v[2], moved.v[2])));
        const int imaged =
            _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(movedLength, zero), finite(movedLength)));
        const __m128d scale = _mm_div_pd(_mm_set1_pd(1.0), movedLength);
        for (int i = 0; i < 3; ++i)
            moved.v[i] = _mm_mul_pd(moved.v[i], scale);
        const int same = sameBits(moved, target) & directed & imaged;
        hits[k] = (same & 1) != 0;
        hits[k + 1] = (same & 2) != 0;
    }
    for (; k < count; ++k)
        hits[k] = guessHits(targets + 3 * k, guesses + 3 * k);
}

#else

void PositionInverse::guessHits(const float* targets, std::size_t count, float* guesses,
                                bool* hits) const {
    for (std::size_t k = 0; k < count; ++k)
        hits[k] = guessHits(targets + 3 * k, guesses + 3 * k);
}

void NormalInverse::guessHits(const float* targets, std::size_t count, float* guesses,
                              bool* hits) const {
    for (std::size_t k = 0; k < count; ++k)
        hits[k] = guessHits(targets + 3 * k, guesses + 3 * k);
}

#endif

} // namespace ulv
