#pragma once

// Runs a body in a forked child and hands back the text it returned, so
// settings read once per process can differ from case to case.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fabprobe/process_data_root.h"

namespace direct_csv_test {

inline std::string InChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = body();
        // _exit skips the exit handlers, so the child's data folders go here.
        fabprobe_test::RemoveProcessDataRoots();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(2);
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

} // namespace direct_csv_test
