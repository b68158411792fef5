// Setup on Linux: the bootstrapper over the WinLayer stand-in, configured from the environment.
#include "LayerCalls.h"
#include "Setup.h"

int main()
{
    WinLayer::Layer layer(WinLayer::Settings::FromEnvironment());
    LayerCalls calls(layer);
    return RunSetup(calls);
}
