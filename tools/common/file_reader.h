#pragma once
// The tools' one reader of input files: it refuses what is not a regular file
// (a directory, a FIFO, a device) before reading from it.
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::cli {

// Reads the whole file at `path` into `out`. On failure `error` is
// "PATH: cause" (the errno text, such as "Is a directory") and `out` is left
// as it was.
[[nodiscard]] bool read_regular_file(const std::string& path, std::vector<uint8_t>& out, std::string& error);

}  // namespace tavro::cli
