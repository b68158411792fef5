// Any bytes as a registry file: what reads, writes back and reads again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    WinLayer::RegistryFile registry;
    std::string error;
    if (!registry.Parse(text, error))
        return 0;
    const std::string written = registry.Serialize();
    WinLayer::RegistryFile reread;
    if (!reread.Parse(written, error) || reread.Serialize() != written)
        std::abort();
    return 0;
}
