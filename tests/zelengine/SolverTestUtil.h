// Small skeletons for the solver tests: bone records from a table, and stderr capture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoneDescriptor.h"
#include "IKSolver.h"
#include "Solver.h"
#include "ZelTestUtil.h"

namespace ZelTest
{

struct Bone
{
    const char* name;
    const char* parent; // null or empty: a root
    float x, y, z;      // rest translation
};

inline std::vector<Zel::BoneDescriptor> descriptors(const std::vector<Bone>& bones)
{
    std::vector<Zel::BoneDescriptor> records(bones.size());
    for (size_t i = 0; i < bones.size(); ++i)
    {
        records[i].name = bones[i].name;
        records[i].parentName = bones[i].parent;
        records[i].restTranslation[0] = bones[i].x;
        records[i].restTranslation[1] = bones[i].y;
        records[i].restTranslation[2] = bones[i].z;
    }
    return records;
}

inline void setupBones(Zel::IKSolver& solver, const std::vector<Bone>& bones)
{
    const std::vector<Zel::BoneDescriptor> records = descriptors(bones);
    solver.setup(records.data(), static_cast<uint32_t>(records.size()));
}

// A chain of n segments along x, each offset length apart from its parent.
inline std::vector<Bone> chain(uint32_t n, float length)
{
    static const char* const names[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
    std::vector<Bone> bones;
    for (uint32_t i = 0; i < n && i < 10; ++i)
        bones.push_back({names[i], i ? names[i - 1] : nullptr, i ? length : 0.0f, 0.0f, 0.0f});
    return bones;
}

// What the code under test writes to standard error.
class CaptureStderr
{
public:
    CaptureStderr() { testing::internal::CaptureStderr(); }
    const std::string& text()
    {
        if (!m_Done)
        {
            m_Text = testing::internal::GetCapturedStderr();
            m_Done = true;
        }
        return m_Text;
    }
    ~CaptureStderr() { text(); }

private:
    std::string m_Text;
    bool m_Done = false;
};

} // namespace ZelTest
