#pragma once
// The packer's command line: options, their values and the usage text.
#include <cstdint>
#include <string>

#include "tools/packer/packer.h"

extern const char* const pack_usage_text;

struct pack_arguments {
    pack_request request;
    bool help = false;       // --help or -h: print the usage, nothing else
    bool bad_usage = false;  // unknown option or missing option: show the usage too
    std::string error;       // empty when the command line is good
};

// Reads argv[1..argc-1]; `request` starts from the given defaults.
pack_arguments pack_parse_arguments(int argc, const char* const* argv, const pack_request& defaults);
