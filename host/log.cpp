/*
 * Keeps the captured lines in one process-wide list, stripped of trailing line feeds, which grows
 * until it is cleared and can be read or searched.
 */
#include "host/log.h"

#include <cstdio>

namespace tavro::host {

namespace {
std::vector<log_line>& lines() {
    static std::vector<log_line> l;
    return l;
}
bool echo = false;
}  // namespace

void log_add(int level, std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (echo) std::fprintf(stderr, "<%d>%s\n", level, text.c_str());
    lines().push_back({level, std::move(text)});
}
// The reference follows later additions, but they may move the lines themselves.
const std::vector<log_line>& log_lines() { return lines(); }
void log_clear() { lines().clear(); }
void log_set_echo(bool on) { echo = on; }
bool log_contains(const std::string& needle) {
    for (auto& l : lines())
        if (l.text.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace tavro::host
