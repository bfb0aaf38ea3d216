// Fuzz target: the module load rules and the module checker, seeded with the
// build's own module files. Mutations go mostly to the places the rules read
// (ELF header, section headers, symbol table, relocations). Properties:
// - nothing crashes, reads out of bounds or hangs;
// - the checker reports a finding for every file the load rules refuse;
// - for a file the rules accept, the loader's placement and relocation
//   writes (replayed here into a buffer of the planned size) stay inside it,
//   and every symbol a relocation names resolves.
// At exit it prints how many distinct kinds of refusal it saw.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/modcheck/elf_file.h"
#include "tools/modcheck/load_rules.h"
#include "tools/modcheck/modcheck.h"
// Last: clang 19 reads "struct module {" as the start of a module's purview
// and then warns on every standard header included after it.
#include "include/tavro/module.h"

using namespace tavro;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

const modcheck::options& checker_options() {
    static const modcheck::options o = [] {
        std::ifstream in(HOST_EXPORTS_FILE);
        modcheck::options opt{TAVRO_VERMAGIC, modcheck::read_names(in), std::nullopt, std::nullopt};
        if (opt.host_exports->empty()) {
            std::fprintf(stderr, "fuzz_modcheck: cannot read %s\n", HOST_EXPORTS_FILE);
            std::abort();
        }
        std::ifstream btf(HOST_BTF_FILE, std::ios::binary);
        opt.btf_base = std::vector<uint8_t>(std::istreambuf_iterator<char>(btf), {});
        return opt;
    }();
    return o;
}

// A refusal with the names, numbers and quoted texts taken out: its kind.
std::string kind_of(const std::string& message) {
    std::string text;
    bool quoted = false;
    for (char c : message) {
        if (c == '\'') {
            if (!quoted) text += " * ";
            quoted = !quoted;
        } else if (!quoted) {
            text += c;
        }
    }
    std::istringstream words(text);
    std::string w, out, previous;
    while (words >> w) {
        bool plain = w.size() > 1 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz(),;:-") == std::string::npos &&
                     previous != "symbol" && previous != "export";
        previous = w;
        std::string token = plain ? w : "*";
        if (token == "*" && !out.empty() && out.back() == '*') continue;
        out += (out.empty() ? "" : " ") + token;
    }
    return out;
}

// Kept alive for the report at exit (never destroyed).
std::map<std::string, unsigned long>& refusal_kinds() {
    static auto* k = new std::map<std::string, unsigned long>;
    return *k;
}
unsigned long accepted_files = 0;

void report() {
    std::fprintf(stderr, "fuzz_modcheck: %lu inputs accepted by the load rules, %zu distinct refusals:\n",
                 accepted_files, refusal_kinds().size());
    for (auto& [k, n] : refusal_kinds()) std::fprintf(stderr, "  %8lu  %s\n", n, k.c_str());
}

// The loader's placement and relocation writes, replayed into a buffer of
// the planned size: out-of-bounds writes are the sanitizer's to find.
void replay_load(const elf::file& f, const modcheck::load_context& ctx) {
    auto layout = modcheck::plan_layout(f, nullptr);
    if (!layout) std::abort();  // accepted but cannot be placed
    std::vector<uint8_t> memory(layout->size);
    for (auto& s : f.sections()) {
        auto c = f.contents(s);
        if (!(s.flags & elf::SHF_ALLOC) || c.empty()) continue;
        std::memcpy(memory.data() + layout->offset[s.index], c.data(), c.size());
    }
    for (auto& rs : f.sections()) {
        if (rs.type != elf::SHT_RELA) continue;
        const elf::section& target = f.sections().at(rs.info);
        if (!(target.flags & elf::SHF_ALLOC)) continue;
        std::string err;
        for (auto& r : f.relas(rs, &err)) {
            const elf::symbol& y = f.symbols().at(r.sym);
            if (y.shndx == elf::SHN_UNDEF && !ctx.exporter(y.name)) std::abort();  // left unbound
            if (y.shndx != elf::SHN_UNDEF && y.shndx != elf::SHN_ABS &&
                !(f.sections().at(y.shndx).flags & elf::SHF_ALLOC))
                std::abort();  // bound into memory the loader never placed
            uint64_t width = modcheck::reloc_width(r.type);
            if (!width) std::abort();
            std::memset(memory.data() + layout->offset[target.index] + r.offset, 0xa5, width);
        }
        if (!err.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)checker_options();
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    const modcheck::options& opt = checker_options();
    elf::file f(bytes);
    // As the checker binds: the host's exports, and a declared dependency's
    // for every other name the module does not export itself.
    std::set<std::string> own;
    for (auto& e : modcheck::ksymtab_names(f)) own.insert(e.name);
    std::string depends = modcheck::modinfo_value(modcheck::modinfo_strings(f), "depends").value_or("");
    modcheck::load_context ctx{opt.vermagic, [&](const std::string& n) -> std::optional<std::string> {
                                   if (opt.host_exports->count(n)) return std::string("the host");
                                   if (!depends.empty() && !own.count(n)) return "module " + depends;
                                   return std::nullopt;
                               }};
    auto refusals = modcheck::check_load_rules(f, ctx);
    auto findings = modcheck::check_module(bytes, opt);
    if (refusals.empty()) {
        ++accepted_files;
        replay_load(f, ctx);
        return 0;
    }
    for (auto& r : refusals) ++refusal_kinds()[kind_of(r.message)];
    if (findings.empty()) std::abort();  // the checker passed a file the loader refuses
    return 0;
}

// Half the mutations hit one structure the rules read, in place; the rest
// are libFuzzer's own over the whole file.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    std::srand(seed);
    if (std::rand() % 2 || size < 64) return LLVMFuzzerMutate(data, size, max_size);
    elf::file f(std::span<const uint8_t>(data, size));
    std::vector<std::pair<uint64_t, uint64_t>> regions{{0, 64}};  // ELF header
    uint64_t shoff = elf::load_le<uint64_t>(data + 40);
    uint16_t shnum = elf::load_le<uint16_t>(data + 60);
    if (shoff < size && shnum) {
        uint64_t i = static_cast<uint64_t>(std::rand()) % shnum;
        if (shoff + 64 * (i + 1) <= size) regions.push_back({shoff + 64 * i, 64});  // one section header
    }
    for (auto& s : f.sections())
        if ((s.type == elf::SHT_RELA || s.type == elf::SHT_SYMTAB || s.name == ".modinfo" ||
             s.name == ".gnu.linkonce.this_module" || s.name == "__ksymtab") && s.size)
            regions.push_back({s.offset, s.size});
    auto [at, len] = regions[static_cast<size_t>(std::rand()) % regions.size()];
    if (at >= size) return LLVMFuzzerMutate(data, size, max_size);
    len = std::min<uint64_t>(len, size - at);
    // Within a region: an aligned field set to a telling value, or libFuzzer's
    // mutation of a few bytes of it.
    if (std::rand() % 2 && len >= 8) {
        static const uint64_t values[] = {0, 1, 2, 3, 7, 8, 9, 24, 0xff, 0xffff, 0x7fff, 0xffffffff, 1u << 31,
                                          uint64_t{1} << 40, ~uint64_t{0}};
        uint64_t field = (static_cast<uint64_t>(std::rand()) % (len / 4)) * 4;
        uint64_t v = values[static_cast<size_t>(std::rand()) % std::size(values)];
        size_t width = field + 8 <= len && std::rand() % 2 ? 8 : 4;
        std::memcpy(data + at + field, &v, width);
        return size;
    }
    uint64_t piece = std::min<uint64_t>(len, 1 + static_cast<uint64_t>(std::rand()) % 24);
    uint64_t start = at + static_cast<uint64_t>(std::rand()) % (len - piece + 1);
    LLVMFuzzerMutate(data + start, piece, piece);
    return size;
}
