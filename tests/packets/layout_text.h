// Captures what a print or dump writes to a stream.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace zur::test {

inline std::string CaptureStream(const std::function<void(FILE*)>& write)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    write(f);
    fclose(f);
    std::string text(data, size);
    free(data);
    return text;
}

} // namespace zur::test
