// FTransform: scale, then rotation, then translation; A * B applies A first and then B.
#pragma once

#include "Quat.h"
#include "Vector.h"

class FTransform
{
public:
    static const FTransform Identity;

    constexpr FTransform() = default;
    constexpr explicit FTransform(const FVector& InTranslation) : Translation(InTranslation) {}
    constexpr explicit FTransform(const FQuat& InRotation) : Rotation(InRotation) {}
    constexpr FTransform(const FQuat& InRotation, const FVector& InTranslation,
                         const FVector& InScale3D = FVector::OneVector)
        : Rotation(InRotation), Translation(InTranslation), Scale3D(InScale3D)
    {
    }

    FQuat GetRotation() const { return Rotation; }
    FVector GetTranslation() const { return Translation; }
    FVector GetLocation() const { return Translation; }
    FVector GetScale3D() const { return Scale3D; }
    void SetRotation(const FQuat& NewRotation) { Rotation = NewRotation; }
    void SetTranslation(const FVector& NewTranslation) { Translation = NewTranslation; }
    void SetLocation(const FVector& NewTranslation) { Translation = NewTranslation; }
    void SetScale3D(const FVector& NewScale3D) { Scale3D = NewScale3D; }
    void SetComponents(const FQuat& NewRotation, const FVector& NewTranslation, const FVector& NewScale3D)
    {
        Rotation = NewRotation;
        Translation = NewTranslation;
        Scale3D = NewScale3D;
    }
    // Resets to the default members: identity rotation and unit scale.
    void SetIdentity() { *this = FTransform(); }

    // TransformVector omits the translation, which suits directions and offsets. With scale
    // (2,2,2), identity rotation and translation (1,0,0), the position (1,0,0) maps to (3,0,0),
    // while the vector maps to (2,0,0).
    FVector TransformPosition(const FVector& V) const { return Rotation.RotateVector(Scale3D * V) + Translation; }
    FVector TransformVector(const FVector& V) const { return Rotation.RotateVector(Scale3D * V); }

    // This, then Other: rotation Other.R * R, translation Other applied to this translation,
    // scales multiplied. Exact when Other's scale is uniform.
    FTransform operator*(const FTransform& Other) const
    {
        // This translation is passed through Other's scale and rotation, then offset by Other's
        // translation. Example: translation (1,0,0), and Other with scale 2, a 90° turn about Z
        // and translation (0,0,5). The result is (2,0,0), turned to (0,2,0), then moved to
        // (0,2,5).
        return FTransform(Other.Rotation * Rotation, Other.Rotation.RotateVector(Other.Scale3D * Translation) + Other.Translation,
                          Scale3D * Other.Scale3D);
    }
    // This, then the turn Other.
    FTransform operator*(const FQuat& Other) const { return *this * FTransform(Other); }
    // Other is applied after the current transform, matching operator*.
    FTransform& operator*=(const FTransform& Other) { return *this = *this * Other; }

    // Exact for uniform scale; a zero scale component inverts to zero.
    FTransform Inverse() const
    {
        const auto Reciprocal = [](float S) { return S == 0.0f ? 0.0f : 1.0f / S; };
        const FQuat InverseRotation = Rotation.Inverse();
        const FVector InverseScale(Reciprocal(Scale3D.X), Reciprocal(Scale3D.Y), Reciprocal(Scale3D.Z));
        // Undoes the steps in reverse order: negate the translation, unrotate, then unscale.
        // Identity rotation, scale 2 and translation (4,0,0) give scale 0.5 and translation
        // (-2,0,0), so 2p+4 maps back to p.
        return FTransform(InverseRotation, InverseScale * InverseRotation.RotateVector(-Translation), InverseScale);
    }

    // Rotations compare up to sign.
    bool Equals(const FTransform& Other, float Tolerance = KINDA_SMALL_NUMBER) const
    {
        // Tolerance applies per component within each of the three parts.
        return Rotation.Equals(Other.Rotation, Tolerance) && Translation.Equals(Other.Translation, Tolerance) &&
               Scale3D.Equals(Other.Scale3D, Tolerance);
    }

private:
    FQuat Rotation;
    FVector Translation;
    FVector Scale3D = FVector::OneVector;
};

inline constexpr FTransform FTransform::Identity{};
