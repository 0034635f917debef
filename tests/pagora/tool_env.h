#pragma once

// Sets and clears the variables that name the fake diagnostics tool and its
// flags, under the environment lock the library's readers take.

#include <stdlib.h>

#include <string>

#include "common/zur_env.h"

namespace zur::test {

inline void SetToolEnv(const char* name, const std::string& value)
{
    zur_env_write_lock();
    setenv(name, value.c_str(), 1);
    zur_env_write_unlock();
}

inline void UnsetToolEnv(const char* name)
{
    zur_env_write_lock();
    unsetenv(name);
    zur_env_write_unlock();
}

} // namespace zur::test
