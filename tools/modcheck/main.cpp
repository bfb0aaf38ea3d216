// tavro-modcheck [--host-exports FILE] [--btf-base FILE] MODULE.ko...
// Prints every problem of each module file; exit status 1 when there is one.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "include/tavro/module.h"
#include "tools/modcheck/modcheck.h"

int main(int argc, char** argv) {
    tavro::modcheck::options opt{TAVRO_VERMAGIC, std::nullopt, std::nullopt};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--host-exports" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            if (!in) {
                std::fprintf(stderr, "tavro-modcheck: cannot read %s\n", argv[i]);
                return 2;
            }
            std::set<std::string> names;
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream ls(line);
                std::string n;
                if (ls >> n) names.insert(n);
            }
            opt.host_exports = names;
        } else if (a == "--btf-base" && i + 1 < argc) {
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "tavro-modcheck: cannot read %s\n", argv[i]);
                return 2;
            }
            opt.btf_base = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: tavro-modcheck [--host-exports FILE] [--btf-base FILE] MODULE.ko...\n");
        return 2;
    }
    int status = 0;
    for (auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read the file\n", path.c_str());
            status = 1;
            continue;
        }
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        for (auto& f : tavro::modcheck::check_module(bytes, opt)) {
            std::fprintf(stderr, "%s\n", tavro::modcheck::format_finding(path, f).c_str());
            status = 1;
        }
    }
    return status;
}
