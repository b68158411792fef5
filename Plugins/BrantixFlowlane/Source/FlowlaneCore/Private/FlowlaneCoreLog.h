// The plug-in's log category: every message is an Error, shown while the category lets Errors through.
#pragma once

#include "CoreMinimal.h"
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogFlowlaneCore, Warning, All);
