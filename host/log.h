#pragma once
// Captured kernel log: every line modules print, with its level.
#include <string>
#include <vector>

namespace tavro::host {

struct log_line {
    int level;  // 0-7; 3 error, 6 information, 7 debug
    std::string text;  // without level mark and final line feed
};

void log_add(int level, std::string text);
const std::vector<log_line>& log_lines();
void log_clear();
// Echo each new line to stderr as it arrives (the front end turns it on).
void log_set_echo(bool on);
bool log_contains(const std::string& needle);

}  // namespace tavro::host
