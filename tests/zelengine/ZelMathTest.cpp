// The math layer against double-precision references: products, rotations, conversions, arcs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ZelMath.h"
#include "ZelTestUtil.h"

namespace
{

using namespace Zel;
using ZelTest::lanes;
using ZelTest::Near4;
using ZelTest::SameRotation;

// Quaternion held in double with the vector part x, y, z first and the scalar w last, the same
// lane order lanes() reads out of a Vec4.
struct QuatD
{
    double x, y, z, w;
};

// Widening float to double is exact, so the reference starts from the very values the float code
// sees.
QuatD ToD(Vec4 v)
{
    auto a = lanes(v);
    return {a[0], a[1], a[2], a[3]};
}

QuatD MulD(QuatD a, QuatD b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Row-major rotation matrix, rows of four, computed in double.
void MatrixD(QuatD q, float* m)
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    // Rotation matrix of a unit quaternion; for the quarter turn (0, 0, h, h) with h² = 0.5,
    // r[0][1] = 2(0 - h²) = -1 and r[1][0] = 1, so column 0 is (0, 1, 0): x goes to y.
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    // Everything outside the 3x3 block stays zero, including m[15], the same zeros the product
    // test requires of quatToMatrix.
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 4 + j] = float(r[i][j]);
}

Vec4 FromD(QuatD q) { return vec4(float(q.x), float(q.y), float(q.z), float(q.w)); }

TEST(ZelMath, ProductRotationAndNormalisationAgreeWithDoubleReferences)
{
    // Fixed seed, so a failing pair repeats on every run.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int i = 0; i < 200; ++i)
    {
        const Vec4 a = ZelTest::randomRotation(rng), b = ZelTest::randomRotation(rng);
        // Each component of a product of unit quaternions is a sum of four terms of size at most
        // 1, so 1e-6 allows a few float roundings.
        EXPECT_TRUE(Near4(quatMul(a, b), FromD(MulD(ToD(a), ToD(b))), 1e-6f));

        // rotate(q, v) is q v conj(q).
        const Vec4 v = vec4(u(rng), u(rng), u(rng));
        // cd is the conjugate, which is the inverse for a unit quaternion.
        const QuatD qd = ToD(a), vd = ToD(v), cd = {-qd.x, -qd.y, -qd.z, qd.w};
        const QuatD rd = MulD(MulD(qd, vd), cd);
        // Components of v reach 3, so the result can be about 5.2 long, hence the looser 1e-5.
        EXPECT_TRUE(Near4(rotate(a, v), vec4(float(rd.x), float(rd.y), float(rd.z)), 1e-5f));

        // The axes are the columns of the matrix, and the rotated unit vectors.
        Vec4 axes[3];
        quatToAxes(a, axes);
        float m[16];
        quatToMatrix(a, m);
        for (uint32_t k = 0; k < 3; ++k)
        {
            // Tolerance zero: quatToAxes and quatToMatrix must produce bit-identical values.
            EXPECT_TRUE(Near4(axes[k], vec4(m[k], m[4 + k], m[8 + k]), 0.0f));
            EXPECT_TRUE(Near4(axes[k], rotate(a, unitAxis(k)), 1e-6f));
        }
        EXPECT_EQ(m[3], 0.0f);
        EXPECT_EQ(m[15], 0.0f);

        const Vec4 w = vec4(u(rng), u(rng), u(rng), u(rng));
        EXPECT_NEAR(length4(normalise4(w)), 1.0f, 1e-6f);
        EXPECT_NEAR(length3(normalise3(xyz(w))), 1.0f, 1e-6f);
        // dot3 uses only the first three lanes; with lanes up to 3 the sum reaches 27, so 1e-5
        // covers rounding.
        EXPECT_NEAR(dot3(w, w), getX(w) * getX(w) + getY(w) * getY(w) + getZ(w) * getZ(w), 1e-5f);
        EXPECT_TRUE(Near4(cross(vec4(1, 0, 0), vec4(0, 1, 0)), vec4(0, 0, 1), 0.0f));
    }
}

// The result is defined by IEEE-754 arithmetic alone (a correctly rounded start, then one Newton
// step), so these bits are the same on every processor; a hardware estimate start fails here.
TEST(ZelMath, ReciprocalSqrtIsOneNewtonStepFromTheCorrectlyRoundedStart)
{
    // The grouping is fixed so float rounding matches bit for bit; for l = 4: r = 0.5, lrr = 1,
    // result 0.25 × 2 = 0.5.
    auto expected = [](float l) {
        const float r = 1.0f / std::sqrt(l);
        const float lrr = (l * r) * r;
        return (0.5f * r) * (3.0f - lrr);
    };
    std::vector<float> values = {1.0f, 2.0f, 3.0f, 4.0f, 0.25f, 0.5f, 1e-6f, 1e6f, 6.25f, 2.0000002f};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> exponent(-20.0f, 20.0f);
    // Exponents in [-20, 20] give values from about 9.5e-7 to 1.05e6.
    for (int i = 0; i < 2000; ++i)
        values.push_back(std::exp2(exponent(rng)));
    for (float l : values)
    {
        const auto r = lanes(reciprocalSqrt(vec4(l, 2.0f * l, l / 3.0f, 1.0f)));
        EXPECT_EQ(r[0], expected(l)) << l;
        EXPECT_EQ(r[1], expected(2.0f * l)) << l;
        EXPECT_EQ(r[2], expected(l / 3.0f)) << l;
        // For 1: r = 1, lrr = 1, and 0.5 × 2 is exactly 1.
        EXPECT_EQ(r[3], 1.0f);
    }
    // A vector along an axis normalises to the unit axis exactly.
    EXPECT_TRUE(Near4(normalise3(vec4(0, 0, -2)), vec4(0, 0, -1), 0.0f));
}

TEST(ZelMath, SineAndCosineAgreeWithTheMathsLibraryOnBothSidesOfTheSeriesRange)
{
    // The step is 2^-9, so every x is exactly representable and the loop lands on 1.0, giving 1025
    // samples.
    for (float x = -1.0f; x <= 1.0f; x += 0.001953125f)
    {
        float s, c;
        sinCos(x, &s, &c);
        // 1.2e-7 is about one float ulp at 1.
        EXPECT_NEAR(s, std::sin(double(x)), 1.2e-7) << x;
        EXPECT_NEAR(c, std::cos(double(x)), 1.2e-7) << x;
    }
}

TEST(ZelMath, TwistAngleAndAxisAngle)
{
    EXPECT_NEAR(twistAngle(axisAngle(2, 0.7f), 2), 0.7f, 1e-6f);
    EXPECT_NEAR(twistAngle(axisAngle(0, -1.2f), 0), -1.2f, 1e-6f);
    // A rotation about y has no twist about z, so the result must be exactly zero.
    EXPECT_EQ(twistAngle(axisAngle(1, 0.5f), 2), 0.0f);
    EXPECT_EQ(twistAngle(vec4(1, 0, 0, 0), 2), 1.0f); // w and the component both zero
}

TEST(ZelMath, QuaternionFromMatrixRoundTripsEveryBranch)
{
    struct Case
    {
        const char* what;
        QuatD q;
    };
    // h = sqrt(0.5) makes (0, 0, h, h) unit length.
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {"identity, trace branch", {0, 0, 0, 1}},
        {"half turn about x", {1, 0, 0, 0}},
        {"half turn about y", {0, 1, 0, 0}},
        {"half turn about z", {0, 0, 1, 0}},
        {"x largest, w small", {0.8, 0.3, -0.2, 0.1}},
        {"y largest, w small", {-0.2, 0.9, 0.3, -0.05}},
        {"z largest, w small", {0.1, -0.3, -0.9, 0.2}},
        {"quarter turn about z", {0, 0, h, h}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cases such as (0.8, 0.3, -0.2, 0.1), of length sqrt(0.78), are not unit, so they are
        // normalised first; matrix and expectation then share one rounded quaternion.
        const Vec4 q = normalise4(FromD(c.q));
        float m[16];
        // The matrix is built in double, so the measured error is the conversion's own.
        MatrixD(ToD(q), m);
        Vec4 out;
        quaternionFromMatrix(m, &out);
        // q and -q give the same matrix, so either sign is accepted.
        EXPECT_TRUE(SameRotation(out, q, 2e-6f));
    }

    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Vec4 out;
    quaternionFromMatrix(identity, &out);
    EXPECT_TRUE(Near4(out, vec4(0, 0, 0, 1), 0.0f));
    // Diagonal (1, -1, -1) is the half turn about x, and it must come back as +x exactly.
    float halfX[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0};
    quaternionFromMatrix(halfX, &out);
    EXPECT_TRUE(Near4(out, vec4(1, 0, 0, 0), 0.0f));

    std::mt19937 rng(5);
    for (int i = 0; i < 500; ++i)
    {
        const Vec4 q = ZelTest::randomRotation(rng);
        float m[16];
        MatrixD(ToD(q), m);
        quaternionFromMatrix(m, &out);
        EXPECT_TRUE(SameRotation(out, q, 2e-6f));
    }
}

TEST(ZelMath, ShortestArcCarriesFromOntoTo)
{
    Vec4 out;
    const Vec4 z = vec4(0, 0, 1), minusZ = vec4(0, 0, -1), x = vec4(1, 0, 0), minusX = vec4(-1, 0, 0);
    shortestArc(&out, &z, &z);
    EXPECT_TRUE(Near4(out, identityQuat(), 0.0f));
    // Antiparallel: the axis is (1,0,0) × z = (0, -1, 0), a half turn.
    shortestArc(&out, &z, &minusZ);
    EXPECT_TRUE(Near4(out, vec4(0, -1, 0, 0), 0.0f));
    // (1,0,0) x from vanishes for from along x: the axis comes from (0,1,0) x from.
    shortestArc(&out, &x, &minusX);
    // (0,1,0) × (1,0,0) = (0, 0, -1), so the half turn is about -z.
    EXPECT_TRUE(Near4(out, vec4(0, 0, -1, 0), 0.0f));

    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i)
    {
        const Vec4 from = rotate(ZelTest::randomRotation(rng), z);
        // Every third pair is exactly antiparallel.
        const Vec4 to = i % 3 == 0 ? negate(from) : rotate(ZelTest::randomRotation(rng), z);
        shortestArc(&out, &from, &to);
        EXPECT_NEAR(length4(out), 1.0f, 1e-5f);
        // The loose 2e-3 admits near-antiparallel pairs.
        EXPECT_TRUE(Near4(rotate(out, from), to, 2e-3f)) << i;
        // For the shortest arc the vector part lies along from × to, so it is normal to both;
        // antiparallel and near-antiparallel pairs are skipped.
        if (i % 3 != 0 && dot3(from, to) > -0.99f)
        {
            // Shortest: the axis is normal to both vectors.
            EXPECT_NEAR(dot3(out, from), 0.0f, 1e-5f);
            EXPECT_NEAR(dot3(out, to), 0.0f, 1e-5f);
        }
    }
}

} // namespace
