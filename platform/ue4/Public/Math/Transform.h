// FTransform: scale, then rotation, then translation; A * B applies A first and then B.
#pragma once

#include "Math/Quat.h"
#include "Math/Vector.h"

class FTransform
{
public:
    FTransform() = default;
    explicit FTransform(const FVector& InTranslation) : Translation(InTranslation) {}
    explicit FTransform(const FQuat& InRotation) : Rotation(InRotation) {}
    FTransform(const FQuat& InRotation, const FVector& InTranslation, const FVector& InScale3D = FVector::OneVector)
        : Rotation(InRotation), Translation(InTranslation), Scale3D(InScale3D)
    {
    }

    FQuat GetRotation() const { return Rotation; }
    FVector GetTranslation() const { return Translation; }
    FVector GetScale3D() const { return Scale3D; }
    void SetRotation(const FQuat& NewRotation) { Rotation = NewRotation; }
    void SetTranslation(const FVector& NewTranslation) { Translation = NewTranslation; }

    // This, then Other: rotation Other.R * R, translation Other applied to this translation,
    // scales multiplied. Exact when Other's scale is uniform.
    FTransform operator*(const FTransform& Other) const
    {
        return FTransform(Other.Rotation * Rotation,
                          Other.Rotation.RotateVector(Other.Scale3D * Translation) + Other.Translation,
                          Scale3D * Other.Scale3D);
    }

    // Rotations compare up to sign.
    bool Equals(const FTransform& Other, float Tolerance = KINDA_SMALL_NUMBER) const
    {
        return Rotation.Equals(Other.Rotation, Tolerance) && Translation.Equals(Other.Translation, Tolerance) &&
               Scale3D.Equals(Other.Scale3D, Tolerance);
    }

private:
    FQuat Rotation;
    FVector Translation;
    FVector Scale3D{1.0f, 1.0f, 1.0f};
};
