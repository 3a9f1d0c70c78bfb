// First guesses for many values at once, checked several to a register
// (guess_kernel.h): four where the processor has AVX, else two; what is
// left over one at a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "roundtrip/guess_kernel.h"
#include "roundtrip/inverse.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulv {
namespace {

#if defined(__SSE2__)
// Supplies the operations guess_kernel.h calls on `V`, with two doubles per register; bit i of
// every returned mask is lane i.
struct Sse2 {
    using D = __m128d;
    static constexpr int lanes = 2;

    static D set1(double v) { return _mm_set1_pd(v); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    static D sqrt(D a) { return _mm_sqrt_pd(a); }
    static D loadDoubles(const double* p) { return _mm_loadu_pd(p); }
    // One coordinate of two values x, y, z each: p[0] and p[3].
    static D load(const float* p) { return _mm_set_pd(p[3], p[0]); }
    // Writes lane 0 to p[0] and lane 1 to p[3]: the same coordinate of two consecutive x, y, z
    // triples, each rounded to float.
    static void store(float* p, D v) {
        p[0] = static_cast<float>(_mm_cvtsd_f64(v));
        p[3] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(v, v)));
    }
    // Rounds both lanes to float and widens them back, so later arithmetic sees exactly the float
    // that will be stored.
    static D toFloat(D v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    // v - v is 0 for every finite v and NaN otherwise, and NaN compares unequal, so the mask is
    // all ones only in finite lanes.
    static D finite(D v) { return _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd()); }
    // The AND turns infinities and NaN into +0 and keeps finite values, -0 included.
    static D keepFinite(D v) { return _mm_and_pd(v, finite(v)); }
    // A lane counts only when it is positive and finite: NaN fails the compare, and +infinity
    // fails the finite mask.
    static unsigned directed(D v) {
        const D above = _mm_cmpgt_pd(v, _mm_setzero_pd());
        return static_cast<unsigned>(_mm_movemask_pd(_mm_and_pd(above, finite(v))));
    }
    static unsigned sameFiniteBitsAs(D v, float target) {
        return finiteBitsEqual(_mm_cvtpd_ps(v), _mm_set1_ps(target));
    }
    // target[0] and target[3] are one coordinate of two consecutive triples, matching load().
    static unsigned sameFiniteBits(D v, const float* target) {
        return finiteBitsEqual(_mm_cvtpd_ps(v), _mm_set_ps(0, 0, target[3], target[0]));
    }
    // Lanes whose float, 0 where it is not finite, has the bits of `given`.
    static unsigned finiteBitsEqual(__m128 rounded, __m128 given) {
        // _mm_cvtpd_ps zeroes the two upper float lanes, and the & 3 drops them. A rounding that
        // is not finite becomes +0 before the bit compare, so it matches only a target whose bits
        // are +0.
        const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(rounded, rounded), _mm_setzero_ps());
        const __m128i kept = _mm_castps_si128(_mm_and_ps(rounded, finite));
        return static_cast<unsigned>(_mm_movemask_ps(
                   _mm_castsi128_ps(_mm_cmpeq_epi32(kept, _mm_castps_si128(given))))) &
               3u;
    }
    // Raw bits with no finite mask: -0 and +0 differ here.
    static unsigned sameBitsAs(D v, float target) {
        const __m128i rounded = _mm_castps_si128(_mm_cvtpd_ps(v));
        const __m128i given = _mm_castps_si128(_mm_set1_ps(target));
        return static_cast<unsigned>(
                   _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(rounded, given)))) &
               3u;
    }
    static unsigned sameBits(D v, const float* target) {
        const __m128i rounded = _mm_castps_si128(_mm_cvtpd_ps(v));
        const __m128i given = _mm_castps_si128(_mm_set_ps(0, 0, target[3], target[0]));
        return static_cast<unsigned>(
                   _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(rounded, given)))) &
               3u;
    }
};
#endif

#if defined(ULVTOOL_AVX_KERNELS)
// Asks the processor once, on the first call, and keeps the answer in a function-local static.
bool haveAvx() {
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}
#endif

using Kernel = void (*)(const GuessMatrices&, const float*, float*, std::size_t, bool*);

#if defined(__SSE2__)
// Wraps the template in the plain Kernel signature that chosen() stores.
void guessPositionsSse2(const GuessMatrices& g, const float* target, float* guess,
                        std::size_t count, bool* hits) {
    guessPositions<Sse2>(g, target, guess, count, hits);
}

void guessNormalsSse2(const GuessMatrices& g, const float* target, float* guess, std::size_t count,
                      bool* hits) {
    guessNormals<Sse2>(g, target, guess, count, hits);
}

#else
// One lane: the kernels' loops with plain doubles.
struct Scalar {
    using D = double;
    static constexpr int lanes = 1;
    static D set1(double v) { return v; }
    static D add(D a, D b) { return a + b; }
    static D mul(D a, D b) { return a * b; }
    static D div(D a, D b) { return a / b; }
    static D sqrt(D a) { return std::sqrt(a); }
    static D loadDoubles(const double* p) { return *p; }
    static D toFloat(D v) { return static_cast<float>(v); }
    static D keepFinite(D v) { return v - v == 0 ? v : 0.0; }
    static unsigned directed(D v) { return v > 0 && v - v == 0 ? 1u : 0u; }
    static unsigned sameFiniteBitsAs(D v, float target) {
        // A rounding that is not finite becomes +0 before the compare, as in finiteBitsEqual.
        const auto rounded = static_cast<float>(v);
        return sameBitsAs(rounded - rounded == 0 ? rounded : 0.0f, target);
    }
    static unsigned sameBitsAs(D v, float target) {
        const auto rounded = static_cast<float>(v);
        // memcmp compares the float's bits, so -0 and +0 differ, as in the vector lanes.
        return std::memcmp(&rounded, &target, sizeof rounded) == 0 ? 1u : 0u;
    }
};
#endif

// The kernel for positions or normals with the most lanes the processor
// has, and how many lanes it takes; none where there is no such kernel.
struct Chosen {
    // With no kernel, guessAll sends every value through the one-at-a-time form; this happens when
    // SSE2 is absent at build time and AVX is not available.
    Kernel kernel = nullptr;
    std::size_t lanes = 1;
};

// SSE2 is settled at build time. AVX applies only when its kernels are built and the running
// processor reports it, and it wins when both apply.
Chosen chosen([[maybe_unused]] bool normals) {
    Chosen c;
#if defined(__SSE2__)
    c = {normals ? guessNormalsSse2 : guessPositionsSse2, 2};
#endif
#if defined(ULVTOOL_AVX_KERNELS)
    if (haveAvx())
        c = {normals ? guessNormalsAvx : guessPositionsAvx, 4};
#endif
    return c;
}

// `count` values through the chosen kernel, as many as it takes whole
// registers of, the rest through `one`.
template <typename One> void guessAll(const GuessMatrices& g, const Chosen& with,
                                      const float* targets, std::size_t count, float* guesses,
                                      bool* hits, One one) {
    // Only whole registers go to the kernel: with 4 lanes and 11 values, the kernel takes 8 and
    // values 8 to 10 go through `one`.
    const std::size_t most = with.kernel ? count / with.lanes * with.lanes : 0;
    if (most > 0)
        with.kernel(g, targets, guesses, most, hits);
    for (std::size_t v = most; v < count; ++v)
        hits[v] = one(targets + 3 * v, guesses + 3 * v);
}

void copyMatrix(const double (&from)[3][3], double (&to)[3][3]) {
    // sizeof on the array reference is the whole 3x3 block of doubles, 72 bytes.
    std::memcpy(to, from, sizeof to);
}

} // namespace

std::uint32_t nearPositionHits(const CandidateProducts& product, const double (&translation)[3],
                               const float* target) {
#if defined(ULVTOOL_AVX_KERNELS)
    // Chooses as chosen() does: AVX when it is built and present, else two SSE2 lanes, else the
    // one-lane Scalar form.
    if (haveAvx())
        return positionHitsAvx(product, translation, target);
#endif
#if defined(__SSE2__)
    return positionHits<Sse2>(product, translation, target);
#else
    return positionHits<Scalar>(product, translation, target);
#endif
}

std::uint32_t nearNormalHits(const CandidateProducts& product, const float* target) {
#if defined(ULVTOOL_AVX_KERNELS)
    if (haveAvx())
        return normalHitsAvx(product, target);
#endif
#if defined(__SSE2__)
    return normalHits<Sse2>(product, target);
#else
    return normalHits<Scalar>(product, target);
#endif
}

void PositionInverse::guessHits(const float* targets, std::size_t count, float* guesses,
                                bool* hits) const {
    GuessMatrices g;
    // Copies the 12 doubles of the widened transform. Positions never read g.normal, so it stays
    // zero.
    std::memcpy(g.m, m_, sizeof g.m);
    copyMatrix(solve_, g.solve);
    guessAll(g, chosen(false), targets, count, guesses, hits,
             [this](const float* target, float* guess) { return guessHits(target, guess); });
}

void NormalInverse::guessHits(const float* targets, std::size_t count, float* guesses,
                              bool* hits) const {
    GuessMatrices g;
    copyMatrix(solve_, g.solve);
    // Normals need the inverse to guess and the normal matrix to turn each guess back for the
    // check; g.m stays zero.
    copyMatrix(matrix_.c, g.normal);
    guessAll(g, chosen(true), targets, count, guesses, hits,
             [this](const float* target, float* guess) { return guessHits(target, guess); });
}

} // namespace ulv
