// The front end under bad input, run as people run it (qemu-aarch64
// tavro-host ...) with an argument vector, never through a shell: file names
// that a shell would split or run, paths that are not files, malformed
// numbers, and device-tree register sizes that cannot be mapped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct host_run {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A scratch folder (the runs' working folder) and a private TMPDIR beside it.
class front_end_input : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("tavro-front-end-input-" + std::to_string(::getpid()));
    fs::path work = dir / "work", tmp = dir / "tmp";
    void SetUp() override {
        fs::create_directories(work);
        fs::create_directories(tmp);
    }
    void TearDown() override { fs::remove_all(dir); }

    host_run run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"qemu-aarch64", TAVRO_HOST_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        host_run r;
        pid_t pid = 0;
        if (posix_spawnp(&pid, "qemu-aarch64", &actions, nullptr, cargv.data(), cenv.data()) == 0) {
            // A run that does not end within a minute is stopped and fails (status -1).
            int status = 0;
            pid_t done = 0;
            for (int waited = 0; (done = waitpid(pid, &status, WNOHANG)) == 0 && waited < 150; ++waited) usleep(100000);
            if (done == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            } else if (done == pid && WIFEXITED(status)) {
                r.status = WEXITSTATUS(status);
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
};

// Names a shell would split, unquote, run or take for an option.
const char* const awkward_names[] = {
    "with space.dts",      "quote'in.dts",     "double\"quote.dts",
    "semi;colon.dts",      "-leading-dash.dts", "x'; touch INJECTED; echo '.dts",
    "$(touch INJECTED).dts", "`touch INJECTED`.dts",
};

TEST_F(front_end_input, a_source_tree_of_any_name_is_compiled_and_nothing_it_names_runs) {
    for (const char* name : awkward_names) {
        fs::copy_file(FIXTURE_DTS, work / name, fs::copy_options::overwrite_existing);
        const host_run r = run({"--dts", name, "devices"});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("device 1000.fixture /fixture@1000\n"), std::string::npos) << name << "\n" << r.out;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_FALSE(fs::exists(work / "INJECTED")) << name;
        fs::remove(work / "INJECTED");
        // dtc's output went to a private file that is gone again.
        EXPECT_TRUE(fs::is_empty(tmp)) << name;
    }
}

TEST_F(front_end_input, a_source_tree_that_does_not_compile_leaves_no_file_behind) {
    std::ofstream(work / "broken.dts") << "/dts-v1/;\n/ { reg = <;\n";
    const host_run r = run({"--dts", "broken.dts", "devices"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tavro-host: dtc could not compile broken.dts"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(front_end_input, a_folder_where_a_file_belongs_is_refused_by_name_and_cause) {
    const std::string folder = (work / "a folder").string();
    fs::create_directory(folder);
    const std::vector<std::vector<std::string>> runs = {
        {"load", folder}, {"--dtb", folder, "devices"}, {"--dts", folder, "devices"}, {"load", FIXTURE_KO, "--", "load", folder}};
    for (const auto& args : runs) {
        const host_run r = run(args);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.err;
        EXPECT_EQ(r.err, "tavro-host: " + folder + ": Is a directory\n") << args[0];
        EXPECT_EQ(r.out.find("device "), std::string::npos) << r.out;
    }
    EXPECT_EQ(run({"--dtb", (work / "missing.dtb").string(), "devices"}).err,
              "tavro-host: " + (work / "missing.dtb").string() + ": No such file or directory\n");
}

struct number_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* output;  // on stderr for a refusal, on stdout otherwise
};
void PrintTo(const number_case& c, std::ostream* os) { *os << c.name; }

const std::string dummy_ko = MODULES_DIR "/dummy.ko";

const number_case number_cases[] = {
    {.name = "send_count_negative", .args = {"load", dummy_ko, "--", "send", "dummy0", "60", "-1"}, .status = 2,
     .output = "tavro-host: send: count '-1' is not a decimal or 0x hex number\n"},
    {.name = "send_count_past_64_bits", .args = {"load", dummy_ko, "--", "send", "dummy0", "60", "18446744073709551616"},
     .status = 2, .output = "tavro-host: send: count '18446744073709551616' is not a decimal or 0x hex number\n"},
    {.name = "send_count_with_junk", .args = {"load", dummy_ko, "--", "send", "dummy0", "60", "2x"}, .status = 2,
     .output = "tavro-host: send: count '2x' is not"},
    {.name = "send_length_empty", .args = {"load", dummy_ko, "--", "send", "dummy0", ""}, .status = 2,
     .output = "tavro-host: send: length '' is not a decimal or 0x hex number of 0..65535\n"},
    {.name = "send_length_with_a_sign", .args = {"load", dummy_ko, "--", "send", "dummy0", "+60"}, .status = 2,
     .output = "tavro-host: send: length '+60' is not"},
    {.name = "send_length_with_a_blank", .args = {"load", dummy_ko, "--", "send", "dummy0", " 60"}, .status = 2,
     .output = "tavro-host: send: length ' 60' is not"},
    {.name = "send_length_past_a_frame", .args = {"load", dummy_ko, "--", "send", "dummy0", "65536"}, .status = 2,
     .output = "tavro-host: send: length '65536' is not"},
    {.name = "send_in_hex", .args = {"load", dummy_ko, "--", "send", "dummy0", "0x3c", "0x2"}, .status = 0,
     .output = "sent 2 frames of 60 bytes on dummy0\n"},
    {.name = "debug_index_empty", .args = {"load", FIXTURE_KO, "--", "debug", "fixture", ""}, .status = 2,
     .output = "tavro-host: debug: site index '' is not a decimal or 0x hex number\n"},
    {.name = "debug_index_hex_prefix_alone", .args = {"load", FIXTURE_KO, "--", "nodebug", "fixture", "0x"},
     .status = 2, .output = "tavro-host: nodebug: site index '0x' is not"},
    {.name = "debug_index_negative", .args = {"load", FIXTURE_KO, "--", "debug", "fixture", "-1"}, .status = 2,
     .output = "tavro-host: debug: site index '-1' is not"},
    {.name = "debug_index_in_hex", .args = {"load", FIXTURE_KO, "--", "debug", "fixture", "0x0"}, .status = 0,
     .output = "debug site 0 of fixture on\n"},
    {.name = "param_with_a_blank", .args = {"load", dummy_ko, "numdummies= 2"}, .status = 2,
     .output = "tavro-host: refused: " MODULES_DIR "/dummy.ko: invalid value ' 2' for parameter 'numdummies' (error -22)\n"},
    {.name = "param_with_a_plus", .args = {"load", dummy_ko, "numdummies=+2"}, .status = 2,
     .output = "invalid value '+2' for parameter 'numdummies'"},
    {.name = "param_empty", .args = {"load", dummy_ko, "numdummies="}, .status = 2,
     .output = "invalid value '' for parameter 'numdummies'"},
    {.name = "param_past_an_int", .args = {"load", dummy_ko, "numdummies=2147483648"}, .status = 2,
     .output = "invalid value '2147483648' for parameter 'numdummies'"},
    {.name = "param_with_junk", .args = {"load", dummy_ko, "numdummies=2k"}, .status = 2,
     .output = "invalid value '2k' for parameter 'numdummies'"},
    {.name = "param_in_hex", .args = {"load", dummy_ko, "numdummies=0x2", "--", "links"}, .status = 0,
     .output = "link dummy1 kind dummy"},
    {.name = "param_negative", .args = {"load", dummy_ko, "numdummies=-1", "--", "links"}, .status = 0,
     .output = "loaded dummy\n"},
    {.name = "link_address_with_a_sign", .args = {"load", dummy_ko, "--", "link", "dummy", "d9", "+1:02:03:04:05:06"},
     .status = 2, .output = "tavro-host: link: bad address '+1:02:03:04:05:06'\n"},
};

class front_end_numbers : public front_end_input, public ::testing::WithParamInterface<number_case> {};

TEST_P(front_end_numbers, are_decimal_or_0x_hex_in_range_and_nothing_else) {
    const number_case& c = GetParam();
    const host_run r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string& where = c.status == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.output), std::string::npos) << where;
    if (c.status != 0) {
        EXPECT_EQ(r.err.find("usage:"), std::string::npos) << "a bad value is no usage error: " << r.err;
        EXPECT_EQ(r.out.find("sent "), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, front_end_numbers, ::testing::ValuesIn(number_cases),
                         [](const auto& param) { return std::string(param.param.name); });

struct size_case {
    const char* name;
    const char* cells;  // the size in two cells
    bool binds;
    const char* address = "0x0 0x10000000";
};
void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

const size_case size_cases[] = {
    {.name = "four_gib", .cells = "0x1 0x0", .binds = true},
    {.name = "sixty_four_gib", .cells = "0x10 0x0", .binds = false},
    {.name = "half_the_address_space", .cells = "0x80000000 0x0", .binds = false},
    {.name = "largest_size", .cells = "0xffffffff 0xffffffff", .binds = false},
    {.name = "small_block_whose_end_wraps", .cells = "0x0 0x2000", .binds = false, .address = "0xffffffff 0xfffff000"},
};

class front_end_register_sizes : public front_end_input, public ::testing::WithParamInterface<size_case> {};

// A block that cannot be mapped fails that probe with -ENOMEM; the host goes on.
TEST_P(front_end_register_sizes, a_block_maps_lazily_or_fails_its_probe_with_enomem) {
    const size_case& c = GetParam();
    std::ofstream(work / "board.dts") << "/dts-v1/;\n/ {\n    #address-cells = <2>;\n    #size-cells = <2>;\n"
                                         "    apmixed@10000000 {\n        compatible = \"mediatek,mt8183-apmixedsys\";\n"
                                         "        reg = <"
                                      << c.address << " " << c.cells << ">;\n        #clock-cells = <1>;\n    };\n};\n";
    const host_run r = run({"--dts", "board.dts", "load", MODULES_DIR "/mt8183clk_apmixedsys.ko", "--", "devices"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("loaded mt8183clk_apmixedsys\n"), std::string::npos) << r.out;
    const std::string failed =
        "[4] mt8183clk-apmixed 10000000.apmixed: probe with driver mt8183clk-apmixed failed with error -12\n";
    if (c.binds) {
        EXPECT_EQ(r.out.find(failed), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("device 10000000.apmixed /apmixed@10000000 bound mt8183clk-apmixed\n"), std::string::npos)
            << r.out;
    } else {
        EXPECT_NE(r.out.find(failed), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("device 10000000.apmixed /apmixed@10000000\n"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, front_end_register_sizes, ::testing::ValuesIn(size_cases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
