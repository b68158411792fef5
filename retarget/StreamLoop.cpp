// The streaming thread: per announced frame, every skeleton solved on the pool, then the outputs.
#include "StreamLoop.h"

#include <iostream>
#include <stdexcept>

#include "CGOutputServer.h"
#include "CGRelayClient.h"
#include "CommandLine.h"
#include "HostPort.h"
#include "VRPNStreamer.h"

namespace
{

void updateSkeleton(void* skeletons, std::size_t index)
{
    (*static_cast<const SkeletonList*>(skeletons))[index]->update();
}

// Steps of a pass that touch the solvers: under solverMutex, and every slot of the pool has
// finished before it is released, whatever fails.
void solveAndSend(const SkeletonList& skeletons, BrantixStream& stream, SolverPool& pool,
                  std::mutex& solverMutex, const PassOutputs& outputs,
                  const std::shared_ptr<BrantixCGStreamUtils::VCGData>& relayed)
{
    std::lock_guard<std::mutex> lock(solverMutex);
    pool.start(&updateSkeleton, const_cast<SkeletonList*>(&skeletons));
    // Only this thread decrements, after a wait that saw a non-zero count.
    if (stream.FramesReady().fetch_sub(1) < 0)
    {
        // A skeleton must not be updated by two threads at once in the next pass; the guard's
        // error is the pass's error.
        try
        {
            pool.finish();
        }
        catch (...)
        {
        }
        throw std::runtime_error("Guard error");
    }
    pool.finish();
    // Loaded after the pool has finished: if any solve saw the flag, so does this load.
    if (exitRequested)
        return;
    outputs.sendFrame(relayed);
    if (outputs.runVrpn)
        outputs.runVrpn();
}

void stopSequence(BrantixStream& stream, const PassOutputs& outputs)
{
    // Once begun, the stop ends the loop even when a step of it fails: the run control joins.
    try
    {
        stream.Disconnect();
        outputs.stop();
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << std::endl;
    }
}

} // namespace

RelayEndpoint relayEndpoint(const std::string& serverAddress)
{
    const std::string::size_type colon = serverAddress.find(':');
    RelayEndpoint endpoint{serverAddress.substr(0, colon), BrantixFlowlaneSDK::CPP::DefaultPort};
    if (colon == std::string::npos)
        return endpoint;
    const std::string portText = serverAddress.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return endpoint;
    const unsigned long port = std::stoul(portText);
    if (port <= 0xFFFF)
        endpoint.port = static_cast<std::uint16_t>(port);
    return endpoint;
}

void runPasses(const SkeletonList& skeletons, BrantixStream& stream, SolverPool& pool, std::mutex& solverMutex,
               const PassOutputs& outputs)
{
    for (;;)
    {
        bool stop = false;
        try
        {
            // Taken before the wait: the newest frame up to the start of the pass.
            RelayedFrame relayed = outputs.takeLatestFrame();
            if (stream.WaitForFrame())
                stop = true;
            else
            {
                if (relayed.data && relayed.received < stream.LastConnectionLoss())
                    relayed.data.reset();
                solveAndSend(skeletons, stream, pool, solverMutex, outputs, relayed.data);
                stop = exitRequested;
            }
        }
        catch (const std::exception& error)
        {
            std::cerr << error.what() << std::endl;
        }
        if (stop)
        {
            stopSequence(stream, outputs);
            return;
        }
    }
}

void streamLoop(SkeletonList skeletons, BrantixStream& stream, std::int32_t serverSubjectCount,
                std::vector<float> scales, std::mutex& solverMutex)
{
    const RelayEndpoint relay = relayEndpoint(serverAddress);
    CGRelayClient relayClient(relay.host, relay.port);
    CGOutputServer output(static_cast<std::uint16_t>(outputPort), &skeletons,
                          static_cast<std::uint32_t>(serverSubjectCount), scales);
    std::cout << "Streaming on port: " << outputPort << std::endl;

    std::unique_ptr<VRPNStreamer> vrpn;
    if (vrpnPort != kNoVrpnPort)
    {
        try
        {
            vrpn.reset(new VRPNStreamer(VRPNStreamer::SkeletonList(skeletons.begin(), skeletons.end()),
                                        static_cast<std::int32_t>(vrpnPort), zUp == 1));
            std::cout << "VRPN streaming on port: " << vrpnPort << std::endl;
        }
        catch (const std::exception& error)
        {
            std::cerr << error.what() << std::endl;
            vrpn.reset();
            vrpnPort = kNoVrpnPort;
        }
    }

    // The console's stop must not wait for a solve that a huge iteration limit keeps running:
    // exitRequested ends it before its next iteration. The flag outlives every solver.
    for (const std::shared_ptr<IKSkeleton>& skeleton : skeletons)
        if (Zel::IKSolver* solver = skeleton->getSolver())
            solver->setAbortFlag(&exitRequested);
    SolverPool pool(skeletons.size());

    PassOutputs outputs;
    outputs.takeLatestFrame = [&relayClient] {
        RelayedFrame relayed;
        relayed.data = relayClient.TakeLatestFrame(relayed.received);
        return relayed;
    };
    outputs.sendFrame = [&output, &relayClient](const std::shared_ptr<BrantixCGStreamUtils::VCGData>& relayed) {
        output.SendFrame(relayClient.StillCurrent(relayed));
    };
    if (vrpn)
        outputs.runVrpn = [&vrpn] { vrpn->mainloop(); };
    outputs.stop = [&output, &relayClient] {
        output.Stop();
        relayClient.Stop();
    };
    runPasses(skeletons, stream, pool, solverMutex, outputs);
}
