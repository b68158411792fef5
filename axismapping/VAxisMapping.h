// Signed axis permutations between the native frame (x forward, y left, z up) and output frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace BrantixFlowlaneSDK
{
namespace Core
{

// The client SDK's numbering.
namespace Direction
{
enum Enum : uint32_t
{
    Up = 0,       // +z
    Down = 1,     // -z
    Left = 2,     // +y
    Right = 3,    // -y
    Forward = 4,  // +x
    Backward = 5, // -x
};
} // namespace Direction

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<double, 9>;  // row-major
using Matrix4 = std::array<double, 16>; // row-major
using Quaternion = std::array<double, 4>; // x, y, z, w

// The output axes x, y and z point along three native directions; output = matrix x native.
class VAxisMapping
{
public:
    // Zeroed: a usable mapping comes only from Create.
    VAxisMapping();
    virtual ~VAxisMapping();

    // Null, with the status of SetAxisMapping, when the directions are invalid.
    static std::shared_ptr<VAxisMapping> Create(Direction::Enum x, Direction::Enum y, Direction::Enum z,
                                                uint32_t& status);

    // 0 success, 1 a native axis not used exactly once, 2 not right-handed; on failure the
    // mapping is unchanged.
    int32_t SetAxisMapping(Direction::Enum x, Direction::Enum y, Direction::Enum z);
    void GetAxisMapping(Direction::Enum& x, Direction::Enum& y, Direction::Enum& z) const;
    void GetMatrix(Matrix3& matrix) const;

    // M v
    Vector3 MapVector(const Vector3& v) const;
    // M R Mᵀ
    Matrix3 MapRotation(const Matrix3& r) const;
    // M Pᵀ v: v given in the frame of another mapping whose matrix is reference.
    Vector3 MapVectorFrom(const Vector3& v, const Matrix3& reference) const;
    // M Pᵀ R P Mᵀ
    Matrix3 MapRotationFrom(const Matrix3& r, const Matrix3& reference) const;

private:
    Direction::Enum m_X;
    Direction::Enum m_Y;
    Direction::Enum m_Z;
    Matrix3 m_Matrix;
};

// "Up", "Down", ...; empty for a value outside the enumeration.
std::string DirectionToString(uint32_t direction);

Vector3 Add(const Vector3& a, const Vector3& b);
Vector3 Subtract(const Vector3& a, const Vector3& b);
Vector3 Multiply(const Vector3& v, double s);
Vector3 Divide(const Vector3& v, double s);
Vector3 CrossProduct(const Vector3& a, const Vector3& b);
Matrix4 Transpose(const Matrix4& m);

// Unit quaternion of a rotation matrix (one that turns vectors as r v does).
Quaternion RotationMatrixToQuaternion(const Matrix3& r);
// Rotation axis times angle in radians.
Vector3 RotationMatrixToHelical(const Matrix3& r);
// Angles x, y, z in radians with r = Rx Ry Rz.
Vector3 RotationMatrixToEulerXYZ(const Matrix3& r);

// The name, or "Unnamed Device <index>" when it is empty.
std::string DeviceName(const std::string& name, int index);
// The name, or "Unnamed Device Output <index + 1>" when it is empty.
std::string DeviceOutputName(const std::string& name, int index);
// "<name> (<index>)"
std::string DecoratedName(const std::string& name, int index);

// Whether the IPv4 address, given as dotted text or else as a host name to resolve, is a
// multicast address or the limited broadcast address.
bool IsMulticastOrBroadcast(const std::string& address);

} // namespace Core
} // namespace BrantixFlowlaneSDK
