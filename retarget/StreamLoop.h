// The streaming thread: solves every character per announced frame and sends the results.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BrantixStream.h"
#include "IKSkeleton.h"
#include "SolverPool.h"
#include "VCGData.h"

// Where the relay client finds the data server: the host is the text before the first ':', the
// port the decimal number after it; an address without a usable port gives the client SDK's
// default port, so that the relay reaches the server that the SDK connected to.
struct RelayEndpoint
{
    std::string host;
    std::uint16_t port;
};
RelayEndpoint relayEndpoint(const std::string& serverAddress);

// A relayed frame as taken, and when it was received.
struct RelayedFrame
{
    std::shared_ptr<BrantixCGStreamUtils::VCGData> data;
    std::chrono::steady_clock::time_point received;
};

// What a pass drives besides the skeletons and the adapter.
struct PassOutputs
{
    // The newest relayed frame since the previous take; data is null when none came.
    std::function<RelayedFrame()> takeLatestFrame;
    std::function<void(const std::shared_ptr<BrantixCGStreamUtils::VCGData>&)> sendFrame;
    // Empty without VRPN output.
    std::function<void()> runVrpn;
    // Stops the output server and the relay client, after the adapter has been disconnected.
    std::function<void()> stop;
};

// The passes, one per announced frame, until the stop. The pool has one slot per skeleton: the
// calling thread solves the last skeleton itself. solverMutex is held from the start of a pass's
// solves until its outputs have read the solvers; whoever else reads a solver (the console's
// settings dump) takes it too.
//
// A pass sends nothing when the stop was requested by the end of its solves, which the stop
// aborts (the solvers' abort flag is exitRequested): its poses may be cut short. Nor does it
// send relayed items received before the adapter last lost its connection to the data server:
// they are older than every data frame after that gap (a pass that works off frames from before
// it goes without them too). A data server slower than the client SDK's push wait is no gap.
void runPasses(const SkeletonList& skeletons, BrantixStream& stream, SolverPool& pool, std::mutex& solverMutex,
               const PassOutputs& outputs);

// The streaming thread's body: sets up the relay client, the output server, the optional VRPN
// output and the pool, then runs the passes. scales holds one import scale per skeleton.
void streamLoop(SkeletonList skeletons, BrantixStream& stream, std::int32_t serverSubjectCount,
                std::vector<float> scales, std::mutex& solverMutex);
