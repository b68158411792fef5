// A three-bone solver definition for the skeleton kinds' tests, written to a file of its own.
#pragma once

#include <sstream>
#include <string>

#include "TempFiles.h"

namespace ChainDefinition
{

constexpr float kHalf = 0.70710678f;

// One task section on bone index bone (0 Hips, 1 Spine, 2 Spine1): keys holds its Pos, Rot and
// offsets.
inline std::string task(int k, const std::string& name, int bone, const std::string& keys)
{
    std::ostringstream s;
    s << "[Task" << k << "]\nName=" << name << "\nBoneIndex=" << bone
      << "\nPositionDofX=1\nPositionDofY=1\nPositionDofZ=1\nPositionWeightX=1\nPositionWeightY=1\n"
         "PositionWeightZ=1\nPositionPrecisionX=1\nPositionPrecisionY=1\nPositionPrecisionZ=1\nRotateDofX=1\n"
         "RotateWeightX=1\nRotateWeightY=1\nRotateWeightZ=1\nRotatePrecisionX=1\nRotatePrecisionY=1\n"
         "RotatePrecisionZ=1\n"
      << keys;
    return s.str();
}

// Hips (root, 100 up), Spine, Spine1, translating its root, with taskCount sections in tasks.
// Spine turns its source rotation by 90 degrees about z before and 90 about x after.
inline std::string write(const std::string& name, int taskCount, const std::string& tasks, float p = 0.75f,
                         int iterations = 10)
{
    std::ostringstream s;
    s << "[Solver]\nName=Chain\nBonesCount=3\nTasksCount=" << taskCount << "\nMaxIterations=" << iterations
      << "\nPCoefficient=" << p
      << "\nSolutionTolerance=0.001\nTranslateRoot=1\nRootTranslationWeight=1\nRootTargetTranslationX=0\n"
         "RootTargetTranslationY=0\nRootTargetTranslationZ=0\nRootTranslationDofX=1\nRootTranslationDofY=1\n"
         "RootTranslationDofZ=1\nMomentsWeight=1\nFigureMass=80\nZeroMomentPointX=0\nZeroMomentPointY=0\n"
         "ZeroMomentPointZ=0\nLimitsGain=1\nRetargetingGain=1\nSecondaryTaskWeight=1\nSecondaryTaskPrecision=1\n";
    const char* bones[3][3] = {{"Hips", "", "100"}, {"Spine", "Hips", "10"}, {"Spine1", "Spine", "12"}};
    for (int k = 0; k < 3; ++k)
    {
        s << "[Bone" << k + 1 << "]\nName=" << bones[k][0] << "\nParentName=" << bones[k][1]
          << "\nRestTransX=0\nRestTransY=0\nRestTransZ=" << bones[k][2]
          << "\nRestQuatX=0\nRestQuatY=0\nRestQuatZ=0\nRestQuatW=1\nWeightX=1\nWeightY=1\nWeightZ=1\nMass=10\n"
             "MaxVelocity=0.1\n";
        if (k == 1)
            s << "RotFromSrcParX=0\nRotFromSrcParY=0\nRotFromSrcParZ=" << kHalf << "\nRotFromSrcParW=" << kHalf
              << "\nRotFromSrcX=" << kHalf << "\nRotFromSrcY=0\nRotFromSrcZ=0\nRotFromSrcW=" << kHalf << "\n";
    }
    s << tasks;
    // Definitions are cached by path: each text gets a path of its own.
    static int written = 0;
    return TestSupport::WriteTempFile(std::to_string(++written) + name, s.str());
}

} // namespace ChainDefinition
