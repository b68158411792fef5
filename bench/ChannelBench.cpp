// Cost of one 25-segment subject frame line (a frame number and seven numbers a segment) on each
// side of the text channel: the writer's formatting and the skeleton's parse, each beside the
// same work done with classic-locale streams, as the channel did it before, and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <locale>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ChannelText.h"
#include "CsvRecord.h"
#include "StreamPack.h"

namespace
{

const int kSegments = 25;

// A walk-like frame: millimetre translations and unit quaternions at full double precision, so
// every number is written with six significant digits.
struct Frame
{
    uint32_t number = 1234;
    std::vector<double> values;
};

const Frame& frame()
{
    static const Frame made = [] {
        Frame f;
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> millimetres(-1500.0, 1500.0), unit(-1.0, 1.0);
        for (int s = 0; s < kSegments; ++s)
        {
            for (int i = 0; i < 3; ++i)
                f.values.push_back(millimetres(random));
            for (int i = 0; i < 4; ++i)
                f.values.push_back(unit(random));
        }
        return f;
    }();
    return made;
}

void formatWithStream(std::ostream& out, const Frame& f)
{
    out << f.number << ',';
    for (double value : f.values)
        out << value << ',';
    out << '\n';
}

void formatWithToChars(std::string& line, const Frame& f)
{
    line.clear();
    ChannelText::appendNumber(line, f.number);
    line += ',';
    for (double value : f.values)
    {
        ChannelText::appendNumber(line, value);
        line += ',';
    }
    line += '\n';
}

std::string frameLine()
{
    std::string line;
    formatWithToChars(line, frame());
    return line;
}

void BM_FormatFrameLine_Stream(benchmark::State& state)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (auto _ : state)
    {
        out.seekp(0);
        formatWithStream(out, frame());
        benchmark::DoNotOptimize(out.tellp());
    }
}

void BM_FormatFrameLine_ToChars(benchmark::State& state)
{
    std::string line;
    for (auto _ : state)
    {
        formatWithToChars(line, frame());
        benchmark::DoNotOptimize(line.data());
    }
}

// The writer's whole line: formatted, written into the channel's ring and read out again.
void BM_WriteFrameLineIntoChannel(benchmark::State& state)
{
    stream_pack channel((kSegments + 1) * 700, "Actor");
    source_dev reader(channel.buffer);
    std::vector<char> drained(channel.buffer->capacity);
    for (auto _ : state)
    {
        formatWithToChars(channel.lineText, frame());
        channel.output.write(channel.lineText.data(), static_cast<std::streamsize>(channel.lineText.size()));
        channel.output.flush();
        benchmark::DoNotOptimize(reader.read(drained.data(), static_cast<std::streamsize>(drained.size())));
    }
}

// A field as the stream extraction read it: one classic-locale stream, reset per field.
template <class T>
T streamField(const std::string& field)
{
    thread_local std::istringstream in = [] {
        std::istringstream stream;
        stream.imbue(std::locale::classic());
        return stream;
    }();
    in.clear();
    in.str(field);
    T value{};
    in >> value;
    return value;
}

// The frame line split into fields and each field read as a number; the two ways differ only in
// the reading of a field.
template <class ReadInt, class ReadFloat>
void parseFrameLine(benchmark::State& state, ReadInt readInt, ReadFloat readFloat)
{
    std::istringstream channel(frameLine());
    CsvRecord record;
    for (auto _ : state)
    {
        channel.clear();
        channel.seekg(0);
        readCsvRecord(channel, record);
        float sum = static_cast<float>(readInt(record, 0));
        for (uint32_t i = 1; i < record.fieldCount(); ++i)
            sum += readFloat(record, i);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_ParseFrameLine_Stream(benchmark::State& state)
{
    parseFrameLine(
        state, [](CsvRecord& record, uint32_t i) { return streamField<int32_t>(record.fields[i]); },
        [](CsvRecord& record, uint32_t i) { return streamField<float>(record.fields[i]); });
}

void BM_ParseFrameLine_FromChars(benchmark::State& state)
{
    parseFrameLine(
        state, [](CsvRecord& record, uint32_t i) { return record.getInt(i); },
        [](CsvRecord& record, uint32_t i) { return record.getFloat(i); });
}

// Keeps each benchmark's best time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const double us = run.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto found = m_Microseconds.find(name);
            if (found == m_Microseconds.end() || us < found->second)
                m_Microseconds[name] = us;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* what, const std::string& floor, const std::string& now) const
    {
        const auto a = m_Microseconds.find(floor), b = m_Microseconds.find(now);
        if (a == m_Microseconds.end() || b == m_Microseconds.end() || b->second <= 0.0)
            return;
        std::printf("%-34s streams %8.2f us   now %8.2f us   %5.1fx faster\n", what, a->second, b->second,
                    a->second / b->second);
    }

private:
    std::map<std::string, double> m_Microseconds;
};

} // namespace

BENCHMARK(BM_FormatFrameLine_Stream);
BENCHMARK(BM_FormatFrameLine_ToChars);
BENCHMARK(BM_WriteFrameLineIntoChannel);
BENCHMARK(BM_ParseFrameLine_Stream);
BENCHMARK(BM_ParseFrameLine_FromChars);

int main(int argc, char** argv)
{
    // The two ways must give the same text, or the comparison means nothing.
    std::ostringstream streamText;
    streamText.imbue(std::locale::classic());
    formatWithStream(streamText, frame());
    if (streamText.str() != frameLine())
    {
        std::fprintf(stderr, "to_chars text differs from the stream's\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n25-segment frame line, CPU time per line (best of the runs):\n");
    reporter.printRatio("format", "BM_FormatFrameLine_Stream", "BM_FormatFrameLine_ToChars");
    reporter.printRatio("parse", "BM_ParseFrameLine_Stream", "BM_ParseFrameLine_FromChars");
    benchmark::Shutdown();
    return 0;
}
