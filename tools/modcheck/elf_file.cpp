/*
 * Decodes a byte buffer as a 64-bit little-endian ELF file into section and symbol tables, then
 * answers lookups by name and decodes relocation entries on request. The constructor runs parse()
 * once; it checks the file header, the section headers, the section names and the symbol table in
 * that order, and later steps use offsets that earlier ones have bounded. The first problem goes
 * through fail(), which leaves a message and empty tables. Lookups return pointers into those
 * tables, so the file object must outlive them.
 */
#include "tools/modcheck/elf_file.h"

#include <cstdio>

namespace tavro::elf {

namespace {
// The longest result is "0x", 16 hex digits and the terminator, 19 bytes, so the buffer cannot
// truncate it.
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}
}  // namespace

// Only the view is stored, so the caller's buffer must stay alive and unchanged for as long as
// this object or a span from contents() is in use.
file::file(std::span<const uint8_t> bytes) : bytes_(bytes) { parse(); }

// The message is taken by value because callers build it from section and symbol names that the
// clears below destroy. symtab_index_ is reset together with sections_, since symtab() uses it as
// an index without a bounds check. Header fields already read keep their values.
bool file::fail(std::string msg) {
    error_ = std::move(msg);
    sections_.clear();
    symbols_.clear();
    symtab_index_ = 0;
    return false;
}

// The section's file range must have been checked before the call. The search stops at the
// section's end: with size 10 and offset 8 only two bytes are looked at, and a string without a
// NUL there gives nullopt instead of running on into the next section.
std::optional<std::string> file::string_at(const section& strtab, uint64_t off) const {
    if (off >= strtab.size) return std::nullopt;
    const uint8_t* p = bytes_.data() + strtab.offset + off;
    const void* end = std::memchr(p, 0, strtab.size - off);
    if (!end) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p);
}

void file::parse() {
    const uint8_t* b = bytes_.data();
    // An ELF64 header is 64 bytes, and the last fixed read below takes two bytes at offset 62, so
    // this one test covers them all.
    if (bytes_.size() < 64) {
        fail("file too short for an ELF header (" + std::to_string(bytes_.size()) + " bytes)");
        return;
    }
    if (std::memcmp(b, "\x7f" "ELF", 4) != 0) {
        fail("not an ELF file (bad magic at offset 0)");
        return;
    }
    // This comes before the multi-byte reads because load_le() copies bytes in machine order and
    // the field offsets hold for the 64-bit layout only.
    if (b[4] != 2 || b[5] != 1) {
        fail("ELF header: not 64-bit little-endian (class " + std::to_string(b[4]) + ", data " +
             std::to_string(b[5]) + ")");
        return;
    }
    type_ = load_le<uint16_t>(b + 16);
    machine_ = load_le<uint16_t>(b + 18);
    version_ = load_le<uint32_t>(b + 20);
    entry_ = load_le<uint64_t>(b + 24);
    phoff_ = load_le<uint64_t>(b + 32);
    uint64_t shoff = load_le<uint64_t>(b + 40);
    flags_ = load_le<uint32_t>(b + 48);
    ehsize_ = load_le<uint16_t>(b + 52);
    phnum_ = load_le<uint16_t>(b + 56);
    shentsize_ = load_le<uint16_t>(b + 58);
    uint16_t shnum = load_le<uint16_t>(b + 60);
    shstrndx_ = load_le<uint16_t>(b + 62);
    if (shentsize_ != 64) {
        fail("ELF header: section header size " + std::to_string(shentsize_) + ", expected 64");
        return;
    }
    // Dividing the remaining bytes avoids an overflowing multiplication, and testing shoff first
    // keeps the subtraction from wrapping. In a 1000-byte file with the table at 800, 200 / 64
    // leaves room for 3 headers, so a count of 4 is refused.
    if (shnum == 0 || shoff > bytes_.size() || (bytes_.size() - shoff) / 64 < shnum) {
        fail("ELF header: section header table at " + hex(shoff) + " (" + std::to_string(shnum) +
             " entries) lies outside the file");
        return;
    }
    if (shstrndx_ >= shnum) {
        fail("ELF header: section-name table index " + std::to_string(shstrndx_) + " out of range");
        return;
    }
    sections_.resize(shnum);
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint8_t* h = b + shoff + 64ull * i;
        section& s = sections_[i];
        s.index = i;
        s.type = load_le<uint32_t>(h + 4);
        s.flags = load_le<uint64_t>(h + 8);
        s.addr = load_le<uint64_t>(h + 16);
        s.offset = load_le<uint64_t>(h + 24);
        s.size = load_le<uint64_t>(h + 32);
        s.link = load_le<uint32_t>(h + 40);
        s.info = load_le<uint32_t>(h + 44);
        s.addralign = load_le<uint64_t>(h + 48);
        s.entsize = load_le<uint64_t>(h + 56);
        // NOBITS and NULL sections own no file bytes, so their offset and size are not tested. For
        // the others the size is compared with what is left after the offset, which cannot
        // overflow. contents() relies on this check.
        if (s.type != SHT_NOBITS && s.type != SHT_NULL &&
            (s.offset > bytes_.size() || s.size > bytes_.size() - s.offset)) {
            fail("section header " + std::to_string(i) + ": contents at " + hex(s.offset) + " size " +
                 hex(s.size) + " lie outside the file");
            return;
        }
    }
    const section& shstr = sections_[shstrndx_];
    // The type test also guarantees a checked file range, because the loop above exempts only
    // NOBITS and NULL.
    if (shstr.type != SHT_STRTAB) {
        fail("section-name table (section " + std::to_string(shstrndx_) + ") is not a string table");
        return;
    }
    // Names need a second pass because the name table's own header may come last in the section
    // table.
    for (auto& s : sections_) {
        uint32_t name_off = load_le<uint32_t>(b + shoff + 64ull * s.index);
        auto n = string_at(shstr, name_off);
        if (!n) {
            fail("section header " + std::to_string(s.index) + ": name offset " + hex(name_off) +
                 " outside the section-name table");
            return;
        }
        s.name = *n;
    }
    for (auto& s : sections_) {
        if (s.type != SHT_SYMTAB) continue;
        // Zero stands for "none found yet", as ELF reserves section 0 for the null header.
        if (symtab_index_) {
            fail("more than one symbol table");
            return;
        }
        if (s.entsize != 24 || s.size % 24 != 0) {
            fail("section " + s.name + ": symbol entry size " + std::to_string(s.entsize) + ", expected 24");
            return;
        }
        if (s.link >= sections_.size() || sections_[s.link].type != SHT_STRTAB) {
            fail("section " + s.name + ": linked string table " + std::to_string(s.link) + " is not a string table");
            return;
        }
        symtab_index_ = s.index;
    }
    // A file without a symbol table still parses. symbols_ then stays empty, so relas() rejects
    // any entry it meets.
    if (!symtab_index_) return;
    const section& st = sections_[symtab_index_];
    const section& strtab = sections_[st.link];
    size_t count = st.size / 24;
    symbols_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = b + st.offset + 24 * i;
        symbol& y = symbols_[i];
        y.index = static_cast<uint32_t>(i);
        uint32_t name_off = load_le<uint32_t>(e);
        auto n = string_at(strtab, name_off);
        if (!n) {
            fail("section .symtab, offset " + hex(24 * i) + ": symbol name offset " + hex(name_off) +
                 " outside " + strtab.name);
            return;
        }
        y.name = *n;
        // One byte holds both values: 0x12 gives bind 1 (global) and type 2 (function).
        y.bind = e[4] >> 4;
        y.type = e[4] & 0xf;
        y.other = e[5];
        y.shndx = load_le<uint16_t>(e + 6);
        y.value = load_le<uint64_t>(e + 8);
        y.size = load_le<uint64_t>(e + 16);
        // Indexes from 0xff00 up are reserved values such as SHN_ABS and SHN_COMMON, which name no
        // section. They pass here, so users of shndx must compare it with the section count before
        // indexing.
        if (y.shndx != SHN_UNDEF && y.shndx < 0xff00 && y.shndx >= sections_.size()) {
            fail("section .symtab, offset " + hex(24 * i) + ": symbol " + y.name + " in section " +
                 std::to_string(y.shndx) + ", which does not exist");
            return;
        }
    }
}

// The null header is skipped, so even a search for an empty name cannot return it.
std::vector<const section*> file::find_all(std::string_view name) const {
    std::vector<const section*> out;
    for (auto& s : sections_)
        if (s.name == name && s.index != 0) out.push_back(&s);
    return out;
}

// The first match in file order wins; use find_all() to notice duplicates.
const section* file::find(std::string_view name) const {
    for (auto& s : sections_)
        if (s.name == name && s.index != 0) return &s;
    return nullptr;
}

// For NOBITS the span is empty although s.size may be large, so loops over bytes must be bounded
// by the span and not by s.size. The section has to come from this file, whose parse() checked its
// range.
std::span<const uint8_t> file::contents(const section& s) const {
    if (s.type == SHT_NOBITS || s.type == SHT_NULL) return {};
    return bytes_.subspan(s.offset, s.size);
}

// The result is all or nothing. *err is written only on failure, so a caller passes in an empty
// string and tests it afterwards.
std::vector<rela> file::relas(const section& s, std::string* err) const {
    std::vector<rela> out;
    if (s.entsize != 24) {
        if (err) *err = "relocation entry size " + std::to_string(s.entsize) + ", expected 24";
        return out;
    }
    if (s.size % 24 != 0) {
        if (err) *err = "section size " + std::to_string(s.size) + " is not a multiple of the 24-byte relocation entry";
        return out;
    }
    auto c = contents(s);
    for (size_t off = 0; off < c.size(); off += 24) {
        rela r;
        r.offset = load_le<uint64_t>(c.data() + off);
        uint64_t info = load_le<uint64_t>(c.data() + off + 8);
        // The low half of the word is the type and the high half the symbol: 0x0000000500000101
        // means type 257 against symbol 5.
        r.type = static_cast<uint32_t>(info);
        r.sym = static_cast<uint32_t>(info >> 32);
        r.addend = load_le<int64_t>(c.data() + off + 16);
        // Callers index symbols() with r.sym directly, which this test permits. Index 0, the null
        // symbol, gets through when a symbol table exists.
        if (r.sym >= symbols_.size()) {
            if (err) *err = "entry at " + hex(off) + ": symbol index " + std::to_string(r.sym) + " out of range";
            out.clear();
            return out;
        }
        out.push_back(r);
    }
    return out;
}

// Undefined symbols are found too, so a caller that needs a definition must look at shndx.
const symbol* file::find_symbol(std::string_view name) const {
    for (auto& y : symbols_)
        if (y.name == name && y.index != 0) return &y;
    return nullptr;
}

// The names cover the same types for which reloc_width() returns a nonzero width.
std::string_view reloc_name(uint32_t type) {
    switch (type) {
    case R_AARCH64_ABS64: return "R_AARCH64_ABS64";
    case R_AARCH64_PREL64: return "R_AARCH64_PREL64";
    case R_AARCH64_PREL32: return "R_AARCH64_PREL32";
    case R_AARCH64_ADR_PREL_PG_HI21: return "R_AARCH64_ADR_PREL_PG_HI21";
    case R_AARCH64_ADD_ABS_LO12_NC: return "R_AARCH64_ADD_ABS_LO12_NC";
    case R_AARCH64_JUMP26: return "R_AARCH64_JUMP26";
    case R_AARCH64_CALL26: return "R_AARCH64_CALL26";
    case R_AARCH64_LDST32_ABS_LO12_NC: return "R_AARCH64_LDST32_ABS_LO12_NC";
    case R_AARCH64_LDST64_ABS_LO12_NC: return "R_AARCH64_LDST64_ABS_LO12_NC";
    default: return "unknown";
    }
}

}  // namespace tavro::elf
