// Process-wide options and the character entries of the retargeting server's command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One accepted --char entry, in command-line order.
struct CharacterSpec
{
    std::string file;
    std::string source;
    std::string name;
    bool isRigidBody = false;
    float importScale = 1.0f;
};

// Written by the parser before any other thread exists; read-only afterwards except
// vrpnPort (the streaming loop may switch VRPN off) and exitRequested.
extern std::string serverAddress;
extern uint32_t outputPort;
extern uint32_t vrpnPort; // all bits set: no VRPN output
extern uint32_t frameRate;
extern uint32_t zUp;
extern std::atomic<bool> exitRequested;

constexpr uint32_t kNoVrpnPort = 0xFFFFFFFFu;

// Puts every process-wide option back to its default (the parser itself only overwrites).
void resetOptions();

// Clears and fills entries and the options; true when the whole command line was accepted
// and --ip was seen.
bool parseArguments(std::vector<CharacterSpec>& entries, int argc, const char* const* argv);

// The source subject name a character file name implies: the text before its second-last '_'.
std::string defaultSourceName(const std::string& characterFile);

extern const char* const kUsageLine;
