// tavro-pack: makes a boot image from a kernel image that keeps the boot stub's
// entry contract.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/packer/packer.h"

#ifndef TAVRO_STUB_DIR
#define TAVRO_STUB_DIR "."
#endif

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: tavro-pack --kernel IMAGE --code-size BYTES --output FILE.efi\n"
                 "                  [--stub STUB.o] [--script boot.ld] [--level N]\n"
                 "  IMAGE      kernel image entered at its first byte\n"
                 "  BYTES      length of the image's leading code region (decimal or 0x hex)\n");
}

bool parse_u64(const char* text, uint64_t& out) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pack_request rq;
    rq.stub_object = TAVRO_STUB_DIR "/stub.o";
    rq.linker_script = TAVRO_STUB_DIR "/boot.ld";
    bool have_code_size = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (value == nullptr) {
            std::fprintf(stderr, "tavro-pack: %s needs a value\n", a.c_str());
            return 2;
        }
        ++i;
        if (a == "--kernel") rq.kernel_path = value;
        else if (a == "--output" || a == "-o") rq.output_path = value;
        else if (a == "--stub") rq.stub_object = value;
        else if (a == "--script") rq.linker_script = value;
        else if (a == "--code-size") {
            if (!parse_u64(value, rq.code_size)) {
                std::fprintf(stderr, "tavro-pack: --code-size: '%s' is not a number\n", value);
                return 2;
            }
            have_code_size = true;
        } else if (a == "--level") {
            uint64_t level = 0;
            if (!parse_u64(value, level) || level < 1 || level > 22) {
                std::fprintf(stderr, "tavro-pack: --level: '%s' is not 1..22\n", value);
                return 2;
            }
            rq.level = static_cast<int>(level);
        } else {
            std::fprintf(stderr, "tavro-pack: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (rq.kernel_path.empty() || rq.output_path.empty() || !have_code_size) {
        std::fprintf(stderr, "tavro-pack: --kernel, --code-size and --output are required\n");
        usage();
        return 2;
    }
    pack_result r = pack_boot_image(rq);
    if (!r.ok) {
        std::fprintf(stderr, "tavro-pack: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}
