// The run control: start-up on the main thread, the streaming and reader threads, console keys.
#include "RunControl.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "BrantixStream.h"
#include "IKSkeletonFromRigidBody.h"
#include "IKSkeletonFromSource.h"
#include "StreamLoop.h"

namespace
{

namespace sdk = BrantixFlowlaneSDK::CPP;

// A channel has one reader: a subject whose channel another character reads already is refused.
class ChannelClaims
{
public:
    void check(const std::string& subject) const
    {
        if (m_Claimed.count(subject) != 0)
            throw std::runtime_error("Subject " + subject + " is already read by another character, skipped");
    }
    void claim(const std::string& subject) { m_Claimed.insert(subject); }

private:
    std::set<std::string> m_Claimed;
};

std::vector<std::string> serverSubjectNames(BrantixStream& stream, unsigned int count)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < count; ++i)
    {
        std::string name;
        if (stream.GetSubjectName(i, name) == 0)
            names.push_back(name);
    }
    return names;
}

void registerEntry(BrantixStream& stream, const CharacterSpec& entry, unsigned int count,
                   const std::set<std::string>& serverNames)
{
    std::cout << "Subject file: " << entry.file << " \t Source: " << entry.source << ' ';
    if (entry.isRigidBody)
    {
        std::cout << "Connected to Vessik, Registering all subjects found on server" << std::endl;
        for (const std::string& name : serverSubjectNames(stream, count))
        {
            try
            {
                stream.RegisterSubject(name);
                std::cout << "Object " << name << " registered" << std::endl;
            }
            catch (const std::exception& error)
            {
                std::cout << error.what() << std::endl;
            }
        }
    }
    else if (serverNames.count(entry.source) != 0)
    {
        std::cout << "found on server, ";
        try
        {
            stream.RegisterSubject(entry.source);
            std::cout << "registered" << std::endl;
        }
        catch (const std::exception& error)
        {
            std::cout << error.what() << std::endl;
        }
    }
    else
        std::cout << "not present on server, skipped" << std::endl;
}

// Appends the entry's skeleton and scale; throws when the entry cannot have one.
void buildSkeleton(BrantixStream& stream, const CharacterSpec& entry, unsigned int count, ChannelClaims& claims,
                   SkeletonList& skeletons, std::vector<float>& scales)
{
    std::shared_ptr<IKSkeleton> skeleton;
    if (!entry.isRigidBody)
    {
        claims.check(entry.source);
        std::istream& input = stream.GetSubjectInput(entry.source);
        claims.claim(entry.source);
        stream.WriteMissingHeaders();
        skeleton = std::make_shared<IKSkeletonFromSource>(entry.file.c_str(), input);
    }
    else
    {
        const std::vector<std::string> names = serverSubjectNames(stream, count);
        for (const std::string& name : names)
            claims.check(name);
        std::vector<std::istream*> inputs;
        for (const std::string& name : names)
            inputs.push_back(&stream.GetSubjectInput(name));
        for (const std::string& name : names)
            claims.claim(name);
        stream.WriteMissingHeaders();
        skeleton = std::make_shared<IKSkeletonFromRigidBody>(entry.file.c_str(), inputs);
    }
    skeleton->setName(entry.name);
    skeletons.push_back(skeleton);
    scales.push_back(entry.importScale);
    if (entry.isRigidBody)
        stream.WriteSubjectHeaders();
}

void dumpSolverSettings(const SkeletonList& skeletons, std::mutex& solverMutex)
{
    // Never while a pass solves or reads the solvers.
    std::lock_guard<std::mutex> lock(solverMutex);
    for (const std::shared_ptr<IKSkeleton>& skeleton : skeletons)
    {
        if (const Zel::IKSolver* solver = skeleton->getSolver())
            solver->dumpSettings(("Solver_" + skeleton->getName() + ".txt").c_str());
    }
}

void streamingThread(SkeletonList skeletons, BrantixStream& stream, std::int32_t serverSubjectCount,
                     std::vector<float> scales, std::mutex& solverMutex)
{
    // A set-up that fails must not take the process down; the console still ends the run.
    try
    {
        streamLoop(std::move(skeletons), stream, serverSubjectCount, std::move(scales), solverMutex);
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << std::endl;
    }
}

} // namespace

int run(std::vector<CharacterSpec>& entries)
{
    return run(entries, [] { return std::getchar(); });
}

int run(std::vector<CharacterSpec>& entries, const KeyReader& readKey)
{
    BrantixStream stream{sdk::String(serverAddress.c_str())};
    std::cout << "connecting to server on address: " << serverAddress << std::endl;
    if (stream.Connect() != 0)
    {
        std::cerr << "Error connecting to " << serverAddress << std::endl;
        return 4;
    }
    std::cout << "connected!" << std::endl;

    unsigned int count = 0;
    std::set<std::string> serverNames;
    if (stream.GetSubjectCount(count) == 0)
    {
        if (!stream.WaitForSubjects(count))
            return 5;
        for (const std::string& name : serverSubjectNames(stream, count))
            serverNames.insert(name);
    }
    else
        count = 0;

    for (const CharacterSpec& entry : entries)
        registerEntry(stream, entry, count, serverNames);

    try
    {
        stream.WriteSubjectHeaders();
    }
    catch (const std::runtime_error& error)
    {
        std::cerr << error.what() << std::endl;
        return 5;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    SkeletonList skeletons;
    std::vector<float> scales;
    ChannelClaims claims;
    for (const CharacterSpec& entry : entries)
    {
        try
        {
            buildSkeleton(stream, entry, count, claims, skeletons, scales);
        }
        catch (const std::exception& error)
        {
            std::cout << error.what() << std::endl;
        }
    }

    if (skeletons.empty())
    {
        std::cout << "No subjects to stream, exiting..." << std::endl;
        stream.Stop();
        std::cout << "Press any key...\n" << std::endl;
        readKey();
        return 3;
    }

    std::mutex solverMutex;
    std::thread streaming(streamingThread, skeletons, std::ref(stream), static_cast<std::int32_t>(count), scales,
                          std::ref(solverMutex));
    stream.StartReader();

    // The end of the input stops the run as c does: nothing could stop it from the console then.
    for (int key = readKey(); key != 'c' && key != EOF; key = readKey())
    {
        if (key == 'd')
            dumpSolverSettings(skeletons, solverMutex);
    }

    std::cout << "Exiting!!...\n" << std::endl;
    exitRequested = true;
    stream.InterruptWait();
    streaming.join();
    stream.Stop();
    readKey();
    return 0;
}
