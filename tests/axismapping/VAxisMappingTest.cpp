// Axis mappings: the direction table, validation, mapping of vectors and rotations, helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RowMajor3.h"
#include "VAxisMapping.h"

namespace
{

using namespace BrantixFlowlaneSDK::Core;
using TestSupport::Product;

// Casts raw numbers to Direction::Enum so the table can hold 6, which DirectionToString gives as
// an empty name in the last test.
Direction::Enum dir(uint32_t value) { return static_cast<Direction::Enum>(value); }

// One expectation: an axis triple, the status that Create and SetAxisMapping should report, and,
// on status 0, the mapping matrix.
struct Case
{
    Direction::Enum x, y, z;
    uint32_t status;
    Matrix3 matrix; // rows; unused when the status is not 0
};

// Row i is output axis i in native coordinates, with native x Forward, y Left and z Up, as the
// identity entry shows. Forward, Up, Right has second row (0,0,1) and third row (0,-1,0), since
// Right is minus Left. The table expects 1 for repeated axes and an invalid y, and 2 for mirrored
// triples and an invalid x.
const Case kCases[] = {
    {Direction::Forward, Direction::Left, Direction::Up, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {Direction::Forward, Direction::Up, Direction::Right, 0, {1, 0, 0, 0, 0, 1, 0, -1, 0}},
    {Direction::Up, Direction::Forward, Direction::Left, 0, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
    {Direction::Backward, Direction::Right, Direction::Up, 0, {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
    {Direction::Left, Direction::Forward, Direction::Down, 0, {0, 1, 0, 1, 0, 0, 0, 0, -1}},
    {Direction::Forward, Direction::Right, Direction::Up, 2, {}},
    {Direction::Forward, Direction::Left, Direction::Down, 2, {}},
    {Direction::Forward, Direction::Forward, Direction::Up, 1, {}},
    {Direction::Up, Direction::Up, Direction::Left, 1, {}},
    {dir(6), Direction::Left, Direction::Up, 2, {}},
    {Direction::Forward, dir(6), Direction::Up, 1, {}},
};

const Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(VAxisMapping, DirectionsGiveTheirMatrixOrAStatus)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        // Preset to 99 so that a Create that never writes status fails the check.
        uint32_t status = 99;
        const auto mapping = VAxisMapping::Create(c.x, c.y, c.z, status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(mapping == nullptr, c.status != 0);

        // A failed change keeps the mapping as it was.
        uint32_t unused;
        // Made fresh on every pass, so each SetAxisMapping starts from the y-up mapping of
        // kCases[1].
        const auto yUp = VAxisMapping::Create(Direction::Forward, Direction::Up, Direction::Right, unused);
        ASSERT_NE(yUp, nullptr);
        EXPECT_EQ(yUp->SetAxisMapping(c.x, c.y, c.z), int32_t(c.status));
        const Case& expected = c.status == 0 ? c : kCases[1];
        Matrix3 matrix;
        yUp->GetMatrix(matrix);
        EXPECT_EQ(matrix, expected.matrix);
        Direction::Enum x, y, z;
        yUp->GetAxisMapping(x, y, z);
        EXPECT_EQ(x, expected.x);
        EXPECT_EQ(y, expected.y);
        EXPECT_EQ(z, expected.z);
    }
}

TEST(VAxisMapping, ChangesOfFrameRoundTrip)
{
    const Vector3 v = {0.5, -2.0, 3.25};
    // Rows are unit length and mutually orthogonal; for example, 0.36² + 0.48² + 0.8² = 1.
    const Matrix3 r = {0.36, 0.48, -0.8, -0.8, 0.6, 0.0, 0.48, 0.64, 0.6}; // a proper rotation

    std::vector<std::shared_ptr<VAxisMapping>> valid;
    for (const Case& c : kCases)
    {
        uint32_t status;
        if (auto mapping = VAxisMapping::Create(c.x, c.y, c.z, status))
            valid.push_back(mapping);
    }
    // EXPECT_EQ on doubles holds exactly because every valid mapping matrix holds only 0 and ±1,
    // so mapping only moves and negates entries.
    for (const auto& mapping : valid)
    {
        // The identity rotation stays the identity in any frame, and from the identity frame the
        // From variants must equal the plain mappings.
        EXPECT_EQ(mapping->MapRotationFrom(kIdentity, kIdentity), kIdentity);
        EXPECT_EQ(mapping->MapVectorFrom(v, kIdentity), mapping->MapVector(v));
        EXPECT_EQ(mapping->MapRotationFrom(r, kIdentity), mapping->MapRotation(r));
        // Expressed in another mapping's frame, turned back and into this one.
        for (const auto& other : valid)
        {
            Matrix3 p;
            // p is the other mapping's matrix, the frame in which other->MapVector(v) is
            // expressed.
            other->GetMatrix(p);
            EXPECT_EQ(mapping->MapVectorFrom(other->MapVector(v), p), mapping->MapVector(v));
            EXPECT_EQ(mapping->MapRotationFrom(other->MapRotation(r), p), mapping->MapRotation(r));
        }
    }
}

TEST(VAxisMapping, YUpMapsVectorsAndRotations)
{
    uint32_t status;
    const auto yUp = VAxisMapping::Create(Direction::Forward, Direction::Up, Direction::Right, status);
    ASSERT_NE(yUp, nullptr);
    // Row-times-vector trace: (1,0,0)·(1,2,3) = 1, (0,0,1)·(1,2,3) = 3 and (0,-1,0)·(1,2,3) = -2.
    EXPECT_EQ(yUp->MapVector({1, 2, 3}), (Vector3{1, 3, -2}));
    // A quarter turn about native up is a quarter turn about the output's y.
    const Matrix3 aboutZ = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    // The expected matrix equals M·aboutZ·Mᵀ, with M the y-up matrix.
    EXPECT_EQ(yUp->MapRotation(aboutZ), (Matrix3{0, 0, 1, 0, 1, 0, -1, 0, 0}));
}

// The rotation matrix of a unit quaternion stored as x, y, z, w, laid out row by row.
Matrix3 matrixOf(const Quaternion& q)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}

TEST(VAxisMappingHelpers, RotationConversions)
{
    const double h = std::sqrt(0.5);
    // Both branches: positive trace, and each diagonal element leading.
    const Quaternion quaternions[] = {{0, 0, 0, 1},  {0.1, -0.2, 0.3, 0.9}, {1, 0, 0, 0},
                                      {0, 1, 0, 0},  {0, 0, 1, 0},          {h, h, 0, 0},
                                      {0.5, -0.5, 0.5, -0.5}};
    // q is a copy, so normalising it leaves the table as written.
    for (Quaternion q : quaternions)
    {
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& c : q)
            c /= n;
        const Quaternion back = RotationMatrixToQuaternion(matrixOf(q));
        // q and -q give the same matrix, so the result is compared after taking q's sign.
        const double sign = back[0] * q[0] + back[1] * q[1] + back[2] * q[2] + back[3] * q[3] < 0 ? -1 : 1;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i], sign * q[i], 1e-12) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
    }

    const double a = 0.5;
    // A turn of a about z should come back as the axis scaled by the angle, that is (0, 0, a).
    const Vector3 helical = RotationMatrixToHelical(matrixOf({0, 0, std::sin(a / 2), std::cos(a / 2)}));
    EXPECT_NEAR(helical[0], 0, 1e-15);
    EXPECT_NEAR(helical[1], 0, 1e-15);
    EXPECT_NEAR(helical[2], a, 1e-12);
    EXPECT_EQ(RotationMatrixToHelical(kIdentity), (Vector3{0, 0, 0}));

    auto about = [](int axis, double angle) {
        Quaternion q{0, 0, 0, std::cos(angle / 2)};
        q[axis] = std::sin(angle / 2);
        return matrixOf(q);
    };
    // Composed as X·Y·Z, which must split back into 0.3, -0.4 and 1.1.
    const Vector3 euler = RotationMatrixToEulerXYZ(Product(Product(about(0, 0.3), about(1, -0.4)), about(2, 1.1)));
    EXPECT_NEAR(euler[0], 0.3, 1e-12);
    EXPECT_NEAR(euler[1], -0.4, 1e-12);
    EXPECT_NEAR(euler[2], 1.1, 1e-12);
    // At y = 90 degrees only x + z is known; z takes 0.
    Matrix3 locked = Product(Product(about(0, 0.3), about(1, M_PI / 2)), about(2, 0.2));
    // Entry 2 (row 0, column 2) is the sine of the y angle. Setting it to exactly 1 puts the
    // conversion on the 90-degree case, where 0.3 + 0.2 = 0.5 goes to x.
    locked[2] = 1.0;
    const Vector3 gimbal = RotationMatrixToEulerXYZ(locked);
    EXPECT_NEAR(gimbal[0], 0.5, 1e-12);
    EXPECT_EQ(gimbal[2], 0.0);
}

TEST(VAxisMappingHelpers, NamesVectorsAndAddresses)
{
    const char* names[] = {"Up", "Down", "Left", "Right", "Forward", "Backward", ""};
    for (uint32_t d = 0; d < 7; ++d)
        EXPECT_EQ(DirectionToString(d), names[d]);

    EXPECT_EQ(CrossProduct({1, 0, 0}, {0, 1, 0}), (Vector3{0, 0, 1}));
    EXPECT_EQ(Add({1, 2, 3}, {1, 1, 1}), (Vector3{2, 3, 4}));
    EXPECT_EQ(Subtract({1, 2, 3}, {1, 1, 1}), (Vector3{0, 1, 2}));
    EXPECT_EQ(Multiply({1, 2, 3}, 2), (Vector3{2, 4, 6}));
    EXPECT_EQ(Divide({2, 4, 6}, 2), (Vector3{1, 2, 3}));
    Matrix4 m{};
    m[1] = 5; // row 0, column 1
    // Index 4 is row 1, column 0 of the row-major 4×4, where the transpose moves the 5.
    EXPECT_EQ(Transpose(m)[4], 5);
    EXPECT_EQ(Transpose(m)[1], 0);

    EXPECT_EQ(DeviceName("", 3), "Unnamed Device 3");
    EXPECT_EQ(DeviceName("Glove", 3), "Glove");
    // DeviceOutputName numbers from index + 1 (3 gives 4), while DeviceName uses the index as
    // given.
    EXPECT_EQ(DeviceOutputName("", 3), "Unnamed Device Output 4");
    EXPECT_EQ(DeviceOutputName("Out", 3), "Out");
    EXPECT_EQ(DecoratedName("Glove", 2), "Glove (2)");

    struct Address
    {
        const char* text;
        bool special;
    };
    // The bounds of the 224–239 multicast range and the addresses just outside it, the limited
    // broadcast address, loopback, and a name that is not a dotted address.
    const Address addresses[] = {{"224.0.0.0", true},        {"239.255.255.255", true}, {"223.255.255.255", false},
                                 {"240.0.0.0", false},       {"255.255.255.255", true}, {"127.0.0.1", false},
                                 {"localhost", false}};
    for (const Address& a : addresses)
        EXPECT_EQ(IsMulticastOrBroadcast(a.text), a.special) << a.text;
}

} // namespace
