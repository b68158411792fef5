// The engine's CoreUObject module: objects, packages and reflection records.
#pragma once

#include "Class.h"
#include "Core.h"
#include "ObjectMacros.h"
#include "UObject.h"
#include "UnrealType.h"
