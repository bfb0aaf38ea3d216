// tavro-pack: makes a boot image from a kernel image that keeps the boot stub's
// entry contract. Prints nothing on success; errors go to stderr.
#include <cstdio>

#include "tools/common/guarded_main.h"
#include "tools/packer/arguments.h"
#include "tools/packer/interrupt.h"
#include "tools/packer/packer.h"

#ifndef TAVRO_STUB_DIR
#define TAVRO_STUB_DIR "."
#endif

namespace {

int pack_main(int argc, char** argv) {
    pack_request defaults;
    defaults.stub_object = TAVRO_STUB_DIR "/stub.o";
    defaults.linker_script = TAVRO_STUB_DIR "/boot.ld";
    const pack_arguments a = pack_parse_arguments(argc, argv, defaults);
    if (a.help) {
        std::fputs(pack_usage_text, stdout);
        return 0;
    }
    if (!a.error.empty()) {
        std::fprintf(stderr, "tavro-pack: %s\n", a.error.c_str());
        if (a.bad_usage) std::fputs(pack_usage_text, stderr);
        return 2;
    }
    pack_catch_signals();
    const pack_result r = pack_boot_image(a.request);
    if (r.signal != 0) pack_end_by_signal(r.signal);
    if (!r.ok) {
        std::fprintf(stderr, "tavro-pack: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return tavro::cli::guarded_main("tavro-pack", pack_main, argc, argv); }
