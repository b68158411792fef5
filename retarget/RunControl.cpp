// Run control. This build has no run control yet: it reports so and ends.
#include "RunControl.h"

#include <iostream>

int run(std::vector<CharacterSpec>& /*entries*/)
{
    std::cerr << "The run control is not available in this build" << std::endl;
    return 1;
}
