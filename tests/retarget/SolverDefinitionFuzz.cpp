// Fuzz target: any bytes as a solver definition file.
#include <cstddef>
#include <cstdint>
#include <new>
#include <sstream>
#include <string>

#include "SolvantaDef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    OptionsFile options;
    if (!options.parse(in))
        return 0;
    SolvantaDef def;
    try
    {
        readSolverSection(def, options);
    }
    catch (const std::bad_alloc&)
    {
        // Counts above the cap end here by design.
    }
    return 0;
}
