#pragma once

// The Python bulk-API fixture as a child process, and what it recorded.

#include <stdexcept>
#include <string>
#include <vector>

#include "common/python_fixture_process.h"

namespace zur::test {

class ElkBulkFixture : public PythonFixtureProcess {
public:
    explicit ElkBulkFixture(const std::vector<std::string>& extra = {})
        : PythonFixtureProcess(ZUR_TEST_SOURCE_DIR "/tests/tarnel/elk_bulk_fixture.py", extra)
    {
        if (port() == 0) throw std::runtime_error("bulk fixture did not start");
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
};

} // namespace zur::test
