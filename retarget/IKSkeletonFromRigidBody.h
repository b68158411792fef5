// The character skeleton that follows rigid bodies, one text channel each, through a glitch filter.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "CsvRecord.h"
#include "IKSkeleton.h"

// One body's channel and its filtered pose. A pose at the origin or a jump of 100 units or more
// is replaced by the last good pose; once the body is back its pose is blended in from the held
// one over 34 updates.
struct RigidBodySource
{
    explicit RigidBodySource(std::istream* in) : stream(in) {}

    // The name from the names line, then the parents line is skipped. False when the channel
    // ran dry before a usable names line came.
    bool readName();
    // Takes the next line when it has a pose, then filters.
    void readFrame();

    std::string name;
    std::istream* stream;
    // One record for every frame line: its room is reused, so a frame reads without allocating.
    CsvRecord record;
    Vec3f position;
    Vec3f heldPosition;
    Quatf heldRotation;
    Quatf rotation;
    Vec3f initialPosition;
    Quatf initialRotation;
    // Below 1 with blending clear: the jump test waits for the first glitch, so the static pose
    // line cannot count as a jump away from the origin.
    float blendFactor = 0.0f;
    bool blending = false;

    static const int kEmptyNameAttempts = 3;
    static constexpr float kBlendStep = 0.03f;
    static constexpr float kJumpDistance = 100.0f;
};

// The first body with exactly that name, or null.
RigidBodySource* findRigidBody(std::vector<RigidBodySource>& bodies, const std::string& name);

// From a at t <= 0 to b at t >= 1 along the shorter arc, normalised.
Quatf slerp(const Quatf& a, const Quatf& b, float t);

class IKSkeletonFromRigidBody : public IKSkeleton
{
public:
    // A stream whose channel holds no usable names line gives no body.
    IKSkeletonFromRigidBody(const char* path, std::vector<std::istream*> streams);
    ~IKSkeletonFromRigidBody() override;

    void update() override;
    int32_t getFrameNumber() const override { return 1; }
    bool init(const OptionsFile& options) override;
    bool setupTasks(const OptionsFile& options) override;
    bool setTaskOffset() override;

    const std::vector<RigidBodySource>& getBodies() const { return m_Bodies; }
    const TaskBindings& getBindings() const { return m_Bindings; }

private:
    std::vector<RigidBodySource> m_Bodies;
    TaskBindings m_Bindings;
};
