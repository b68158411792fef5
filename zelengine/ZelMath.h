// Four-float vector and quaternion operations of the engine (SSE, one code path for every build).
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace Zel
{

// Vectors are (x, y, z, 0); quaternions (x, y, z, w) with w the scalar.
using Vec4 = __m128;

// Every sum over lanes keeps one fixed order, so builds with and without AVX agree bit for bit.

inline Vec4 vec4(float x, float y, float z, float w = 0.0f) { return _mm_setr_ps(x, y, z, w); }
inline Vec4 zero4() { return _mm_setzero_ps(); }
inline Vec4 splat(float s) { return _mm_set1_ps(s); }
inline Vec4 identityQuat() { return _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f); }
inline Vec4 load4(const float* p) { return _mm_loadu_ps(p); }
inline void store4(float* p, Vec4 v) { _mm_storeu_ps(p, v); }

template <int I>
inline Vec4 broadcastLane(Vec4 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(I, I, I, I));
}

inline float getX(Vec4 v) { return _mm_cvtss_f32(v); }
inline float getY(Vec4 v) { return _mm_cvtss_f32(broadcastLane<1>(v)); }
inline float getZ(Vec4 v) { return _mm_cvtss_f32(broadcastLane<2>(v)); }
inline float getW(Vec4 v) { return _mm_cvtss_f32(broadcastLane<3>(v)); }

// Lane i (0 to 3) of v; for code that indexes lanes by a runtime value.
inline float lane(Vec4 v, uint32_t i)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i & 3];
}

// v with lane i (0 to 3) replaced by value; a blend, so no store-to-load round trip.
inline Vec4 withLane(Vec4 v, uint32_t i, float value)
{
    alignas(16) static const int32_t masks[4][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
    const Vec4 m = _mm_load_ps(reinterpret_cast<const float*>(masks[i & 3]));
    return _mm_or_ps(_mm_andnot_ps(m, v), _mm_and_ps(m, _mm_set1_ps(value)));
}

inline Vec4 add(Vec4 a, Vec4 b) { return _mm_add_ps(a, b); }
inline Vec4 sub(Vec4 a, Vec4 b) { return _mm_sub_ps(a, b); }
inline Vec4 mul(Vec4 a, Vec4 b) { return _mm_mul_ps(a, b); }
inline Vec4 scaled(Vec4 v, float s) { return _mm_mul_ps(v, _mm_set1_ps(s)); }
inline Vec4 bitAnd(Vec4 a, Vec4 b) { return _mm_and_ps(a, b); }

// Clears w: (x, y, z, 0).
inline Vec4 xyz(Vec4 v)
{
    const Vec4 mask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return _mm_and_ps(v, mask);
}

// Lane mask with all bits set where the flag is true (w lane false).
inline Vec4 laneMask(bool x, bool y, bool z)
{
    return _mm_castsi128_ps(_mm_setr_epi32(x ? -1 : 0, y ? -1 : 0, z ? -1 : 0, 0));
}

// Sum of lanes 0 to 2 as (x + y) + z, in lane 0 of the result.
inline Vec4 sum3(Vec4 m)
{
    Vec4 s = _mm_add_ss(m, broadcastLane<1>(m));
    return _mm_add_ss(s, broadcastLane<2>(m));
}

// Sum of all lanes as (x + y) + (z + w), in lane 0 of the result.
inline Vec4 sum4(Vec4 m)
{
    Vec4 xy = _mm_add_ss(m, broadcastLane<1>(m));
    Vec4 zw = _mm_add_ss(broadcastLane<2>(m), broadcastLane<3>(m));
    return _mm_add_ss(xy, zw);
}

inline float dot3(Vec4 a, Vec4 b) { return _mm_cvtss_f32(sum3(_mm_mul_ps(a, b))); }
inline float dot4(Vec4 a, Vec4 b) { return _mm_cvtss_f32(sum4(_mm_mul_ps(a, b))); }

inline float length3(Vec4 v) { return _mm_cvtss_f32(_mm_sqrt_ss(sum3(_mm_mul_ps(v, v)))); }
inline float length4(Vec4 v) { return _mm_cvtss_f32(_mm_sqrt_ss(sum4(_mm_mul_ps(v, v)))); }

// 1/sqrt(l) refined by one Newton step: r' = 0.5 r (3 - l r r). The start is the correctly
// rounded 1/sqrt(l), not the rsqrt estimate, whose bits differ between processors: so every
// x86-64 machine computes the same result.
inline Vec4 reciprocalSqrt(Vec4 l)
{
    Vec4 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l));
    Vec4 lrr = _mm_mul_ps(_mm_mul_ps(l, r), r);
    return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r), _mm_sub_ps(_mm_set1_ps(3.0f), lrr));
}

// Divides by the length of x, y, z (the w lane is scaled too). The length must not be zero.
inline Vec4 normalise3(Vec4 v)
{
    Vec4 l = broadcastLane<0>(sum3(_mm_mul_ps(v, v)));
    return _mm_mul_ps(v, reciprocalSqrt(l));
}

// Divides by the length of all four lanes. The length must not be zero.
inline Vec4 normalise4(Vec4 v)
{
    Vec4 l = broadcastLane<0>(sum4(_mm_mul_ps(v, v)));
    return _mm_mul_ps(v, reciprocalSqrt(l));
}

// a x b in x, y, z; w is 0 for finite inputs.
inline Vec4 cross(Vec4 a, Vec4 b)
{
    Vec4 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    Vec4 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    Vec4 aZxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
    Vec4 bZxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    return xyz(_mm_sub_ps(_mm_mul_ps(aYzx, bZxy), _mm_mul_ps(aZxy, bYzx)));
}

inline Vec4 conj(Vec4 q)
{
    const Vec4 sign = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0));
    return _mm_xor_ps(q, sign);
}

inline Vec4 negate(Vec4 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// Hamilton product a * b: the rotation b first, then a.
inline Vec4 quatMul(Vec4 a, Vec4 b)
{
    const Vec4 lastNeg = _mm_setr_ps(1.0f, 1.0f, 1.0f, -1.0f);
    Vec4 aw = broadcastLane<3>(a);
    Vec4 t1 = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 2, 1, 0)),
                         _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 3, 3, 3)));
    Vec4 t2 = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 2, 1)),
                         _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 0, 2)));
    Vec4 t3 = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 1, 0, 2)),
                         _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 0, 2, 1)));
    Vec4 r = _mm_mul_ps(aw, b);
    r = _mm_add_ps(r, _mm_mul_ps(t1, lastNeg));
    r = _mm_add_ps(r, _mm_mul_ps(t2, lastNeg));
    return _mm_sub_ps(r, t3);
}

// v rotated by the unit quaternion q: v + 2w(q x v) + 2 q x (q x v).
inline Vec4 rotate(Vec4 q, Vec4 v)
{
    Vec4 t = cross(q, v);
    Vec4 twoW = _mm_add_ps(broadcastLane<3>(q), broadcastLane<3>(q));
    Vec4 r = _mm_add_ps(v, _mm_mul_ps(twoW, t));
    Vec4 u = cross(q, t);
    return _mm_add_ps(r, _mm_add_ps(u, u));
}

// Unit vector of axis 0 (x), 1 (y) or any other value (z).
inline Vec4 unitAxis(uint32_t axis)
{
    return axis == 0 ? vec4(1.0f, 0.0f, 0.0f) : axis == 1 ? vec4(0.0f, 1.0f, 0.0f) : vec4(0.0f, 0.0f, 1.0f);
}

// Lanes picked from v: (v[A], v[B], v[C], v[D]).
template <int A, int B, int C, int D>
inline Vec4 pick(Vec4 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(D, C, B, A));
}

// Flips the sign of the lanes whose flag is set.
template <bool X, bool Y, bool Z>
inline Vec4 flip(Vec4 v)
{
    return _mm_xor_ps(v, _mm_castsi128_ps(_mm_setr_epi32(X ? INT32_MIN : 0, Y ? INT32_MIN : 0, Z ? INT32_MIN : 0, 0)));
}

// Writes the three columns of the rotation matrix of q (the rotated x, y and z axes).
inline void quatToAxes(Vec4 q, Vec4* axes)
{
    const Vec4 q2 = _mm_add_ps(q, q);
    const Vec4 x2 = broadcastLane<0>(q2), y2 = broadcastLane<1>(q2), z2 = broadcastLane<2>(q2);
    const Vec4 yxw = pick<1, 0, 3, 3>(q), zwx = pick<2, 3, 0, 3>(q), wzy = pick<3, 2, 1, 3>(q);
    // (1 - 2yy - 2zz, 2xy + 2wz, 2xz - 2wy)
    axes[0] = xyz(_mm_add_ps(_mm_add_ps(_mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f), _mm_mul_ps(y2, flip<true, false, true>(yxw))),
                             _mm_mul_ps(z2, flip<true, false, false>(zwx))));
    // (2xy - 2wz, 1 - 2xx - 2zz, 2yz + 2wx)
    axes[1] = xyz(_mm_add_ps(_mm_add_ps(_mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f), _mm_mul_ps(x2, flip<false, true, false>(yxw))),
                             _mm_mul_ps(z2, flip<true, true, false>(wzy))));
    // (2xz + 2wy, 2yz - 2wx, 1 - 2xx - 2yy)
    axes[2] = xyz(_mm_add_ps(_mm_add_ps(_mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f), _mm_mul_ps(x2, flip<false, true, true>(zwx))),
                             _mm_mul_ps(y2, flip<false, false, true>(wzy))));
}

// sin x and cos x: a short series for |x| <= 0.5 (the usual size of a step), else the maths library.
inline void sinCos(float x, float* s, float* c)
{
    if (x >= -0.5f && x <= 0.5f)
    {
        // Taylor terms up to x^7 and x^8: below float rounding for |x| <= 0.5.
        const float xx = x * x;
        *s = x + x * xx * (-1.0f / 6.0f + xx * (1.0f / 120.0f + xx * (-1.0f / 5040.0f)));
        *c = 1.0f + xx * (-0.5f + xx * (1.0f / 24.0f + xx * (-1.0f / 720.0f + xx * (1.0f / 40320.0f))));
        return;
    }
    *s = std::sin(x);
    *c = std::cos(x);
}

// Row-major 4x4 rotation matrix of q with a zero fourth row and column; M v rotates v.
void quatToMatrix(Vec4 q, float* m);

// Rotation by angle radians about axis 0, 1 or 2.
Vec4 axisAngle(uint32_t axis, float angle);

// The twist angle of q about axis k: 1.0 when q[k] and w are both exactly 0, else
// 2 atan2(q[k], w). k = 3 reads w in place of the axis component.
float twistAngle(Vec4 q, uint32_t k);

// The unit quaternion of a rotation matrix given as four rows of four floats (upper 3x3 read).
void quaternionFromMatrix(const float* matrix, Vec4* out);

// The shortest rotation carrying the unit vector from onto the unit vector to.
void shortestArc(Vec4* out, const Vec4* from, const Vec4* to);

} // namespace Zel
