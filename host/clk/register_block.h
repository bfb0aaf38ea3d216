#pragma once
// A simulated register block: zeroed anonymous memory whose address space is
// reserved lazily, so a block costs the pages that are touched, not the size
// that the device tree declares.
#include <cstddef>
#include <cstdint>

namespace tavro::host::clk {

// The address space all register blocks share, as a kernel's I/O mapping area
// is bounded: a block that does not fit in what is left cannot be mapped.
// Reserving costs no memory natively; under qemu-aarch64 the emulator keeps a
// few bytes of bookkeeping per reserved page, which this bound keeps small.
inline constexpr uint64_t REGISTER_SPACE_BYTES = uint64_t{16} << 30;

class register_block {
public:
    register_block() = default;
    register_block(const register_block&) = delete;
    register_block& operator=(const register_block&) = delete;
    ~register_block();

    // Grows the block to at least `size` bytes, keeping what it holds (the
    // block may move); false, and the block unchanged, when that much address
    // space cannot be had (beyond REGISTER_SPACE_BYTES in all, or refused by
    // the system).
    [[nodiscard]] bool grow(uint64_t size);
    uint8_t* data() const { return base_; }
    uint64_t size() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    uint64_t size_ = 0;    // as declared
    size_t mapped_ = 0;    // whole pages
};

}  // namespace tavro::host::clk
