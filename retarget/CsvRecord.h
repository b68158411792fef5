// One comma-separated line of a subject's text channel, split into fields with typed access.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

class FieldMessageLimit;

struct CsvRecord
{
    // After readCsvRecord: true when no line could be read. An accessor sets it when it reads
    // the last field, so a caller can read fields until it turns true.
    bool status = false;
    std::vector<std::string> fields;

    // Where unreadable fields are reported: the limit of the channel last read, or none (every
    // one printed).
    FieldMessageLimit* messages = nullptr;
    // The text of the last line read; a record read again reuses its room, and that of its
    // fields, so a reader that keeps one record reads its lines without allocating.
    std::string line;

    uint32_t fieldCount() const { return static_cast<uint32_t>(fields.size()); }

    // Formatted extraction from field i (leading blanks skipped, the rest of the field
    // ignored). A field that yields nothing, or an index past the end, gives 0, 0 or "" with a
    // message on standard error.
    int32_t getInt(uint32_t i);
    float getFloat(uint32_t i);
    // The field's first word.
    std::string getString(uint32_t i);
};

// Reads the next line into record, skipping dropped-frame lines (eight fields of "0"). A stream
// at its end is cleared first, so a later call reads what the writer has added since.
std::istream& readCsvRecord(std::istream& in, CsvRecord& record);
