// FQuat: a rotation as (X, Y, Z, W), W the scalar part.
#pragma once

#include <cmath>

#include "Vector.h"

struct FQuat
{
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 1.0f;

    static const FQuat Identity;

    constexpr FQuat() = default;
    constexpr FQuat(float InX, float InY, float InZ, float InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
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
    FVector operator*(const FVector& V) const { return RotateVector(V); }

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
    FVector UnrotateVector(const FVector& V) const { return Inverse().RotateVector(V); }

    // The conjugate: the inverse of a unit quaternion.
    FQuat Inverse() const { return FQuat(-X, -Y, -Z, W); }

    float SizeSquared() const { return X * X + Y * Y + Z * Z + W * W; }
    float Size() const { return std::sqrt(SizeSquared()); }
    bool IsNormalized() const { return std::fabs(1.0f - SizeSquared()) < 0.01f; }
    // A quaternion of (near) zero length becomes the identity.
    void Normalize(float Tolerance = SMALL_NUMBER)
    {
        const float Square = SizeSquared();
        if (Square >= Tolerance)
        {
            const float Scale = 1.0f / std::sqrt(Square);
            X *= Scale;
            Y *= Scale;
            Z *= Scale;
            W *= Scale;
        }
        else
        {
            *this = FQuat();
        }
    }
    FQuat GetNormalized(float Tolerance = SMALL_NUMBER) const
    {
        FQuat Result(*this);
        Result.Normalize(Tolerance);
        return Result;
    }
};

inline constexpr FQuat FQuat::Identity{0.0f, 0.0f, 0.0f, 1.0f};
