// Cost of taking one subject frame line apart: the text channel's per-frame parse of a
// 25-segment subject (a frame number and seven numbers per segment).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "CsvRecord.h"

namespace
{

const int kSegments = 25;

std::string frameLine()
{
    std::ostringstream line;
    line << 1234 << ',';
    for (int s = 0; s < kSegments; ++s)
        line << 12.5 + s << ',' << -3.25 * s << ',' << 940.0625 << ',' << 0.0 << ',' << 0.7071068 << ',' << 0.0
             << ',' << 0.7071068 << ',';
    line << '\n';
    return line.str();
}

void BM_ReadFrameLine(benchmark::State& state)
{
    std::istringstream channel(frameLine());
    CsvRecord record;
    for (auto _ : state)
    {
        channel.clear();
        channel.seekg(0);
        readCsvRecord(channel, record);
        float sum = static_cast<float>(record.getInt(0));
        for (uint32_t i = 1; i < record.fieldCount(); ++i)
            sum += record.getFloat(i);
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(BM_ReadFrameLine);
