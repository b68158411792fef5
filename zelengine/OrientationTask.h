// Zel::OrientationTask: a segment's global orientation toward a target, or an axis aimed along a direction.
#pragma once

#include "IKTask.h"
#include "Task.h"

namespace Zel
{

// The world rotation, scaled by the sine of its angle, that carries g onto target:
// -2 e.w (e.x, e.y, e.z) with e = g conj(target). Unchanged when target is negated.
inline Vec4 orientationError(Vec4 g, Vec4 target)
{
    const Vec4 e = quatMul(g, conj(target));
    return xyz(scaled(e, -2.0f * getW(e)));
}

class OrientationTask final : public Task, public IKOrientationTask
{
public:
    OrientationTask(bool active, uint32_t priority, Segment* segment);
    OrientationTask(const OrientationTask&) = default;
    OrientationTask& operator=(const OrientationTask&) = default;

    // IKTask operations of this kind
    using Task::setTarget;
    bool isOrientationTask() const override { return true; }

    // IKOrientationTask
    void setTargetMatrix(const float* m) override;
    void setTarget(float x, float y, float z, float w) override { m_Target = vec4(x, y, z, w); }
    void setTarget(const Vec4* q) override;
    const Vec4* getTarget() const override { return &m_Target; }
    void setAimAxis(float x, float y, float z) override;
    const Vec4* getAimAxis() const override { return &m_AimAxis; }
    void setAimDirection(float x, float y, float z) override;
    const Vec4* getAimDirection() const override { return &m_AimDirection; }
    void setAimMode(bool on) override { m_AimMode = on; }
    bool isAimMode() const override { return m_AimMode; }

    // Solver side
    void setSimplifiedJacobian(bool on) override;
    void fillJacobian(uint32_t columnCount, uint32_t rowCount) override;
    void computeError() override;
    void resetTarget() override;

    const float* targetMatrix() const { return m_TargetMatrix; }

private:
    void fillFull(uint32_t columnCount);
    void fillSimplified(uint32_t columnCount);
    // A deferred task stays silent until the task it depends on releases it.
    bool silenced(uint32_t columnCount);

    bool m_AimMode = false;
    Vec4 m_AimAxis = zero4();
    float m_TargetMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    Vec4 m_Target = identityQuat();
    Vec4 m_AimDirection = zero4();
};

} // namespace Zel
