// vrpn_reports: reads a VRPN tracker device on this machine for a few seconds and says what
// arrived, with the VRPN client that the tests use.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "VrpnTestClient.h"

namespace
{

using Clock = std::chrono::steady_clock;

const char* const kUsage =
    "Usage: vrpn_reports Device@127.0.0.1:port [seconds, default 3]\n"
    "       vrpn_reports Device@tcp://127.0.0.1:port [seconds]\n"
    "Reads the pose reports of a VRPN tracker device on this machine (127.0.0.1 or localhost),\n"
    "connecting as a stock client does: asked to be connected back over UDP, or over TCP directly.\n";

struct Target
{
    std::string device;
    bool direct = false;
    uint16_t port = 0;
};

bool parseTarget(const std::string& text, Target& target)
{
    const std::string::size_type at = text.find('@');
    // The device name before the first '@' must be non-empty.
    if (at == std::string::npos || at == 0)
        return false;
    target.device = text.substr(0, at);
    std::string rest = text.substr(at + 1);
    target.direct = rest.compare(0, 6, "tcp://") == 0;
    if (target.direct)
        rest.erase(0, 6);
    const std::string::size_type colon = rest.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1);
    // At most five decimal digits keep strtol in range; "99999" passes here and is rejected by the
    // 1..65535 check below.
    if ((host != "127.0.0.1" && host != "localhost") || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535)
        return false;
    target.port = uint16_t(number);
    return true;
}

bool parseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    // The whole text must parse and lie in (0, 3600]: "2.5" passes, while "2s", "0" and "nan"
    // fail.
    return end != text && *end == '\0' && seconds > 0 && seconds <= 3600;
}

// Prints n values with four decimals, e.g. {1, 2, 3} as "(1.0000, 2.0000, 3.0000)".
std::string triple(const double* v, int n)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(4);
    out << '(';
    for (int i = 0; i < n; ++i)
        out << (i ? ", " : "") << v[i];
    out << ')';
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    Target target;
    double seconds = 3.0;
    if (argc < 2 || argc > 3 || !parseTarget(argv[1], target) || (argc == 3 && !parseSeconds(argv[2], seconds)))
    {
        std::cerr << kUsage;
        return 2;
    }
    const std::string name = argv[1];
    // One deadline covers both the connection phase and the report phase.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

    TestSupport::VrpnTestClient client(target.device);
    if (!(target.direct ? client.ConnectDirect(target.port) : client.StartConnectBack(target.port)))
    {
        std::cout << name << ": cannot connect\n";
        return 1;
    }
    // Polls in steps of 10 until the device is known, the connection closes or time runs out.
    while (Clock::now() < deadline && !client.KnowsDevice() && !client.Closed())
        client.Poll(10);
    if (!client.KnowsDevice())
    {
        // A closed connection takes precedence over never connecting, and both over a connected
        // server lacking the device.
        std::cout << name << ": "
                  << (client.Closed() ? "the server closed the connection"
                                      : !client.Connected() ? "no VRPN server answered"
                                                            : "the server has no device \"" + target.device + "\"")
                  << '\n';
        // Lists the server's sender names so the user can pick an existing device.
        if (client.Connected() && !client.ServerSenders().empty())
        {
            std::cout << "devices:";
            for (const auto& sender : client.ServerSenders())
                std::cout << " " << sender.first;
            std::cout << '\n';
        }
        return 1;
    }

    // Every report of the device from now on; one frame's reports share their time stamp.
    const Clock::time_point start = Clock::now();
    std::map<int32_t, TestSupport::VrpnPoseReport> last;
    long reports = 0, frames = 0;
    // Start values of -1 make the first report start a frame unless its own stamp is -1.-1.
    int32_t stampSeconds = -1, stampMicros = -1;
    while (Clock::now() < deadline && !client.Closed())
    {
        client.Poll(10);
        for (const TestSupport::VrpnPoseReport& r : client.Reports())
        {
            ++reports;
            // Stamps are compared only with the previous report, so reports with one stamp count
            // as one frame only while they arrive together.
            if (r.seconds != stampSeconds || r.microseconds != stampMicros)
                ++frames;
            stampSeconds = r.seconds;
            stampMicros = r.microseconds;
            // Keyed by sensor, the map keeps each sensor's latest report, and its size is the
            // sensor count.
            last[r.sensor] = r;
        }
        // Cleared after counting, so the next poll's reports are not counted twice.
        client.ClearReports();
    }
    // Measured from the start of the report phase, so connection time does not lower the rate.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << std::fixed << std::setprecision(1);

    // Only the first 16 characters of the server cookie are shown.
    std::cout << name << ": device \"" << target.device << "\" served ("
              << client.ServerCookie().substr(0, 16) << "), ping " << (client.Pongs() > 0 ? "answered" : "unanswered")
              << (client.Closed() ? ", then the server closed the connection" : "") << '\n';
    for (const std::string& error : client.Errors())
        std::cerr << "wire format: " << error << '\n';
    if (reports == 0)
    {
        std::cout << "no reports in " << elapsed << " s: the device is there but sends nothing"
                  << " (the server sends none without T4Stream.ini in its working directory)\n";
        return 1;
    }
    // Example: 360 reports in 3.0 s print "120.0 per second".
    std::cout << reports << " reports in " << elapsed << " s (" << double(reports) / elapsed << " per second), " << frames
              << " frames, " << last.size() << " sensors; the last report of each:\n";
    for (const auto& sensor : last)
        std::cout << "  sensor " << sensor.first << ": position " << triple(sensor.second.position, 3)
                  << " quaternion " << triple(sensor.second.quaternion, 4) << '\n';
    // Wire-format errors make the exit status 1 even when reports arrived.
    return client.Errors().empty() ? 0 : 1;
}
