#pragma once
// A read-only view of an ELF64 little-endian relocatable object, shared by the
// module checker and the host stand-in's loader. Every field is read through
// memcpy; headers are validated before any offset in them is trusted.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::elf {

inline constexpr uint16_t ET_REL = 1;
inline constexpr uint16_t EM_AARCH64 = 183;
inline constexpr uint32_t SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3,
                          SHT_RELA = 4, SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9;
inline constexpr uint64_t SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4,
                          SHF_MERGE = 0x10, SHF_STRINGS = 0x20, SHF_INFO_LINK = 0x40,
                          SHF_LINK_ORDER = 0x80;
inline constexpr uint16_t SHN_UNDEF = 0, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2;
inline constexpr uint8_t STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2;
inline constexpr uint8_t STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3,
                         STT_FILE = 4;

inline constexpr uint32_t R_AARCH64_ABS64 = 257, R_AARCH64_PREL64 = 260, R_AARCH64_PREL32 = 261,
                          R_AARCH64_ADR_PREL_PG_HI21 = 275, R_AARCH64_ADD_ABS_LO12_NC = 277,
                          R_AARCH64_JUMP26 = 282, R_AARCH64_CALL26 = 283,
                          R_AARCH64_LDST32_ABS_LO12_NC = 285, R_AARCH64_LDST64_ABS_LO12_NC = 286;

template <typename T>
T load_le(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;  // the build machine and the target are little-endian
}
template <typename T>
void store_le(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

struct section {
    uint32_t index = 0;
    std::string name;
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t addr = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint64_t addralign = 0;
    uint64_t entsize = 0;
};

struct symbol {
    uint32_t index = 0;
    std::string name;
    uint8_t bind = 0;
    uint8_t type = 0;
    uint8_t other = 0;
    uint16_t shndx = 0;
    uint64_t value = 0;
    uint64_t size = 0;
};

struct rela {
    uint64_t offset = 0;
    uint32_t type = 0;
    uint32_t sym = 0;
    int64_t addend = 0;
};

// Parses the headers, section table, section names and symbol table. On a
// malformed file `error` says what and where and nothing else is filled.
class file {
public:
    explicit file(std::span<const uint8_t> bytes);

    const std::string& error() const { return error_; }
    bool ok() const { return error_.empty(); }
    std::span<const uint8_t> bytes() const { return bytes_; }

    uint8_t ident(size_t i) const { return bytes_[i]; }
    uint16_t type() const { return type_; }
    uint16_t machine() const { return machine_; }
    uint32_t version() const { return version_; }
    uint64_t entry() const { return entry_; }
    uint64_t phoff() const { return phoff_; }
    uint16_t phnum() const { return phnum_; }
    uint32_t flags() const { return flags_; }
    uint16_t shentsize() const { return shentsize_; }
    uint16_t shstrndx() const { return shstrndx_; }
    uint16_t ehsize() const { return ehsize_; }

    const std::vector<section>& sections() const { return sections_; }
    const std::vector<symbol>& symbols() const { return symbols_; }
    const section* symtab() const { return symtab_index_ ? &sections_[symtab_index_] : nullptr; }

    // Every section of that name, in file order.
    std::vector<const section*> find_all(std::string_view name) const;
    const section* find(std::string_view name) const;
    // Contents of a section (empty for NOBITS), bounds already checked.
    std::span<const uint8_t> contents(const section& s) const;
    // Relocations of a RELA section; a malformed section gives an error
    // string (without the section's name) and no entries.
    std::vector<rela> relas(const section& s, std::string* err = nullptr) const;
    const symbol* find_symbol(std::string_view name) const;

private:
    void parse();
    bool fail(std::string msg);
    std::optional<std::string> string_at(const section& strtab, uint64_t off) const;

    std::span<const uint8_t> bytes_;
    std::string error_;
    uint16_t type_ = 0, machine_ = 0, shentsize_ = 0, shstrndx_ = 0, phnum_ = 0, ehsize_ = 0;
    uint32_t version_ = 0, flags_ = 0;
    uint64_t entry_ = 0, phoff_ = 0;
    std::vector<section> sections_;
    std::vector<symbol> symbols_;
    uint32_t symtab_index_ = 0;
};

std::string_view reloc_name(uint32_t type);

}  // namespace tavro::elf
