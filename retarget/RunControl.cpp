// The run control: start-up on the main thread, the streaming and reader threads, console keys.
#include "RunControl.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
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

// A channel has one reader on every update: a subject skeleton reads its source's, a rigid-body
// skeleton the channels of the bodies its bindings name. A second reader of one is refused.
class ChannelClaims
{
public:
    bool claimed(const std::string& subject) const { return m_Bodies.count(subject) != 0; }
    void check(const std::string& subject) const
    {
        if (claimed(subject))
            throw std::runtime_error("Subject " + subject + " is already read by another character, skipped");
    }
    // body: the name a rigid-body skeleton finds the channel by (its first segment's name).
    void claim(const std::string& subject, const std::string& body) { m_Bodies[subject] = body; }
    // The claimed subject whose channel's body has that name; empty when none.
    std::string subjectOfBody(const std::string& body) const
    {
        for (const auto& entry : m_Bodies)
            if (!body.empty() && entry.second == body)
                return entry.first;
        return std::string();
    }

private:
    std::map<std::string, std::string> m_Bodies; // subject -> body name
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

// The subjects whose channels the skeleton reads on every update, each with its body name: the
// first body of each name its bindings give. Throws when another character reads one already.
std::map<std::string, std::string> followedSubjects(const IKSkeletonFromRigidBody& skeleton,
                                                    const std::vector<std::string>& subjects,
                                                    const std::vector<std::istream*>& inputs,
                                                    const ChannelClaims& claims)
{
    std::map<std::string, std::string> followed;
    for (const auto& binding : skeleton.getBindings())
    {
        const std::string& name = binding.first;
        const auto body = std::find_if(skeleton.getBodies().begin(), skeleton.getBodies().end(),
                                       [&name](const RigidBodySource& b) { return b.name == name; });
        if (body != skeleton.getBodies().end())
        {
            const auto input = std::find(inputs.begin(), inputs.end(), body->stream);
            if (input != inputs.end())
                followed[subjects[static_cast<std::size_t>(input - inputs.begin())]] = name;
            continue;
        }
        // Not among the channels it was given: one that another character reads has it.
        const std::string reader = claims.subjectOfBody(name);
        if (!reader.empty())
            claims.check(reader);
    }
    return followed;
}

std::shared_ptr<IKSkeleton> buildSubjectSkeleton(BrantixStream& stream, const CharacterSpec& entry,
                                                 ChannelClaims& claims)
{
    claims.check(entry.source);
    std::istream& input = stream.GetSubjectInput(entry.source);
    stream.WriteMissingHeaders();
    std::shared_ptr<IKSkeletonFromSource> skeleton;
    try
    {
        skeleton = std::make_shared<IKSkeletonFromSource>(entry.file.c_str(), input);
    }
    catch (...)
    {
        // It read part of the header: the next entry on this source needs all of it.
        stream.RestoreSubjectHeader(entry.source);
        throw;
    }
    const std::vector<SourceSegment>& segments = skeleton->getSource().getSegments();
    claims.claim(entry.source, segments.empty() ? std::string() : segments.front().name);
    return skeleton;
}

// The skeleton reads the header lines of every channel that no other character reads; those it
// does not follow get them back for the entries after it.
std::shared_ptr<IKSkeleton> buildRigidBodySkeleton(BrantixStream& stream, const CharacterSpec& entry,
                                                   unsigned int count, ChannelClaims& claims)
{
    std::vector<std::string> subjects;
    std::vector<std::istream*> inputs;
    for (const std::string& name : serverSubjectNames(stream, count))
    {
        if (claims.claimed(name))
            continue;
        inputs.push_back(&stream.GetSubjectInput(name));
        subjects.push_back(name);
    }
    stream.WriteMissingHeaders();

    std::shared_ptr<IKSkeletonFromRigidBody> skeleton;
    std::map<std::string, std::string> followed;
    try
    {
        skeleton = std::make_shared<IKSkeletonFromRigidBody>(entry.file.c_str(), inputs);
        followed = followedSubjects(*skeleton, subjects, inputs, claims);
    }
    catch (...)
    {
        for (const std::string& name : subjects)
            stream.RestoreSubjectHeader(name);
        throw;
    }
    for (const std::string& name : subjects)
    {
        if (followed.count(name) == 0)
            stream.RestoreSubjectHeader(name);
    }
    for (const auto& subject : followed)
        claims.claim(subject.first, subject.second);
    return skeleton;
}

// Appends the entry's skeleton and scale; throws when the entry cannot have one.
void buildSkeleton(BrantixStream& stream, const CharacterSpec& entry, unsigned int count, ChannelClaims& claims,
                   SkeletonList& skeletons, std::vector<float>& scales)
{
    std::shared_ptr<IKSkeleton> skeleton = entry.isRigidBody ? buildRigidBodySkeleton(stream, entry, count, claims)
                                                             : buildSubjectSkeleton(stream, entry, claims);
    skeleton->setName(entry.name);
    skeletons.push_back(skeleton);
    scales.push_back(entry.importScale);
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
