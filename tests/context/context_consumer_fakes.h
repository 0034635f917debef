#pragma once

// Recording stand-in of the exporter manager for the context tests: every
// call is recorded, and progress can be told to refuse.

#include <string>
#include <vector>

namespace zur::test {

struct ExporterManagerFake {
    std::vector<std::string> calls; // "create", "start", "progress <source>", "stop", "delete"
    bool refuse_progress = false;
    bool refuse_start = false;
};

ExporterManagerFake& ExporterManagerRecord();

} // namespace zur::test
