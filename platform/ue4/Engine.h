// The engine's Engine module as animation nodes see it, and the module interface.
#pragma once

#include "AnimInstanceProxy.h"
#include "AnimNodeBase.h"
#include "BoneContainer.h"
#include "BoneIndices.h"
#include "BonePose.h"
#include "CoreUObject.h"
#include "ModuleInterface.h"
#include "ModuleManager.h"
#include "ReferenceSkeleton.h"
#include "SkeletalMesh.h"
#include "Skeleton.h"
#include "SkinnedMeshComponent.h"
