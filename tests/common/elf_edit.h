/*
 * Loads an ELF64 file into memory and changes chosen bytes of it without resizing the buffer, so
 * offsets found earlier stay usable. Lookups start from the section header table: a name leads to
 * a header, the header to a file offset, and from there to a relocation or symbol entry. A name
 * that isn't found throws, so a test can't carry on with an unedited file.
 */
#pragma once
// Test helper: makes deliberately broken module files from a good one by
// editing bytes in place (headers, section fields, strings).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro::test {

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

class elf_edit {
public:
    explicit elf_edit(std::vector<uint8_t> b) : b_(std::move(b)) {}
    std::vector<uint8_t>& bytes() { return b_; }

    // The copy allows unaligned offsets. Nothing checks the range here, so off + sizeof(T) must
    // lie within the buffer.
    template <typename T>
    T get(uint64_t off) const {
        T v;
        std::memcpy(&v, b_.data() + off, sizeof v);
        return v;
    }
    template <typename T>
    void put(uint64_t off, T v) {
        std::memcpy(b_.data() + off, &v, sizeof v);
    }

    uint64_t shoff() const { return get<uint64_t>(40); }
    uint16_t shnum() const { return get<uint16_t>(60); }
    // A section header is 64 bytes, so with a table at 0x1000 header 3 is at 0x10c0.
    uint64_t header(int i) const { return shoff() + 64ull * static_cast<unsigned>(i); }
    std::string section_name(int i) const {
        // The field at 62 is the index of the section that holds the section names; 24 into a
        // header is that section's file offset.
        uint64_t strs = get<uint64_t>(header(get<uint16_t>(62)) + 24);
        return reinterpret_cast<const char*>(b_.data() + strs + get<uint32_t>(header(i)));
    }
    int section(const std::string& name) const {
        // Header 0 is the reserved null section.
        for (int i = 1; i < shnum(); ++i)
            if (section_name(i) == name) return i;
        throw std::runtime_error("no section " + name);
    }
    uint64_t offset_of(const std::string& name) const { return get<uint64_t>(header(section(name)) + 24); }
    uint64_t size_of(const std::string& name) const { return get<uint64_t>(header(section(name)) + 32); }
    // A width of 4 writes four bytes and any other writes eight, so it must match the field or its
    // neighbour is overwritten.
    void set_field(const std::string& name, int field_offset, uint64_t v, int width) {
        uint64_t h = header(section(name)) + static_cast<unsigned>(field_offset);
        if (width == 4) put<uint32_t>(h, static_cast<uint32_t>(v));
        else put<uint64_t>(h, v);
    }
    // Gives section `from` the name of section `to` (shares the name string).
    void rename_like(const std::string& from, const std::string& to) {
        // Both sections now share a name, and section() returns whichever has the lower index.
        put<uint32_t>(header(section(from)), get<uint32_t>(header(section(to))));
    }
    // Replaces the first occurrence of `what` in the file by `with` (same length).
    void replace(const std::string& what, const std::string& with) {
        if (what.size() != with.size()) throw std::runtime_error("replace needs equal lengths");
        auto it = std::search(b_.begin(), b_.end(), what.begin(), what.end());
        if (it == b_.end()) throw std::runtime_error("not found: " + what);
        std::copy(with.begin(), with.end(), it);
    }
    // Replaces `what` inside one section only.
    void replace_in(const std::string& sect, const std::string& what, const std::string& with) {
        if (what.size() != with.size()) throw std::runtime_error("replace needs equal lengths");
        auto begin = b_.begin() + static_cast<long>(offset_of(sect));
        auto end = begin + static_cast<long>(size_of(sect));
        // The search ends at the section's end, so a match can't run into the next one.
        auto it = std::search(begin, end, what.begin(), what.end());
        if (it == end) throw std::runtime_error("not found in " + sect + ": " + what);
        std::copy(with.begin(), with.end(), it);
    }

    // File offset of the first entry of a RELA section with this type (or at
    // this r_offset when `at` is given).
    uint64_t reloc(const std::string& rela, uint32_t type, int64_t at = -1) const {
        uint64_t off = offset_of(rela), size = size_of(rela);
        // RELA entries are 24 bytes: the offset at 0, the type in the low half of the info word at
        // 8, the addend at 16. When `at` is given, the type is ignored.
        for (uint64_t p = off; p < off + size; p += 24)
            if ((at < 0 && get<uint32_t>(p + 8) == type) || (at >= 0 && get<uint64_t>(p) == static_cast<uint64_t>(at)))
                return p;
        throw std::runtime_error("no such relocation in " + rela);
    }
    void bump_addend(const std::string& rela, uint32_t type, int64_t delta, int64_t at = -1) {
        uint64_t p = reloc(rela, type, at);
        put<int64_t>(p + 16, get<int64_t>(p + 16) + delta);
    }
    // File offset of the symbol-table entry of a symbol.
    uint64_t symbol(const std::string& name) const {
        uint64_t st = offset_of(".symtab"), n = size_of(".symtab") / 24, strs = offset_of(".strtab");
        // Entry 0 is the reserved null symbol; each entry begins with its name's offset in
        // .strtab.
        for (uint64_t i = 1; i < n; ++i)
            if (name == reinterpret_cast<const char*>(b_.data() + strs + get<uint32_t>(st + 24 * i))) return st + 24 * i;
        throw std::runtime_error("no symbol " + name);
    }
    uint32_t symbol_index(const std::string& name) const {
        // An entry 72 bytes into the table has index 3.
        return static_cast<uint32_t>((symbol(name) - offset_of(".symtab")) / 24);
    }

private:
    std::vector<uint8_t> b_;
};

}  // namespace tavro::test
