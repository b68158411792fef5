// A character for the VRPN output's tests: named segments with fixed global poses.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "VRPNPoseSource.h"

struct FakeSegment
{
    std::string name;
    float position[3];
    float orientation[4];
};

class FakePoseSource : public VRPNPoseSource
{
public:
    // Segments are taken by move; the solver flag defaults to true, so a source without a solver
    // must ask for it.
    FakePoseSource(const std::string& name, std::vector<FakeSegment> segments, bool solver = true)
        : m_Name(name), m_Segments(std::move(segments)), m_Solver(solver)
    {
    }

    std::string getName() const override { return m_Name; }
    bool hasSolver() const override { return m_Solver; }
    // The count includes segments listed in m_Missing, so callers still see those indexes and get
    // false for them.
    uint32_t numSegments() const override { return uint32_t(m_Segments.size()); }
    // Returns false and leaves pose untouched when the index is past the end or in m_Missing;
    // otherwise copies the name pointer, three position values and four orientation values as
    // stored.
    bool getSegmentPose(uint32_t index, VRPNSegmentPose& pose) override
    {
        if (index >= m_Segments.size() || m_Missing.count(index))
            return false;
        const FakeSegment& s = m_Segments[index];
        pose.name = s.name.c_str();
        for (int i = 0; i < 3; ++i)
            pose.position[i] = s.position[i];
        for (int i = 0; i < 4; ++i)
            pose.orientation[i] = s.orientation[i];
        return true;
    }

    // Indexes for which the solver hands out no segment.
    std::set<uint32_t> m_Missing;

private:
    std::string m_Name;
    std::vector<FakeSegment> m_Segments;
    bool m_Solver;
};
