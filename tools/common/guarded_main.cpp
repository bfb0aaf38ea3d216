#include "tools/common/guarded_main.h"

#include <cstdio>
#include <exception>

namespace tavro::cli {

int guarded_main(const char* tool, int (*body)(int, char**), int argc, char** argv) {
    try {
        return body(argc, argv);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: unexpected error\n", tool);
    }
    return 1;
}

}  // namespace tavro::cli
