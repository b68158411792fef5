// FVector: three single-precision components, the engine's position, direction and scale type.
#pragma once

#include <cmath>

#include "CoreTypes.h"

// The default tolerance of every Equals in these math types. It is an absolute bound per
// component, not a distance or a relative error.
#define KINDA_SMALL_NUMBER (1.e-4f)

struct FVector
{
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;

    static const FVector ZeroVector;
    static const FVector OneVector;

    FVector() = default;
    FVector(float InX, float InY, float InZ) : X(InX), Y(InY), Z(InZ) {}

    FVector operator+(const FVector& V) const { return FVector(X + V.X, Y + V.Y, Z + V.Z); }
    FVector operator*(float Scale) const { return FVector(X * Scale, Y * Scale, Z * Scale); }
    // Component by component.
    FVector operator*(const FVector& V) const { return FVector(X * V.X, Y * V.Y, Z * V.Z); }

    bool operator==(const FVector& V) const { return X == V.X && Y == V.Y && Z == V.Z; }
    bool operator!=(const FVector& V) const { return !(*this == V); }
    // Each component is tested on its own, so the region is a box. (0,0,0) and (1e-4,1e-4,1e-4)
    // compare equal, though they lie about 1.7e-4 apart. A NaN component never compares equal.
    bool Equals(const FVector& V, float Tolerance = KINDA_SMALL_NUMBER) const
    {
        return std::fabs(X - V.X) <= Tolerance && std::fabs(Y - V.Y) <= Tolerance && std::fabs(Z - V.Z) <= Tolerance;
    }

    // Right-handed: X axis × Y axis gives (0,0,1), since Z = 1*1 - 0*0. FQuat::RotateVector relies
    // on this order.
    static FVector CrossProduct(const FVector& A, const FVector& B)
    {
        return FVector(A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X);
    }
};
