// Encode and decode throughput of typical CG stream frame packets, each beside its floor
// measured in the same run: copying the packet's bytes once with memcpy.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <string>

#include "Packet.h"
#include "VItems.h"

using namespace BrantixCGStream;

namespace
{

using Items = std::vector<std::shared_ptr<VItem>>;

VSegmentPose Pose(uint32_t id)
{
    VSegmentPose pose;
    pose.SegmentID = id;
    pose.Translation = {0.1 * id, -0.2 * id, 1.5};
    pose.Rotation = {1, 0, 0, 0, 0.8, -0.6, 0, 0.6, 0.8};
    return pose;
}

// What the output frame builder sends for four solved characters of 60 segments.
Items SubjectMix()
{
    Items items;
    for (uint32_t subject = 0; subject < 4; ++subject)
    {
        auto info = std::make_shared<VSubjectInfo>();
        auto topology = std::make_shared<VSubjectTopology>();
        auto local = std::make_shared<VLocalSegments>();
        auto global = std::make_shared<VGlobalSegments>();
        info->SubjectID = topology->SubjectID = local->SubjectID = global->SubjectID = 1000 + subject;
        info->Name = "Character" + std::to_string(subject);
        for (uint32_t j = 0; j < 60; ++j)
        {
            VSegmentDescription segment;
            segment.ParentID = j;
            segment.SegmentID = j + 1;
            segment.Name = "Segment" + std::to_string(j);
            info->Segments.push_back(segment);
            topology->Segments.push_back(Pose(j + 1));
            local->Segments.push_back(Pose(j + 1));
            global->Segments.push_back(Pose(j + 1));
        }
        items.insert(items.end(), {info, topology, local, global});
    }
    return items;
}

// Relayed data-server items: labelled reconstructions, centroids and greyscale blobs of
// eight cameras, about 50 KB.
Items RelayedMix()
{
    Items items;
    auto recons = std::make_shared<VLabeledRecons>();
    recons->Recons.resize(200);
    for (uint32_t i = 0; i < 200; ++i)
        recons->Recons[i].Field4 = {double(i), 2.0 * i, 0.5};
    items.push_back(recons);
    for (uint32_t camera = 0; camera < 8; ++camera)
    {
        auto centroids = std::make_shared<VCentroids>();
        centroids->ObjectID = camera;
        centroids->Centroids.resize(40);
        auto blobs = std::make_shared<VGreyscaleBlobs>();
        blobs->ObjectID = camera;
        const std::vector<uint8_t> pixels(20, 0x80);
        for (int blob = 0; blob < 10; ++blob)
        {
            blobs->Blobs.AddBlob();
            for (int line = 0; line < 6; ++line)
                blobs->Blobs.AddLine(pixels.data(), pixels.size(), 0);
        }
        items.push_back(centroids);
        items.push_back(blobs);
    }
    return items;
}

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: on a shared machine, wall time counts other processes too.
std::chrono::nanoseconds ThreadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Nanoseconds to copy the bytes once, the best of many tries (wall time: the best try was not
// interrupted).
double MemcpyNanoseconds(const VItemBuffer& packet)
{
    std::vector<char> target(packet.Size());
    double best = 1e300;
    for (int round = 0; round < 200; ++round)
    {
        const auto start = Clock::now();
        for (int i = 0; i < 16; ++i)
        {
            std::memcpy(target.data(), packet.Data(), packet.Size());
            benchmark::ClobberMemory();
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 16);
    }
    return best;
}

// The time per packet beside the memcpy floor, and their ratio.
void Report(benchmark::State& state, std::chrono::nanoseconds elapsed, const VItemBuffer& packet)
{
    const double perPacket = std::chrono::duration<double, std::nano>(elapsed).count() / double(state.iterations());
    const double floor = MemcpyNanoseconds(packet);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.Size()));
    state.counters["packet_bytes"] = double(packet.Size());
    state.counters["ns_per_packet"] = perPacket;
    state.counters["memcpy_ns"] = floor;
    state.counters["x_memcpy"] = perPacket / floor;
}

void Encode(benchmark::State& state, const Items& items)
{
    VItemBuffer buffer;
    const auto start = ThreadTime();
    for (auto _ : state)
    {
        VPacketWriter packet(buffer);
        for (const auto& item : items)
            packet.WriteItem(*item);
        benchmark::DoNotOptimize(buffer.Data());
    }
    Report(state, ThreadTime() - start, buffer);
}

// As a client receives: a new item per received item, read at its place.
void Decode(benchmark::State& state, const Items& items)
{
    VItemBuffer buffer;
    {
        VPacketWriter packet(buffer);
        for (const auto& item : items)
            packet.WriteItem(*item);
    }
    const auto start = ThreadTime();
    for (auto _ : state)
    {
        Items received;
        received.reserve(items.size());
        buffer.SetPosition(0);
        VPacketReader packet(buffer);
        while (packet.Next())
        {
            std::shared_ptr<VItem> item = MakeItem(packet.TypeID());
            if (!packet.ReadItem(*item))
                state.SkipWithError("read failed");
            received.push_back(std::move(item));
        }
        benchmark::DoNotOptimize(received.data());
    }
    Report(state, ThreadTime() - start, buffer);
}

void BM_EncodeSubjectMix(benchmark::State& state) { Encode(state, SubjectMix()); }
void BM_DecodeSubjectMix(benchmark::State& state) { Decode(state, SubjectMix()); }
void BM_EncodeRelayedMix(benchmark::State& state) { Encode(state, RelayedMix()); }
void BM_DecodeRelayedMix(benchmark::State& state) { Decode(state, RelayedMix()); }

} // namespace

BENCHMARK(BM_EncodeSubjectMix);
BENCHMARK(BM_DecodeSubjectMix);
BENCHMARK(BM_EncodeRelayedMix);
BENCHMARK(BM_DecodeRelayedMix);
