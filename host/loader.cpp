#include "host/loader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "host/el1.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "include/tavro/host.h"
#include "tools/modcheck/elf_file.h"
#include "tools/modcheck/load_rules.h"

namespace tavro::host {

using namespace tavro::elf;

namespace {
// The unique_ptr keeps a module's address fixed while the vector grows, which the raw pointers
// handed out by find_module and load_result rely on.
std::vector<std::unique_ptr<loaded_module>>& modules() {
    static std::vector<std::unique_ptr<loaded_module>> m;
    return m;
}
// Starts with ARM64_ALWAYS_SYSTEM, so replacements under that capability apply without a
// set_cpucap call.
std::set<uint16_t>& cpucaps() {
    static std::set<uint16_t> c{ARM64_ALWAYS_SYSTEM};
    return c;
}

// The A64 encoding of nop: what a debug site must hold at load and gets back when it is turned
// off.
constexpr uint32_t NOP = 0xd503201f;
constexpr uintptr_t DEFAULT_DISTANCE = 0x4000000;
uintptr_t placement_distance = DEFAULT_DISTANCE;

// True when [addr, addr + len) lies within the module's memory.
bool inside(const loaded_module& m, uintptr_t addr, size_t len) {
    // Subtracts instead of adding addr + len, which could wrap. With size 0x1000 and len 8 the
    // last address accepted is base + 0xff8.
    auto base = reinterpret_cast<uintptr_t>(m.base);
    return addr >= base && len <= m.size && addr - base <= m.size - len;
}
// Two 4-byte instructions and the 8-byte target address they load.
constexpr size_t VENEER_SIZE = 16;

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 do not truncate.
std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Logs the refusal at error level and returns the same text to the caller. It does not touch the
// mapping, so callers release that first.
load_result refuse(const std::string& origin, int error, const std::string& msg) {
    log_add(3, origin + ": " + msg);
    return {error, origin + ": " + msg, nullptr};
}

// Where a name is exported already: the host or a loaded module.
std::optional<std::string> exporter_of(const std::string& name) {
    // The host is asked first, in the same order as resolve_export, so the name reported here is
    // the exporter a binding would use.
    if (find_host_export(name)) return std::string("the host");
    for (auto& m : modules())
        for (auto& e : m->exports)
            if (e.name == name) return "module " + m->name;
    return std::nullopt;
}

// The owner decides two things during relocation: whether the address goes through host_binding,
// and whether a use of another module is recorded.
struct binding {
    uintptr_t address;
    loaded_module* owner;  // null for the host
};
std::optional<binding> resolve_export(const std::string& name) {
    if (auto* e = find_host_export(name)) return binding{reinterpret_cast<uintptr_t>(e->address), nullptr};
    for (auto& m : modules())
        for (auto& e : m->exports)
            if (e.name == name) return binding{e.address, m.get()};
    return std::nullopt;
}

// Maps the module near the host's code so calls and address pairs reach it.
uint8_t* map_near_host(size_t size) {
    // The address of a host function stands for where the host's code lies.
    auto anchor = reinterpret_cast<uintptr_t>(&find_host_export);
    // Rounds up to 64 KiB, a multiple of the 4, 16 and 64 KiB page sizes of arm64: 0x12345 becomes
    // 0x20000. release() must round the same way or it would leave pages mapped.
    size = (size + 0xffff) & ~size_t{0xffff};
    // The anchor is rounded down to 16 MiB before the distance is added. With the default of 64
    // MiB the hints below end short of 112 MiB, still under the 128 MiB a direct branch reaches.
    uintptr_t first = (anchor & ~uintptr_t{0xffffff}) + placement_distance;
    // Tries twelve slots, 4 MiB apart over 48 MiB.
    for (uintptr_t hint = first; hint < first + 0x3000000; hint += 0x400000) {
        // MAP_FIXED_NOREPLACE makes a taken slot fail instead of replacing what is mapped there.
        // The memory is writable and executable at once because debug sites are patched in place
        // after the module runs.
        void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == reinterpret_cast<void*>(hint)) return static_cast<uint8_t*>(p);
        // Emulators may take the hint as a suggestion and map elsewhere: try the next slot.
        if (p != MAP_FAILED) munmap(p, size);
    }
    // With no slot free, any address will do: branches can go through veneers, but a page
    // displacement beyond 4 GiB is refused later by the relocator.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// The module's record, parameters and debug sites live in this memory, so exit and drop_drivers_of
// have to run before it. Clearing base makes a second call do nothing.
void release(loaded_module& m) {
    if (m.base) munmap(m.base, (m.size + 0xffff) & ~size_t{0xffff});
    m.base = nullptr;
}

// These helpers go through memcpy because a relocated field need not be aligned for its width.
uint32_t rd32(uintptr_t a) {
    uint32_t v;
    std::memcpy(reinterpret_cast<void*>(&v), reinterpret_cast<const void*>(a), 4);
    return v;
}
void wr32(uintptr_t a, uint32_t v) { std::memcpy(reinterpret_cast<void*>(a), &v, 4); }
void wr64(uintptr_t a, uint64_t v) { std::memcpy(reinterpret_cast<void*>(a), &v, 8); }
// Two's-complement range of the given width: 28 bits allow -0x8000000 to 0x7ffffff, which is 128
// MiB either way.
bool fits_signed(int64_t v, int bits) { return v >= -(int64_t{1} << (bits - 1)) && v < (int64_t{1} << (bits - 1)); }

// Carries one module's relocation state. veneer_next only moves forward, up to veneer_end, and
// error holds the reason whenever apply() returns false.
struct relocator {
    loaded_module& m;
    uintptr_t veneer_next;
    uintptr_t veneer_end;
    std::string error;

    // Applies one relocation at P; S and A as the ABI names them.
    bool apply(const std::string& where, uint32_t type, uintptr_t P, uint64_t S, int64_t A) {
        // Unsigned addition wraps, so a negative addend simply subtracts: S = 0x1000 and A = -4
        // give 0xffc.
        uint64_t SA = S + static_cast<uint64_t>(A);
        auto range = [&](const char* what) {
            error = where + ": " + std::string(reloc_name(type)) + " " + what + " out of range";
            return false;
        };
        switch (type) {
        case R_AARCH64_ABS64:
            wr64(P, SA);
            return true;
        case R_AARCH64_PREL64:
            // Needs no range check, since 64 bits hold any difference of two addresses.
            wr64(P, SA - P);
            return true;
        case R_AARCH64_PREL32: {
            int64_t v = static_cast<int64_t>(SA - P);
            if (!fits_signed(v, 32)) return range("displacement");
            wr32(P, static_cast<uint32_t>(v));
            return true;
        }
        case R_AARCH64_ADR_PREL_PG_HI21: {
            // Counts whole 4 KiB pages between target and instruction. SA = 0x12345678 and P =
            // 0x12340010 give 0x5000 >> 12 = 5. The cast to signed comes before the shift, so a
            // target below P stays negative.
            int64_t v = static_cast<int64_t>((SA & ~uint64_t{0xfff}) - (P & ~uintptr_t{0xfff})) >> 12;
            if (!fits_signed(v, 21)) return range("page displacement");
            // Clears the two immediate fields of adrp, bits 29-30 and 5-23, and keeps its opcode
            // and destination register. A page count of 5 is then split into 1 for the low field
            // and 1 for the high one.
            uint32_t insn = rd32(P) & ~((3u << 29) | (0x7ffffu << 5));
            insn |= (static_cast<uint32_t>(v) & 3) << 29 | ((static_cast<uint32_t>(v) >> 2) & 0x7ffff) << 5;
            wr32(P, insn);
            return true;
        }
        case R_AARCH64_ADD_ABS_LO12_NC:
            // Puts the low 12 bits at bit 10. There is no overflow check because the paired adrp
            // supplies the higher bits.
            wr32(P, (rd32(P) & ~(0xfffu << 10)) | static_cast<uint32_t>(SA & 0xfff) << 10);
            return true;
        case R_AARCH64_LDST32_ABS_LO12_NC:
            // The load's immediate counts units of four bytes, so the low two bits could not be
            // encoded. An offset of 0x128 is stored as 0x4a.
            if (SA & 3) return range("alignment (4)");
            wr32(P, (rd32(P) & ~(0xfffu << 10)) | static_cast<uint32_t>((SA & 0xfff) >> 2) << 10);
            return true;
        case R_AARCH64_LDST64_ABS_LO12_NC:
            // Same with units of eight bytes: 0x128 is stored as 0x25.
            if (SA & 7) return range("alignment (8)");
            wr32(P, (rd32(P) & ~(0xfffu << 10)) | static_cast<uint32_t>((SA & 0xfff) >> 3) << 10);
            return true;
        case R_AARCH64_CALL26:
        case R_AARCH64_JUMP26: {
            int64_t v = static_cast<int64_t>(SA - P);
            // The 26-bit field counts instructions of four bytes, hence a 28-bit range in bytes.
            if (!fits_signed(v, 28)) {
                // Out of branch reach: go through a veneer in the .plt area.
                if (veneer_next + VENEER_SIZE > veneer_end) return range("branch (no veneer space)");
                // Each branch out of reach takes a fresh slot, even when two share a target. The
                // area was sized for one slot per branch relocation, so this cannot exhaust it.
                uintptr_t ven = veneer_next;
                veneer_next += VENEER_SIZE;
                // The load reads the address stored 8 bytes after itself. x16 is the scratch
                // register the procedure call standard leaves to veneers, so arguments and the
                // return address in x30 survive the detour.
                wr32(ven, 0x58000050);      // ldr x16, #8
                wr32(ven + 4, 0xd61f0200);  // br x16
                wr64(ven + 8, SA);
                ++m.veneers;
                v = static_cast<int64_t>(ven - P);
                if (!fits_signed(v, 28)) return range("branch to veneer");
            }
            if (v & 3) return range("branch alignment");
            // The top six bits stay, so bl remains a call and b a jump. A displacement of -8
            // becomes -2 instructions, 0x3fffffe in the field.
            wr32(P, (rd32(P) & 0xfc000000u) | ((static_cast<uint64_t>(v) >> 2) & 0x3ffffff));
            return true;
        }
        default:
            error = where + ": unsupported relocation type " + std::to_string(type);
            return false;
        }
    }
};
}  // namespace

// Zero restores the default. Modules already mapped stay where they are.
void set_placement_distance(uintptr_t bytes) { placement_distance = bytes ? bytes : DEFAULT_DISTANCE; }

// The set is consulted while a module's alternatives are applied, so a change affects later loads
// and leaves loaded code as it was patched.
void set_cpucap(uint16_t cap, bool present) {
    if (present)
        cpucaps().insert(cap);
    else
        cpucaps().erase(cap);
}
bool has_cpucap(uint16_t cap) { return cpucaps().count(cap) != 0; }

load_result load_module(std::span<const uint8_t> bytes, const std::vector<std::string>& params,
                        const std::string& origin) {
    el1_install();
    file f(bytes);
    modcheck::load_context ctx{TAVRO_VERMAGIC, exporter_of};
    // Name checks first so that a second copy reads as "already loaded".
    auto strings = modcheck::modinfo_strings(f);
    auto name = modcheck::modinfo_value(strings, "name");
    if (f.ok() && name && find_module(*name)) return refuse(origin, -17, "module " + *name + " is already loaded");
    auto findings = modcheck::check_load_rules(f, ctx);
    if (!findings.empty()) {
        auto& x = findings.front();
        std::string where = x.section.empty() ? "" : "section " + x.section + ", offset " + hex(x.offset) + ": ";
        int err = -8;  // ENOEXEC
        if (x.message.find("clashes") != std::string::npos) err = -17;  // EEXIST
        if (x.message.find("has no export") != std::string::npos) err = -2;  // ENOENT
        return refuse(origin, err, where + x.message);
    }

    const section* psec = f.find("__param");
    auto m = std::make_unique<loaded_module>();
    m->name = *name;
    m->modinfo = strings;

    // Placement: the shared layout, then the veneer area.
    size_t call_relocs = 0;
    for (auto& s : f.sections())
        if (s.type == SHT_RELA && (f.sections()[s.info].flags & SHF_ALLOC))
            for (auto& r : f.relas(s))
                if (r.type == R_AARCH64_CALL26 || r.type == R_AARCH64_JUMP26) ++call_relocs;
    m->section_address.assign(f.sections().size(), 0);
    auto layout = modcheck::plan_layout(f, nullptr);
    const std::vector<uint64_t>& offsets = layout->offset;
    size_t size = layout->size;
    size_t veneer_off = size;
    size += call_relocs * VENEER_SIZE;
    m->size = std::max<size_t>(size, 1);
    m->base = map_near_host(m->size);
    if (!m->base) return refuse(origin, -12, "no memory for " + std::to_string(m->size) + " bytes");
    for (auto& s : f.sections()) {
        if (!(s.flags & SHF_ALLOC)) continue;
        m->section_address[s.index] = reinterpret_cast<uintptr_t>(m->base) + offsets[s.index];
        auto contents = f.contents(s);  // none for NOBITS: the mapping is zero already
        if (!contents.empty()) std::memcpy(m->base + offsets[s.index], contents.data(), contents.size());
    }
    const section* rec = f.find(".gnu.linkonce.this_module");
    m->record = reinterpret_cast<module*>(m->section_address[rec->index]);
    if (auto* plt = f.find(".plt")) m->record->plt_index = plt->index;
    if (auto* s = f.find(".init.plt")) m->record->init_plt_index = s->index;
    if (auto* s = f.find(".text.ftrace_trampoline")) m->record->ftrace_trampoline_index = s->index;
    if (auto* s = f.find(".init.text.ftrace_trampoline")) m->record->init_ftrace_trampoline_index = s->index;
    m->record->core_base = reinterpret_cast<uintptr_t>(m->base);
    m->record->core_size = m->size;

    // Relocation and binding.
    relocator rl{*m, reinterpret_cast<uintptr_t>(m->base) + veneer_off,
                 reinterpret_cast<uintptr_t>(m->base) + m->size, {}};
    std::set<std::string> uses;
    // The load rules have checked every header, entry, offset and symbol here.
    for (auto& rs : f.sections()) {
        if (rs.type != SHT_RELA) continue;
        const section& target = f.sections()[rs.info];
        if (!(target.flags & SHF_ALLOC)) continue;
        for (auto& r : f.relas(rs)) {
            std::string where = "section " + target.name + ", offset " + hex(r.offset);
            const symbol& y = f.symbols()[r.sym];
            uint64_t S = 0;
            if (y.shndx == SHN_UNDEF) {
                auto b = resolve_export(y.name);
                if (!b) {
                    release(*m);
                    return refuse(origin, -2, "undefined symbol " + y.name + " has no export");
                }
                S = b->owner ? b->address : host_binding(y.name.c_str(), b->address, r.type);
                if (b->owner) uses.insert(b->owner->name);
            } else if (y.shndx == SHN_ABS) {
                S = y.value;
            } else {
                S = m->section_address[y.shndx] + y.value;
            }
            if (!rl.apply(where, r.type, m->section_address[target.index] + r.offset, S, r.addend)) {
                release(*m);
                return refuse(origin, -8, rl.error);
            }
        }
    }
    m->uses.assign(uses.begin(), uses.end());

    // Exports of this module.
    if (const section* ks = f.find("__ksymtab")) {
        auto names = modcheck::ksymtab_names(f);
        const section* fl = f.find("__kflagstab");
        uintptr_t base = m->section_address[ks->index];
        for (size_t i = 0; i < names.size(); ++i) {
            auto* e = reinterpret_cast<kernel_symbol*>(base + 12 * i);
            uintptr_t addr = reinterpret_cast<uintptr_t>(&e->value_offset) + static_cast<intptr_t>(e->value_offset);
            uint8_t flag = fl && i < fl->size ? f.contents(*fl)[i] : 0;
            m->exports.push_back({names[i].name, addr, flag});
        }
    }

    // Alternatives: callbacks always, replacements where the processor has the capability.
    if (const section* alt = f.find(".altinstructions")) {
        uintptr_t base = m->section_address[alt->index];
        for (uint64_t off = 0; off + sizeof(alt_instr) <= alt->size; off += sizeof(alt_instr)) {
            auto* a = reinterpret_cast<alt_instr*>(base + off);
            uintptr_t orig = reinterpret_cast<uintptr_t>(&a->orig_offset) + static_cast<intptr_t>(a->orig_offset);
            uintptr_t repl = reinterpret_cast<uintptr_t>(&a->alt_offset) + static_cast<intptr_t>(a->alt_offset);
            bool callback = a->cpucap & ALT_CB_FLAG;
            auto* patch_nops = find_host_export("alt_cb_patch_nops");
            if (!inside(*m, orig, a->orig_len) || (!callback && !inside(*m, repl, a->alt_len)) ||
                (callback && (!patch_nops || repl != reinterpret_cast<uintptr_t>(patch_nops->address)))) {
                release(*m);
                return refuse(origin, -8, "section .altinstructions, offset " + hex(off) +
                                              ": record points outside the module or to no host patch routine");
            }
            if (callback) {
                using cb = void (*)(alt_instr*, int32_t*, int32_t*, int);
                reinterpret_cast<cb>(repl)(a, reinterpret_cast<int32_t*>(orig), reinterpret_cast<int32_t*>(orig),
                                           a->orig_len / 4);
                ++m->alternatives_applied;
            } else if (has_cpucap(a->cpucap)) {
                if (a->alt_len != a->orig_len) {
                    release(*m);
                    return refuse(origin, -8, "section .altinstructions, offset " + hex(off) +
                                                  ": replacement length differs from the original");
                }
                std::memmove(reinterpret_cast<void*>(orig), reinterpret_cast<const void*>(repl), a->orig_len);
                ++m->alternatives_applied;
            }
        }
    }

    // Debug sites: all stay NOPs; remember each record's patch record.
    if (const section* dd = f.find("__dyndbg")) {
        uintptr_t base = m->section_address[dd->index];
        for (uint64_t off = 0; off + sizeof(_ddebug) <= dd->size; off += sizeof(_ddebug))
            m->sites.push_back({reinterpret_cast<_ddebug*>(base + off), nullptr, nullptr, 0, false});
        if (const section* jt = f.find("__jump_table")) {
            uintptr_t jb = m->section_address[jt->index];
            for (uint64_t off = 0; off + sizeof(jump_entry) <= jt->size; off += sizeof(jump_entry)) {
                auto* j = reinterpret_cast<jump_entry*>(jb + off);
                uintptr_t code = reinterpret_cast<uintptr_t>(&j->code) + static_cast<intptr_t>(j->code);
                uintptr_t target = reinterpret_cast<uintptr_t>(&j->target) + static_cast<intptr_t>(j->target);
                uintptr_t key = (reinterpret_cast<uintptr_t>(&j->key) + static_cast<intptr_t>(j->key)) & ~uintptr_t{1};
                if (!inside(*m, code, 4) || !inside(*m, target, 4) || rd32(code) != NOP) {
                    release(*m);
                    return refuse(origin, -8, "section __jump_table, offset " + hex(off) +
                                                  ": patch record does not point to a NOP site in the module");
                }
                for (auto& s : m->sites)
                    if (reinterpret_cast<uintptr_t>(&s.record->key) == key) {
                        s.entry = j;
                        s.code = reinterpret_cast<uint32_t*>(code);
                        s.target = target;
                    }
            }
        }
    }
    __builtin___clear_cache(reinterpret_cast<char*>(m->base), reinterpret_cast<char*>(m->base + m->size));

    // Parameters: every one named at load must exist and take its value.
    if (psec) {
        uintptr_t base = m->section_address[psec->index];
        for (uint64_t off = 0; off + sizeof(kernel_param) <= psec->size; off += sizeof(kernel_param)) {
            auto* kp = reinterpret_cast<kernel_param*>(base + off);
            m->params.push_back({kp->name, kp});
        }
    }
    for (auto& p : params) {
        auto eq = p.find('=');
        std::string pn = p.substr(0, eq);
        std::string pv = eq == std::string::npos ? "" : p.substr(eq + 1);
        auto it = std::find_if(m->params.begin(), m->params.end(), [&](auto& x) { return x.name == pn; });
        if (it == m->params.end()) {
            release(*m);
            return refuse(origin, -2, "unknown parameter '" + pn + "'");
        }
        int e = it->record->ops && it->record->ops->set ? it->record->ops->set(pv.c_str(), it->record) : -EINVAL;
        if (e) {
            release(*m);
            load_result r = refuse(origin, e, "invalid value '" + pv + "' for parameter '" + pn + "'");
            r.bad_value = true;
            return r;
        }
    }

    loaded_module* lm = m.get();
    modules().push_back(std::move(m));
    if (lm->record->init) {
        auto r = run_guarded([&] { return static_cast<long>(lm->record->init()); });
        int rc = r.completed ? static_cast<int>(r.value) : -14;
        if (rc != 0) {
            drop_drivers_of(lm->record);
            release(*lm);
            modules().pop_back();
            return refuse(origin, rc < 0 ? rc : -EINVAL,
                          r.completed ? "init failed with error " + std::to_string(rc) : "init aborted: " + r.fault);
        }
    }
    lm->initialised = true;
    return {0, {}, lm};
}

int unload_module(const std::string& name, std::string* message) {
    auto it = std::find_if(modules().begin(), modules().end(), [&](auto& m) { return m->name == name; });
    // Puts the module's name before the text, hands it to the caller if a string was given, logs
    // it and passes the error number through.
    auto say = [&](int e, std::string msg) {
        if (message) *message = name + ": " + msg;
        log_add(3, name + ": " + msg);
        return e;
    };
    if (it == modules().end()) return say(-2, "module is not loaded");
    // Another module that bound an export holds direct addresses into this one, so unmapping it
    // would leave them dangling.
    for (auto& other : modules())
        for (auto& u : other->uses)
            if (u == name) return say(-16, "in use by module " + other->name);
    loaded_module& m = **it;
    // A module with init but no exit cannot undo its setup and stays; one with neither may go.
    if (m.record->init && !m.record->exit) return say(-16, "module has an init entry and no exit entry");
    if (m.record->exit) {
        auto r = run_guarded([&] {
            m.record->exit();
            return 0L;
        });
        // An aborted exit is logged but does not stop the removal.
        if (!r.completed) log_add(3, name + ": exit aborted: " + r.fault);
    }
    // Drivers first, then the memory holding the record, then the list entry, after which m refers
    // to nothing.
    drop_drivers_of(m.record);
    release(m);
    modules().erase(it);
    return 0;
}

loaded_module* find_module(const std::string& name) {
    for (auto& m : modules())
        if (m->name == name) return m.get();
    return nullptr;
}

// Comparing the distance from base with size avoids computing an end address. The byte just past
// the image does not match.
loaded_module* module_containing(uintptr_t address) {
    for (auto& m : modules())
        if (address >= reinterpret_cast<uintptr_t>(m->base) && address - reinterpret_cast<uintptr_t>(m->base) < m->size)
            return m.get();
    return nullptr;
}

bool in_module_image(const loaded_module& m, const void* p, size_t len) {
    return inside(m, reinterpret_cast<uintptr_t>(p), len);
}

bool module_string(const loaded_module& m, const char* s) {
    if (!in_module_image(m, s, 1)) return false;
    size_t room = m.size - static_cast<size_t>(reinterpret_cast<const uint8_t*>(s) - m.base);
    return std::memchr(s, 0, room) != nullptr;
}

// A snapshot of the pointers; they dangle once their module is unloaded.
std::vector<loaded_module*> loaded_modules() {
    std::vector<loaded_module*> v;
    for (auto& m : modules()) v.push_back(m.get());
    return v;
}

void unload_all() {
    // Works from the back of the list. A module can bind only to exports of modules loaded before
    // it, so users go before what they use.
    while (!modules().empty()) {
        // Unload the last one that nothing uses; a module without exit is dropped as is.
        loaded_module& m = *modules().back();
        if (m.record->exit) {
            auto r = run_guarded([&] {
                m.record->exit();
                return 0L;
            });
            (void)r;
        }
        drop_drivers_of(m.record);
        release(m);
        modules().pop_back();
    }
}

int set_debug_site(loaded_module& m, size_t index, bool on, uint8_t flags) {
    if (index >= m.sites.size()) return -EINVAL;
    debug_site& s = m.sites[index];
    // No patch record was matched to this site at load, so there is no instruction to switch.
    if (!s.code) return -ENODEV;
    uint32_t& word = s.record->lineno_class_flags;
    if (on) {
        // The flags fill the top byte and the low 24 bits are kept: flags 0x01 turn 0x0000002a
        // into 0x0100002a.
        word = (word & 0x00ffffffu) | static_cast<uint32_t>(flags) << 24;
        s.record->key.enabled = 1;
        // The branch is relative to the site itself and counts instructions, so a target 0x20
        // bytes ahead gives 0x14000008.
        int64_t d = static_cast<int64_t>(s.target - reinterpret_cast<uintptr_t>(s.code));
        if (!fits_signed(d, 28)) return -EINVAL;
        *s.code = 0x14000000u | ((static_cast<uint64_t>(d) >> 2) & 0x3ffffff);  // b target
    } else {
        word &= 0x00ffffffu;
        s.record->key.enabled = 0;
        *s.code = NOP;
    }
    s.enabled = on;
    // One instruction changed, so only its four bytes are synchronised.
    __builtin___clear_cache(reinterpret_cast<char*>(s.code), reinterpret_cast<char*>(s.code + 1));
    return 0;
}

}  // namespace tavro::host
