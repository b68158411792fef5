// Splitting channel lines into fields and reading single fields as numbers or words.
#include "CsvRecord.h"

#include <iostream>
#include <string_view>

#include "ChannelText.h"
#include "FieldMessageLimit.h"

namespace
{

// Fields are assigned in place, so a record read again keeps the room of its strings.
void splitFields(const std::string& line, std::vector<std::string>& fields)
{
    std::size_t count = 0;
    const auto put = [&](std::string::size_type start, std::string::size_type length) {
        if (count < fields.size())
            fields[count].assign(line, start, length);
        else
            fields.emplace_back(line, start, length);
        ++count;
    };
    std::string::size_type start = 0;
    // Each comma ends a field: "1,,2" gives "1", "", "2". An empty line gives no fields, and a
    // trailing comma adds no empty last field ("a," gives just "a").
    while (start < line.size())
    {
        const std::string::size_type comma = line.find(',', start);
        if (comma == std::string::npos)
        {
            put(start, line.size() - start);
            break;
        }
        put(start, comma - start);
        start = comma + 1;
    }
    // Strings left over from a longer earlier line are dropped, so the field count matches this
    // line.
    fields.resize(count);
}

// Only a line of exactly eight fields, each the text "0", counts; "0.0" or seven zeros do not.
bool isDroppedFrame(const std::vector<std::string>& fields)
{
    if (fields.size() != 8)
        return false;
    for (const std::string& field : fields)
    {
        if (field != "0")
            return false;
    }
    return true;
}

template <class T, class Parse>
T extractField(CsvRecord& record, uint32_t i, T failure, Parse parse)
{
    const uint32_t count = record.fieldCount();
    // Asking for the last field sets status, whether or not it then parses.
    if (count > 0 && i == count - 1)
        record.status = true;
    if (i >= count)
    {
        std::cerr << "Index Out of Range error: " << i << " invalid vector<T> subscript" << std::endl;
        return failure;
    }
    const std::string& field = record.fields[i];
    T value;
    // A field that does not parse goes to the stream's message limit when it has one, otherwise
    // straight to standard error; the caller gets the failure value.
    if (!parse(std::string_view(field), value))
    {
        if (record.messages)
            record.messages->unreadable(field);
        else
            std::cerr << field << std::endl;
        return failure;
    }
    return value;
}

} // namespace

int32_t CsvRecord::getInt(uint32_t i) { return extractField<int32_t>(*this, i, 0, &ChannelText::parseInt); }

float CsvRecord::getFloat(uint32_t i) { return extractField<float>(*this, i, 0.0f, &ChannelText::parseFloat); }

std::string CsvRecord::getString(uint32_t i)
{
    return extractField<std::string>(*this, i, std::string(), &ChannelText::parseWord);
}

std::istream& readCsvRecord(std::istream& in, CsvRecord& record)
{
    record.messages = fieldMessageLimitOf(in);
    // A flood that has stopped still gets its count said within the interval.
    if (record.messages)
        record.messages->poll();
    for (;;)
    {
        // An end-of-file left by the previous read is cleared so getline is tried again; if it
        // still reads nothing, status is true and fields are empty.
        if (in.eof())
            in.clear();
        record.line.clear();
        std::getline(in, record.line);
        record.status = in.fail() || in.bad();
        splitFields(record.line, record.fields);
        // Dropped frames are skipped and the next line read, so a return always carries a frame
        // that is not one.
        if (!isDroppedFrame(record.fields))
            return in;
        std::cerr << "dropped frame";
    }
}
