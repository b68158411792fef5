// Zel::PositionTask: a point of a segment (joint plus tip offset) toward a target position.
#pragma once

#include "IKTask.h"
#include "Task.h"

namespace Zel
{

class PositionTask final : public Task, public IKPositionTask
{
public:
    PositionTask(bool active, uint32_t priority, Segment* segment);
    PositionTask(const PositionTask&) = default;
    PositionTask& operator=(const PositionTask&) = default;

    // IKTask operations of this kind
    void setTarget(const float* p) override;
    void scaleTarget(float s) override { m_Target = scaled(m_Target, s); }
    bool isPositionTask() const override { return m_PositionGoal; }
    bool isForceTask() const override { return m_ForceGoal; }
    bool isSupportTask() const override { return m_SupportGoal; }

    // IKPositionTask
    void setTarget(float x, float y, float z) override;
    void setTarget(const Vec4* target) override { m_Target = *target; }
    const Vec4* getTarget() const override { return &m_Target; }
    void setTipOffset(float x, float y, float z) override { m_TipOffset = vec4(x, y, z); }
    const Vec4* getTipOffset() const override { return &m_TipOffset; }
    void setForce(float x, float y, float z) override;
    const Vec4* getForce() const override { return &m_Force; }
    void setPositionTask(bool on) override;
    void setForceTask(bool force, bool support) override;
    void setSupportRatio(float ratio) override;
    float getSupportRatio() const override { return m_SupportRatio; }
    void setBalanceMomentsActive(bool on) override;
    const Vec4* getPositionError() const override { return &m_PositionError; }
    Vec4* getMoment(Vec4* out) const override;
    void setPoleVector(bool on) override { m_PoleVector = on; }
    bool isPoleVector() const override { return m_PoleVector; }
    void setHalfSpaceOnly(bool on) override { m_HalfSpaceOnly = on; }
    bool isHalfSpaceOnly() const override { return m_HalfSpaceOnly; }
    void setClampTargetToHalfSpace(bool on) override { m_ClampTargetToHalfSpace = on; }
    bool isClampTargetToHalfSpace() const override { return m_ClampTargetToHalfSpace; }
    void setHalfSpaceNormal(float x, float y, float z) override { m_HalfSpaceNormal = vec4(x, y, z); }
    const Vec4* getHalfSpaceNormal() const override { return &m_HalfSpaceNormal; }
    void setHalfSpacePoint(float x, float y, float z) override { m_HalfSpacePoint = vec4(x, y, z); }
    const Vec4* getHalfSpacePoint() const override { return &m_HalfSpacePoint; }

    // Solver side
    void setSimplifiedJacobian(bool on) override;
    void fillJacobian(uint32_t columnCount, uint32_t rowCount) override;
    void computeError() override;
    void resetTarget() override;

    bool hasForceMoments() const { return m_ForceMoments; }
    bool isBalanceMomentsActive() const { return m_BalanceMomentsActive; }

private:
    void momentNotice();
    // The part of q - plane point along the normal when q lies below the plane, else 0.
    // Releases a dependent task the first time it is non-zero.
    Vec4 halfSpaceCorrection(Vec4 q);
    // The error of the constrained point p (tip and zero moment point included).
    Vec4 pointError(Vec4 p);
    // Toward the target, projected onto the normal of the bent limb's plane.
    Vec4 poleVectorError(Vec4 joint, const Vec4* zmp) const;
    void fillFull(uint32_t rowCount);
    void fillSimplified();

    Vec4 m_Target = zero4();
    Vec4 m_TipOffset = zero4();
    Vec4 m_PositionError = zero4();
    Vec4 m_Force = zero4();
    Vec4 m_HalfSpaceNormal = vec4(0.0f, 1.0f, 0.0f);
    Vec4 m_HalfSpacePoint = zero4();
    bool m_PositionGoal = true;
    bool m_ForceGoal = false;
    bool m_SupportGoal = false;
    bool m_BalanceMomentsActive = false;
    bool m_ForceMoments = false;
    bool m_PoleVector = false;
    bool m_HalfSpaceOnly = false;
    bool m_ClampTargetToHalfSpace = false;
    float m_SupportRatio = 1.0f;
};

} // namespace Zel
