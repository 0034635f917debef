// The tool's database CSV writer: sections of lines.
#pragma once

#include <string>

class CSVOut {
public:
    // 0 when the section was started.
    int DumpStart(const char* name);
    void DumpEnd(const char* name);
    void WriteBuf(const std::string& line);

    std::string text; // the database as written so far
};
