/*
 * Gives tests simulated displays to configure and readable console output to check. Displays are
 * built on the base fixture's firmware and owned by the fixture, while the request under test
 * travels through the global display_request. The free helpers build the modes that add_display
 * takes.
 */
#pragma once
// Shared set-up of the graphics tests: a fresh simulated firmware per test, the
// display request reset, and the console split into lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/cmdline/video_option.h"
#include "boot/graphics/framebuffer.h"
#include "boot/stub_state.h"
#include "fwsim/firmware.h"
#include "fwsim/fixture.h"
#include "fwsim/graphics_output.h"

namespace graphics_test {

// 10 s * 10,000,000 units per second.
constexpr uint64_t TEN_SECONDS = 100000000;  // in 100 ns units

class graphics_fixture : public fwsim::fixture {
protected:
    // The request is global and would otherwise carry over into the next test in the same process.
    graphics_fixture() { display_request = {}; }
    ~graphics_fixture() override { display_request = {}; }
    void TearDown() override {
        // The displays were built on fw, so they go before the base class tears down.
        displays.clear();
        fwsim::fixture::TearDown();
    }

    fwsim::graphics_output& add_display(std::vector<fwsim::display_mode> modes,
                                        uint32_t current, bool console_out = false) {
        displays.push_back(
            std::make_unique<fwsim::graphics_output>(fw, std::move(modes), current, console_out));
        return *displays.back();
    }

    // Console output line by line, without CR and without the levelled prefix.
    std::vector<std::string> console_lines() const {
        std::vector<std::string> lines;
        std::string line;
        for (char c : fw.con_out_text()) {
            if (c == '\r') continue;
            if (c != '\n') {
                line += c;
                continue;
            }
            const std::string prefix = "EFI stub: ";
            // Matches at the start of the line alone: "EFI stub: ERROR: x" becomes "ERROR: x".
            // Empty lines are kept.
            if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
            lines.push_back(line);
            line.clear();
        }
        // Keeps a last line that has no newline.
        if (!line.empty()) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> error_lines() const {
        std::vector<std::string> errors;
        for (const std::string& l : console_lines())
            if (l.rfind("ERROR: ", 0) == 0) errors.push_back(l);
        return errors;
    }

    std::vector<std::unique_ptr<fwsim::graphics_output>> displays;
};

inline fwsim::display_mode rgb(uint32_t w, uint32_t h, uint64_t base = 0x80000000) {
    return {fwsim::mode_info(w, h, PixelRedGreenBlueReserved8BitPerColor), base};
}
inline fwsim::display_mode bgr(uint32_t w, uint32_t h, uint64_t base = 0x80000000) {
    return {fwsim::mode_info(w, h, PixelBlueGreenRedReserved8BitPerColor), base};
}
inline fwsim::display_mode blt(uint32_t w, uint32_t h) {
    return {fwsim::mode_info(w, h, PixelBltOnly), 0};
}
inline fwsim::display_mode masked(uint32_t w, uint32_t h, efi_pixel_bitmask masks) {
    return {fwsim::bitmask_mode_info(w, h, masks), 0x80000000};
}
// A mode whose information the device reports as only `size` bytes long.
inline fwsim::display_mode cut_short(fwsim::display_mode m, uint64_t size) {
    // The resolution fields stay intact, so code that ignored the size would still see a plausible
    // mode.
    m.info_size = size;
    return m;
}
// 5 + 6 + 5 bits give depth 16; the masks below give 24.
constexpr efi_pixel_bitmask MASKS_565 = {0xf800, 0x07e0, 0x001f, 0};
constexpr efi_pixel_bitmask MASKS_888 = {0xff0000, 0x00ff00, 0x0000ff, 0};

}  // namespace graphics_test
