// The humanoid's solver definition file holds the same character as the engine tests' fixture,
// and its example VRPN sensor file numbers its bones.
#include <gtest/gtest.h>

#include <fstream>

#include "HumanoidFixture.h"
#include "SolvantaDef.h"
#include "SubjectTracker.h"

namespace
{

using namespace TestSupport;

// Loads the humanoid solver definition and compares every solver setting, bone field and task
// field with the shared fixture tables using exact equality. An edit to either the definition file
// or the fixture must be made in both.
TEST(HumanoidDefinition, MatchesTheFixture)
{
    // ORVANE_DATA_DIR is a string literal joined to the file name at compile time. A null result
    // means loading failed, and the assertion stops the test before anything is dereferenced.
    const SolvantaDef* def = loadSolverDefinition(ORVANE_DATA_DIR "/humanoid.def");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Name, "Humanoid");
    // The cast makes both sides compare as int32_t, whatever type the fixture uses for
    // maxIterations.
    EXPECT_EQ(def->MaxIterations, int32_t(kHumanoidSettings.maxIterations));
    EXPECT_EQ(def->SolutionTolerance, kHumanoidSettings.solutionTolerance);
    EXPECT_EQ(def->RootTranslationWeight, kHumanoidSettings.rootTranslationWeight);
    EXPECT_EQ(def->FigureMass, kHumanoidSettings.figureMass);
    EXPECT_EQ(def->LimitsGain, kHumanoidSettings.limitsGain);
    EXPECT_EQ(def->RetargetingGain, kHumanoidSettings.retargetingGain);
    EXPECT_EQ(def->SecondaryTaskWeight, kHumanoidSettings.secondaryTaskWeight);
    EXPECT_EQ(def->SecondaryTaskPrecision, kHumanoidSettings.secondaryTaskPrecision);
    EXPECT_EQ(def->PCoefficient, kHumanoidSettings.pCoefficient);
    // What the fixture applies as fixed values.
    EXPECT_TRUE(def->TranslateRoot && def->RootTranslationDofX && def->RootTranslationDofY && def->RootTranslationDofZ);
    // One check covers all four flags, so a failure does not say which flag was set.
    EXPECT_FALSE(def->UseShadowPose || def->UseDefaultZMP || def->EnableRootTargetTranslation || def->RescaleTasks);
    EXPECT_EQ(def->RootTargetTranslationX, 0.0f);
    EXPECT_EQ(def->ZeroMomentPointX, 0.0f);
    EXPECT_EQ(def->MomentsWeight, 1.0f);

    // ASSERT rather than EXPECT: the loop below indexes both the definition and the fixture by i,
    // so a count mismatch must stop the test before either is read past its end.
    ASSERT_EQ(def->Bones.size(), kHumanoidBoneCount);
    for (uint32_t i = 0; i < kHumanoidBoneCount; ++i)
    {
        const HumanoidBone& want = kHumanoidBones[i];
        const BoneDef& bone = def->Bones[i];
        // Tags every failure in this iteration with the bone's name, so a mismatch points to its
        // bone rather than to an index.
        SCOPED_TRACE(want.name);
        EXPECT_EQ(bone.Name, want.name);
        EXPECT_EQ(bone.ParentName, want.parent);
        EXPECT_EQ(bone.RestTransX, want.restTranslation[0]);
        EXPECT_EQ(bone.RestTransY, want.restTranslation[1]);
        EXPECT_EQ(bone.RestTransZ, want.restTranslation[2]);
        EXPECT_EQ(bone.RestQuatX, want.restQuaternion[0]);
        EXPECT_EQ(bone.RestQuatY, want.restQuaternion[1]);
        EXPECT_EQ(bone.RestQuatZ, want.restQuaternion[2]);
        EXPECT_EQ(bone.RestQuatW, want.restQuaternion[3]);
        EXPECT_EQ(bone.DofX, want.dof[0]);
        EXPECT_EQ(bone.DofY, want.dof[1]);
        EXPECT_EQ(bone.DofZ, want.dof[2]);
        EXPECT_EQ(bone.Limits.minX, want.limits.minX);
        EXPECT_EQ(bone.Limits.maxX, want.limits.maxX);
        EXPECT_EQ(bone.Limits.minY, want.limits.minY);
        EXPECT_EQ(bone.Limits.maxY, want.limits.maxY);
        EXPECT_EQ(bone.Limits.minZ, want.limits.minZ);
        EXPECT_EQ(bone.Limits.maxZ, want.limits.maxZ);
        EXPECT_EQ(bone.Limits.twistAxis, want.limits.twistAxis);
        EXPECT_EQ(bone.EnforceLimit, want.enforceLimits);
        EXPECT_EQ(bone.WeightX, want.weight[0]);
        EXPECT_EQ(bone.WeightY, want.weight[1]);
        EXPECT_EQ(bone.WeightZ, want.weight[2]);
        EXPECT_EQ(bone.Mass, want.mass);
        EXPECT_EQ(bone.EnableLimits, want.enableLimits);
        EXPECT_EQ(bone.MaxVelocity, want.maxVelocity);
        // Every bone must be active and have retargeting off, whatever its fixture entry says.
        EXPECT_TRUE(bone.Active);
        EXPECT_FALSE(bone.EnableRetargeting);
    }

    // Same guard as for the bones: the task loop indexes both sides by t.
    ASSERT_EQ(def->Tasks.size(), kHumanoidTaskCount);
    for (uint32_t t = 0; t < kHumanoidTaskCount; ++t)
    {
        const HumanoidTask& want = kHumanoidTasks[t];
        const TaskDef& task = def->Tasks[t];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(task.Name, want.name);
        // Tasks name their bone by index into Bones, so reordering bones in the file breaks these
        // checks as well.
        EXPECT_EQ(task.BoneIndex, int32_t(want.bone));
        EXPECT_EQ(task.Pos, want.position);
        EXPECT_EQ(task.Rot, want.orientation);
        // A task's position fields are checked only when the fixture enables position; otherwise
        // their values are never compared.
        if (want.position)
        {
            EXPECT_TRUE(task.PositionDofX && task.PositionDofY && task.PositionDofZ);
            EXPECT_EQ(task.PositionDepth, -1);
            for (float w : {task.PositionWeightX, task.PositionWeightY, task.PositionWeightZ})
                EXPECT_EQ(w, want.positionWeight);
            for (float p : {task.PositionPrecisionX, task.PositionPrecisionY, task.PositionPrecisionZ})
                EXPECT_EQ(p, want.precision);
            EXPECT_EQ(task.TipOffsetX, 0.0f);
        }
        if (want.orientation)
        {
            // Only the X rotate DOF is checked, unlike the position branch, which checks all
            // three.
            EXPECT_TRUE(task.RotateDofX);
            EXPECT_EQ(task.RotateDepth, -1);
            for (float w : {task.RotateWeightX, task.RotateWeightY, task.RotateWeightZ})
                EXPECT_EQ(w, want.orientationWeight);
            for (float p : {task.RotatePrecisionX, task.RotatePrecisionY, task.RotatePrecisionZ})
                EXPECT_EQ(p, want.precision);
        }
    }
}

// Every bone under its index in the definition, so that no two segments share a sensor.
TEST(HumanoidDefinition, TheExampleSensorFileNumbersEveryBoneInOrder)
{
    const SolvantaDef* def = loadSolverDefinition(ORVANE_DATA_DIR "/humanoid.def");
    ASSERT_NE(def, nullptr);
    std::ifstream file(ORVANE_DATA_DIR "/T4Stream.ini");
    ASSERT_TRUE(file);
    SubjectTracker::SensorMap sensors;
    // Fills the map from sensor name to sensor number, reading until the stream ends or an entry
    // fails to parse.
    SubjectTracker::readSensorStream(file, sensors);
    // A parse failure stops reading before the end of the file, which leaves eof false.
    EXPECT_TRUE(file.eof()) << "an entry could not be read";
    // Matching counts plus a successful lookup for each bone name leave no entry outside the bone
    // names, provided those names are distinct.
    ASSERT_EQ(sensors.size(), def->Bones.size());
    for (size_t i = 0; i < def->Bones.size(); ++i)
    {
        const auto sensor = sensors.find(def->Bones[i].Name);
        ASSERT_NE(sensor, sensors.end()) << def->Bones[i].Name;
        // A bone's sensor number must equal its position in Bones. For example, the third bone in
        // the definition must map to sensor 2.
        EXPECT_EQ(sensor->second, int32_t(i)) << def->Bones[i].Name;
    }
}

} // namespace
