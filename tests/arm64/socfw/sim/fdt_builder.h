/*
 * Wraps libfdt's sequential writer in a chainable class that owns the blob's buffer. The
 * constructor opens the root node, begin() and end() nest children in it, and finish() closes the
 * root, so each begin() needs its end() first. A node's properties go in before its subnodes, as
 * the format requires.
 */
#pragma once
// Test helper: builds a small device tree blob node by node (libfdt's
// sequential writer), for the properties a case needs.
#include <libfdt.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro::test {

class fdt_builder {
public:
    // The buffer does not grow; running out of space surfaces as an exception from check().
    fdt_builder() : buf_(16384) {
        check(fdt_create(buf_.data(), static_cast<int>(buf_.size())));
        check(fdt_finish_reservemap(buf_.data()));
        check(fdt_begin_node(buf_.data(), ""));
        u32("#address-cells", {1});
        u32("#size-cells", {0});
    }
    fdt_builder& begin(const std::string& name) {
        check(fdt_begin_node(buf_.data(), name.c_str()));
        return *this;
    }
    fdt_builder& end() {
        check(fdt_end_node(buf_.data()));
        return *this;
    }
    fdt_builder& u32(const char* name, std::initializer_list<uint32_t> cells) {
        std::vector<uint8_t> b;
        for (uint32_t c : cells)
            for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(c >> s));
        check(fdt_property(buf_.data(), name, b.data(), static_cast<int>(b.size())));
        return *this;
    }
    fdt_builder& strings(const char* name, std::initializer_list<const char*> list) {
        std::string b;
        // Each string keeps its terminator, so {"tx", "rx"} makes six bytes.
        for (const char* s : list) b.append(s).push_back('\0');
        check(fdt_property(buf_.data(), name, b.data(), static_cast<int>(b.size())));
        return *this;
    }
    std::vector<uint8_t> finish() {
        check(fdt_end_node(buf_.data()));
        check(fdt_finish(buf_.data()));
        // The size comes from the header that fdt_finish completes.
        buf_.resize(fdt_totalsize(buf_.data()));
        return buf_;
    }

private:
    static void check(int r) {
        if (r < 0) throw std::runtime_error(std::string("fdt: ") + fdt_strerror(r));
    }
    std::vector<uint8_t> buf_;
};

}  // namespace tavro::test
