#pragma once
// A simulated register block: zeroed anonymous memory whose address space is
// reserved lazily, so a block costs the pages that are touched, not the size
// that the device tree declares.
#include <cstddef>
#include <cstdint>

namespace tavro::host::clk {

class register_block {
public:
    register_block() = default;
    register_block(const register_block&) = delete;
    register_block& operator=(const register_block&) = delete;
    ~register_block();

    // Grows the block to at least `size` bytes, keeping what it holds (the
    // block may move); false, and the block unchanged, when that much address
    // space cannot be had.
    [[nodiscard]] bool grow(uint64_t size);
    uint8_t* data() const { return base_; }
    uint64_t size() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    uint64_t size_ = 0;    // as declared
    size_t mapped_ = 0;    // whole pages
};

}  // namespace tavro::host::clk
