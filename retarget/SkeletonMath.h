// Vectors and quaternions of the character skeletons: (x, y, z, w) with w the scalar, 32-bit floats.
#pragma once

#include <cmath>

struct Vec3f
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Quatf
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

inline Vec3f operator+(const Vec3f& a, const Vec3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3f operator-(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3f operator*(const Vec3f& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

inline Vec3f crossProduct(const Vec3f& a, const Vec3f& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Hamilton product: the result turns a vector first by b, then by a.
inline Quatf quatMul(const Quatf& a, const Quatf& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline Quatf conjugate(const Quatf& q) { return {-q.x, -q.y, -q.z, q.w}; }

// v + 2w (u x v) + 2 u x (u x v); q is used as it is, not normalised.
inline Vec3f rotateVector(const Quatf& q, const Vec3f& v)
{
    const Vec3f u{q.x, q.y, q.z};
    const Vec3f uv = crossProduct(u, v);
    return v + uv * (2.0f * q.w) + crossProduct(u, uv) * 2.0f;
}

// The rotation by degrees about a unit axis.
inline Quatf axisRotation(const Vec3f& axis, float degrees)
{
    const float h = degrees * 0.017453292f * 0.5f;
    const float s = std::sin(h);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
}

// Angles in degrees about the fixed x, y and z axes, applied in that order: q_z q_y q_x.
inline Quatf eulerRotation(float x, float y, float z)
{
    const Quatf qx = axisRotation({1.0f, 0.0f, 0.0f}, x);
    const Quatf qy = axisRotation({0.0f, 1.0f, 0.0f}, y);
    const Quatf qz = axisRotation({0.0f, 0.0f, 1.0f}, z);
    return quatMul(quatMul(qz, qy), qx);
}
