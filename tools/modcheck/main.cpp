// tavro-modcheck [OPTION]... MODULE.ko...
// Prints every problem of each module file; exit status 1 when there is one,
// 2 on a usage error.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "include/tavro/module.h"
#include "tools/modcheck/modcheck.h"

namespace {

// Goes to stdout with status 0 for --help, and to stderr after the message from usage_error().
const char usage[] =
    "usage: tavro-modcheck [--host-exports FILE] [--btf-base FILE] [--exports=LIST] MODULE.ko...\n"
    "Checks each module file against the module layout and the host loader's rules\n"
    "and prints every problem found. Exit status 0: no problem; 1: a problem or an\n"
    "unreadable file; 2: a usage error.\n"
    "  --host-exports FILE  names the host exports, one per line\n"
    "  --btf-base FILE      the host build's BTF, which the module's .BTF continues\n"
    "  --exports=LIST       the exports the module declares, comma-separated, in\n"
    "                       declaration order, each NAME or NAME:FLAG (empty: none)\n"
    "  --help               prints this text\n";

// Returns the exit status so that main() can print and leave in a single return statement.
int usage_error(const std::string& why) {
    std::fprintf(stderr, "tavro-modcheck: %s\n%s", why.c_str(), usage);
    return 2;
}

// "a,b:1,c" into its items; false on an empty item or a flag that is not 0..255.
bool parse_exports(const std::string& list, std::vector<std::string>* out) {
    std::string item;
    std::istringstream in(list);
    // An empty list gives no items and succeeds, which is how --exports= declares that there are
    // none.
    while (std::getline(in, item, ',')) {
        auto colon = item.find(':');
        if (item.empty() || colon == 0) return false;
        if (colon != std::string::npos) {
            std::string flag = item.substr(colon + 1);
            // The tests run left to right: at most three characters, all digits, and only then the
            // conversion, so std::stoi cannot throw. "007" is accepted and "256" is not.
            if (flag.empty() || flag.size() > 3 || flag.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(flag) > 255)
                return false;
        }
        // The item is stored with its flag text; declared_exports() splits it again.
        out->push_back(item);
    }
    // getline() gives no empty item after a final comma, so "a," has to be caught here.
    return list.empty() || list.back() != ',';
}

}  // namespace

int main(int argc, char** argv) {
    // An optional left unset drops the checks that need it, which differs from one set to an empty
    // list.
    tavro::modcheck::options opt{TAVRO_VERMAGIC, std::nullopt, std::nullopt, std::nullopt};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        // Tested before the branches below advance i, which would otherwise read past the last
        // argument.
        if ((a == "--host-exports" || a == "--btf-base") && i + 1 >= argc) return usage_error(a + " needs a FILE");
        if (a == "--host-exports") {
            std::ifstream in(argv[++i]);
            // An unreadable option file ends the run with status 2, while an unreadable module
            // below gives status 1 and the next one is still checked.
            if (!in) {
                std::fprintf(stderr, "tavro-modcheck: cannot read %s\n", argv[i]);
                return 2;
            }
            opt.host_exports = tavro::modcheck::read_names(in);
        } else if (a == "--btf-base") {
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "tavro-modcheck: cannot read %s\n", argv[i]);
                return 2;
            }
            opt.btf_base = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        } else if (a.rfind("--exports=", 0) == 0) {
            std::vector<std::string> list;
            // 10 is the length of "--exports=". A repeated option replaces the earlier list.
            if (!parse_exports(a.substr(10), &list)) return usage_error("bad export list '" + a.substr(10) + "'");
            opt.exports = list;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else {
            // A lone "-" also lands here and is taken as a file name.
            files.push_back(a);
        }
    }
    if (files.empty()) return usage_error("no module file given");
    int status = 0;
    for (auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read the file\n", path.c_str());
            status = 1;
            continue;
        }
        // The buffer lives through the whole check because the parsed file only refers to it.
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        for (auto& f : tavro::modcheck::check_module(bytes, opt)) {
            std::fprintf(stderr, "%s\n", tavro::modcheck::format_finding(path, f).c_str());
            status = 1;
        }
    }
    return status;
}
