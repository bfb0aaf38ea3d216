// Command line: conversion of the UTF-16 load options (measured first), the
// 2047-byte cap, the option scan and its helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot/cmdline/options.h"
#include "boot/cmdline/video_option.h"
#include "boot/efi/loaded_image.h"
#include "boot/measure/measured_boot.h"
#include "boot/text/log.h"
#include "fwsim/fixture.h"
#include "fwsim/tcg2.h"

namespace {

// The stub keeps its parsed options, log threshold and display request in globals, so the fixture
// resets them both before and after each test. Without that, a "quiet" or "efi=novamap" set by one
// test would change what the next one sees.
class cmdline_test : public fwsim::fixture {
protected:
    cmdline_test() { reset_globals(); }
    ~cmdline_test() override { reset_globals(); }
    static void reset_globals() {
        stub_options = {};
        // none
        log_threshold = 5;
        display_request = {};
    }

    // Builds the command line from the loaded image and frees it; returns it.
    std::string get_cmdline() {
        // Starting from null tells an unwritten output pointer apart from an empty line: the first
        // comes back as "<null>", the second as "".
        char* line = nullptr;
        EXPECT_EQ(stub_get_cmdline(fw.loaded_image(), &line), EFI_SUCCESS);
        if (line == nullptr) return "<null>";
        // The text is copied out before free_pool, since the line must not be read after that.
        // Each test calling this helper thereby also checks the line's pool type and that it can
        // be freed.
        std::string text(line);
        EXPECT_EQ(fw.pool_type(line), std::optional<uint32_t>(EfiLoaderData));
        EXPECT_EQ(fw.boot_services()->free_pool(line), EFI_SUCCESS);
        return text;
    }

    // Raw load options: the bytes as given, at an offset into a host buffer.
    void set_raw_options(const std::vector<uint8_t>& bytes, size_t misalign = 0) {
        // The 0xcc filler before and after the options is deliberate: a read past
        // load_options_size picks up non-zero garbage instead of a convenient NUL, so it shows in
        // the resulting line.
        raw_.assign(bytes.size() + misalign + 8, 0xcc);
        std::memcpy(raw_.data() + misalign, bytes.data(), bytes.size());
        fw.loaded_image()->load_options = raw_.data() + misalign;
        // The size counts bytes, not UTF-16 units, so it may be odd; several tests depend on that.
        fw.loaded_image()->load_options_size = static_cast<uint32_t>(bytes.size());
    }

    // Owns the bytes load_options points to. It must live until the stub has run, and another call
    // of set_raw_options replaces them.
    std::vector<uint8_t> raw_;
};

// Writes each unit low byte first, as UEFI stores it: 0x20ac becomes ac 20. No NUL is added, so a
// case that wants one has to carry it in its text.
std::vector<uint8_t> utf16_bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

struct conversion_case {
    const char* name;
    std::u16string units;  // exactly the LoadOptions buffer
    std::string expected;
};

// GoogleTest calls this to print a parameter; the case name is more readable in a failure than a
// dump of the struct.
void PrintTo(const conversion_case& c, std::ostream* os) { *os << c.name; }

// The pair 0xd83d 0xde00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8. A
// lone surrogate becomes U+FFFD (ef bf bd), but a high one with nothing after it on the line is
// dropped. The embedded NUL needs the explicit length 7, or the string would stop at "abc".
// Literals are split before "b" and "A" because a hex escape would swallow those letters as
// further digits.
const conversion_case conversion_cases[] = {
    {"ascii_with_nul", std::u16string(u"quiet nokaslr") + u'\0', "quiet nokaslr"},
    {"without_nul", u"abc", "abc"},
    {"line_feed_ends", std::u16string(u"abc\ndef") + u'\0', "abc"},
    {"nul_in_middle_ends", std::u16string(u"abc\0def", 7), "abc"},
    {"two_byte", std::u16string{u'a', 0x00e9, 0}, "a\xc3\xa9"},
    {"three_byte", std::u16string{0x20ac, 0}, "\xe2\x82\xac"},
    {"surrogate_pair", std::u16string{u'x', 0xd83d, 0xde00, u'y', 0}, "x\xf0\x9f\x98\x80y"},
    {"lone_low_surrogate", std::u16string{u'a', 0xdc00, u'b', 0}, "a\xef\xbf\xbd" "b"},
    {"lone_high_then_ascii", std::u16string{0xd800, u'A', 0}, "\xef\xbf\xbd" "A"},
    {"lone_high_at_line_end_left_out", std::u16string{u'a', 0xd800, 0}, "a"},
    {"lone_high_before_line_feed_left_out", std::u16string{u'a', 0xd800, u'\n', u'b'}, "a"},
    {"high_as_last_unit_left_out", std::u16string{u'a', u'b', 0xd800}, "ab"},
    {"u00a0_is_kept", std::u16string{u'a', 0x00a0, u'b', 0}, "a\xc2\xa0" "b"},
};

// Parameters come in through WithParamInterface because cmdline_test already brings the GoogleTest
// base class; TestWithParam would add a second one.
class cmdline_conversion : public cmdline_test, public ::testing::WithParamInterface<conversion_case> {};

TEST_P(cmdline_conversion, gives_utf8_line) {
    set_raw_options(utf16_bytes(GetParam().units));
    EXPECT_EQ(get_cmdline(), GetParam().expected);
}

// The case name becomes part of the test name, so names within a table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, cmdline_conversion, ::testing::ValuesIn(conversion_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// An empty line is still an allocated one: get_cmdline would return "<null>" if the stub had
// handed out no buffer.
TEST_F(cmdline_test, no_load_options_give_empty_line) {
    EXPECT_EQ(get_cmdline(), "");
    EXPECT_EQ(fw.con_out_text(), "");
}

// One byte is less than a whole UTF-16 unit, so nothing is converted and the 'q' must not show up.
TEST_F(cmdline_test, size_one_gives_empty_line) {
    set_raw_options({'q'});
    EXPECT_EQ(get_cmdline(), "");
}

TEST_F(cmdline_test, odd_size_and_unaligned_options_are_read_bytewise) {
    // "nokaslr" without NUL plus one stray byte, starting at an odd address.
    std::vector<uint8_t> bytes = utf16_bytes(u"nokaslr");
    // Seven units take 14 bytes; this makes the size 15, and the half unit at the end has to be
    // ignored.
    bytes.push_back('!');
    set_raw_options(bytes, 1);
    // Guards the premise of the test: if the buffer did not start at an odd address, the unaligned
    // read would not be exercised at all.
    ASSERT_NE(reinterpret_cast<uintptr_t>(fw.loaded_image()->load_options) % 2, 0u);
    EXPECT_EQ(get_cmdline(), "nokaslr");
    EXPECT_EQ(stub_options.nokaslr, 1);
}

TEST_F(cmdline_test, load_options_are_measured_whole_before_conversion) {
    fwsim::tcg2_protocol tpm(fw);
    // This is 6 + 3000 + 1 = 3007 units or 6014 bytes, well over the cap. The line shrinks to
    // "quiet", yet the event must cover all 6014 bytes, which shows that the raw options are
    // measured and not the converted line.
    std::u16string text = u"quiet " + std::u16string(3000, u'x') + u'\0';
    set_raw_options(utf16_bytes(text), 1);
    EXPECT_EQ(get_cmdline(), "quiet");

    ASSERT_EQ(tpm.events().size(), 1u);
    const fwsim::logged_event& event = tpm.events()[0];
    EXPECT_EQ(event.data_address, reinterpret_cast<uint64_t>(fw.loaded_image()->load_options));
    EXPECT_EQ(event.data_length, text.size() * 2);
    EXPECT_EQ(event.data, utf16_bytes(text));
    // Tagged event of the load-options row into PCR 9.
    ASSERT_EQ(event.event.size(), 26u + 26u);
    uint32_t pcr, tag;
    // The record is packed, so the fields at offsets 10 and 18 are not aligned for a uint32_t and
    // are copied out. The fixed part ends at 26, followed by the 25-character description and its
    // NUL.
    std::memcpy(&pcr, &event.event[10], 4);
    std::memcpy(&tag, &event.event[18], 4);
    EXPECT_EQ(pcr, 9u);
    EXPECT_EQ(tag, 0x8f3b22edu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&event.event[26])), "LOADED_IMAGE::LoadOptions");

    // The measurement comes before the line's pool is allocated.
    const auto& log = fw.call_log();
    // The order is read from the firmware's call log: the allocations logged before the hash call
    // are counted, and a second one would mean the line's pool came first.
    auto hash = std::find(log.begin(), log.end(), "Tcg2.HashLogExtendEvent");
    ASSERT_NE(hash, log.end());
    EXPECT_EQ(std::count(log.begin(), hash, "AllocatePool"), 1);  // the event record only
}

TEST_F(cmdline_test, absent_options_are_not_measured) {
    // The TPM protocol is installed here so that an empty event list can only come from the absent
    // options, not from an absent TPM.
    fwsim::tcg2_protocol tpm(fw);
    EXPECT_EQ(get_cmdline(), "");
    EXPECT_TRUE(tpm.events().empty());
}

TEST_F(cmdline_test, failed_measurement_warns_and_goes_on) {
    fwsim::tcg2_protocol tpm(fw);
    // Makes the first hash call fail. The status in the warning is EFI_DEVICE_ERROR, code 7 with
    // the error bit 63 set, and the line is still converted and scanned as usual.
    fw.fail("Tcg2.HashLogExtendEvent", 1, EFI_DEVICE_ERROR);
    set_raw_options(utf16_bytes(u"nokaslr"));
    EXPECT_EQ(get_cmdline(), "nokaslr");
    EXPECT_EQ(fw.con_out_text(),
              "EFI stub: WARNING: Failed to measure data for event 1: 0x8000000000000007\r\n");
}

// ---- the 2047-byte cap -----------------------------------------------------------

struct cap_case {
    const char* name;
    std::u16string units;
    size_t expected_length;  // of the resulting line
    bool cut_message;
};

void PrintTo(const cap_case& c, std::ostream* os) { *os << c.name; }

std::u16string xs(size_t n) { return std::u16string(n, u'x'); }

// The cap counts UTF-8 bytes: 1000 + 1 + 1046 = 2047 fits, while one more byte forces a cut back
// to the space at offset 1000. A space right at offset 2047 is a valid cut and keeps all 2047
// bytes before it. The euro sign takes three bytes, so 5 + 1 + 2038 + 3 = 2047 fits and 5 + 1 +
// 2040 + 3 = 2049 does not. Without an unquoted white space to cut at, the whole line is given up.
const cap_case cap_cases[] = {
    {"exactly_2047", xs(1000) + u' ' + xs(1046), 2047, false},
    {"2048_cut_at_last_space", xs(1000) + u' ' + xs(1047), 1000, true},
    {"space_at_2047_keeps_2047", xs(2047) + u' ' + xs(10), 2047, true},
    {"no_space_becomes_empty", xs(3000), 0, true},
    {"only_quoted_space_becomes_empty", u"a=\"" + xs(1000) + u' ' + xs(1999) + u'"', 0, true},
    {"space_after_quote_is_a_cut", u"\"a b\" " + xs(2100), 5, true},
    {"tab_is_a_cut", xs(10) + u'\t' + xs(2100), 10, true},
    {"u00a0_is_no_cut", xs(10) + u' ' + xs(10) + u'\u00a0' + xs(2100), 10, true},
    {"multibyte_over_the_edge", xs(5) + u' ' + xs(2040) + u'\u20ac', 5, true},
    {"multibyte_fits_exactly", xs(5) + u' ' + xs(2038) + u'\u20ac', 2047, false},
};

class cmdline_cap : public cmdline_test, public ::testing::WithParamInterface<cap_case> {};

// In "space_after_quote_is_a_cut" the space at offset 2 lies inside quotes and is passed over, so
// the cut falls at offset 5, after the closing quote. Cutting inside quotes would leave a
// half-open value on the line.
TEST_P(cmdline_cap, cuts_at_last_unquoted_white_space) {
    const cap_case& c = GetParam();
    set_raw_options(utf16_bytes(c.units + u'\0'));
    std::string line = get_cmdline();
    EXPECT_EQ(line.size(), c.expected_length);
    std::string expected_message =
        c.cut_message ? "EFI stub: ERROR: Command line is too long: truncated to " +
                            std::to_string(c.expected_length) + " bytes\r\n"
                      : "";
    // Comparing the whole console text also proves that a line that fits prints nothing.
    EXPECT_EQ(fw.con_out_text(), expected_message);
}

INSTANTIATE_TEST_SUITE_P(table, cmdline_cap, ::testing::ValuesIn(cap_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(cmdline_test, cut_message_is_shown_even_with_quiet_on_the_line) {
    // The last space is at offset 5, so "quiet" survives the cut and still lowers the threshold to
    // 4, but the error about the cut has to reach the console all the same.
    set_raw_options(utf16_bytes(u"quiet " + xs(3000) + u'\0'));
    EXPECT_EQ(get_cmdline(), "quiet");
    EXPECT_NE(fw.con_out_text().find("truncated to 5 bytes"), std::string::npos);
    EXPECT_EQ(log_threshold, 4);
}

// ---- failures ---------------------------------------------------------------------

TEST_F(cmdline_test, line_pool_failure) {
    fw.set_load_options(u"nokaslr");
    // With no TPM installed there is no event record to allocate, so the first AllocatePool call
    // is the one for the line itself.
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    // A marker value instead of null shows that the output pointer is left unwritten on failure,
    // not merely set to null.
    char* line = reinterpret_cast<char*>(1);
    EXPECT_EQ(stub_get_cmdline(fw.loaded_image(), &line), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(line, reinterpret_cast<char*>(1));
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n");
    // No line means no scan, so the option must not have taken effect.
    EXPECT_EQ(stub_options.nokaslr, 0);
}

TEST_F(cmdline_test, scan_copy_failure_frees_the_line) {
    fw.set_load_options(u"nokaslr");
    // The second allocation is the scan's working copy. The line already exists by then and has to
    // be released, and the caller must not receive it.
    fw.fail("AllocatePool", 2, EFI_DEVICE_ERROR);
    char* line = nullptr;
    EXPECT_EQ(stub_get_cmdline(fw.loaded_image(), &line), EFI_DEVICE_ERROR);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: Failed to parse EFI load options\r\n");
    EXPECT_EQ(fw.live_pools(), 0u);
}

TEST_F(cmdline_test, built_in_scan_failure_frees_the_line) {
    // No load options are set, so the line is empty; the third allocation then belongs to the scan
    // of the built-in command line, as the message confirms.
    fw.fail("AllocatePool", 3, EFI_OUT_OF_RESOURCES);
    char* line = nullptr;
    EXPECT_EQ(stub_get_cmdline(fw.loaded_image(), &line), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: Failed to parse built-in command line\r\n");
    EXPECT_EQ(fw.live_pools(), 0u);
}

TEST_F(cmdline_test, every_allocation_failure_is_clean) {
    // Fail each pool allocation in turn: an error comes back, no line is
    // handed out and nothing leaks.
    for (uint64_t n = 1; n <= 3; ++n) {
        // A fresh firmware per round restarts the count of allocations, so n means the same call
        // each time and leaks of one round cannot hide in the next.
        fwsim::firmware inner;
        // The stub reaches the firmware through this global, so it has to follow the inner
        // instance; otherwise the injected failure would never be hit.
        stub_state.system_table = inner.system_table();
        // The third allocation is reached with an empty line, where the built-in command line is
        // scanned too; the first two are hit with a real option.
        inner.set_load_options(n == 3 ? u"" : u"quiet");
        inner.fail("AllocatePool", n, EFI_OUT_OF_RESOURCES);
        char* line = nullptr;
        EXPECT_NE(stub_get_cmdline(inner.loaded_image(), &line), EFI_SUCCESS) << n;
        EXPECT_EQ(line, nullptr);
        EXPECT_TRUE(inner.expect_clean()) << n;
    }
    // The last inner firmware is gone by now, so the global must point back to the fixture's own
    // before anything else uses it.
    stub_state.system_table = fw.system_table();
}

TEST_F(cmdline_test, scan_of_null_line_succeeds_without_allocating) {
    // Null is accepted as "nothing to scan" and returns before the working copy is allocated.
    EXPECT_EQ(stub_scan_cmdline_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
}

TEST_F(cmdline_test, scan_leaves_the_line_unchanged) {
    // The scan splits its own copy, so the caller's line keeps its quotes, equals signs and
    // spaces. The "quiet" after "--" also checks that the threshold stays at 5.
    const char line[] = "\"efi=novamap\" video=efifb:list a=\"b c\" -- quiet";
    std::string before = line;
    EXPECT_EQ(stub_scan_cmdline_options(line), EFI_SUCCESS);
    EXPECT_EQ(std::string(line), before);
    EXPECT_EQ(stub_options.novamap, 1);
    EXPECT_EQ(log_threshold, 5);
}

// ---- the option tables ------------------------------------------------------------

struct option_case {
    const char* name;
    const char* line;
    stub_options_record options;
    // Expected log_threshold: 5 if untouched, 4 after "quiet", 10 after "efi=debug". Whichever
    // comes last on the line wins.
    int32_t threshold;
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

// Fields: nokaslr, noinitrd, nosoftreserve, novamap, disable_early_pci_dma.
const option_case option_cases[] = {
    {"empty", "", {0, 0, 0, 0, 0}, 5},
    {"nokaslr", "nokaslr", {1, 0, 0, 0, 0}, 5},
    {"nokaslr_with_value", "nokaslr=0", {1, 0, 0, 0, 0}, 5},
    {"noinitrd", "  noinitrd=whatever  ", {0, 1, 0, 0, 0}, 5},
    {"quiet", "quiet", {0, 0, 0, 0, 0}, 4},
    {"quiet_then_debug", "quiet efi=debug", {0, 0, 0, 0, 0}, 10},
    {"debug_then_quiet", "efi=debug quiet", {0, 0, 0, 0, 0}, 4},
    {"mem_encrypt", "mem_encrypt=on", {0, 0, 0, 0, 0}, 5},
    {"case_sensitive", "NOKASLR Quiet", {0, 0, 0, 0, 0}, 5},
    {"prefix_not_enough", "nokaslrx quiet2", {0, 0, 0, 0, 0}, 5},
    {"efi_list", "efi=nochunk,novamap,nosoftreserve,disable_early_pci_dma", {0, 0, 1, 1, 1}, 5},
    {"efi_later_clears_nosoftreserve", "efi=nosoftreserve efi=novamap", {0, 0, 0, 1, 0}, 5},
    {"efi_empty_value_clears_nosoftreserve", "efi=nosoftreserve efi=", {0, 0, 0, 0, 0}, 5},
    {"efi_without_value_does_nothing", "efi=nosoftreserve efi", {0, 0, 1, 0, 0}, 5},
    {"novamap_never_cleared", "efi=novamap efi=nochunk", {0, 0, 0, 1, 0}, 5},
    {"pci_dma_kept_by_later_list", "efi=disable_early_pci_dma efi=novamap", {0, 0, 0, 1, 1}, 5},
    {"no_pci_dma_wins_after", "efi=disable_early_pci_dma,no_disable_early_pci_dma", {0, 0, 0, 0, 0}, 5},
    {"no_pci_dma_wins_before", "efi=no_disable_early_pci_dma,disable_early_pci_dma", {0, 0, 0, 0, 0}, 5},
    {"efi_nokaslr_is_no_option", "efi=nokaslr", {0, 0, 0, 0, 0}, 5},
    {"efi_items_whole", "efi=novamapx,xdebug,,", {0, 0, 0, 0, 0}, 5},
    {"double_dash_ends_scan", "nokaslr -- quiet noinitrd", {1, 0, 0, 0, 0}, 5},
    {"double_dash_with_value_does_not_end", "--=1 quiet", {0, 0, 0, 0, 0}, 4},
    {"quoted_word", "\"efi=novamap\"", {0, 0, 0, 1, 0}, 5},
    {"quoted_value", "efi=\"novamap,debug\"", {0, 0, 0, 1, 0}, 10},
    {"quoted_word_holds_space", "\"quiet x\" nokaslr", {1, 0, 0, 0, 0}, 5},
    {"quoted_value_holds_space", "efi=\"debug x\" noinitrd", {0, 1, 0, 0, 0}, 5},
    {"leading_equals_is_parameter", "=nokaslr", {0, 0, 0, 0, 0}, 5},
    {"a0_byte_splits", "quiet\xc3\xa0nokaslr", {1, 0, 0, 0, 0}, 5},
    {"tabs_and_newlines_split", "quiet\tnokaslr\nnoinitrd", {1, 1, 0, 0, 0}, 4},
};

// Each "efi=" list sets nosoftreserve anew, so a later list without that item clears it, even an
// empty one; a bare "efi" has no list and changes nothing. In contrast, novamap and
// disable_early_pci_dma survive later lists. Within one list, no_disable_early_pci_dma beats its
// opposite in either order.
class cmdline_options : public cmdline_test, public ::testing::WithParamInterface<option_case> {};

// The scanner takes the byte a0 for white space, so "quiet\xc3\xa0nokaslr" splits into
// "quiet\xc3", which is no option, and "nokaslr". That differs from the cap, where the a0 byte of
// a U+00A0 is not a place to cut.
TEST_P(cmdline_options, set_the_flags) {
    const option_case& c = GetParam();
    ASSERT_EQ(stub_scan_cmdline_options(c.line), EFI_SUCCESS);
    EXPECT_EQ(stub_options.nokaslr, c.options.nokaslr);
    EXPECT_EQ(stub_options.noinitrd, c.options.noinitrd);
    EXPECT_EQ(stub_options.nosoftreserve, c.options.nosoftreserve);
    EXPECT_EQ(stub_options.novamap, c.options.novamap);
    EXPECT_EQ(stub_options.disable_early_pci_dma, c.options.disable_early_pci_dma);
    EXPECT_EQ(log_threshold, c.threshold);
    // The accessor must report the inverse of the flag, for each row of the table.
    EXPECT_EQ(stub_soft_reserve_honoured(), c.options.nosoftreserve == 0);
}

INSTANTIATE_TEST_SUITE_P(table, cmdline_options, ::testing::ValuesIn(option_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(cmdline_test, scan_reads_at_most_2047_bytes) {
    // The space sits at offset 2040 and "nokaslr" at 2041 to 2047, one byte too far. "quiet" lies
    // wholly beyond the limit and shows that the scan does not resume after it.
    std::string line = std::string(2040, 'x') + " nokaslr quiet";
    ASSERT_EQ(stub_scan_cmdline_options(line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(stub_options.nokaslr, 0);  // only "nokasl" of it lies within the first 2047 bytes
    EXPECT_EQ(log_threshold, 5);
}

TEST_F(cmdline_test, video_options_are_handed_over_in_order) {
    // Both items reach the video parser, and the second replaces the kind set by the first.
    ASSERT_EQ(stub_scan_cmdline_options("video=efifb:auto video=efifb:list"), EFI_SUCCESS);
    EXPECT_EQ(display_request.kind, display_list);
    reset_globals();
    // Only the first item counts: "video=efifb" lacks the colon, "EFIFB" differs in case and
    // "video" has no value, so none of them may replace the list request.
    ASSERT_EQ(stub_scan_cmdline_options("video=efifb:list video=efifb video=EFIFB:auto video"),
              EFI_SUCCESS);
    EXPECT_EQ(display_request.kind, display_list);
    reset_globals();
    ASSERT_EQ(stub_scan_cmdline_options("video=vesafb:list -- video=efifb:auto"), EFI_SUCCESS);
    EXPECT_EQ(display_request.kind, display_none);
}

TEST_F(cmdline_test, options_after_double_dash_stay_in_line) {
    // The "--" stops the stub's own scan, but the text after it still belongs to the line handed
    // back, so nothing is removed.
    fw.set_load_options(u"nokaslr -- quiet");
    EXPECT_EQ(get_cmdline(), "nokaslr -- quiet");
    EXPECT_EQ(log_threshold, 5);
    EXPECT_EQ(stub_options.nokaslr, 1);
}

// ---- helpers ----------------------------------------------------------------------

struct split_case {
    const char* name;
    const char* line;
    std::vector<std::pair<std::string, std::string>> words;  // value "<null>" when absent
};

void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

// The first equals sign splits a word, except at its very start, where it belongs to the name.
// Quotes are stripped only when they open the word or the value; inside, as in a"b"c, they stay as
// ordinary text. An unclosed quote runs to the end of the line.
const split_case split_cases[] = {
    {"plain", "a b=c", {{"a", "<null>"}, {"b", "c"}}},
    {"empty_value", "b=", {{"b", ""}}},
    {"second_equals_ordinary", "a=b=c", {{"a", "b=c"}}},
    {"leading_equals", "=a=b", {{"=a", "b"}}},
    {"quoted_word", "\"a b\" c", {{"a b", "<null>"}, {"c", "<null>"}}},
    {"quoted_word_with_value", "\"a=b c\"", {{"a", "b c"}}},
    {"quoted_value", "a=\"b c\" d", {{"a", "b c"}, {"d", "<null>"}}},
    {"quote_inside_word_stays", "a\"b\"c", {{"a\"b\"c", "<null>"}}},
    {"value_quote_inside_stays", "a=b\"c d\"", {{"a", "b\"c d\""}}},
    {"unclosed_quote_runs_to_end", "a=\"b c", {{"a", "b c"}}},
    {"lone_quote", "\"", {{"", "<null>"}}},
    {"white_space_runs", "  a \t\n b  ", {{"a", "<null>"}, {"b", "<null>"}}},
};

class cmdline_split : public ::testing::TestWithParam<split_case> {};

TEST_P(cmdline_split, splits_words) {
    // A private writable copy, because the splitter takes a mutable cursor and the case's literal
    // must not be modified.
    std::string buffer = GetParam().line;
    // Leading white space is skipped by the caller; the splitter itself moves past the white space
    // behind each word, so trailing blanks yield no empty word.
    char* cursor = const_cast<char*>(stub_skip_spaces(buffer.data()));
    std::vector<std::pair<std::string, std::string>> words;
    // The bound of 16 words ends the loop even if the cursor stops advancing.
    while (*cursor != '\0' && words.size() < 16) {
        char* param = nullptr;
        char* value = nullptr;
        cursor = stub_split_next_param(cursor, &param, &value);
        // A null value means no equals sign, which has to stay distinct from the empty value of
        // "b=".
        words.emplace_back(param, value ? value : "<null>");
    }
    EXPECT_EQ(words, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(table, cmdline_split, ::testing::ValuesIn(split_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A word matches only as a whole item between commas, not as a prefix or suffix of one. An empty
// word matches nothing, even in a list made of empty items.
TEST(cmdline_helpers, option_has_word) {
    EXPECT_TRUE(stub_option_has_word("a,debug,b", "debug"));
    EXPECT_TRUE(stub_option_has_word("debug", "debug"));
    EXPECT_TRUE(stub_option_has_word(",,debug,", "debug"));
    EXPECT_FALSE(stub_option_has_word("debugx", "debug"));
    EXPECT_FALSE(stub_option_has_word("xdebug", "debug"));
    EXPECT_FALSE(stub_option_has_word("deb", "debug"));
    EXPECT_FALSE(stub_option_has_word("", "debug"));
    EXPECT_FALSE(stub_option_has_word(",", ""));
}

struct number_case {
    const char* name;
    const char* text;
    // Base 0 picks the base from the text: 16 after "0x", 8 after a leading "0", otherwise 10.
    uint32_t base;
    uint64_t value;
    size_t end;  // offset of the first byte not read
};

void PrintTo(const number_case& c, std::ostream* os) { *os << c.name; }

// In "018" the 8 is no octal digit, so the value is 1 and reading stops at offset 2. "0xg" has no
// hex digit after the prefix, so only the "0" is read and the end is 1. The last row is 2^64 + 1:
// it wraps to 1, but all 20 digits are consumed.
const number_case number_cases[] = {
    {"auto_hex", "0x1f", 0, 31, 4},
    {"auto_hex_upper", "0XaB,", 0, 0xab, 4},
    {"auto_octal", "017", 0, 15, 3},
    {"auto_octal_stops_at_8", "018", 0, 1, 2},
    {"auto_hex_without_digit", "0xg", 0, 0, 1},
    {"auto_decimal", "1920x", 0, 1920, 4},
    {"auto_zero", "0", 0, 0, 1},
    {"octal_stops_at_9", "19", 8, 1, 1},
    {"hex_skips_prefix", "0x10", 16, 16, 4},
    {"hex_without_prefix", "ff", 16, 255, 2},
    {"decimal_stops_at_letter", "12a", 10, 12, 2},
    {"no_digit", "x", 10, 0, 0},
    {"no_sign", "-1", 10, 0, 0},
    {"no_space", " 1", 10, 0, 0},
    {"wraps", "18446744073709551617", 10, 1, 20},
};

class cmdline_numbers : public ::testing::TestWithParam<number_case> {};

TEST_P(cmdline_numbers, parse_unsigned) {
    const number_case& c = GetParam();
    const char* end = nullptr;
    EXPECT_EQ(stub_parse_unsigned(c.text, &end, c.base), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
    // The end pointer is optional; passing null must give the same value.
    EXPECT_EQ(stub_parse_unsigned(c.text, nullptr, c.base), c.value);
}

INSTANTIATE_TEST_SUITE_P(table, cmdline_numbers, ::testing::ValuesIn(number_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
