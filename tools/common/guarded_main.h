#pragma once
// Keeps every exception inside a tool's main: an escaped one would abort the
// program with a core dump instead of a message and a status.
namespace tavro::cli {

// Runs `body`; an exception it lets through is printed as "TOOL: what" on
// stderr and ends the run with status 1.
int guarded_main(const char* tool, int (*body)(int, char**), int argc, char** argv);

}  // namespace tavro::cli
