// Signed axis permutations between the native frame (x forward, y left, z up) and output frames.
#include "VAxisMapping.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cmath>
#include <cstdio>

namespace BrantixFlowlaneSDK
{
namespace Core
{

namespace
{

// Below this a length counts as zero.
const double kEpsilon = 2.220446049250313e-15;

// One native direction as a sign and the index of the native component it lies on.
struct NativeAxis
{
    double sign;
    int component; // 0 x, 1 y, 2 z
};

// Decodes a direction as the header's enum comments give it; a value outside the enumeration gives
// sign 0 on component x, which SetAxisMapping later rejects.
NativeAxis nativeAxis(uint32_t direction)
{
    switch (direction)
    {
    case Direction::Up: return {1.0, 2};
    case Direction::Down: return {-1.0, 2};
    case Direction::Left: return {1.0, 1};
    case Direction::Right: return {-1.0, 1};
    case Direction::Forward: return {1.0, 0};
    case Direction::Backward: return {-1.0, 0};
    default: return {0.0, 0};
    }
}

// Reads a row-major Matrix3 element; the helpers below all share this layout.
double at(const Matrix3& m, int row, int column) { return m[row * 3 + column]; }

Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 result{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result[r * 3 + c] = at(a, r, 0) * at(b, 0, c) + at(a, r, 1) * at(b, 1, c) + at(a, r, 2) * at(b, 2, c);
    return result;
}

Vector3 multiply(const Matrix3& m, const Vector3& v)
{
    Vector3 result{};
    for (int r = 0; r < 3; ++r)
        result[r] = at(m, r, 0) * v[0] + at(m, r, 1) * v[1] + at(m, r, 2) * v[2];
    return result;
}

// For the signed permutation matrices built here the transpose is also the inverse, which
// MapRotation and the From variants depend on.
Matrix3 transpose(const Matrix3& m)
{
    Matrix3 result{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result[c * 3 + r] = m[r * 3 + c];
    return result;
}

double length(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Formats index with a printf format that must take one long long, and appends the text to name;
// the result is cut to 63 characters.
std::string withIndex(const char* format, const std::string& name, long long index)
{
    char text[64];
    std::snprintf(text, sizeof text, format, index);
    return name + text;
}

} // namespace

// A default-built mapping has all three directions Up and a zero matrix, so MapVector returns zero
// vectors until SetAxisMapping succeeds.
VAxisMapping::VAxisMapping() : m_X(Direction::Up), m_Y(Direction::Up), m_Z(Direction::Up), m_Matrix{} {}

VAxisMapping::~VAxisMapping() = default;

std::shared_ptr<VAxisMapping> VAxisMapping::Create(Direction::Enum x, Direction::Enum y, Direction::Enum z,
                                                   uint32_t& status)
{
    auto mapping = std::make_shared<VAxisMapping>();
    status = static_cast<uint32_t>(mapping->SetAxisMapping(x, y, z));
    if (status != 0)
        return nullptr;
    return mapping;
}

// Example: x Forward, y Left, z Up gives the identity and status 0. x Left, y Forward, z Up gives
// cross(+y, +x) = -z, not +z, so status 2.
int32_t VAxisMapping::SetAxisMapping(Direction::Enum x, Direction::Enum y, Direction::Enum z)
{
    const NativeAxis axes[3] = {nativeAxis(x), nativeAxis(y), nativeAxis(z)};

    // Each native component must be used exactly once. An invalid direction counts as a use of x,
    // so it can pass here.
    int uses[3] = {0, 0, 0};
    for (const NativeAxis& axis : axes)
        ++uses[axis.component];
    if (uses[0] != 1 || uses[1] != 1 || uses[2] != 1)
        return 1;

    // Row k holds the sign at the native component of output axis k, so output[k] = sign *
    // native[component].
    Vector3 rows[3] = {};
    for (int k = 0; k < 3; ++k)
        rows[k][axes[k].component] = axes[k].sign;
    // The entries are only 0 and ±1, so exact comparison is reliable. A zero row from an invalid
    // direction never equals the cross product, so it also fails here.
    if (CrossProduct(rows[0], rows[1]) != rows[2])
        return 2;

    // Nothing is stored until both checks pass, so a failed call leaves the old mapping in place.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            m_Matrix[k * 3 + c] = rows[k][c];
    m_X = x;
    m_Y = y;
    m_Z = z;
    return 0;
}

void VAxisMapping::GetAxisMapping(Direction::Enum& x, Direction::Enum& y, Direction::Enum& z) const
{
    x = m_X;
    y = m_Y;
    z = m_Z;
}

void VAxisMapping::GetMatrix(Matrix3& matrix) const { matrix = m_Matrix; }

Vector3 VAxisMapping::MapVector(const Vector3& v) const { return multiply(m_Matrix, v); }

// Conjugating by M expresses the native rotation in the output axes; M transposed stands in for
// M's inverse.
Matrix3 VAxisMapping::MapRotation(const Matrix3& r) const
{
    return multiply(multiply(m_Matrix, r), transpose(m_Matrix));
}

// The transpose of reference undoes the other mapping, bringing v back to native axes; M then
// carries it into this mapping's axes.
Vector3 VAxisMapping::MapVectorFrom(const Vector3& v, const Matrix3& reference) const
{
    return multiply(m_Matrix, multiply(transpose(reference), v));
}

Matrix3 VAxisMapping::MapRotationFrom(const Matrix3& r, const Matrix3& reference) const
{
    const Matrix3 toNative = multiply(multiply(transpose(reference), r), reference);
    return multiply(multiply(m_Matrix, toNative), transpose(m_Matrix));
}

std::string DirectionToString(uint32_t direction)
{
    switch (direction)
    {
    case Direction::Up: return "Up";
    case Direction::Down: return "Down";
    case Direction::Left: return "Left";
    case Direction::Right: return "Right";
    case Direction::Forward: return "Forward";
    case Direction::Backward: return "Backward";
    default: return std::string();
    }
}

Vector3 Add(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vector3 Subtract(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vector3 Multiply(const Vector3& v, double s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vector3 Divide(const Vector3& v, double s) { return {v[0] / s, v[1] / s, v[2] / s}; }

Vector3 CrossProduct(const Vector3& a, const Vector3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Matrix4 Transpose(const Matrix4& m)
{
    Matrix4 result{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result[c * 4 + r] = m[r * 4 + c];
    return result;
}

// Example: the identity has trace 3, so s = 2, w = 1 and x = y = z = 0.
Quaternion RotationMatrixToQuaternion(const Matrix3& m)
{
    Quaternion q{}; // x, y, z, w
    const double trace = at(m, 0, 0) + at(m, 1, 1) + at(m, 2, 2);
    if (trace > 0.0)
    {
        const double s = std::sqrt(trace + 1.0);
        q[3] = s / 2.0;
        q[0] = (at(m, 2, 1) - at(m, 1, 2)) / (2.0 * s);
        q[1] = (at(m, 0, 2) - at(m, 2, 0)) / (2.0 * s);
        q[2] = (at(m, 1, 0) - at(m, 0, 1)) / (2.0 * s);
    }
    else
    {
        // With a trace of zero or less, w may be small. The largest diagonal element picks the
        // component to solve first, which keeps s away from zero.
        int i = 0;
        if (at(m, 1, 1) > at(m, 0, 0))
            i = 1;
        if (at(m, 2, 2) > at(m, i, i))
            i = 2;
        // j and k follow i cyclically (x→y→z→x), which keeps the sign pattern of the formulas
        // valid for every i.
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        const double s = std::sqrt(at(m, i, i) - at(m, j, j) - at(m, k, k) + 1.0);
        q[i] = s / 2.0;
        q[j] = (at(m, j, i) + at(m, i, j)) / (2.0 * s);
        q[k] = (at(m, k, i) + at(m, i, k)) / (2.0 * s);
        q[3] = (at(m, k, j) - at(m, j, k)) / (2.0 * s);
    }
    // Normalising removes rounding left by the two branches.
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q)
        c /= norm;
    return q;
}

// The angle is 2·atan2(|v|, w) and the axis is v/|v|. Example: a turn of 90° about z gives q = (0,
// 0, 0.7071, 0.7071), angle π/2, and the result (0, 0, π/2).
Vector3 RotationMatrixToHelical(const Matrix3& r)
{
    const Quaternion q = RotationMatrixToQuaternion(r);
    const Vector3 v{q[0], q[1], q[2]};
    const double n = length(v);
    // Near the identity the vector part is itself near zero, so it is returned as it is.
    if (n <= kEpsilon)
        return v;
    return Multiply(v, 2.0 * std::atan2(n, q[3]) / n);
}

Vector3 RotationMatrixToEulerXYZ(const Matrix3& m)
{
    Vector3 angles{};
    // For Rx Ry Rz, element (0,2) is sin y, so y lies in [-π/2, π/2].
    angles[1] = std::asin(at(m, 0, 2));
    if (std::fabs(std::cos(angles[1])) > kEpsilon)
    {
        // Away from lock, -m12/m22 and -m01/m00 each give a tangent, scaled by the same cos y,
        // which atan2 cancels.
        angles[0] = std::atan2(-at(m, 1, 2), at(m, 2, 2));
        angles[2] = std::atan2(-at(m, 0, 1), at(m, 0, 0));
    }
    else
    {
        // Gimbal lock: only x + z or x - z is known; z takes 0.
        angles[2] = 0.0;
        angles[0] = angles[1] > 0.0 ? std::atan2(at(m, 1, 0), at(m, 1, 1)) : -std::atan2(at(m, 0, 1), at(m, 1, 1));
    }
    return angles;
}

std::string DeviceName(const std::string& name, int index)
{
    // Example: an empty name with index 3 gives "Unnamed Device 3".
    return name.empty() ? withIndex("Unnamed Device %lld", std::string(), index) : name;
}

std::string DeviceOutputName(const std::string& name, int index)
{
    // Widening to long long before adding 1 keeps the maximum int from overflowing. Index 0 gives
    // "Unnamed Device Output 1".
    return name.empty() ? withIndex("Unnamed Device Output %lld", std::string(), index + 1LL) : name;
}

// Example: "Cam" with index 2 gives "Cam (2)".
std::string DecoratedName(const std::string& name, int index) { return withIndex(" (%lld)", name, index); }

bool IsMulticastOrBroadcast(const std::string& address)
{
    boost::system::error_code error;
    boost::asio::ip::address_v4 parsed = boost::asio::ip::make_address_v4(address, error);
    // Text that is not dotted IPv4 is looked up synchronously as a host name, for IPv4 only, and
    // the first result is used. A failed or empty lookup counts as false.
    if (error)
    {
        boost::asio::io_context context;
        boost::asio::ip::udp::resolver resolver(context);
        const auto results = resolver.resolve(boost::asio::ip::udp::v4(), address, "", error);
        if (error || results.empty())
            return false;
        parsed = results.begin()->endpoint().address().to_v4();
    }
    return parsed.is_multicast() || parsed == boost::asio::ip::address_v4::broadcast();
}

} // namespace Core
} // namespace BrantixFlowlaneSDK
