// The test data server's command line.
#include "TestDataOptions.h"

#include <boost/asio/ip/address_v4.hpp>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "HumanoidFixture.h"

namespace TestData
{

namespace
{

// Accepts decimal digits only: no sign, no spaces and no empty text. Leading zeros are allowed, so
// "0080" gives 80. The ten-character cap keeps value below 10^10, so value * 10 cannot overflow
// uint64_t. It also means "04294967295" is rejected even though its value fits.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // value has been written even when this returns false because it exceeds max.
    return value <= max;
}

// strtod must consume the whole text, so "120hz" and trailing spaces fail. An ERANGE from
// out-of-range input fails, and so do infinities. The positive range test is written negated so
// that NaN fails it as well.
bool ParseRate(const std::string& text, double& rate)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
        return false;
    if (!(value > 0.0 && value <= kMaxRate))
        return false;
    // rate is written only on success, so on failure the caller's default stays.
    rate = value;
    return true;
}

} // namespace

ParseResult ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error)
{
    // These are remembered so the checks after the loop hold whatever the order of the options.
    bool noSubjects = false;
    bool actorCount = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& option = args[i];
        // Consumes the next argument by advancing i, so the loop skips it. With no argument left,
        // it sets the error and returns false.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
            {
                error = option + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        uint64_t number = 0;
        // Help wins over anything later on the line. An error earlier on the line has already
        // returned.
        if (option == "--help" || option == "-h")
            return ParseResult::Help;
        if (option == "--yup")
            options.YUp = true;
        else if (option == "--constant")
            options.ConstantPose = true;
        else if (option == "--no-actor")
            options.Actor = false;
        else if (option == "--no-subjects")
            noSubjects = true;
        else if (option == "--port")
        {
            if (!value(text))
                return ParseResult::Error;
            // Port 0 is accepted; the usage text says it picks a free port.
            if (!ParseUnsigned(text, 65535, number))
            {
                error = "--port takes a number from 0 to 65535, not \"" + text + "\"";
                return ParseResult::Error;
            }
            options.Port = static_cast<uint16_t>(number);
        }
        else if (option == "--bind")
        {
            if (!value(text))
                return ParseResult::Error;
            boost::system::error_code invalid;
            // The error_code overload reports failure through invalid instead of throwing. Only
            // dotted IPv4 text passes, so host names are rejected.
            boost::asio::ip::make_address_v4(text, invalid);
            if (invalid)
            {
                error = "--bind takes an IPv4 address, not \"" + text + "\"";
                return ParseResult::Error;
            }
            options.BindAddress = text;
        }
        else if (option == "--rate")
        {
            if (!value(text))
                return ParseResult::Error;
            if (!ParseRate(text, options.Rate))
            {
                error = "--rate takes frames per second above 0 and up to 1000, not \"" + text + "\"";
                return ParseResult::Error;
            }
        }
        else if (option == "--rigid-bodies")
        {
            if (!value(text))
                return ParseResult::Error;
            if (!ParseUnsigned(text, kMaxRigidBodies, number))
            {
                error = "--rigid-bodies takes a number from 0 to 16, not \"" + text + "\"";
                return ParseResult::Error;
            }
            options.RigidBodies = static_cast<uint32_t>(number);
        }
        else if (option == "--actors")
        {
            if (!value(text))
                return ParseResult::Error;
            // Zero is rejected; --no-actor is the way to serve no actors.
            if (!ParseUnsigned(text, kMaxActors, number) || number == 0)
            {
                error = "--actors takes a number from 1 to 64, not \"" + text + "\"";
                return ParseResult::Error;
            }
            options.Actors = static_cast<uint32_t>(number);
            actorCount = true;
        }
        else if (option == "--occlude")
        {
            if (!value(text))
                return ParseResult::Error;
            // humanoidBoneIndex returns the bone count for an unknown name. A repeated name is
            // pushed twice, which only sets the same flag again in Content.
            if (TestSupport::humanoidBoneIndex(text.c_str()) == TestSupport::kHumanoidBoneCount)
            {
                error = "--occlude takes a segment of Actor, not \"" + text + "\"";
                return ParseResult::Error;
            }
            options.Occluded.push_back(text);
        }
        else if (option == "--frames")
        {
            if (!value(text))
                return ParseResult::Error;
            // UINT32_MAX has ten digits, so it fits within ParseUnsigned's length cap.
            if (!ParseUnsigned(text, UINT32_MAX, number) || number == 0)
            {
                error = "--frames takes a number from 1 to 4294967295, not \"" + text + "\"";
                return ParseResult::Error;
            }
            options.FrameLimit = static_cast<uint32_t>(number);
        }
        else
        {
            error = "unknown option \"" + option + "\"";
            return ParseResult::Error;
        }
    }
    // --no-subjects clears Actor and is checked first. Combined with --occlude it gets this
    // message rather than the one below.
    if (noSubjects)
    {
        if (options.RigidBodies != 0 || !options.Occluded.empty() || actorCount)
        {
            error = "--no-subjects goes with neither --rigid-bodies, --occlude nor --actors";
            return ParseResult::Error;
        }
        options.Actor = false;
    }
    // Also catches --no-actor with --occlude, whatever their order.
    if (!options.Actor && !options.Occluded.empty())
    {
        error = "--occlude needs the actor";
        return ParseResult::Error;
    }
    // actorCount is set only by an explicit --actors, so --no-actor alone passes.
    if (!options.Actor && actorCount)
    {
        error = "--no-actor goes without --actors";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

const char* UsageText()
{
    return "Usage: test_data_server [options]\n"
           "Streams synthetic motion capture subjects over the CG stream protocol (item types 0 to 39\n"
           "offered): by default the humanoid \"Actor\" (25 segments) walking, in millimetres, z up.\n"
           "  --port N          TCP port (default 801, the client SDK's default, which needs root; 0 picks\n"
           "                    a free one, which is printed)\n"
           "  --bind ADDRESS    IPv4 address to listen on (default 127.0.0.1)\n"
           "  --rate HZ         frames per second, above 0 and up to 1000 (default 120)\n"
           "  --yup             set the y-up flag of the application info (the poses stay z up)\n"
           "  --actors N        serve N walking humanoids \"Actor\", \"Actor2\" ... \"ActorN\" (1 to 64, default\n"
           "                    1), each 500 mm to the left of the one before\n"
           "  --rigid-bodies N  also serve N rigid bodies \"RigidBody1\" ... (0 to 16), circling\n"
           "  --no-actor        leave the actor out\n"
           "  --no-subjects     serve frames without any subject\n"
           "  --occlude NAME    leave the actors' segment NAME out of every frame's poses (repeatable)\n"
           "  --constant        serve the same pose every frame (the walk's first frame)\n"
           "  --frames N        stop after N frames\n"
           "  --help            show this text\n";
}

} // namespace TestData
