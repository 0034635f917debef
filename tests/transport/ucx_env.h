#pragma once

// UCX in tests stays on loopback: set before the first UCP context is made.

#include <cstdlib>

#include "common/zur_env.h"

namespace zur::test {

inline void UseLoopbackUcx()
{
    zur_env_write_lock();
    setenv("UCX_NET_DEVICES", "lo", 1);
    setenv("UCX_WARN_UNUSED_ENV_VARS", "n", 1);
    zur_env_write_unlock();
}

} // namespace zur::test
