#pragma once
// Shared set-up of the memory tests: a fresh simulated firmware that the boot
// stub's state points at, cleared options and processor, and the ledger checked
// at the end of every test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/arch/sim/arch_sim.h"
#include "boot/cmdline/options.h"
#include "boot/efi/memory.h"
#include "boot/stub_state.h"
#include "fwsim/fixture.h"

namespace memory_test {

class firmware_test : public fwsim::fixture {
protected:
    explicit firmware_test(const fwsim::options& opts = {}) : fwsim::fixture(opts) {
        stub_options = {};
        arch_sim::reset();
    }
};

// A descriptor array laid out by hand at a chosen stride.
class descriptor_array {
public:
    explicit descriptor_array(uint64_t stride) : stride_(stride) {}
    void add(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute) {
        std::vector<uint8_t> bytes(stride_, 0xa5);  // filler beyond the UEFI record
        efi_memory_descriptor d{};
        d.type = type;
        d.physical_start = start;
        d.virtual_start = 0;
        d.number_of_pages = pages;
        d.attribute = attribute;
        std::memcpy(bytes.data(), &d, sizeof d);
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    efi_memory_descriptor& at(size_t i) {
        return *reinterpret_cast<efi_memory_descriptor*>(data_.data() + i * stride_);
    }
    uint8_t* data() { return data_.data(); }
    uint64_t size() const { return data_.size(); }
    uint64_t stride() const { return stride_; }

private:
    uint64_t stride_;
    std::vector<uint8_t> data_;
};

}  // namespace memory_test
