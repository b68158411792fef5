// Quaternion and transform conventions of the engine layer: turn direction and product order.
#include <gtest/gtest.h>

#include "CoreMinimal.h"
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
        return FQuat(FVector(0.26726124f, 0.53452248f, 0.80178373f), 0.7f); // (1, 2, 3) normalised
    case 2:
        return FQuat(FVector(-0.87287156f, 0.21821789f, 0.43643578f), -2.1f); // (-4, 1, 2) normalised
    default:
        return FQuat(XAxis, 0.52f);
    }
}

// Where the transform takes a point: scale, then rotation, then translation.
FVector Apply(const FTransform& T, const FVector& P)
{
    return T.GetRotation().RotateVector(T.GetScale3D() * P) + T.GetTranslation();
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
        EXPECT_TRUE(FQuat(C.Axis, HalfPi).RotateVector(C.From).Equals(C.To, 1e-6f));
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
        }
    }
    // q and -q are one rotation.
    const FQuat Q = SomeRotation(1);
    EXPECT_TRUE(Q.Equals(FQuat(-Q.X, -Q.Y, -Q.Z, -Q.W)));
    EXPECT_FALSE(Q.Equals(FQuat(-Q.X, -Q.Y, -Q.Z, Q.W)));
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
        EXPECT_TRUE(Apply(AB, P).Equals(Apply(C.B, Apply(C.A, P)), 1e-4f));
        EXPECT_FALSE(Apply(AB, P).Equals(Apply(C.A, Apply(C.B, P)), 1e-2f));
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
    const FTransform Turned = Root * FTransform(R);
    EXPECT_EQ(Turned.GetRotation(), R);
    EXPECT_TRUE(Turned.GetTranslation().Equals(FVector(0, 0, 1), 1e-6f));
    // The other order leaves the translation where it was.
    EXPECT_TRUE((FTransform(R) * Root).GetTranslation().Equals(FVector(0, -1, 0), 1e-6f));

    const FTransform Posed(SomeRotation(1), FVector(1, 2, 3), FVector(2, 2, 2));
    const FTransform PosedTurned = Posed * FTransform(R);
    EXPECT_TRUE(PosedTurned.GetRotation().Equals(R * Posed.GetRotation(), 1e-6f));
    EXPECT_TRUE(PosedTurned.GetTranslation().Equals(R.RotateVector(FVector(1, 2, 3)), 1e-5f));
    EXPECT_EQ(PosedTurned.GetScale3D(), FVector(2, 2, 2));
}
