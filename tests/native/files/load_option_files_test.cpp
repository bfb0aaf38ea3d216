// The load-option file loader against in-memory volumes: the option scan, the
// choice of volume per path, the growing buffer and every error path.
#include "boot/files/load_option_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

#include "boot/efi/guids.h"
#include "boot/memory/pages.h"
#include "fwsim/device_path_from_text.h"
#include "fwsim/volume.h"
#include "tests/native/files/stub_fixture.h"

namespace {

// A successful load returns a multiple of 0x10000, which this address is not, so it cannot pass
// for a real result. Finding both sentinels after a call shows that the loader wrote neither
// out-parameter.
constexpr efi_physical_address SENTINEL_ADDRESS = 0x5a5a5a5a;
constexpr uint64_t SENTINEL_SIZE = 0xa5a5;

// The i >> 8 term shifts the pattern by one in each 256-byte block; without it the bytes would
// repeat every 256 and a copy from a wrong block would go unnoticed. With seed 1, byte 0 is 1,
// byte 1 is 14, and byte 256 is 1 + 3328 + 1, which is 2 after truncation.
std::vector<uint8_t> bytes_of(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return out;
}

// Builds the expected buffer for several files: the loader puts them back to back, in option
// order, with no padding between them.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test fills the boot volume, writes the load options with image.set, calls load, then ends
// with take on success or expect_untouched on an error. As a derived-class member, the volume is
// destroyed before the base fixture whose firmware it was built on.
class option_files : public stub_test {
protected:
    option_files() : boot(std::make_unique<fwsim::volume>(fw)) {
        // The loader reaches the boot volume through the image's device handle. Without this link
        // every plain path would fail, as boot_device_without_file_system shows.
        image.record.device_handle = boot->handle();
    }

    // Runs the loader for `option` with sentinel out-parameters.
    efi_status load(const std::u16string& option = u"initrd=", uint64_t soft = ~0ull,
                    uint64_t hard = ~0ull) {
        // Set again for every call, so that a value left by an earlier load cannot look like a
        // fresh result.
        address = SENTINEL_ADDRESS;
        size = SENTINEL_SIZE;
        // The option name's length goes in as bytes without the NUL: "initrd=" is 7 units, so 14.
        // Both limits default to the highest address, which leaves the placement unrestricted.
        return stub_load_option_files(&image.record, option.c_str(), option.size() * 2, soft, hard,
                                      &address, &size);
    }

    // The loaded bytes; the buffer is released so the ledger ends clean.
    std::vector<uint8_t> take() {
        // Call this once per successful load: it frees the pages but leaves address and size as
        // they were. A size of 0 means there is no buffer, so both the copy and the free are
        // skipped.
        std::vector<uint8_t> out(size);
        if (size) std::memcpy(out.data(), reinterpret_cast<void*>(address), size);
        if (size) stub_free_pages(size, address);
        return out;
    }

    // The state after a failed load: out-parameters not written, no pages held, no file left open
    // on the boot volume. It does not fit EFI_NOT_READY, where the loader sets both out-parameters
    // to 0.
    void expect_untouched() {
        EXPECT_EQ(address, SENTINEL_ADDRESS);
        EXPECT_EQ(size, SENTINEL_SIZE);
        EXPECT_EQ(fw.live_page_allocations(), 0u);
        EXPECT_EQ(boot->open_count(), 0u);
    }

    std::unique_ptr<fwsim::volume> boot;
    load_options_image image;
    efi_physical_address address = 0;
    uint64_t size = 0;
};

// ---- The option scan ---------------------------------------------------------

struct scan_case {
    const char* name;
    std::u16string options;
    bool misaligned;
    // Paths as the volume stores them, with backslashes and no leading separator, which is the
    // form the loader must produce from the option text.
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> files;
    std::vector<std::u16string> opened;  // names passed to Open, in order
    std::vector<uint8_t> content;        // empty: EFI_NOT_READY expected
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name; without it
// a failure would show the struct's raw bytes.
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

// The two contents differ in length and seed, so a swapped order or a lost file changes the
// result. They must be defined above scan_cases, which copies them during initialisation in order
// of definition.
const auto A = bytes_of(100, 1);
const auto B = bytes_of(7, 50);

// The option matches anywhere in the text, with no regard to word starts, quotes or a double dash.
// Leading separators are dropped and the other slashes turned, so //x/y/z opens x\y\z. In
// high_byte_differs, U+0169 and U+013D share their low bytes with "i" and "=", so a bytewise
// comparison would match wrongly. The line-feed case passes its length, 8 + 1 + 8 + 1 + 8 = 26,
// because the text would otherwise end at the embedded NUL.
const scan_case scan_cases[] = {
    {"empty_options", u"", false, {{u"a", A}}, {}, {}},
    {"no_option", u"root=/dev/vda quiet", false, {{u"a", A}}, {}, {}},
    {"name_at_the_very_end", u"quiet initrd=", false, {{u"a", A}}, {}, {}},
    {"other_option_only", u"dtb=a", false, {{u"a", A}}, {}, {}},
    {"inside_a_longer_word", u"xinitrd=a", false, {{u"a", A}}, {u"a"}, A},
    // Units compare whole: a high byte that differs is no match.
    {"high_byte_differs", u"\u0169nitrd=a initrd\u013d", false, {{u"a", A}}, {}, {}},
    {"after_double_dash_and_in_quotes", u"-- \"initrd=a", false, {{u"a", A}}, {u"a"}, A},
    {"two_occurrences_in_order", u"initrd=/boot/a initrd=\\b", false,
     {{u"boot\\a", A}, {u"b", B}}, {u"boot\\a", u"b"}, concat({A, B})},
    {"slashes_become_backslashes", u"initrd=//x/y/z", false, {{u"x\\y\\z", B}}, {u"x\\y\\z"}, B},
    {"line_feed_and_nul_end_a_path", std::u16string(u"initrd=a\ninitrd=b\0initrd=a", 26), false,
     {{u"a", A}, {u"b", B}}, {u"a", u"b", u"a"}, concat({A, B, A})},
    {"misaligned_options", u"initrd=b", true, {{u"b", B}}, {u"b"}, B},
    // The load options themselves: no 2047-byte command-line cap applies.
    {"beyond_the_command_line_cap", std::u16string(3000, u'x') + u" initrd=b", false, {{u"b", B}},
     {u"b"}, B},
    {"only_empty_files", u"initrd=e initrd=f", false, {{u"e", {}}, {u"f", {}}}, {u"e", u"f"}, {}},
    {"empty_file_between", u"initrd=a initrd=e initrd=b", false, {{u"a", A}, {u"e", {}}, {u"b", B}},
     {u"a", u"e", u"b"}, concat({A, B})},
};

class option_scan : public option_files, public ::testing::WithParamInterface<scan_case> {};

TEST_P(option_scan, loads_what_the_options_name) {
    const scan_case& c = GetParam();
    for (const auto& [path, data] : c.files) boot->add_file(path, data);
    image.set(c.options, c.misaligned);
    const efi_status status = load();
    // Checked before the status, as files can be opened even when nothing is loaded:
    // only_empty_files opens both e and f and still ends in EFI_NOT_READY.
    EXPECT_EQ(boot->opened_names(), c.opened);
    EXPECT_EQ(boot->open_count(), 0u);
    // Covers a text that names no path as well as paths whose files are all empty. Pages are
    // requested only once there are bytes to store, so AllocatePages must not have been called at
    // all.
    if (c.content.empty()) {
        EXPECT_EQ(status, EFI_NOT_READY);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(fw.live_page_allocations(), 0u);
        EXPECT_EQ(fw.calls("AllocatePages"), 0u);
    } else {
        ASSERT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(address % 0x10000, 0u);
        EXPECT_EQ(take(), c.content);
    }
    // The fixture raises log_threshold to 10, so that even low-priority messages would show up
    // here.
    EXPECT_EQ(console(), "") << "a clean load prints nothing";
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, option_scan, ::testing::ValuesIn(scan_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(option_files, every_path_opens_its_volume_anew) {
    boot->add_file(u"a", A);
    boot->add_file(u"b", B);
    image.set(u"initrd=a initrd=b initrd=a");
    ASSERT_EQ(load(), EFI_SUCCESS);
    // The volume is not kept between paths, even though all three lie on the same one. Three paths
    // with two closes each give the six closes below.
    EXPECT_EQ(fw.calls("SimpleFileSystem.OpenVolume"), 3u);
    EXPECT_EQ(fw.calls("File.Close"), 6u) << "each file, then its root";
    EXPECT_EQ(take(), concat({A, B, A}));
}

TEST_F(option_files, options_shorter_than_two_bytes_are_empty) {
    boot->add_file(u"a", A);
    // The size becomes 0 * 2 + 1 = 1 byte, which holds no whole UTF-16 unit.
    image.set(u"", false, 1);  // one odd byte
    EXPECT_EQ(load(), EFI_NOT_READY);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(boot->opened_names().empty());
}

TEST_F(option_files, odd_last_byte_is_ignored) {
    boot->add_file(u"ab", A);
    // Nine units and one extra byte make 19 bytes. The extra byte is 0x41, so a loader that
    // rounded the size up would look for "abA" and fail.
    image.set(u"initrd=ab", false, 1);
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(take(), A);
}

TEST_F(option_files, dtb_option_by_its_own_length) {
    boot->add_file(u"board.dtb", B);
    // The loader must compare with the four units it was given, "dtb=", and pass over the initrd
    // option in the same text.
    image.set(u"initrd=a dtb=board.dtb");
    ASSERT_EQ(load(u"dtb="), EFI_SUCCESS);
    EXPECT_EQ(boot->opened_names(), std::vector<std::u16string>{u"board.dtb"});
    EXPECT_EQ(take(), B);
}

TEST_F(option_files, path_is_cut_at_255_units_and_the_scan_goes_on) {
    // The cut leaves the tail in the text, where the scan finds the next occurrence.
    const std::u16string first(255, u'p');
    boot->add_file(first, A);
    boot->add_file(u"b", B);
    // The second option follows the first path without a space. An uncut path would be 255 + 8 =
    // 263 units long and b would never be found as a path of its own.
    image.set(u"initrd=" + first + u"initrd=b");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(boot->opened_names(), (std::vector<std::u16string>{first, u"b"}));
    EXPECT_EQ(take(), concat({A, B}));
}

TEST_F(option_files, path_of_300_units_fails_on_its_first_255) {
    const std::u16string path(300, u'q');
    // The cut name is tried as it stands, so the failure is an ordinary EFI_NOT_FOUND from opening
    // it rather than a separate error for the length.
    image.set(u"initrd=" + path);
    EXPECT_EQ(load(), EFI_NOT_FOUND);
    EXPECT_EQ(boot->opened_names(), std::vector<std::u16string>{std::u16string(255, u'q')});
    // The message itself is longer than the console's 255-byte cut.
    EXPECT_TRUE(printed("ERROR: Failed to open file: " + std::string(200, 'q'))) << console();
    expect_untouched();
}

TEST_F(option_files, missing_out_pointer_is_refused_before_anything_else) {
    boot->add_file(u"a", A);
    image.set(u"initrd=a");
    // Each call below leaves out one pointer and checks that the other target keeps its sentinel.
    // The empty call log shows that the check comes before the first firmware call.
    uint64_t out_size = SENTINEL_SIZE;
    efi_physical_address out_address = SENTINEL_ADDRESS;
    EXPECT_EQ(stub_load_option_files(&image.record, u"initrd=", 14, ~0ull, ~0ull, nullptr, &out_size),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(stub_load_option_files(&image.record, u"initrd=", 14, ~0ull, ~0ull, &out_address,
                                     nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(out_size, SENTINEL_SIZE);
    EXPECT_EQ(out_address, SENTINEL_ADDRESS);
    EXPECT_TRUE(fw.call_log().empty());
}

// ---- The buffer --------------------------------------------------------------

TEST_F(option_files, buffer_grows_by_granules_and_keeps_earlier_files) {
    // 40 KiB fit one 64 KiB granule, but 40 + 30 = 70 KiB do not, so the second file forces a
    // larger buffer. The loader must copy the first file over before it gives the old pages back.
    const auto first = bytes_of(40 * 1024, 3);
    const auto second = bytes_of(30 * 1024, 9);
    boot->add_file(u"a", first);
    boot->add_file(u"b", second);
    image.set(u"initrd=a initrd=b");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(size, 71680u);
    EXPECT_EQ(fw.live_page_allocations(), 1u) << "the first buffer went back";
    const auto got = take();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
    // The second file starts right where the first ends, at 40 * 1024 = 40960, and not at a page
    // or granule boundary.
    EXPECT_TRUE(std::equal(second.begin(), second.end(), got.begin() + 40960));
}

TEST_F(option_files, files_within_one_granule_share_one_allocation) {
    boot->add_file(u"a", bytes_of(10000, 1));
    boot->add_file(u"b", bytes_of(20000, 2));
    boot->add_file(u"c", bytes_of(30000, 3));
    image.set(u"initrd=a initrd=b initrd=c");
    ASSERT_EQ(load(), EFI_SUCCESS);
    const auto pages_calls = fw.calls("AllocatePages");
    EXPECT_EQ(take(), concat({bytes_of(10000, 1), bytes_of(20000, 2), bytes_of(30000, 3)}));
    // 60,000 bytes fit the first granule: one allocation for all three.
    EXPECT_EQ(pages_calls, 1u);
}

TEST_F(option_files, short_reads_are_resumed_where_they_stopped) {
    const auto data = bytes_of(5000, 4);
    // With at most 999 bytes per read, five reads give 4995 bytes and a sixth the last 5. The
    // expected count of 6 also shows that no further read is made to detect the end of the file.
    boot->add_file(u"a", data, {.max_chunk = 999});
    image.set(u"initrd=a");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(boot->reads(), 6u);
    EXPECT_EQ(take(), data);
}

struct limit_case {
    const char* name;
    // Chooses between a soft limit below the hard one and one above it, which decides whether the
    // loader makes a separate first attempt.
    bool soft_lower;
    efi_status first_failure;  // of the first AllocatePages; 0: none
    efi_status expected;
    uint64_t allocate_calls;
};
void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

// Only EFI_OUT_OF_RESOURCES under a lower soft limit leads to a second attempt with the hard
// limit; another status ends the load. When the soft limit is not lower, the first attempt already
// uses the hard limit and there is nothing to fall back on.
const limit_case limit_cases[] = {
    {"soft_lower_succeeds", true, 0, EFI_SUCCESS, 1},
    {"soft_lower_out_of_resources_retries_hard", true, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 2},
    {"soft_lower_not_found_does_not_retry", true, EFI_NOT_FOUND, EFI_NOT_FOUND, 1},
    {"soft_not_lower_goes_to_hard_at_once", false, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 1},
};

class option_limits : public option_files, public ::testing::WithParamInterface<limit_case> {};

TEST_P(option_limits, soft_limit_first_then_hard) {
    const limit_case& c = GetParam();
    boot->add_file(u"a", A);
    image.set(u"initrd=a");
    // The value 0 is EFI_SUCCESS and means that no failure is injected.
    if (c.first_failure) fw.fail("AllocatePages", 1, c.first_failure);
    const uint64_t hard = 0xffffffffffffull;
    const uint64_t soft = c.soft_lower ? 0xffffffffull : ~0ull;
    EXPECT_EQ(load(u"initrd=", soft, hard), c.expected);
    EXPECT_EQ(fw.calls("AllocatePages"), c.allocate_calls);
    if (c.expected == EFI_SUCCESS) {
        // The bound applies just to the case where the first attempt succeeds, because a retry may
        // place the buffer anywhere up to the hard limit. Subtracting 1 compares the last byte, as
        // limits are inclusive.
        if (c.soft_lower && !c.first_failure) {
            EXPECT_LE(address + size - 1, soft);
        }
        EXPECT_EQ(take(), A);
    } else {
        EXPECT_TRUE(printed("ERROR: Failed to allocate memory for files\r\n"));
        expect_untouched();
    }
}

INSTANTIATE_TEST_SUITE_P(cases, option_limits, ::testing::ValuesIn(limit_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- Errors: each ends the load, frees what was loaded, closes every file ----

struct error_case {
    const char* name;
    const char* kind;     // firmware call to fail ("" for a scripted fault)
    // Counted over the whole load, so 2 selects the call made for b after file a has used the
    // first one.
    uint64_t nth;         // which call of that kind
    efi_status injected;
    // Used when kind is empty: the file itself misbehaves at the given read instead of a firmware
    // call failing.
    fwsim::read_script second_file_script;
    bool second_is_directory;
    efi_status expected;
    const char* message;
};
void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

// Two files, a (100 KiB, loaded) then b: every failure strikes while b is handled.
const error_case error_cases[] = {
    {"open_fails", "File.Open", 2, EFI_DEVICE_ERROR, {}, false, EFI_DEVICE_ERROR,
     "ERROR: Failed to open file: dir\\b\r\n"},
    {"get_info_fails", "File.GetInfo", 2, EFI_BUFFER_TOO_SMALL, {}, false, EFI_BUFFER_TOO_SMALL,
     "ERROR: Failed to get file info\r\n"},
    {"growth_fails", "AllocatePages", 2, EFI_OUT_OF_RESOURCES, {}, false, EFI_OUT_OF_RESOURCES,
     "ERROR: Failed to allocate memory for files\r\n"},
    {"read_fails", "File.Read", 2, EFI_DEVICE_ERROR, {}, false, EFI_DEVICE_ERROR,
     "ERROR: Failed to read file\r\n"},
    {"boot_volume_fails_to_open", "SimpleFileSystem.OpenVolume", 2, EFI_MEDIA_CHANGED, {}, false,
     EFI_MEDIA_CHANGED, "ERROR: Failed to open volume\r\n"},
    {"read_with_no_progress", "", 0, 0, {.zero_read_at = 2}, false, EFI_LOAD_ERROR,
     "ERROR: Failed to read file\r\n"},
    {"read_reports_more_than_asked", "", 0, 0, {.over_report_at = 1}, false, EFI_LOAD_ERROR,
     "ERROR: Failed to read file\r\n"},
    {"name_opens_a_directory", "", 0, 0, {}, true, EFI_NOT_FOUND,
     "ERROR: Failed to open file: dir\\b\r\n"},
};

class option_errors : public option_files, public ::testing::WithParamInterface<error_case> {};

TEST_P(option_errors, ends_the_load_and_leaves_nothing_behind) {
    const error_case& c = GetParam();
    // File a fills 100 KiB before anything goes wrong, so each error must also release a loaded
    // buffer. File b adds 200 KiB, which forces the second AllocatePages, and comes in 64 KiB
    // pieces, so there is a second read for zero_read_at = 2 to strike.
    boot->add_file(u"a", bytes_of(100 * 1024, 1));
    if (c.second_is_directory)
        boot->add_directory(u"dir\\b");
    else
        boot->add_file(u"dir\\b", bytes_of(200 * 1024, 2), {.max_chunk = 64 * 1024,
                                                            .zero_read_at = c.second_file_script.zero_read_at,
                                                            .over_report_at = c.second_file_script.over_report_at});
    // The third path names a file that would load, so opening it would reveal a loader that goes
    // on after an error.
    image.set(u"initrd=a initrd=dir/b initrd=a");
    if (*c.kind) fw.fail(c.kind, c.nth, c.injected);
    EXPECT_EQ(load(), c.expected);
    EXPECT_TRUE(printed(c.message)) << console();
    expect_untouched();
    // When the second OpenVolume fails, b's name is never passed to Open and just a is recorded.
    // In the other cases b's open is attempted, so two names are recorded even if that open fails.
    EXPECT_EQ(boot->opened_names().size(), c.kind == std::string("SimpleFileSystem.OpenVolume") ? 1u : 2u)
        << "no later path is tried";
}

INSTANTIATE_TEST_SUITE_P(cases, option_errors, ::testing::ValuesIn(error_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(option_files, boot_device_without_file_system) {
    // A fresh handle carries no protocols, so the loader's request for the file system on it
    // fails.
    image.record.device_handle = fw.create_handle();
    image.set(u"initrd=a");
    EXPECT_EQ(load(), EFI_UNSUPPORTED);
    EXPECT_TRUE(printed("ERROR: Failed to handle fs_proto\r\n"));
    expect_untouched();
}

TEST_F(option_files, nothing_to_do_makes_no_volume_call) {
    // The volume is looked up only when a path has been found. A boot device without a file system
    // therefore does no harm as long as no option names a file.
    image.set(u"root=/dev/vda");
    EXPECT_EQ(load(), EFI_NOT_READY);
    EXPECT_EQ(fw.calls("SimpleFileSystem.OpenVolume"), 0u);
    EXPECT_EQ(fw.calls("HandleProtocol"), 0u);
}

// ---- Volumes named by a text device path ------------------------------------

class named_volumes : public option_files {
protected:
    // Creating the text converter makes its protocol available to the loader, which then tries
    // each path as a device path first. The other volume sits at VenHw(1) and takes the paths
    // whose converted form begins with that vendor node.
    named_volumes()
        : text(std::make_unique<fwsim::device_path_from_text>(fw)),
          other(std::make_unique<fwsim::volume>(fw, concat({fwsim::vendor_node(1), fwsim::end_node()}))) {}

    std::unique_ptr<fwsim::device_path_from_text> text;
    std::unique_ptr<fwsim::volume> other;
};

TEST_F(named_volumes, file_on_the_volume_the_text_names) {
    // Both volumes hold the same path with different contents, so the loaded bytes tell which
    // volume served it.
    other->add_file(u"k\\initrd.img", A);
    boot->add_file(u"k\\initrd.img", B);
    text->map(u"VenHw(1)\\k\\initrd.img",
              concat({fwsim::vendor_node(1), fwsim::file_path_node(u"\\k\\initrd.img")}));
    image.set(u"initrd=VenHw(1)\\k\\initrd.img");
    ASSERT_EQ(load(), EFI_SUCCESS);
    // The name comes from the file-path node and keeps its leading backslash, unlike a plain path,
    // which loses it.
    EXPECT_EQ(other->opened_names(), std::vector<std::u16string>{u"\\k\\initrd.img"});
    EXPECT_TRUE(boot->opened_names().empty());
    EXPECT_EQ(take(), A);
    EXPECT_EQ(other->open_count(), 0u);
    // Ledger (TearDown): the converted device path went back to the pool.
}

TEST_F(named_volumes, plain_path_falls_back_to_the_boot_volume) {
    boot->add_file(u"boot\\a", A);
    image.set(u"initrd=/boot/a");
    ASSERT_EQ(load(), EFI_SUCCESS);
    // The converter gets the path without its leading separator but with its slashes unchanged.
    // They become backslashes only for opening the file on the boot volume.
    EXPECT_EQ(text->converted(), std::vector<std::u16string>{u"boot/a"});
    EXPECT_EQ(boot->opened_names(), std::vector<std::u16string>{u"boot\\a"});
    EXPECT_EQ(take(), A);
}

TEST_F(named_volumes, rest_that_is_not_a_file_path_node_ends_the_load) {
    // A file of this name exists on the boot volume, so an unwanted fallback that used the text as
    // a path would succeed and be noticed.
    boot->add_file(u"VenHw(1)", A);
    // Once the volume's own node is taken off, an end node of type 0x7f and subtype 0xff is left.
    // It names no file, so the load ends with an error and the later initrd=a is not tried.
    text->map(u"VenHw(1)", concat({fwsim::vendor_node(1), fwsim::end_node()}));
    image.set(u"initrd=VenHw(1) initrd=a");
    EXPECT_EQ(load(), EFI_LOAD_ERROR);
    EXPECT_TRUE(printed("WARNING: Unexpected device path node type: (7f, ff)\r\n")) << console();
    EXPECT_TRUE(boot->opened_names().empty());
    expect_untouched();
}

struct named_open_case {
    const char* name;
    efi_status open_volume_failure;
    efi_status expected;  // success: loaded from the boot volume
};
void PrintTo(const named_open_case& c, std::ostream* os) { *os << c.name; }

// Statuses that mean the volume is not there or not usable as a file system lead to the boot
// volume; a device error is passed on to the caller.
const named_open_case named_open_cases[] = {
    {"device_error_ends_the_load", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    {"not_found_falls_back", EFI_NOT_FOUND, EFI_SUCCESS},
    {"unsupported_falls_back", EFI_UNSUPPORTED, EFI_SUCCESS},
};

class named_volume_open : public named_volumes,
                          public ::testing::WithParamInterface<named_open_case> {};

TEST_P(named_volume_open, failure_of_the_named_volume) {
    const named_open_case& c = GetParam();
    other->add_file(u"x", A);
    boot->add_file(u"x", B);
    text->map(u"VenHw(1)/x", concat({fwsim::vendor_node(1), fwsim::file_path_node(u"x")}));
    image.set(u"initrd=VenHw(1)/x");
    // The first OpenVolume call is for the named volume, so a fallback to the boot volume makes
    // the second call, which succeeds.
    fw.fail("SimpleFileSystem.OpenVolume", 1, c.open_volume_failure);
    EXPECT_EQ(load(), c.expected);
    // The message appears in all three cases, even when the fallback goes on to load the file.
    EXPECT_TRUE(printed("ERROR: Failed to open volume\r\n"));
    if (c.expected == EFI_SUCCESS) {
        // The fallback opens the node's name, not the text.
        EXPECT_EQ(boot->opened_names(), std::vector<std::u16string>{u"x"});
        EXPECT_EQ(take(), B);
    } else {
        expect_untouched();
    }
}

INSTANTIATE_TEST_SUITE_P(cases, named_volume_open, ::testing::ValuesIn(named_open_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(named_volumes, long_node_name_is_cut_to_the_area) {
    const std::u16string name(300, u'n');
    const std::u16string cut(255, u'n');
    other->add_file(cut, A);
    // The text is short and just the node's name is too long, so the cut to 255 units happens
    // while the name is copied from the node, not during the option scan.
    text->map(u"VenHw(1)/long", concat({fwsim::vendor_node(1), fwsim::file_path_node(name)}));
    image.set(u"initrd=VenHw(1)/long");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(other->opened_names(), std::vector<std::u16string>{cut});
    EXPECT_EQ(take(), A);
}

TEST_F(named_volumes, failed_conversion_falls_back) {
    boot->add_file(u"a", A);
    image.set(u"initrd=a");
    // A failed conversion counts the same as a text that is not a device path, even when the cause
    // is a lack of resources.
    fw.fail("DevicePathFromText.ConvertTextToDevicePath", 1, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(take(), A);
}

TEST_F(option_files, without_device_path_from_text_every_path_uses_the_boot_volume) {
    boot->add_file(u"a", A);
    boot->add_file(u"b", B);
    image.set(u"initrd=a initrd=b");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(take(), concat({A, B}));
    // This fixture creates no converter, so the pointer stays null and the loader must not depend
    // on it.
    EXPECT_EQ(stub_state.device_path_from_text, nullptr);
}

}  // namespace

namespace {

TEST_F(named_volumes, longest_matching_prefix_names_the_volume) {
    // `other` is VenHw(1); `inner` sits below it at VenHw(1)/VenHw(2).
    fwsim::volume inner(fw, concat({fwsim::vendor_node(1), fwsim::vendor_node(2), fwsim::end_node()}));
    other->add_file(u"f", A);
    inner.add_file(u"f", B);
    text->map(u"inner/f",
              concat({fwsim::vendor_node(1), fwsim::vendor_node(2), fwsim::file_path_node(u"f")}));
    text->map(u"outer/f", concat({fwsim::vendor_node(1), fwsim::file_path_node(u"f")}));
    image.set(u"initrd=inner/f initrd=outer/f");
    ASSERT_EQ(load(), EFI_SUCCESS);
    // The file named through inner holds B. Had the loader stopped at the shorter match VenHw(1),
    // the rest would begin with a vendor node instead of a file-path node and the load would fail.
    EXPECT_EQ(take(), concat({B, A}));
    EXPECT_EQ(inner.open_count(), 0u);
}

}  // namespace
