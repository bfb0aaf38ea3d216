#pragma once
// Runs a helper program with an argument vector, never through a shell, so
// that no file name can change what is run.
#include <string>
#include <vector>

namespace tavro::cli {

// Runs argv[0] (looked up in PATH) with the arguments and waits for it;
// true when it exits with status 0. Otherwise `error` says what went wrong
// (the helper prints its own messages).
[[nodiscard]] bool run_tool(const std::vector<std::string>& argv, std::string& error);

}  // namespace tavro::cli
