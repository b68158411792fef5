// FQuat: a rotation as (X, Y, Z, W), W the scalar part.
#pragma once

#include <cmath>

#include "Math/Vector.h"

struct FQuat
{
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 1.0f;

    static const FQuat Identity;

    FQuat() = default;
    FQuat(float InX, float InY, float InZ, float InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
    // A turn of AngleRad about the unit vector Axis (right-handed).
    FQuat(const FVector& Axis, float AngleRad)
    {
        const float S = std::sin(0.5f * AngleRad);
        X = Axis.X * S;
        Y = Axis.Y * S;
        Z = Axis.Z * S;
        W = std::cos(0.5f * AngleRad);
    }

    // Hamilton product: A * B turns by B first, then by A.
    FQuat operator*(const FQuat& Q) const
    {
        return FQuat(W * Q.X + X * Q.W + Y * Q.Z - Z * Q.Y, W * Q.Y - X * Q.Z + Y * Q.W + Z * Q.X,
                     W * Q.Z + X * Q.Y - Y * Q.X + Z * Q.W, W * Q.W - X * Q.X - Y * Q.Y - Z * Q.Z);
    }

    bool operator==(const FQuat& Q) const { return X == Q.X && Y == Q.Y && Z == Q.Z && W == Q.W; }
    bool operator!=(const FQuat& Q) const { return !(*this == Q); }
    // Q and -Q are the same rotation and compare equal here.
    bool Equals(const FQuat& Q, float Tolerance = KINDA_SMALL_NUMBER) const
    {
        const auto Near = [Tolerance](float A, float B) { return std::fabs(A - B) <= Tolerance; };
        return (Near(X, Q.X) && Near(Y, Q.Y) && Near(Z, Q.Z) && Near(W, Q.W)) ||
               (Near(X, -Q.X) && Near(Y, -Q.Y) && Near(Z, -Q.Z) && Near(W, -Q.W));
    }

    FVector RotateVector(const FVector& V) const
    {
        const FVector Q(X, Y, Z);
        const FVector T = FVector::CrossProduct(Q, V) * 2.0f;
        return V + T * W + FVector::CrossProduct(Q, T);
    }
};
