// The run control: connects, builds the characters, streams until the console stops it.
#pragma once

#include <functional>
#include <vector>

#include "CommandLine.h"

// Where the console keys come from: one character per call, EOF once the input has ended.
using KeyReader = std::function<int()>;

// Returns the process exit code: 0 normal stop, 3 no skeleton, 4 connection failed,
// 5 no subjects or no valid frame. Keys come from standard input.
int run(std::vector<CharacterSpec>& entries);
int run(std::vector<CharacterSpec>& entries, const KeyReader& readKey);
