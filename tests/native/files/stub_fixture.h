#pragma once
// Common frame of the boot-stub tests in these folders: the simulated firmware
// fixture (ledger checked at the end), default options, every message shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/cmdline/options.h"
#include "boot/efi/loaded_image.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"
#include "fwsim/fixture.h"

class stub_test : public fwsim::fixture {
protected:
    stub_test() {
        stub_options = {};
        log_threshold = 10;
    }
    ~stub_test() override { log_threshold = 5; }

    // Every message so far, as UTF-8.
    std::string console() const { return fw.con_out_text(); }
    bool printed(const std::string& text) const { return console().find(text) != std::string::npos; }
};

// A loaded-image record whose load options are a UTF-16 text, optionally placed
// at an odd address to prove the options are read bytewise.
struct load_options_image {
    efi_loaded_image_protocol record{};
    std::vector<uint8_t> storage;

    void set(const std::u16string& text, bool misaligned = false, int extra_bytes = 0) {
        const size_t offset = misaligned ? 1 : 0;
        storage.assign(offset + text.size() * 2 + 2 + extra_bytes, 0);
        for (size_t i = 0; i < text.size(); ++i) {
            storage[offset + i * 2] = static_cast<uint8_t>(text[i]);
            storage[offset + i * 2 + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
        if (extra_bytes) storage[offset + text.size() * 2] = 0x41;
        record.load_options = storage.data() + offset;
        record.load_options_size = static_cast<uint32_t>(text.size() * 2 + extra_bytes);
    }
};
