// Fuzz driver for what the host stand-in does with a module file the load
// rules accept: load, init (with probes against a device tree), the use of its
// exports by the modules that depend on it, debug sites, exit and unload, all
// in the host's own code. libFuzzer has no arm64 runtime here, so this is a
// small mutation driver of its own: seeded and repeatable, one forked child
// per input so that a crash of the host ends only that input.
//
//   fuzz_host_load [--seed N] [--runs N] [--seconds N] [--dtb FILE]
//                  [--artifacts DIR] SEED...
// SEED: module files or directories of them. A child that dies of a signal,
// overruns its time, or finds the host in a wrong state afterwards is a
// finding: its input is written to DIR and the exit status is 1. Faults and
// overlong calls in module code are contained by the host and counted, not
// findings.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/el1.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "tests/common/elf_edit.h"
#include "tools/modcheck/elf_file.h"
#include "tools/modcheck/load_rules.h"

using namespace tavro;
using namespace tavro::host;

namespace {

struct seed_file {
    std::string path;
    std::vector<uint8_t> bytes;
    std::string name;     // "name" of .modinfo
    std::string depends;  // "depends" of .modinfo
};

std::vector<seed_file> seeds;
std::vector<uint8_t> dtb;

// Child exit statuses.
constexpr int REFUSED = 10, LOADED = 11, INIT_FAILED = 12, WRONG_STATE = 13;
constexpr int CHILD_SECONDS = 30;  // per input, beyond the host's own per-call limit

std::string modinfo(const std::vector<uint8_t>& bytes, const char* key) {
    elf::file f(bytes);
    return modcheck::modinfo_value(modcheck::modinfo_strings(f), key).value_or("");
}

void add_seed(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string n = e->d_name; n.size() > 3 && n.compare(n.size() - 3, 3, ".ko") == 0) names.push_back(n);
            closedir(d);
        }
        std::sort(names.begin(), names.end());  // readdir order is not repeatable
        for (auto& n : names) add_seed(path + "/" + n);
        return;
    }
    auto bytes = test::read_bytes(path);
    seeds.push_back({path, bytes, modinfo(bytes, "name"), modinfo(bytes, "depends")});
}

const seed_file* seed_named(const std::string& name) {
    for (auto& s : seeds)
        if (s.name == name) return &s;
    return nullptr;
}

// Places a mutation may go: the structures the loader reads.
std::vector<std::pair<uint64_t, uint64_t>> regions_of(const std::vector<uint8_t>& b, std::mt19937_64& rng) {
    std::vector<std::pair<uint64_t, uint64_t>> regions{{0, 64}};
    elf::file f(b);
    uint64_t shoff = elf::load_le<uint64_t>(b.data() + 40);
    uint16_t shnum = elf::load_le<uint16_t>(b.data() + 60);
    if (shnum && shoff < b.size()) {
        uint64_t i = rng() % shnum;
        if (shoff + 64 * (i + 1) <= b.size()) regions.push_back({shoff + 64 * i, 64});
    }
    for (auto& s : f.sections()) {
        bool read = s.type == elf::SHT_RELA || s.type == elf::SHT_SYMTAB || s.name == ".gnu.linkonce.this_module" ||
                    s.name == "__ksymtab" || s.name == "__param" || s.name == "__dyndbg" || s.name == "__jump_table" ||
                    s.name == ".altinstructions" || s.name == ".modinfo" || (s.flags & elf::SHF_EXECINSTR);
        if (read && s.type != elf::SHT_NOBITS && s.size) regions.push_back({s.offset, s.size});
    }
    return regions;
}

// One to four edits: an aligned field of a region set to a telling value, a
// few bytes of a region changed, or a byte anywhere.
void mutate(std::vector<uint8_t>& b, std::mt19937_64& rng) {
    static const uint64_t values[] = {0, 1, 2, 3, 4, 7, 8, 9, 16, 24, 0xff, 0x100, 0x7fff, 0xffff, 0x130, 0x4a8,
                                      0xffffffff, 1u << 31, uint64_t{1} << 40, ~uint64_t{0}};
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int n = 0; n < edits && b.size() >= 64; ++n) {
        auto regions = regions_of(b, rng);
        auto [at, len] = regions[rng() % regions.size()];
        if (at >= b.size()) continue;
        len = std::min<uint64_t>(len, b.size() - at);
        switch (rng() % 4) {
        case 0:
        case 1: {
            if (len < 4) break;
            uint64_t field = (rng() % (len / 4)) * 4;
            uint64_t v = values[rng() % std::size(values)];
            size_t width = field + 8 <= len && rng() % 2 ? 8 : 4;
            std::memcpy(b.data() + at + field, &v, width);
            break;
        }
        case 2:
            for (int k = 0, count = 1 + static_cast<int>(rng() % 3); k < count; ++k)
                b[at + rng() % len] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        default:
            b[rng() % b.size()] = static_cast<uint8_t>(rng());
            break;
        }
    }
}

int wrong(const std::string& what) {
    std::fprintf(stderr, "fuzz_host_load: host in a wrong state: %s\n", what.c_str());
    return WRONG_STATE;
}

// What the front end's show prints, read the same way.
void show(const loaded_module& m) {
    std::string sink;
    for (auto& p : m.params) {
        char buf[4096] = "";
        if (p.record->ops && p.record->ops->get) p.record->ops->get(buf, p.record);
        sink += p.name + buf;
    }
    for (auto& s : m.sites) sink += std::string(s.record->function) + s.record->format;
    for (auto& e : m.exports) sink += e.name;
    std::fprintf(stdout, "%zu\n", sink.size());
}

// Runs one input in this (child) process; returns its exit status.
int run_one(const std::vector<uint8_t>& input) {
    set_call_time_limit(2);
    if (!dtb.empty()) {
        std::string err;
        (void)bind_device_tree(dtb, &err);
    }
    std::string depends = modinfo(input, "depends");
    // The module this one binds, when it names one: loaded first, unmutated.
    if (const seed_file* dep = depends.empty() ? nullptr : seed_named(depends))
        if (load_module(dep->bytes, {}, dep->path).error) return wrong("dependency " + depends + " does not load");
    size_t modules_before = loaded_modules().size(), drivers_before = platform_drivers().size();
    auto r = load_module(input, {}, "input.ko");
    if (r.error) {
        if (loaded_modules().size() != modules_before) return wrong("a refused module stays loaded");
        if (platform_drivers().size() != drivers_before) return wrong("a refused module left a driver registered");
        return r.message.find("init ") != std::string::npos ? INIT_FAILED : REFUSED;
    }
    loaded_module* m = r.mod;
    show(*m);
    // Its exports in use: the modules that name it as their dependency.
    std::vector<std::string> users;
    for (auto& s : seeds)
        if (!s.depends.empty() && s.depends == m->name && load_module(s.bytes, {}, s.path).error == 0)
            users.push_back(s.name);
    for (size_t i = 0; i < m->sites.size(); ++i)
        if (set_debug_site(*m, i, true) == 0) (void)set_debug_site(*m, i, false);
    // A module with init and no exit is never unloaded, nor what it uses.
    auto stays = [](const loaded_module* x) { return x->record->init && !x->record->exit; };
    bool used_for_good = false;
    for (auto it = users.rbegin(); it != users.rend(); ++it) {
        loaded_module* u = find_module(*it);
        if (!u) return wrong("user " + *it + " vanished");
        if (stays(u)) used_for_good = true;
        else if (unload_module(*it, nullptr) != 0) return wrong("user " + *it + " does not unload");
    }
    std::string msg, own = m->name;
    bool kept = stays(m);
    int e = unload_module(own, &msg);
    if (e != 0 && !kept && !used_for_good) return wrong("unload refused: " + msg);
    if (e == 0 && find_module(own)) return wrong("unloaded module still listed");
    unload_all();
    if (!loaded_modules().empty()) return wrong("modules left after unloading all");
    if (!platform_drivers().empty()) return wrong("drivers left after unloading all");
    for (auto& hd : platform_devices())
        if (hd->driver) return wrong("device " + hd->dev_name + " still bound");
    return LOADED;
}

struct tally {
    unsigned long inputs = 0, refused = 0, loaded = 0, init_failed = 0, contained = 0, findings = 0;
};

void save_finding(const std::string& dir, unsigned long index, const std::vector<uint8_t>& input, const std::string& why,
                  tally& t) {
    ++t.findings;
    std::string path = dir.empty() ? std::string() : dir + "/finding-" + std::to_string(index) + ".ko";
    std::fprintf(stderr, "fuzz_host_load: input %lu: %s%s%s\n", index, why.c_str(), path.empty() ? "" : ", saved as ",
                 path.c_str());
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
}

// Forks a child for the input and reads its outcome.
void run_forked(unsigned long index, const std::vector<uint8_t>& input, const std::string& artifacts, tally& t) {
    int out[2];
    if (pipe(out) != 0) return;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], 2);  // the host's complaints, for the tally
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        int status = run_one(input);
        for (auto& l : log_lines())
            if (l.text.find(" aborted: ") != std::string::npos) std::fprintf(stderr, "contained: %s\n", l.text.c_str());
        std::fflush(nullptr);
        _exit(status);
    }
    close(out[1]);
    // The child's time is kept here: the host's call limit uses its timer.
    std::string text;
    char buf[4096];
    bool hung = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CHILD_SECONDS);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
            hung = true;
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ++t.inputs;
    if (hung) {
        save_finding(artifacts, index, input, "the host hung", t);
        return;
    }
    for (size_t p = 0; (p = text.find("contained: ", p)) != std::string::npos; ++p) ++t.contained;
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        save_finding(artifacts, index, input, std::string("the host died of signal ") + strsignal(sig), t);
        return;
    }
    switch (WEXITSTATUS(status)) {
    case REFUSED: ++t.refused; break;
    case LOADED: ++t.loaded; break;
    case INIT_FAILED: ++t.init_failed; break;
    default: {
        std::string why = text.substr(0, text.find('\n'));
        save_finding(artifacts, index, input, why.empty() ? "exit status " + std::to_string(WEXITSTATUS(status)) : why, t);
    }
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: fuzz_host_load [--seed N] [--runs N] [--seconds N] [--dtb FILE] [--artifacts DIR] SEED...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long seed = 1, runs = 0, seconds = 0;
    std::string artifacts;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto number = [&](unsigned long& v) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            v = std::strtoul(argv[++i], &end, 10);
            return *argv[i] && !*end;
        };
        if (a == "--seed" ? !number(seed) : a == "--runs" ? !number(runs) : a == "--seconds" ? !number(seconds) : false)
            return usage();
        if (a == "--seed" || a == "--runs" || a == "--seconds") continue;
        if (a == "--dtb" || a == "--artifacts") {
            if (i + 1 >= argc) return usage();
            if (a == "--dtb")
                dtb = test::read_bytes(argv[++i]);
            else
                artifacts = argv[++i];
            continue;
        }
        if (a.rfind("--", 0) == 0) return usage();
        paths.push_back(a);
    }
    for (auto& p : paths) add_seed(p);
    if (seeds.empty() || (!runs && !seconds)) return usage();
    if (!artifacts.empty()) mkdir(artifacts.c_str(), 0755);
    std::mt19937_64 rng(seed);
    tally t;
    auto start = std::chrono::steady_clock::now();
    for (unsigned long i = 0;; ++i) {
        if (runs && i >= runs) break;
        if (seconds && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
        const seed_file& s = seeds[rng() % seeds.size()];
        std::vector<uint8_t> input = s.bytes;
        // Every tenth input is a seed as shipped: the good paths stay covered.
        if (i % 10) mutate(input, rng);
        run_forked(i, input, artifacts, t);
    }
    std::printf("fuzz_host_load: %lu inputs from %zu seeds: %lu refused, %lu loaded and unloaded, %lu failed in init, "
                "%lu module calls contained, %lu findings\n",
                t.inputs, seeds.size(), t.refused, t.loaded, t.init_failed, t.contained, t.findings);
    return t.findings ? 1 : 0;
}
