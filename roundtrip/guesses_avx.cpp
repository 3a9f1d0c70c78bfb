// The first-guess kernels four lanes at a time, for processors with AVX;
// this file alone is built for it (see guess_kernel.h).
#include <immintrin.h>

#include "roundtrip/guess_kernel.h"

namespace ulv {
namespace {

// Lane operations on four doubles, given as the template argument to the guess kernels below; most
// loads and stores work on one coordinate of four consecutive xyz triples.
struct Avx {
    using D = __m256d;
    static constexpr int lanes = 4;

    static D set1(double v) { return _mm256_set1_pd(v); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    static D sqrt(D a) { return _mm256_sqrt_pd(a); }
    // One coordinate of four values x, y, z each: p[0], p[3], p[6], p[9].
    static __m128 gather(const float* p) { return _mm_set_ps(p[9], p[6], p[3], p[0]); }
    // Widening float to double is exact, so each lane holds precisely the stored float.
    static D load(const float* p) { return _mm256_cvtps_pd(gather(p)); }
    static D loadDoubles(const double* p) { return _mm256_loadu_pd(p); }
    // Rounds each lane to float, then writes it back at stride 3, leaving the other two
    // coordinates of each triple untouched.
    static void store(float* p, D v) {
        alignas(16) float rounded[4];
        _mm_store_ps(rounded, _mm256_cvtpd_ps(v));
        p[0] = rounded[0];
        p[3] = rounded[1];
        p[6] = rounded[2];
        p[9] = rounded[3];
    }
    // The double value of each lane's float rounding, so later arithmetic sees what a stored float
    // would give.
    static D toFloat(D v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    // v - v is 0 for finite lanes and NaN for infinities and NaN; the ordered compare is false on
    // NaN, so the mask is all ones only for finite lanes.
    static D finite(D v) {
        return _mm256_cmp_pd(_mm256_sub_pd(v, v), _mm256_setzero_pd(), _CMP_EQ_OQ);
    }
    // Non-finite lanes become +0, as the writer writes them.
    static D keepFinite(D v) { return _mm256_and_pd(v, finite(v)); }
    // Bit i set when lane i is finite and above 0; for example, lanes {1, -2, inf, 3} give 0b1001.
    static unsigned directed(D v) {
        const D above = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ);
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_and_pd(above, finite(v))));
    }
    static unsigned sameFiniteBitsAs(D v, float target) {
        return finiteBitsEqual(_mm256_cvtpd_ps(v), _mm_set1_ps(target));
    }
    static unsigned sameFiniteBits(D v, const float* target) {
        return finiteBitsEqual(_mm256_cvtpd_ps(v), gather(target));
    }
    // Lanes whose float, 0 where it is not finite, has the bits of `given`.
    static unsigned finiteBitsEqual(__m128 rounded, __m128 given) {
        // Comparing as integers tells -0 from +0, which a float compare would call equal.
        const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(rounded, rounded), _mm_setzero_ps());
        const __m128i kept = _mm_castps_si128(_mm_and_ps(rounded, finite));
        return static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(kept, _mm_castps_si128(given)))));
    }
    // Unlike sameFiniteBitsAs(), nothing is zeroed, so a non-finite lane matches only a target
    // with the same bits.
    static unsigned sameBitsAs(D v, float target) {
        const __m128i rounded = _mm_castps_si128(_mm256_cvtpd_ps(v));
        const __m128i given = _mm_castps_si128(_mm_set1_ps(target));
        return static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(rounded, given))));
    }
    static unsigned sameBits(D v, const float* target) {
        const __m128i rounded = _mm_castps_si128(_mm256_cvtpd_ps(v));
        const __m128i given = _mm_castps_si128(gather(target));
        return static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(rounded, given))));
    }
};

} // namespace

void guessPositionsAvx(const GuessMatrices& g, const float* target, float* guess, std::size_t count,
                       bool* hits) {
    guessPositions<Avx>(g, target, guess, count, hits);
}

void guessNormalsAvx(const GuessMatrices& g, const float* target, float* guess, std::size_t count,
                     bool* hits) {
    guessNormals<Avx>(g, target, guess, count, hits);
}

std::uint32_t positionHitsAvx(const CandidateProducts& product, const double (&translation)[3],
                              const float* target) {
    return positionHits<Avx>(product, translation, target);
}

std::uint32_t normalHitsAvx(const CandidateProducts& product, const float* target) {
    return normalHits<Avx>(product, target);
}

} // namespace ulv
