// Routes standard error through a pipe while it lives, so that a test can wait for a line that
// another thread writes; everything is passed on to the real standard error too.
#pragma once

#include "OutputTap.h"

namespace TestSupport
{

class StderrTap : public OutputTap
{
public:
    StderrTap() : OutputTap(2) {}
};

} // namespace TestSupport
