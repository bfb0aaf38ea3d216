#pragma once
// Runs a helper program with an argument vector, never through a shell, so
// that no file name can change what is run.
#include <string>
#include <vector>

namespace tavro::cli {

// The signal a caller has caught and not yet acted on, or 0.
using pending_signal_query = int (*)();

// Runs argv[0] (looked up in PATH) with the arguments and waits for it;
// true when it exits with status 0. Otherwise `error` says what went wrong
// (the helper prints its own messages). With `pending`, a signal the caller
// catches while waiting (its handler installed without SA_RESTART) is passed
// on to the helper once, the helper is waited for, and the run fails.
[[nodiscard]] bool run_tool(const std::vector<std::string>& argv, std::string& error,
                            pending_signal_query pending = nullptr);

}  // namespace tavro::cli
