// Fuzz target: any bytes as a text channel; every record joins back to its line, and every field
// reads as the classic-locale stream extraction reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "ChannelText.h"
#include "CsvRecord.h"

namespace
{

template <class T>
bool streamParse(const std::string& field, T& value)
{
    std::istringstream in(field);
    in.imbue(std::locale::classic());
    return static_cast<bool>(in >> value);
}

// Aborts, which the fuzzer reports as a crash, when an accessor's success or value differs from
// the classic-locale extraction; floats are compared by bits, so 0 against -0, or two NaN
// patterns, count as different.
void checkParsesAsTheStream(const std::string& field)
{
    int32_t i = 0, si = 0;
    const bool intRead = ChannelText::parseInt(field, i);
    if (intRead != streamParse(field, si) || (intRead && i != si))
        std::abort();
    float f = 0.0f, sf = 0.0f;
    const bool floatRead = ChannelText::parseFloat(field, f);
    if (floatRead != streamParse(field, sf) || (floatRead && std::memcmp(&f, &sf, sizeof f) != 0))
        std::abort();
    std::string w, sw;
    const bool wordRead = ChannelText::parseWord(field, w);
    if (wordRead != streamParse(field, sw) || (wordRead && w != sw))
        std::abort();
}

// The exact texts the reader skips as dropped frames, with or without the trailing comma; they are
// left out of the expected lines.
bool isDroppedFrame(const std::string& line)
{
    return line == "0,0,0,0,0,0,0,0" || line == "0,0,0,0,0,0,0,0,";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    // Splits on '\n': text after the last newline is a line, a final newline adds no empty one,
    // and empty lines between newlines are kept, each giving a record with no fields.
    for (std::string::size_type start = 0; start < text.size();)
    {
        const std::string::size_type end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!isDroppedFrame(line))
            lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }

    std::istringstream in(text);
    for (const std::string& line : lines)
    {
        CsvRecord record;
        readCsvRecord(in, record);
        // A set status here means the reader reported the end before a line it should have
        // returned.
        if (record.status)
            std::abort();
        std::string joined;
        for (uint32_t i = 0; i < record.fieldCount(); ++i)
            joined += (i ? "," : "") + record.fields[i];
        // A comma at the end of the line adds no field.
        if (joined != line && joined + "," != line)
            std::abort();
        for (const std::string& field : record.fields)
            checkParsesAsTheStream(field);
        // Goes one index past the last field to reach the out-of-range path; the results are
        // ignored, so only a crash or a sanitizer report counts.
        for (uint32_t i = 0; i <= record.fieldCount(); ++i)
        {
            record.getInt(i);
            record.getFloat(i);
            record.getString(i);
        }
    }
    // Once every line is read, one more read must report the end with no fields.
    CsvRecord last;
    readCsvRecord(in, last);
    if (!last.status || last.fieldCount() != 0)
        std::abort();
    return 0;
}
