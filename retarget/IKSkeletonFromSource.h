// The character skeleton that follows one subject of the data server through its text channel.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "CsvRecord.h"
#include "IKSkeleton.h"

struct SourceSegment
{
    std::string name;
    std::string parentName;
    Quatf localRotation;
    Quatf globalRotation;
    Vec3f localPosition;
    Vec3f globalPosition;
    // Into the same list; none for a root or a parent name that names no segment.
    const SourceSegment* parent = nullptr;
};

// The subject as its channel describes it: the header's segments and the last frame's poses.
class SourceSkeleton
{
public:
    // Reads the names and parents lines at once.
    SourceSkeleton(std::istream& stream, float sourceScale);
    ~SourceSkeleton();
    SourceSkeleton(const SourceSkeleton&) = delete;
    SourceSkeleton& operator=(const SourceSkeleton&) = delete;

    void readHeader();
    // Takes the next line when it carries seven fields per segment; otherwise keeps the last pose.
    // An occluded segment (its rotation reads 0,0,0,0) keeps its last rotation, and its last
    // translation too when that reads 0,0,0.
    void readFrame();
    void computeGlobalPoses();

    // The first segment of that name; the empty name matches none.
    const SourceSegment* findSegment(const std::string& name) const;

    const std::vector<SourceSegment>& getSegments() const { return m_Segments; }
    int32_t getFrameNumber() const { return m_FrameNumber; }
    float getSourceScale() const { return m_SourceScale; }
    void setSourceScale(float scale) { m_SourceScale = scale; }

    // Attempts on an empty channel before the header read gives up: nothing writes to a channel
    // while the skeletons are built, so waiting longer cannot help.
    static const int kEmptyHeaderAttempts = 3;

private:
    std::istream* m_pStream;
    // One record for every frame line: its room is reused, so a frame reads without allocating.
    CsvRecord m_Record;
    // Never resized after the header: the parent pointers point into it.
    std::vector<SourceSegment> m_Segments;
    bool m_Changed = false;
    float m_SourceScale;
    int32_t m_FrameNumber = 0;
};

class IKSkeletonFromSource : public IKSkeleton
{
public:
    IKSkeletonFromSource(const char* path, std::istream& stream);
    ~IKSkeletonFromSource() override;

    void update() override;
    int32_t getFrameNumber() const override;
    bool init(const OptionsFile& options) override;
    bool setupTasks(const OptionsFile& options) override;
    bool setTaskOffset() override;

    bool readSegmentMapping(const OptionsFile& options);

    const std::map<const Zel::IKSegment*, std::string>& getSegmentMap() const { return m_SegmentMap; }
    const TaskBindings& getBindings() const { return m_Bindings; }
    const SourceSkeleton& getSource() const { return m_Source; }

private:
    // A bone whose target orientation follows a source segment, looked up once: neither the
    // solver's segments nor the header's segments move after start-up.
    struct BoneTarget
    {
        Zel::IKSegment* segment;
        const SourceSegment* source;
        Quatf fromSourceParent;
        Quatf fromSource;
    };

    std::map<const Zel::IKSegment*, std::string> m_SegmentMap;
    std::vector<BoneTarget> m_BoneTargets;
    TaskBindings m_Bindings;
    SourceSkeleton m_Source;
};
