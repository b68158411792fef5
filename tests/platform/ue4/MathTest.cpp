// Quaternion and transform conventions of the engine layer: turn direction, product order, inverse.
#include <gtest/gtest.h>

#include <cmath>

#include "Core.h"
#include "UE4TestSupport.h"

namespace
{

constexpr float HalfPi = 1.57079632679f;

const FVector XAxis(1, 0, 0);
const FVector YAxis(0, 1, 0);
const FVector ZAxis(0, 0, 1);

// A few rotations away from the axes, so that no product order hides behind a symmetry.
FQuat SomeRotation(int Which)
{
    switch (Which)
    {
    case 0:
        return FQuat(ZAxis, HalfPi);
    case 1:
        return FQuat(FVector(1, 2, 3) * (1.0f / FVector(1, 2, 3).Size()), 0.7f);
    case 2:
        return FQuat(FVector(-2, 0.5f, 1) * (1.0f / FVector(-2, 0.5f, 1).Size()), -2.1f);
    default:
        return FQuat(XAxis, 0.52f);
    }
}

} // namespace

TEST(UE4Math, QuaternionsTurnRightHandedAboutTheirAxis)
{
    struct Case
    {
        FVector Axis;
        FVector From;
        FVector To;
    };
    const Case Cases[] = {{XAxis, YAxis, ZAxis}, {YAxis, ZAxis, XAxis}, {ZAxis, XAxis, YAxis}};
    for (const Case& C : Cases)
    {
        const FQuat Q(C.Axis, HalfPi);
        EXPECT_TRUE(Q.RotateVector(C.From).Equals(C.To, 1e-6f));
        EXPECT_TRUE(Q.UnrotateVector(C.To).Equals(C.From, 1e-6f));
        EXPECT_TRUE((Q * C.From).Equals(C.To, 1e-6f));
    }
}

TEST(UE4Math, QuaternionProductIsHamiltonWithTheRightFactorTurningFirst)
{
    // i * j = k, j * i = -k
    EXPECT_EQ(FQuat(1, 0, 0, 0) * FQuat(0, 1, 0, 0), FQuat(0, 0, 1, 0));
    EXPECT_EQ(FQuat(0, 1, 0, 0) * FQuat(1, 0, 0, 0), FQuat(0, 0, -1, 0));

    const FVector V(0.3f, -1.0f, 2.0f);
    for (int A = 0; A < 4; ++A)
    {
        for (int B = 0; B < 4; ++B)
        {
            const FQuat QA = SomeRotation(A);
            const FQuat QB = SomeRotation(B);
            EXPECT_TRUE((QA * QB).RotateVector(V).Equals(QA.RotateVector(QB.RotateVector(V)), 1e-5f)) << A << B;
            EXPECT_TRUE((QA * QA.Inverse()).Equals(FQuat::Identity, 1e-6f));
        }
    }
}

TEST(UE4Math, QuaternionEqualityIgnoresSignAndNormaliseSurvivesZero)
{
    const FQuat Q = SomeRotation(1);
    EXPECT_TRUE(Q.Equals(FQuat(-Q.X, -Q.Y, -Q.Z, -Q.W)));
    EXPECT_FALSE(Q.Equals(Q.Inverse()));

    FQuat Zero(0, 0, 0, 0);
    Zero.Normalize();
    EXPECT_EQ(Zero, FQuat::Identity);
    const FQuat Long(0, 3, 0, 4);
    EXPECT_TRUE(Long.GetNormalized().Equals(FQuat(0, 0.6f, 0, 0.8f), 1e-6f));
    EXPECT_TRUE(Long.GetNormalized().IsNormalized());
}

TEST(UE4Math, TransformProductAppliesTheLeftOperandFirst)
{
    const FVector P(0.3f, -1.0f, 2.0f);
    const struct
    {
        FTransform A;
        FTransform B;
    } Cases[] = {
        {FTransform(SomeRotation(0), FVector(1, 2, 3)), FTransform(SomeRotation(3), FVector(-4, 0.5f, 1))},
        {FTransform(SomeRotation(1), FVector(0, -1, 0), FVector(2, 2, 2)),
         FTransform(SomeRotation(2), FVector(3, 0, -2), FVector(0.5f, 0.5f, 0.5f))},
        {FTransform(FQuat::Identity, FVector(5, 0, 0), FVector(1, 2, 3)), FTransform(SomeRotation(2), FVector::ZeroVector)},
    };
    for (const auto& C : Cases)
    {
        const FTransform AB = C.A * C.B;
        EXPECT_TRUE(AB.TransformPosition(P).Equals(C.B.TransformPosition(C.A.TransformPosition(P)), 1e-4f));
        EXPECT_FALSE(AB.TransformPosition(P).Equals(C.A.TransformPosition(C.B.TransformPosition(P)), 1e-2f));
        EXPECT_TRUE(AB.GetRotation().Equals(C.B.GetRotation() * C.A.GetRotation(), 1e-6f));
        EXPECT_TRUE(AB.GetScale3D().Equals(C.A.GetScale3D() * C.B.GetScale3D(), 1e-6f));
    }
}

TEST(UE4Math, TurningARootByAQuaternionTurnsItsTranslationAndKeepsItsScale)
{
    // -90 degrees about X after the root's own rotation: a streamed up (0, 1, 0), written with
    // y negated, ends on the engine's Z.
    const FQuat R(-0.70710677f, -0.0f, -0.0f, 0.70710677f);
    const FTransform Root(FQuat::Identity, FVector(0, -1, 0));
    const FTransform Turned = Root * R;
    EXPECT_EQ(Turned.GetRotation(), R);
    EXPECT_TRUE(Turned.GetTranslation().Equals(FVector(0, 0, 1), 1e-6f));
    EXPECT_TRUE(TransformsNear(Root * FTransform(R), Turned, 0.0f));
    // The other order leaves the translation where it was.
    EXPECT_TRUE((FTransform(R) * Root).GetTranslation().Equals(FVector(0, -1, 0), 1e-6f));

    const FTransform Posed(SomeRotation(1), FVector(1, 2, 3), FVector(2, 2, 2));
    const FTransform PosedTurned = Posed * R;
    EXPECT_TRUE(PosedTurned.GetRotation().Equals(R * Posed.GetRotation(), 1e-6f));
    EXPECT_TRUE(PosedTurned.GetTranslation().Equals(R.RotateVector(FVector(1, 2, 3)), 1e-5f));
    EXPECT_EQ(PosedTurned.GetScale3D(), FVector(2, 2, 2));
}

TEST(UE4Math, TransformInverseUndoesTheTransform)
{
    const FVector P(0.3f, -1.0f, 2.0f);
    const FTransform Cases[] = {
        FTransform(SomeRotation(1), FVector(1, 2, 3)),
        FTransform(SomeRotation(2), FVector(-3, 0, 7), FVector(2.5f, 2.5f, 2.5f)),
        FTransform(FQuat::Identity, FVector(4, 5, 6), FVector(2, 4, 8)),
    };
    for (const FTransform& T : Cases)
    {
        EXPECT_TRUE(T.Inverse().TransformPosition(T.TransformPosition(P)).Equals(P, 1e-5f));
        EXPECT_TRUE(TransformsNear(T * T.Inverse(), FTransform::Identity, 1e-5f));
        EXPECT_TRUE(TransformsNear(T.Inverse() * T, FTransform::Identity, 1e-5f));
    }
    // A zero scale inverts to zero, never to infinity.
    const FTransform Flat(FQuat::Identity, FVector(1, 0, 0), FVector(0, 1, 1));
    EXPECT_EQ(Flat.Inverse().GetScale3D(), FVector(0, 1, 1));
    EXPECT_TRUE(std::isfinite(Flat.Inverse().GetTranslation().X));
}
