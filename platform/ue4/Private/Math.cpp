// The maths types' constants.
#include "Math/Quat.h"
#include "Math/Vector.h"

const FVector FVector::ZeroVector(0.0f, 0.0f, 0.0f);
const FVector FVector::OneVector(1.0f, 1.0f, 1.0f);
// Zero in the first three components and one in the last: the rotation that changes nothing.
const FQuat FQuat::Identity(0.0f, 0.0f, 0.0f, 1.0f);
