// tavro-modcheck [OPTION]... MODULE.ko...
// Prints every problem of each module file; exit status 1 when there is one
// or a file cannot be used, 2 on a usage error.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "include/tavro/module.h"
#include "tools/common/file_reader.h"
#include "tools/common/guarded_main.h"
#include "tools/common/number_reader.h"
#include "tools/modcheck/modcheck.h"

namespace {

namespace mc = tavro::modcheck;

const char usage[] =
    "usage: tavro-modcheck [--host-exports FILE] [--btf-base FILE] [--exports=LIST] [--module FILE]... MODULE.ko...\n"
    "Checks each module file against the module layout and the host loader's rules\n"
    "and prints every problem found. Exit status 0: no problem; 1: a problem, or a\n"
    "file that cannot be read or used; 2: a usage error.\n"
    "  --host-exports FILE  names the host exports, one per line\n"
    "  --btf-base FILE      the host build's BTF, which the module's .BTF continues\n"
    "  --exports=LIST       the exports the module declares, comma-separated, in\n"
    "                       declaration order, each NAME or NAME:FLAG (empty: none)\n"
    "  --module FILE        a module named in a checked module's depends= entry; its\n"
    "                       exports provide the imports the host does not (default:\n"
    "                       NAME.ko beside the checked module)\n"
    "  --help               prints this text\n";

// Returns the exit status so that main() can print and leave in a single return statement.
int usage_error(const std::string& why) {
    std::fprintf(stderr, "tavro-modcheck: %s\n%s", why.c_str(), usage);
    return 2;
}

// A file the tool cannot use: "tavro-modcheck: PATH: cause".
int refuse(const std::string& what) {
    std::fprintf(stderr, "tavro-modcheck: %s\n", what.c_str());
    return 1;
}

// "a,b:1,c" into its items; false on an empty item or a flag that is not 0..255.
bool parse_exports(const std::string& list, std::vector<std::string>* out) {
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, ',')) {
        auto colon = item.find(':');
        if (item.empty() || colon == 0) return false;
        uint64_t flag = 0;
        if (colon != std::string::npos && !tavro::cli::parse_number(item.substr(colon + 1), flag, 255)) return false;
        out->push_back(item);
    }
    return list.empty() || list.back() != ',';
}

// Adds a module file's exports to the options; false with `error` when it cannot be read.
bool add_module_exports(const std::string& path, mc::options& opt, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!tavro::cli::read_regular_file(path, bytes, error)) return false;
    std::string why;
    auto m = mc::read_module_exports(bytes, &why);
    if (!m) {
        error = path + ": not a usable module file: " + why;
        return false;
    }
    opt.module_exports[m->name] = std::move(m->names);
    return true;
}

int modcheck_main(int argc, char** argv) {
    mc::options opt{TAVRO_VERMAGIC, std::nullopt, std::nullopt, std::nullopt, {}};
    std::vector<std::string> files, module_files;
    std::string host_exports_path, btf_base_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        // "--opt VALUE" and "--opt=VALUE" alike.
        const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string option = a.substr(0, eq);
        if (option != "--host-exports" && option != "--btf-base" && option != "--exports" && option != "--module") {
            if (a.size() > 1 && a[0] == '-') return usage_error("unknown option " + a);
            files.push_back(a);
            continue;
        }
        std::string value;
        if (eq != std::string::npos) value = a.substr(eq + 1);
        else if (i + 1 < argc) value = argv[++i];
        else return usage_error(option + (option == "--exports" ? " needs a LIST" : " needs a FILE"));
        if (option == "--host-exports") host_exports_path = value;
        else if (option == "--btf-base") btf_base_path = value;
        else if (option == "--module") module_files.push_back(value);
        else {
            std::vector<std::string> list;
            if (!parse_exports(value, &list)) return usage_error("bad export list '" + value + "'");
            opt.exports = list;
        }
    }
    if (files.empty()) return usage_error("no module file given");

    std::string error;
    std::vector<uint8_t> bytes;
    if (!host_exports_path.empty()) {
        if (!tavro::cli::read_regular_file(host_exports_path, bytes, error)) return refuse(error);
        std::string why;
        opt.host_exports = mc::parse_names(std::string(bytes.begin(), bytes.end()), &why);
        if (!opt.host_exports) return refuse(host_exports_path + ": not a list of host exports: " + why);
    }
    if (!btf_base_path.empty()) {
        if (!tavro::cli::read_regular_file(btf_base_path, bytes, error)) return refuse(error);
        if (auto why = mc::btf_base_problem(bytes)) return refuse(btf_base_path + ": " + *why);
        opt.btf_base = bytes;
    }
    for (auto& path : module_files)
        if (!add_module_exports(path, opt, error)) return refuse(error);

    int status = 0;
    for (auto& path : files) {
        if (!tavro::cli::read_regular_file(path, bytes, error)) {
            status = refuse(error);
            continue;
        }
        // A dependency not given with --module is looked for beside the module.
        const std::string dep = mc::depends_of(bytes);
        if (!dep.empty() && !opt.module_exports.count(dep)) {
            const std::string beside = (std::filesystem::path(path).parent_path() / (dep + ".ko")).string();
            if (::access(beside.c_str(), F_OK) == 0 && !add_module_exports(beside, opt, error)) status = refuse(error);
        }
        for (auto& f : mc::check_module(bytes, opt)) {
            std::fprintf(stderr, "%s\n", mc::format_finding(path, f).c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) { return tavro::cli::guarded_main("tavro-modcheck", modcheck_main, argc, argv); }
