// Entry of the retargeting server.
#include <cstdio>
#include <iostream>
#include <vector>

#include "CommandLine.h"
#include "Crashwatch.h"
#include "RunControl.h"

int main(int argc, char** argv)
{
    // First object created, last destroyed: it outlives the entries and the run.
    Crashwatch::VCrashHandler crashHandler(1);
    int exitCode = 0;
    {
        std::vector<CharacterSpec> entries;
        std::cout << "Orvane started\n";
        std::cout << "parsing command-line arguments...\n" << std::flush;
        if (!parseArguments(entries, argc, argv))
        {
            std::cerr << "Wrong arguments\n";
            std::cerr << kUsageLine << std::endl;
            std::getchar();
            return 2;
        }
        exitCode = run(entries);
    }
    return exitCode;
}
