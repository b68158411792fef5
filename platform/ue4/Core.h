// The engine's Core module: types, memory, checks, containers, text, names, maths and logging.
#pragma once

#include "Array.h"
#include "AssertionMacros.h"
#include "CoreTypes.h"
#include "Logging.h"
#include "NameTypes.h"
#include "Quat.h"
#include "Transform.h"
#include "UnrealMemory.h"
#include "UnrealString.h"
#include "Vector.h"
