// Console output: level marks against the threshold, the prefix, CR LF, the
// 255-byte cut, UTF-16 chunking of OutputString calls and malformed UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/text/log.h"
#include "fwsim/fixture.h"

namespace {

// Drives stub_log and stub_console_write_utf8 against simulated firmware and checks what reached
// its console. The fixture offers two views of that output: con_out() holds one string per
// firmware call, which shows where text was split, while con_out_text() and all_units() give the
// text as a whole. log_threshold is a global that outlives a test, so the fixture sets it to 5 on
// both sides of each one. Two tables feed the parameterised suites, one for level marks and one
// for UTF-8 conversion; the single tests between them cover length limits and chunk edges.
class console : public fwsim::fixture {
protected:
    console() { log_threshold = 5; }
    ~console() override { log_threshold = 5; }

    // Joins the calls in order and keeps raw UTF-16 units, so a conversion check does not depend
    // on where the writer split the text.
    std::u16string all_units() const {
        std::u16string all;
        for (const auto& call : fw.con_out()) all += call;
        return all;
    }
};

struct level_case {
    const char* name;
    const char* text;
    int32_t threshold;
    const char* expected;  // console text, "" for nothing at all
};

void PrintTo(const level_case& c, std::ostream* os) { *os << c.name; }

// A marked text is shown when its level is below the threshold: level 0 appears at 1 but not at 0.
// Continuations and unmarked text ignore the threshold and get no prefix. The literals are split
// after "\x01" because a hex escape takes every hex digit that follows, so "\x015x" would be read
// as the single byte 0x15 and an x.
const level_case level_cases[] = {
    {"info_hidden_at_5", STUB_LOG_INFO "hello\n", 5, ""},
    {"info_shown_at_debug", STUB_LOG_INFO "hello\n", 10, "EFI stub: hello\r\n"},
    {"warning_shown_at_5", STUB_LOG_WARN "WARNING: w\n", 5, "EFI stub: WARNING: w\r\n"},
    {"warning_hidden_when_quiet", STUB_LOG_WARN "WARNING: w\n", 4, ""},
    {"error_shown_when_quiet", STUB_LOG_ERR "ERROR: e\n", 4, "EFI stub: ERROR: e\r\n"},
    {"level_5_hidden_at_5", "\x01" "5x", 5, ""},
    {"level_0_shown_at_1", "\x01" "0x", 1, "EFI stub: x"},
    {"level_0_hidden_at_0", "\x01" "0x", 0, ""},
    {"level_0_hidden_at_negative", "\x01" "0x", -1, ""},
    {"continuation_at_any_threshold", STUB_LOG_CONT "more\n", -100, "more\r\n"},
    {"no_mark_always", "plain", -100, "plain"},
    {"mark_8_is_text", "\x01" "8x", -100, "\x01" "8x"},
    {"mark_9_is_text", "\x01" "9", 5, "\x01" "9"},
    {"lone_mark_byte_is_text", "\x01", 5, "\x01"},
};

class console_levels : public console, public ::testing::WithParamInterface<level_case> {};

TEST_P(console_levels, threshold_and_prefix) {
    const level_case& c = GetParam();
    log_threshold = c.threshold;
    stub_log(c.text);
    EXPECT_EQ(fw.con_out_text(), c.expected);
    // Empty console text could also come from a call with an empty string, so the number of calls
    // is checked too.
    if (*c.expected == '\0') { EXPECT_TRUE(fw.con_out().empty()) << "no console call at all"; }
}

INSTANTIATE_TEST_SUITE_P(table, console_levels, ::testing::ValuesIn(level_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(console, mark_8_reaches_console_as_its_byte_units) {
    stub_log("\x01" "8z");
    ASSERT_EQ(fw.con_out().size(), 1u);
    EXPECT_EQ(fw.con_out()[0], (std::u16string{0x0001, u'8', u'z'}));
}

TEST_F(console, formats_arguments) {
    stub_log(STUB_LOG_ERR "ERROR: code %d at %#lx: %s\n", -3, 0x1000ul, "bad");
    EXPECT_EQ(fw.con_out_text(), "EFI stub: ERROR: code -3 at 0x1000: bad\r\n");
}

TEST_F(console, text_of_255_bytes_is_shown_whole) {
    std::string text255(255, 'a');
    stub_log("%s", text255.c_str());
    EXPECT_EQ(fw.con_out_text(), text255);
}

// The text is 255 letters plus a line feed, one byte over the limit. Neither the level mark nor
// the prefix counts towards the 255.
TEST_F(console, text_of_256_bytes_is_cut_with_notice) {
    std::string text256 = std::string(255, 'b') + "\n";
    stub_log(STUB_LOG_ERR "%s", text256.c_str());
    // The cut removed the line feed: the notice follows on the same line.
    EXPECT_EQ(fw.con_out_text(), "EFI stub: " + std::string(255, 'b') + "[Message truncated]\r\n");
}

TEST_F(console, line_feed_becomes_cr_lf_in_one_call) {
    stub_console_write_utf8("a\nb");
    ASSERT_EQ(fw.con_out().size(), 1u);
    EXPECT_EQ(fw.con_out()[0], u"a\r\nb");
}

TEST_F(console, empty_text_makes_no_call) {
    stub_console_write_utf8("");
    EXPECT_TRUE(fw.con_out().empty());
}

// 300 units split as 126 + 126 + 48.
TEST_F(console, long_text_is_written_in_chunks_of_126) {
    std::string text(300, 'x');
    stub_console_write_utf8(text.c_str());
    ASSERT_EQ(fw.con_out().size(), 3u);
    EXPECT_EQ(fw.con_out()[0].size(), 126u);
    EXPECT_EQ(fw.con_out()[1].size(), 126u);
    EXPECT_EQ(fw.con_out()[2].size(), 48u);
    EXPECT_EQ(all_units(), std::u16string(300, u'x'));
}

// The line feed arrives when the chunk holds 125 units, still under 126, so CR and LF both go in
// and the call grows to 127.
TEST_F(console, line_feed_at_chunk_edge_gives_127_units) {
    std::string text = std::string(125, 'x') + "\n";
    stub_console_write_utf8(text.c_str());
    ASSERT_EQ(fw.con_out().size(), 1u);
    EXPECT_EQ(fw.con_out()[0].size(), 127u);
    EXPECT_EQ(fw.con_out()[0].substr(125), u"\r\n");
}

// The same edge with a four-byte character: 125 + 2 units make 127, and the y opens the next call.
// Splitting the pair would hand the console half a character.
TEST_F(console, surrogate_pair_at_chunk_edge_stays_in_one_call) {
    std::string text = std::string(125, 'x') + "\xf0\x9f\x98\x80" + "y";
    stub_console_write_utf8(text.c_str());
    ASSERT_EQ(fw.con_out().size(), 2u);
    EXPECT_EQ(fw.con_out()[0].size(), 127u);
    EXPECT_EQ(fw.con_out()[0].substr(125), (std::u16string{0xd83d, 0xde00}));
    EXPECT_EQ(fw.con_out()[1], u"y");
}

struct utf8_case {
    const char* name;
    const char* bytes;
    std::u16string units;
};

void PrintTo(const utf8_case& c, std::ostream* os) { *os << c.name; }

// Well-formed sequences become one unit or a surrogate pair: U+1F600 less 0x10000 is 0xf600, whose
// upper ten bits give 0xd83d and lower ten 0xde00. In a malformed sequence each byte becomes a
// unit of the same value, so nothing is dropped.
const utf8_case utf8_cases[] = {
    {"ascii", "Az", u"Az"},
    {"two_bytes", "\xc3\xa9", {0x00e9}},
    {"three_bytes", "\xe2\x82\xac", {0x20ac}},
    {"four_bytes_pair", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
    {"largest_code_point", "\xf4\x8f\xbf\xbf", {0xdbff, 0xdfff}},
    {"overlong_two", "\xc0\x80", {0x00c0, 0x0080}},
    {"overlong_three", "\xe0\x80\x80", {0x00e0, 0x0080, 0x0080}},
    {"overlong_four", "\xf0\x8f\xbf\xbf", {0x00f0, 0x008f, 0x00bf, 0x00bf}},
    {"encoded_surrogate", "\xed\xa0\x80", {0x00ed, 0x00a0, 0x0080}},
    {"above_10ffff", "\xf4\x90\x80\x80", {0x00f4, 0x0090, 0x0080, 0x0080}},
    {"truncated_at_end", "a\xc3", {u'a', 0x00c3}},
    {"lead_then_ascii", "\xe2\x82" "A", {0x00e2, 0x0082, u'A'}},
    {"stray_continuation", "\x80", {0x0080}},
    {"bytes_f8_to_ff", "\xf8\xff", {0x00f8, 0x00ff}},
    // U+1D800 is a character, not a surrogate, although its low 16 bits look like one.
    {"plane_1_d800_is_no_surrogate", "\xf0\x9d\xa0\x80", {0xd836, 0xdc00}},
};

class console_utf8 : public console, public ::testing::WithParamInterface<utf8_case> {};

TEST_P(console_utf8, converts_to_units) {
    stub_console_write_utf8(GetParam().bytes);
    EXPECT_EQ(all_units(), GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(table, console_utf8, ::testing::ValuesIn(utf8_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
