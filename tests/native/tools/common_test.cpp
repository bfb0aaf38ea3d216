// What the tools share: the file reader's refusals, the number reader's
// format and ranges, and the helper runner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/file_reader.h"
#include "tools/common/guarded_main.h"
#include "tools/common/number_reader.h"
#include "tools/common/run_tool.h"

namespace {

namespace fs = std::filesystem;

// Tests the helpers the command line tools share: reading a file, parsing numbers, running another
// program and turning an escaped exception into an exit status. The reader and the parsers follow
// one contract, a false return with the output left as it was, so many tests load the output with
// a marker value first and look for it after a refusal. The number tests are tables run through
// one body each, and every row carries the input, the verdict and the value expected on success.
// This fixture gives each file test a folder that is created before it and removed after it.
class file_reader : public testing::Test {
protected:
    // The process id keeps test programs that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("tavro-file-reader-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(file_reader, reads_regular_files_whole) {
    // The different last byte shows that the end of a file far larger than a usual read buffer
    // arrives in its place.
    std::string big(200000, 'x');
    big[199999] = 'y';
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(dir / "big", std::ios::binary) << big;
    std::ofstream(dir / "empty", std::ios::binary);
    // Old contents must be replaced, not appended to. The second read starts with the 200000 bytes
    // of the first, so an empty file has to clear them.
    std::vector<uint8_t> out = {1, 2, 3};
    std::string error;
    ASSERT_TRUE(tavro::cli::read_regular_file((dir / "big").string(), out, error)) << error;
    EXPECT_EQ(std::string(out.begin(), out.end()), big);
    ASSERT_TRUE(tavro::cli::read_regular_file((dir / "empty").string(), out, error)) << error;
    EXPECT_TRUE(out.empty());
}

TEST_F(file_reader, refuses_what_is_not_a_regular_file_naming_path_and_cause) {
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A message is the path as given, a colon and the cause; an empty path therefore leaves a
    // message that begins with the colon. /dev/zero has no end, so it has to be refused by its
    // type before a read to the end is tried.
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {(dir / "folder").string(), (dir / "folder").string() + ": Is a directory"},
        {(dir / "missing").string(), (dir / "missing").string() + ": No such file or directory"},
        {(dir / "folder" / "x" / "y").string(), (dir / "folder" / "x" / "y").string() + ": No such file or directory"},
        {(dir / "fifo").string(), (dir / "fifo").string() + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {"", ": No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out = {7};
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(tavro::cli::read_regular_file(c.path, out, error)) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out, std::vector<uint8_t>{7}) << "a refusal leaves the output alone: " << c.path;
        // A FIFO with no writer is refused at once, not waited on.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    }
}

struct range_case {
    const char* name;
    const char* text;
    uint64_t max;
    bool accepted;
    uint64_t value;
};
void PrintTo(const range_case& c, std::ostream* os) { *os << c.name; }

// The limit itself is accepted: 65535 passes a limit of 65535 and 65536 does not. A single digit
// above the limit has its own row because an unsigned limit - digit, here 3 - 5, would wrap to a
// huge value. The row of zeros has more digits than the largest 64-bit number, so length alone
// must not count as overflow.
const range_case range_cases[] = {
    {.name = "at_the_limit", .text = "65535", .max = 65535, .accepted = true, .value = 65535},
    {.name = "past_the_limit", .text = "65536", .max = 65535, .accepted = false, .value = 0},
    {.name = "hex_at_the_limit", .text = "0xff", .max = 0xff, .accepted = true, .value = 0xff},
    {.name = "hex_past_the_limit", .text = "0x100", .max = 0xff, .accepted = false, .value = 0},
    {.name = "digit_above_a_small_limit", .text = "5", .max = 3, .accepted = false, .value = 0},
    {.name = "zero_limit", .text = "0", .max = 0, .accepted = true, .value = 0},
    {.name = "one_over_zero_limit", .text = "1", .max = 0, .accepted = false, .value = 0},
    {.name = "many_leading_zeros", .text = "000000000000000000000000255", .max = 255, .accepted = true, .value = 255},
    {.name = "minus_one", .text = "-1", .max = UINT64_MAX, .accepted = false, .value = 0},
    {.name = "embedded_nul_free_junk", .text = "12,", .max = UINT64_MAX, .accepted = false, .value = 0},
};

class number_range : public testing::TestWithParam<range_case> {};

TEST_P(number_range, holds_the_target_range) {
    const range_case& c = GetParam();
    // No row expects 99, so a refused number that still wrote its output would show.
    uint64_t v = 99;
    EXPECT_EQ(tavro::cli::parse_number(c.text, v, c.max), c.accepted) << "'" << c.text << "'";
    EXPECT_EQ(v, c.accepted ? c.value : 99u);
}

INSTANTIATE_TEST_SUITE_P(cases, number_range, testing::ValuesIn(range_cases),
                         [](const auto& param) { return std::string(param.param.name); });

struct signed_case {
    const char* name;
    const char* text;
    bool accepted;
    int64_t value;
};
void PrintTo(const signed_case& c, std::ostream* os) { *os << c.name; }

// An int target: INT32_MIN..INT32_MAX.
const signed_case signed_cases[] = {
    {.name = "positive", .text = "2", .accepted = true, .value = 2},
    {.name = "negative", .text = "-1", .accepted = true, .value = -1},
    {.name = "minus_zero", .text = "-0", .accepted = true, .value = 0},
    {.name = "negative_hex", .text = "-0x10", .accepted = true, .value = -16},
    {.name = "int_max", .text = "2147483647", .accepted = true, .value = INT32_MAX},
    {.name = "int_min", .text = "-2147483648", .accepted = true, .value = INT32_MIN},
    {.name = "past_int_max", .text = "2147483648", .accepted = false, .value = 0},
    {.name = "past_int_min", .text = "-2147483649", .accepted = false, .value = 0},
    {.name = "past_64_bits", .text = "-18446744073709551617", .accepted = false, .value = 0},
    {.name = "plus_sign", .text = "+2", .accepted = false, .value = 0},
    {.name = "leading_blank", .text = " 2", .accepted = false, .value = 0},
    {.name = "blank_after_minus", .text = "- 2", .accepted = false, .value = 0},
    {.name = "minus_alone", .text = "-", .accepted = false, .value = 0},
    {.name = "two_minus", .text = "--2", .accepted = false, .value = 0},
    {.name = "empty", .text = "", .accepted = false, .value = 0},
    {.name = "junk_after", .text = "2x", .accepted = false, .value = 0},
    {.name = "leading_zero_is_decimal", .text = "010", .accepted = true, .value = 10},
};

class signed_number : public testing::TestWithParam<signed_case> {};

// The row past 64 bits has the magnitude 2^64 + 1, which would wrap to 1 and pass as -1 if the
// overflow went unnoticed. "010" gives 10, where an octal reading would give 8.
TEST_P(signed_number, takes_a_minus_and_nothing_else_more) {
    const signed_case& c = GetParam();
    int64_t v = 99;
    EXPECT_EQ(tavro::cli::parse_signed_number(c.text, v, INT32_MIN, INT32_MAX), c.accepted) << "'" << c.text << "'";
    EXPECT_EQ(v, c.accepted ? c.value : 99);
}

INSTANTIATE_TEST_SUITE_P(cases, signed_number, testing::ValuesIn(signed_cases),
                         [](const auto& param) { return std::string(param.param.name); });

// The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be read as a positive
// int64_t and then negated. The last two calls check a lower limit: -1 is below 0, and 3 is below
// 5.
TEST(signed_number, holds_the_whole_64_bit_range_and_a_non_negative_one) {
    int64_t v = 0;
    EXPECT_TRUE(tavro::cli::parse_signed_number("-9223372036854775808", v, INT64_MIN, INT64_MAX));
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_FALSE(tavro::cli::parse_signed_number("9223372036854775808", v, INT64_MIN, INT64_MAX));
    EXPECT_FALSE(tavro::cli::parse_signed_number("-1", v, 0, 10));
    EXPECT_FALSE(tavro::cli::parse_signed_number("3", v, 5, 10));
}

TEST(run_tool, passes_each_argument_as_it_stands_and_reports_failure) {
    std::string error;
    // A shell would run the second command; as an argument it is only compared.
    EXPECT_TRUE(tavro::cli::run_tool({"test", "a'; false; echo '", "=", "a'; false; echo '"}, error)) << error;
    // The empty argument has to be passed on. Without it the command would be "test -n", which
    // succeeds because a lone non-empty word is true.
    EXPECT_FALSE(tavro::cli::run_tool({"test", "-n", ""}, error));
    EXPECT_EQ(error, "test: failed (see its messages above)");
    EXPECT_FALSE(tavro::cli::run_tool({"tavro-no-such-tool"}, error));
    // Only the start is compared, since the cause that follows is the system's wording.
    EXPECT_EQ(error.rfind("tavro-no-such-tool: cannot run", 0), 0u) << error;
}

TEST(guarded_main, an_escaping_exception_is_a_message_and_status_1) {
    // The bodies capture nothing and so convert to plain function pointers. Those that only throw
    // need the written int return type, as it would otherwise be deduced as void. The first body
    // returns argc + 1, so the 3 passed below must come back as 4.
    const struct {
        int (*body)(int, char**);
        int status;
        const char* err;
    } cases[] = {
        {.body = [](int argc, char**) { return argc + 1; }, .status = 4, .err = ""},
        {.body = [](int, char**) -> int { throw std::runtime_error("x: broken"); }, .status = 1, .err = "tool: x: broken\n"},
        {.body = [](int, char**) -> int { throw std::bad_alloc(); }, .status = 1, .err = "tool: std::bad_alloc\n"},
        {.body = [](int, char**) -> int { throw 7; }, .status = 1, .err = "tool: unexpected error\n"},
    };
    for (const auto& c : cases) {
        // Capturing starts anew for each case, and GetCapturedStderr ends it, so the two must stay
        // paired within one round.
        testing::internal::CaptureStderr();
        const int status = tavro::cli::guarded_main("tool", c.body, 3, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, c.status);
    }
}

}  // namespace
