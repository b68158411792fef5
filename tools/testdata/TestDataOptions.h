// What the test data server serves, and its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestData
{

struct Options
{
    std::string BindAddress = "127.0.0.1"; // IPv4
    uint16_t Port = 801;                   // 0: any free port
    double Rate = 120.0;                   // frames per second
    bool YUp = false;                      // only the application info's flag; poses stay z-up
    bool Actor = true;                     // the walking humanoids
    uint32_t Actors = 1;                   // while Actor is set: "Actor", "Actor2", ... "Actor<N>"
    uint32_t RigidBodies = 0;              // "RigidBody1" ... after the actor
    std::vector<std::string> Occluded;     // Actor segments left out of every frame's poses
    bool ConstantPose = false;             // every frame shows the first frame's pose
    uint32_t FrameLimit = 0;               // 0: no limit
};

constexpr uint32_t kMaxRigidBodies = 16;
constexpr uint32_t kMaxActors = 64;
constexpr double kMaxRate = 1000.0;

enum class ParseResult
{
    Run,
    Help,
    Error,
};

// Reads the arguments after the program name; on Error, error says why.
ParseResult ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The usage text, ending with a line break.
const char* UsageText();

} // namespace TestData
