// The facade's forwarding to its solver object.
#include "IKSolver.h"

#include "EngineMemory.h"
#include "Solver.h"

namespace Zel
{

// engineNew puts the Solver in a zero-filled 128-byte aligned block; when none can be had
// m_pSolver stays null, and since every method below dereferences it directly, callers check
// isValid first.
IKSolver::IKSolver() : m_pSolver(engineNew<Solver>()) {}

// engineDelete does nothing for null, so a facade whose allocation failed is destroyed without
// error; otherwise it runs ~Solver and passes the block to the free hook installed at that moment,
// which should belong to the same hook pair that allocated it.
IKSolver::~IKSolver() { engineDelete(m_pSolver); }

// bones points at count descriptors; the facade passes both through without checks.
void IKSolver::setup(const BoneDescriptor* bones, uint32_t count) { m_pSolver->setup(bones, count); }
// Valid indexes for getSegmentByIndex run from 0 to numSegments() - 1.
uint32_t IKSolver::numSegments() const { return m_pSolver->numSegments(); }
IKSegment* IKSolver::getSegmentByIndex(uint32_t index) { return m_pSolver->getSegmentByIndex(index); }
IKSegment* IKSolver::getSegment(const char* name) { return m_pSolver->getSegment(name); }
IKSegment* IKSolver::getRootSegment() { return m_pSolver->getRootSegment(); }

IKPositionTask* IKSolver::addPositionTask(const char* name, int32_t priority)
{
    return m_pSolver->addPositionTask(name, priority);
}

IKOrientationTask* IKSolver::addOrientationTask(const char* name, int32_t priority)
{
    return m_pSolver->addOrientationTask(name, priority);
}

void IKSolver::removeTask(IKTask* task) { m_pSolver->removeTask(task); }
IKBalanceTask* IKSolver::addBalanceTask(uint32_t gravityAxis, bool moments, bool balance, int32_t priority)
{
    return m_pSolver->addBalanceTask(gravityAxis, moments, balance, priority);
}
IKBalanceTask* IKSolver::getBalanceTask() const { return m_pSolver->getBalanceTask(); }
void IKSolver::removeBalanceTask() { m_pSolver->removeBalanceTask(); }
// Dependency state reads back through IKTask's isDeferred, getDependentTask and getSourceTask; a
// deferred orientation task writes zero errors and clears its rows until it is released.
void IKSolver::setTaskDependency(IKTask* task, bool on, IKTask* source) { m_pSolver->setTaskDependency(task, on, source); }
uint32_t IKSolver::getNumTasks() const { return m_pSolver->getNumTasks(); }

bool IKSolver::solve(uint32_t maxIterations) { return m_pSolver->solve(maxIterations); }
// Only the pointer is passed on and solves read *flag, so the atomic must stay alive while any
// solve can see it, until the pointer is replaced or reset to null.
void IKSolver::setAbortFlag(const std::atomic<bool>* flag) { m_pSolver->setAbortFlag(flag); }
bool IKSolver::tunePCoefficient(uint32_t maxIterations, uint32_t* status)
{
    return m_pSolver->tunePCoefficient(maxIterations, status);
}
bool IKSolver::rebuild() { return m_pSolver->rebuild(); }
void IKSolver::reset() { m_pSolver->reset(); }
void IKSolver::invalidate() { m_pSolver->invalidate(); }
void IKSolver::updateForwardKinematics() { m_pSolver->updateForwardKinematics(); }
bool IKSolver::isForwardKinematicsValid() const { return m_pSolver->isForwardKinematicsValid(); }
void IKSolver::updateStretchRatios(float factor) { m_pSolver->updateStretchRatios(factor); }
void IKSolver::computeSkeletonSize() { m_pSolver->computeSkeletonSize(); }
const Vec4* IKSolver::getCentreOfMass() const { return m_pSolver->getCentreOfMass(); }
// Reads through the root segment with no null test, hence the header's rule; the pointer stays
// valid as long as the root segment does.
const Vec4* IKSolver::getRootTranslation() const { return m_pSolver->getRootSegment()->getLocalTranslation(); }
void IKSolver::scale(float factor) { m_pSolver->scale(factor); }
void IKSolver::setTargetOrientations(const float* const* const* frames, int32_t frameCount)
{
    m_pSolver->setTargetOrientations(frames, frameCount);
}
void IKSolver::setTaskTargets(const float* const* targets) { m_pSolver->setTaskTargets(targets); }
void IKSolver::setUserData(uint64_t value) { m_pSolver->setUserData(value); }
uint64_t IKSolver::getUserData() const { return m_pSolver->getUserData(); }
void IKSolver::dumpSettings(const char* path) const { m_pSolver->dumpSettings(path); }

// Each setting below forwards to the matching Solver member; the facade keeps no copy, so a getter
// answers whatever the solver holds, including changes made through solver().
void IKSolver::setSolutionTolerance(float tolerance) { m_pSolver->setSolutionTolerance(tolerance); }
float IKSolver::getSolutionTolerance() const { return m_pSolver->getSolutionTolerance(); }
void IKSolver::setTranslateRoot(bool on) { m_pSolver->setTranslateRoot(on); }
bool IKSolver::isTranslateRoot() const { return m_pSolver->isTranslateRoot(); }
void IKSolver::setRootTranslationWeight(float weight) { m_pSolver->setRootTranslationWeight(weight); }
float IKSolver::getRootTranslationWeight() const { return m_pSolver->getRootTranslationWeight(); }
void IKSolver::enableRootTargetTranslation(bool on) { m_pSolver->enableRootTargetTranslation(on); }
bool IKSolver::isRootTargetTranslationEnabled() const { return m_pSolver->isRootTargetTranslationEnabled(); }
void IKSolver::setRootTargetTranslation(float x, float y, float z) { m_pSolver->setRootTargetTranslation(x, y, z); }
const Vec4* IKSolver::getRootTargetTranslation() const { return m_pSolver->getRootTargetTranslation(); }
void IKSolver::setTotalFigureMass(float mass) { m_pSolver->setTotalFigureMass(mass); }
float IKSolver::getTotalFigureMass() const { return m_pSolver->getTotalFigureMass(); }
void IKSolver::setZMP(float x, float y, float z) { m_pSolver->setZMP(x, y, z); }
void IKSolver::useDefaultZMP(bool on) { m_pSolver->useDefaultZMP(on); }
bool IKSolver::isDefaultZMP() const { return m_pSolver->isDefaultZMP(); }
// Copies the ZMP by value, so the caller's result is not touched by a later setZMP; getZMPAddress
// instead returns the solver's pointer itself.
Vec4 IKSolver::getZMP() const { return *m_pSolver->getZMP(); }
const Vec4* IKSolver::getZMPAddress() const { return m_pSolver->getZMP(); }
void IKSolver::setRescaleTasks(bool on) { m_pSolver->setRescaleTasks(on); }
bool IKSolver::isRescaleTasks() const { return m_pSolver->isRescaleTasks(); }
void IKSolver::setLimitsGain(float gain) { m_pSolver->setLimitsGain(gain); }
float IKSolver::getLimitsGain() const { return m_pSolver->getLimitsGain(); }
void IKSolver::setRetargetingGain(float gain) { m_pSolver->setRetargetingGain(gain); }
float IKSolver::getRetargetingGain() const { return m_pSolver->getRetargetingGain(); }
void IKSolver::setTaskPrecision(float precision) { m_pSolver->setTaskPrecision(precision); }
float IKSolver::getTaskPrecision() const { return m_pSolver->getTaskPrecision(); }
void IKSolver::setSecondaryTaskWeight(float weight) { m_pSolver->setSecondaryTaskWeight(weight); }
float IKSolver::getSecondaryTaskWeight() const { return m_pSolver->getSecondaryTaskWeight(); }
void IKSolver::setSecondaryTaskPrecision(float precision) { m_pSolver->setSecondaryTaskPrecision(precision); }
float IKSolver::getSecondaryTaskPrecision() const { return m_pSolver->getSecondaryTaskPrecision(); }
void IKSolver::setMomentsWeight(float weight) { m_pSolver->setMomentsWeight(weight); }
float IKSolver::getMomentsWeight() const { return m_pSolver->getMomentsWeight(); }
void IKSolver::setMomentsPrecision(float precision) { m_pSolver->setMomentsPrecision(precision); }
float IKSolver::getMomentsPrecision() const { return m_pSolver->getMomentsPrecision(); }
void IKSolver::setPCoefficient(float p) { m_pSolver->setPCoefficient(p); }
float IKSolver::getPCoefficient() const { return m_pSolver->getPCoefficient(); }
// Solver-wide switch; each segment also has its own through IKSegment::setShadowPose.
void IKSolver::setShadowPose(bool on) { m_pSolver->setShadowPose(on); }
void IKSolver::allowLimitsWithRetargeting(bool on) { m_pSolver->allowLimitsWithRetargeting(on); }
bool IKSolver::isLimitsWithRetargetingAllowed() const { return m_pSolver->isLimitsWithRetargetingAllowed(); }
void IKSolver::setTotalBoneLength(float length) { m_pSolver->setTotalBoneLength(length); }
float IKSolver::getTotalBoneLength() const { return m_pSolver->getTotalBoneLength(); }
void IKSolver::setNeedsRebuild(bool on) { m_pSolver->setNeedsRebuild(on); }

} // namespace Zel
