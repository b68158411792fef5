// stream_summary: reads a CG stream server for a few seconds and says what arrived.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "OutputReader.h"

int main(int argc, char** argv)
{
    // The host is everything before the last colon, so "localhost:801" gives "localhost" and 801.
    // A missing or non-numeric port becomes 0, and a bad seconds value becomes 0.0; both are
    // rejected below.
    const std::string address = argc > 1 ? argv[1] : "";
    const std::string::size_type colon = address.rfind(':');
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const int port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
    if (argc > 3 || colon == std::string::npos || port <= 0 || port > 65535 || !(seconds > 0 && seconds <= 3600))
    {
        std::cerr << "Usage: stream_summary host:port [seconds, default 3]\n";
        return 2;
    }
    StreamSummary::OutputReader reader(address.substr(0, colon), static_cast<uint16_t>(port));
    // The reader receives frames on the client's thread while this one sleeps.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const StreamSummary::Snapshot seen = reader.seen();
    std::cout << address << ": ";
    StreamSummary::Describe(seen, seconds, std::cout);
    // Exits with 1 when no data frame arrived within the time.
    return seen.frames > 0 ? 0 : 1;
}
