// Splitting channel lines into fields and reading single fields as numbers or words.
#include "CsvRecord.h"

#include <iostream>
#include <locale>
#include <sstream>

namespace
{

void splitFields(const std::string& line, std::vector<std::string>& fields)
{
    fields.clear();
    std::string::size_type start = 0;
    while (start < line.size())
    {
        const std::string::size_type comma = line.find(',', start);
        if (comma == std::string::npos)
        {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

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

template <class T>
T extractField(CsvRecord& record, uint32_t i, T failure)
{
    const uint32_t count = record.fieldCount();
    if (count > 0 && i == count - 1)
        record.status = true;
    if (i >= count)
    {
        std::cerr << "Index Out of Range error: " << i << " invalid vector<T> subscript" << std::endl;
        return failure;
    }
    // One stream per thread, reset for each field: making and imbuing a stream per field cost
    // more than the frame's solve.
    thread_local std::istringstream in = [] {
        std::istringstream stream;
        stream.imbue(std::locale::classic());
        return stream;
    }();
    in.clear();
    in.str(record.fields[i]);
    T value;
    if (!(in >> value))
    {
        std::cerr << record.fields[i] << std::endl;
        return failure;
    }
    return value;
}

} // namespace

int32_t CsvRecord::getInt(uint32_t i) { return extractField<int32_t>(*this, i, 0); }

float CsvRecord::getFloat(uint32_t i) { return extractField<float>(*this, i, 0.0f); }

std::string CsvRecord::getString(uint32_t i) { return extractField<std::string>(*this, i, std::string()); }

std::istream& readCsvRecord(std::istream& in, CsvRecord& record)
{
    std::string line;
    for (;;)
    {
        if (in.eof())
            in.clear();
        line.clear();
        std::getline(in, line);
        record.status = in.fail() || in.bad();
        splitFields(line, record.fields);
        if (!isDroppedFrame(record.fields))
            return in;
        std::cerr << "dropped frame";
    }
}
