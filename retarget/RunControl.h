// The run control: connects, builds the characters, streams until the console stops it.
#pragma once

#include <vector>

#include "CommandLine.h"

// Returns the process exit code: 0 normal stop, 3 no skeleton, 4 connection failed,
// 5 no subjects or no valid frame.
int run(std::vector<CharacterSpec>& entries);
