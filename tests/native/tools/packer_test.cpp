// The packer: limits of the container, the frame it writes, its command line,
// and bad input that leaves no output file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/number_reader.h"
#include "tools/packer/arguments.h"
#include "tools/packer/packer.h"

// Tests the packer at three depths: single functions, a whole run through pack_boot_image, and the
// built tavro-pack as a child process. The function tests follow the data in order: the sizes are
// checked, the kernel is compressed to a frame, and the two sizes are put behind it. The tests of
// the tool hold it to its exit statuses, 0 for success or help, 1 for a bad kernel and 2 for a bad
// command line, and to which stream each text goes to. The last test reads a finished image back
// through its header to find those two sizes again. environ is handed to the child unchanged.
extern char** environ;

namespace {

// The check takes sizes and not data, so a kernel of 4 GiB can be tried without having one.
struct kernel_case {
    const char* name;
    uint64_t kernel_size;
    uint64_t code_size;
    const char* error_part;  // nullptr when the kernel is acceptable
};

// The 32-bit trailer sets the upper limit: 0xffffffff still fits, one more does not. Code may fill
// the whole image but not exceed it. The first row breaks two rules, as its code is also larger
// than the image, and the message about the empty kernel wins.
const kernel_case kernel_cases[] = {
    {"empty_kernel", 0, 1, "empty"},
    {"zero_code_size", 16, 0, "must not be 0"},
    {"code_larger_than_image", 16, 17, "larger than the kernel image"},
    {"code_equal_to_image", 16, 16, nullptr},
    {"one_byte_code", 16, 1, nullptr},
    {"largest_trailer_value", 0xffffffffull, 1, nullptr},
    {"beyond_the_32_bit_trailer", 0x100000000ull, 1, "does not fit the 32-bit size trailer"},
};

class packer_kernel_check : public testing::TestWithParam<kernel_case> {};

TEST_P(packer_kernel_check, applies_the_container_limits) {
    const kernel_case& c = GetParam();
    std::string e = pack_check_kernel(c.kernel_size, c.code_size);
    // An accepted kernel needs a check of its own: searching for an empty part would succeed in
    // any message.
    if (c.error_part == nullptr) {
        EXPECT_EQ(e, "");
    } else {
        EXPECT_NE(e.find(c.error_part), std::string::npos) << e;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, packer_kernel_check, testing::ValuesIn(kernel_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // The value depends only on the index, so each run sees the same bytes. The shifted part
    // changes the sequence every 32 bytes: at 32, 224 ^ 1 gives 225.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    return v;
}

TEST(packer_frame, has_checksum_no_content_size_and_a_2_27_window) {
    std::vector<uint8_t> kernel = pattern(300000), frame;
    std::string error;
    ASSERT_TRUE(pack_compress(kernel, 3, frame, error)) << error;
    ASSERT_GE(frame.size(), 6u);
    // The Zstandard magic number, stored lowest byte first. The top byte is widened to uint32_t
    // because shifting 0xfd by 24 does not fit a signed int.
    EXPECT_EQ(frame[0] | frame[1] << 8 | frame[2] << 16 | uint32_t(frame[3]) << 24, 0xfd2fb528u);
    EXPECT_EQ(frame[4], 0x04) << "only the checksum flag: no content size, window present";
    // The upper five bits of this byte hold the window exponent less 10 and the lower three a
    // fraction. 17 << 3 is 0x88: exactly 2^27 bytes, with no fraction.
    EXPECT_EQ(frame[5], (27 - 10) << 3);
    // A decoder cannot learn the output size from the frame, which is why the size is kept behind
    // it. Here the buffer is sized from the kernel.
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

    std::vector<uint8_t> back(kernel.size());
    size_t n = ZSTD_decompress(back.data(), back.size(), frame.data(), frame.size());
    ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    EXPECT_EQ(back, kernel);
    // A flipped payload byte is caught by the checksum.
    frame[frame.size() / 2] ^= 0x40;
    // The decoder may stumble over the damaged block itself or find a wrong checksum at the end;
    // either way the result is an error code in place of a size.
    n = ZSTD_decompress(back.data(), back.size(), frame.data(), frame.size());
    EXPECT_TRUE(ZSTD_isError(n));
}

TEST(packer_blob, places_trailer_and_code_size_behind_the_frame) {
    std::vector<uint8_t> frame = {1, 2, 3};
    // Both values are written lowest byte first and without padding, the kernel size before the
    // code size: 0x03840000 becomes 00 00 84 03. The frame of three bytes shows that nothing is
    // aligned.
    std::vector<uint8_t> blob = pack_blob(frame, 0x03840000, 0x02610000);
    EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2, 3, 0x00, 0x00, 0x84, 0x03, 0x00, 0x00, 0x61, 0x02}));
}

struct number_case {
    const char* name;
    const char* text;
    bool accepted;
    uint64_t value;
};

// Both rows beyond 64 bits stand for 2^64, which would wrap to 0 if the overflow went unnoticed. A
// leading zero does not mean octal, and the prefix must be a lower-case 0x although the digits
// after it may be of either case.
const number_case number_cases[] = {
    {"decimal", "65536", true, 65536},
    {"leading_zero_stays_decimal", "065536", true, 65536},
    {"eight_with_leading_zero", "08", true, 8},
    {"zero", "0", true, 0},
    {"hex", "0x2610000", true, 0x2610000},
    {"hex_upper_digits", "0xABCdef", true, 0xabcdef},
    {"largest_u64", "18446744073709551615", true, UINT64_MAX},
    {"largest_u64_hex", "0xffffffffffffffff", true, UINT64_MAX},
    {"beyond_u64", "18446744073709551616", false, 0},
    {"beyond_u64_hex", "0x10000000000000000", false, 0},
    {"empty", "", false, 0},
    {"hex_prefix_alone", "0x", false, 0},
    {"upper_case_prefix", "0X10", false, 0},
    {"hex_digits_without_prefix", "ff", false, 0},
    {"octal_style_digit", "0o17", false, 0},
    {"negative", "-1", false, 0},
    {"plus_sign", "+1", false, 0},
    {"leading_blank", " 1", false, 0},
    {"trailing_blank", "1 ", false, 0},
    {"suffix", "64k", false, 0},
    {"hex_with_bad_digit", "0x1g", false, 0},
};

void PrintTo(const number_case& c, std::ostream* os) { *os << c.name; }

class packer_number : public testing::TestWithParam<number_case> {};

TEST_P(packer_number, reads_decimal_or_0x_hex_only) {
    const number_case& c = GetParam();
    // No row expects 12345, so any write on refusal would show.
    uint64_t v = 12345;
    // No limit is passed, so the whole unsigned 64-bit range is open.
    EXPECT_EQ(tavro::cli::parse_number(c.text, v), c.accepted) << "'" << c.text << "'";
    EXPECT_EQ(v, c.accepted ? c.value : 12345u) << "a refused number leaves the output alone";
}

INSTANTIATE_TEST_SUITE_P(cases, packer_number, testing::ValuesIn(number_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Puts a program name in front, as main() receives it, and counts it in the size. The defaults
// have names of their own, so a test can tell a value that was kept from one that an option
// replaced. The list has no null at its end: the count is what bounds it.
pack_arguments parse(std::vector<const char*> args) {
    args.insert(args.begin(), "tavro-pack");
    pack_request defaults;
    defaults.stub_object = "default-stub.o";
    defaults.linker_script = "default.ld";
    return pack_parse_arguments(static_cast<int>(args.size()), args.data(), defaults);
}

TEST(packer_arguments, a_full_command_line_fills_the_request) {
    pack_arguments a = parse({"--kernel", "k.bin", "--code-size", "065536", "--output", "o.efi",
                              "--level", "3"});
    ASSERT_EQ(a.error, "");
    EXPECT_FALSE(a.help);
    EXPECT_EQ(a.request.kernel_path, "k.bin");
    EXPECT_EQ(a.request.code_size, 65536u);
    EXPECT_EQ(a.request.output_path, "o.efi");
    EXPECT_EQ(a.request.level, 3);
    EXPECT_EQ(a.request.stub_object, "default-stub.o");
    EXPECT_EQ(a.request.linker_script, "default.ld");
    // The second command line uses another order and the short -o, and replaces both defaults that
    // the first one left alone.
    a = parse({"--stub", "s.o", "--script", "b.ld", "-o", "x.efi", "--kernel", "k", "--code-size",
               "0x1000"});
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.request.stub_object, "s.o");
    EXPECT_EQ(a.request.linker_script, "b.ld");
    EXPECT_EQ(a.request.output_path, "x.efi");
    EXPECT_EQ(a.request.code_size, 0x1000u);
}

struct argument_error_case {
    const char* name;
    std::vector<const char*> args;
    const char* error;  // the whole message
    // Matches bad_usage in the parser's result, which goes with the tool printing its usage text
    // after the message.
    bool shows_usage;
};

void PrintTo(const argument_error_case& c, std::ostream* os) { *os << c.name; }

// A bad or missing value is reported with its option and without the usage text; an unknown option
// or a missing required one brings the usage text too. "--bogus" alone also lacks all the required
// options, yet the unknown option is what gets reported.
const argument_error_case argument_error_cases[] = {
    {"hex_prefix_alone", {"--kernel", "k", "--code-size", "0x", "--output", "o"},
     "--code-size: '0x' is not a decimal or 0x hex number", false},
    {"code_size_suffix", {"--kernel", "k", "--code-size", "4096k", "--output", "o"},
     "--code-size: '4096k' is not a decimal or 0x hex number", false},
    {"negative_code_size", {"--kernel", "k", "--code-size", "-4096", "--output", "o"},
     "--code-size: '-4096' is not a decimal or 0x hex number", false},
    {"level_not_a_number", {"--kernel", "k", "--code-size", "1", "--output", "o", "--level", "x"},
     "--level: 'x' is not a decimal or 0x hex number", false},
    {"level_out_of_range", {"--kernel", "k", "--code-size", "1", "--output", "o", "--level", "23"},
     "--level: '23' is not 1..22", false},
    {"level_zero", {"--kernel", "k", "--code-size", "1", "--output", "o", "--level", "0"},
     "--level: '0' is not 1..22", false},
    {"value_missing", {"--kernel", "k", "--output", "o", "--code-size"},
     "--code-size needs a value", false},
    {"unknown_option", {"--kernel", "k", "--frobnicate", "--code-size", "1", "--output", "o"},
     "unknown option --frobnicate", true},
    {"unknown_option_last", {"--bogus"}, "unknown option --bogus", true},
    {"no_kernel", {"--code-size", "1", "--output", "o"},
     "--kernel, --code-size and --output are required", true},
    {"no_code_size", {"--kernel", "k", "--output", "o"},
     "--kernel, --code-size and --output are required", true},
    {"no_output", {"--kernel", "k", "--code-size", "1"},
     "--kernel, --code-size and --output are required", true},
};

class packer_argument_error : public testing::TestWithParam<argument_error_case> {};

TEST_P(packer_argument_error, is_refused_with_a_message_naming_the_argument) {
    const argument_error_case& c = GetParam();
    const pack_arguments a = parse(c.args);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.bad_usage, c.shows_usage);
    EXPECT_FALSE(a.help);
}

INSTANTIATE_TEST_SUITE_P(cases, packer_argument_error, testing::ValuesIn(argument_error_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(packer_arguments, help_wins_wherever_it_stands) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
    // This line lacks two required options, but the request for help comes before that check and
    // leaves the error empty.
    EXPECT_TRUE(parse({"--kernel", "k", "--help"}).help);
    EXPECT_EQ(parse({"--kernel", "k", "--help"}).error, "");
}

// Runs the real tavro-pack with the arguments; captures exit status and both streams.
struct run_result {
    // Stays -1 when the tool could not be started or was ended by a signal, so it cannot be
    // mistaken for an exit status.
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The streams go to files and not to pipes, so the tool can be waited for first and read
// afterwards: a full pipe would block it, a file does not. The files lie in the test folder and
// are truncated by each run.
run_result run_packer(const std::filesystem::path& dir, std::vector<std::string> args) {
    const std::string packer = TAVRO_OUT "/tavro-pack";
    args.insert(args.begin(), packer);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out_path = (dir / "stdout.txt").string(), err_path = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    run_result r;
    if (posix_spawn(&pid, packer.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

class packer_bad_input : public testing::Test {
protected:
    // The process id in the name keeps test programs that run side by side apart.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tavro-packer-test-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Uses the built stub and linker script, so that the kernel and its code size are the only
    // things that can be wrong.
    pack_result pack(const std::string& kernel, uint64_t code_size) {
        pack_request rq;
        rq.kernel_path = kernel;
        rq.code_size = code_size;
        rq.output_path = (dir / "out.efi").string();
        rq.stub_object = TAVRO_OUT "/stub/stub.o";
        rq.linker_script = TAVRO_OUT "/stub/boot.ld";
        return pack_boot_image(rq);
    }
    // The bytes are mere filler, since packing does not depend on what the kernel contains: 64 of
    // them are packed with success below. With n = 0 the file is still created, empty.
    void write(const std::string& name, size_t n) {
        std::ofstream(dir / name, std::ios::binary).write(std::string(n, 'k').data(), n);
    }
};

TEST_F(packer_bad_input, refuses_each_bad_kernel_and_writes_nothing) {
    write("empty", 0);
    write("small", 64);
    struct {
        std::string kernel;
        uint64_t code_size;
        const char* error_part;
    } cases[] = {
        {(dir / "missing").string(), 16, "No such file or directory"},
        {dir.string(), 16, "Is a directory"},
        {(dir / "empty").string(), 16, "empty"},
        {(dir / "small").string(), 0, "must not be 0"},
        {(dir / "small").string(), 65, "larger than the kernel image"},
    };
    // Each message must hold both the cause and the path. The size errors come from a check that
    // is given no path, so the caller has to add it.
    for (const auto& c : cases) {
        pack_result r = pack(c.kernel, c.code_size);
        EXPECT_FALSE(r.ok) << c.kernel;
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(c.kernel), std::string::npos) << "names the file: " << r.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.efi"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.efi.tmp"));
    }
}

TEST_F(packer_bad_input, a_failing_link_leaves_no_output) {
    write("small", 64);
    pack_request rq;
    rq.kernel_path = (dir / "small").string();
    // 16 bytes of code in a 64-byte kernel pass the size check, so the run gets beyond it and
    // fails on the missing stub.
    rq.code_size = 16;
    rq.output_path = (dir / "out.efi").string();
    rq.stub_object = (dir / "no-such-stub.o").string();
    rq.linker_script = TAVRO_OUT "/stub/boot.ld";
    pack_result r = pack_boot_image(rq);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.efi"));
}

TEST_F(packer_bad_input, packs_a_good_kernel) {
    write("small", 64);
    // The code size equals the kernel size, the largest that is allowed.
    pack_result r = pack((dir / "small").string(), 64);
    ASSERT_TRUE(r.ok) << r.error;
    // 64 bytes of kernel cannot account for more than 4096 bytes of output, so the stub must be
    // part of it.
    EXPECT_GT(std::filesystem::file_size(dir / "out.efi"), 0x1000u);
}

TEST_F(packer_bad_input, the_tool_answers_help_on_stdout_with_status_0) {
    for (const char* flag : {"--help", "-h"}) {
        const run_result r = run_packer(dir, {flag});
        EXPECT_EQ(r.status, 0) << flag;
        // Help that was asked for goes to stdout, whereas the same text after a mistake goes to
        // stderr, as the next test checks.
        EXPECT_EQ(r.out, pack_usage_text) << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
}

TEST_F(packer_bad_input, the_tool_refuses_bad_command_lines_with_status_2) {
    // The kernel exists and is acceptable, so in the rows that name it only the command line is at
    // fault. "1e3" is refused because e counts as a digit only after 0x.
    write("small", 64);
    const std::string kernel = (dir / "small").string(), out = (dir / "out.efi").string();
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--frobnicate"}, "tavro-pack: unknown option --frobnicate\n" + std::string(pack_usage_text)},
        {{"--kernel", kernel, "--code-size", "16", "--output", out, "--verbose"},
         "tavro-pack: unknown option --verbose\n" + std::string(pack_usage_text)},
        {{"--kernel", kernel, "--code-size", "0x", "--output", out},
         "tavro-pack: --code-size: '0x' is not a decimal or 0x hex number\n"},
        {{"--kernel", kernel, "--code-size", "1e3", "--output", out},
         "tavro-pack: --code-size: '1e3' is not a decimal or 0x hex number\n"},
        {{"--kernel", kernel, "--output", out},
         "tavro-pack: --kernel, --code-size and --output are required\n" + std::string(pack_usage_text)},
    };
    for (const auto& c : cases) {
        const run_result r = run_packer(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.efi"));
    }
}

TEST_F(packer_bad_input, the_tool_reports_a_bad_kernel_with_status_1) {
    const std::string missing = (dir / "missing").string();
    const run_result r =
        run_packer(dir, {"--kernel", missing, "--code-size", "16", "--output", (dir / "out.efi").string()});
    // The command line is well formed here, so the status is 1 and no usage text follows the
    // message.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavro-pack: " + missing + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.efi"));
}

// A successful run prints nothing: no linker warning, no note; only the file appears.
TEST_F(packer_bad_input, a_successful_run_prints_nothing) {
    // 131072 bytes, larger than the code size in either reading of "065536". A wrong reading would
    // thus pass the size check and show only in the image.
    write("small", 0x20000);
    const run_result r = run_packer(dir, {"--kernel", (dir / "small").string(), "--code-size",
                                          "065536", "--output", (dir / "out.efi").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(std::filesystem::exists(dir / "out.efi"));
    // The code size is read as decimal: 65536, not the octal 27,486.
    std::ifstream in(dir / "out.efi", std::ios::binary);
    // The parentheses round the first iterator are needed: without them the line would declare a
    // function.
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header fields read below end at byte 16, so the size has to be known before they are
    // touched.
    ASSERT_GE(image.size(), 0x40u);
    uint32_t offset = 0, length = 0;
    // The header holds the frame's offset at byte 8 and its length at byte 12. memcpy copies them
    // without any demand on alignment.
    std::memcpy(&offset, &image[8], 4);
    std::memcpy(&length, &image[12], 4);
    // The sum is made in 64 bits because two large 32-bit fields could wrap to a small number and
    // pass. The 8 covers the two values behind the frame.
    ASSERT_LE(uint64_t(offset) + length + 8, image.size());
    uint32_t trailer = 0, code_size = 0;
    std::memcpy(&trailer, &image[offset + length], 4);
    std::memcpy(&code_size, &image[offset + length + 4], 4);
    // The kernel size comes directly behind the frame and the code size four bytes later, the
    // order pack_blob writes.
    EXPECT_EQ(trailer, 0x20000u);
    EXPECT_EQ(code_size, 65536u);
}

}  // namespace
