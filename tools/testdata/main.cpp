// test_data_server: streams synthetic capture subjects on a CG stream port until stopped.
#include <signal.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "TestDataServer.h"

namespace
{

// Time for the last frames to leave before the connections close.
constexpr std::chrono::milliseconds kLinger{250};

} // namespace

int main(int argc, char** argv)
{
    TestData::Options options;
    std::string error;
    switch (TestData::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error))
    {
    case TestData::ParseResult::Help:
        std::cout << TestData::UsageText();
        return 0;
    case TestData::ParseResult::Error:
        std::cerr << "test_data_server: " << error << '\n' << TestData::UsageText();
        return 2;
    case TestData::ParseResult::Run:
        break;
    }

    // Blocked before any thread starts, so only the wait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TestData::Server server(options);
    if (!server.Start(error))
    {
        std::cerr << "test_data_server: " << error << '\n';
        return 1;
    }
    server.Describe(std::cout);
    std::cout << "Serving; Ctrl-C stops" << std::endl;

    bool finished = false;
    for (;;)
    {
        const timespec tick{0, 100 * 1000 * 1000};
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0)
            break;
        if (options.FrameLimit != 0 && server.FramesSent() >= options.FrameLimit)
        {
            finished = true;
            std::this_thread::sleep_for(kLinger);
            break;
        }
    }
    server.Stop();
    std::cout << (finished ? "Done: " : "Stopped: ") << server.FramesSent() << " frames sent" << std::endl;
    return 0;
}
