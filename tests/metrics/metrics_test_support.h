#pragma once

// Small helpers shared by the metrics tests.

#include <exception>
#include <functional>
#include <string>

namespace zur::test {

// The text of what f throws, "no error" when it returns.
inline std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace zur::test
