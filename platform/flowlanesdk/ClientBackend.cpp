// The test hook that picks a Client's backend, and the default choice.
#include "ClientBackend.h"

#include <mutex>
#include <utility>

#include "NetworkBackend.h"

namespace BrantixFlowlaneSDK
{
namespace CPP
{

namespace
{

std::mutex g_HookMutex;
Testing::BackendFactory g_HookFactory;

} // namespace

std::unique_ptr<IClientBackend> MakeNetworkBackend()
{
    return std::make_unique<NetworkBackend>();
}

namespace Testing
{

BackendFactory SetBackendFactory(BackendFactory factory)
{
    std::lock_guard<std::mutex> lock(g_HookMutex);
    std::swap(g_HookFactory, factory);
    return factory;
}

std::unique_ptr<IClientBackend> MakeHookedBackend()
{
    BackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_HookMutex);
        factory = g_HookFactory;
    }
    return factory ? factory() : nullptr;
}

} // namespace Testing

} // namespace CPP
} // namespace BrantixFlowlaneSDK
