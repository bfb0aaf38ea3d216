#include "tools/common/run_tool.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tavro::cli {

bool run_tool(const std::vector<std::string>& argv, std::string& error, pending_signal_query pending) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        error = argv[0] + ": cannot run: " + std::strerror(rc);
        return false;
    }
    int status = 0;
    pid_t waited;
    bool passed_on = false;
    for (;;) {
        const int signal_number = pending != nullptr ? pending() : 0;
        if (signal_number != 0 && !passed_on) {
            kill(pid, signal_number);
            passed_on = true;
        }
        waited = waitpid(pid, &status, 0);
        if (waited >= 0 || errno != EINTR) break;
    }
    if (pending != nullptr && pending() != 0) {
        error = argv[0] + ": stopped by a signal";
        return false;
    }
    // 127: the child could not start the program (where the spawn cannot say so itself).
    if (waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        error = argv[0] + ": cannot run it";
        return false;
    }
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = argv[0] + ": failed (see its messages above)";
        return false;
    }
    return true;
}

}  // namespace tavro::cli
