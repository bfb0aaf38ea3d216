// The tavro-modcheck program as people and the build run it: exit status,
// usage, and where findings go.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/common/elf_edit.h"

namespace {

struct run_result {
    int status;
    std::string output;  // standard output and standard error together
};

run_result run_modcheck(const std::string& args) {
    std::string cmd = TAVRO_OUT "/tavro-modcheck " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int rc = p ? pclose(p) : -1;
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

std::string host_args() {
    return std::string("--host-exports ") + HOST_EXPORTS_FILE + " --btf-base " + HOST_BTF_FILE + " ";
}

// A copy of the fixture module whose version magic is wrong.
std::string broken_copy() {
    tavro::test::elf_edit e(tavro::test::read_bytes(FIXTURE_KO));
    e.replace_in(".modinfo", "6.6.0-tavro-host", "6.6.1-tavro-host");
    std::string path = ::testing::TempDir() + "modcheck_cli_broken.ko";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(e.bytes().data()),
                                                static_cast<std::streamsize>(e.bytes().size()));
    return path;
}

struct cli_case {
    const char* name;
    std::string args;
    int status;
    const char* output;  // a part of what the program prints
};

TEST(modcheck_cli, exit_status_and_usage) {
    const std::string usage = "usage: tavro-modcheck [--host-exports FILE] [--btf-base FILE] [--exports=LIST] MODULE.ko...";
    const std::string broken = broken_copy();
    const cli_case cases[] = {
        {.name = "clean_file", .args = host_args() + FIXTURE_KO, .status = 0, .output = ""},
        {.name = "file_with_a_finding", .args = host_args() + broken, .status = 1,
         .output = "modcheck_cli_broken.ko: section .modinfo, offset 0x0: loader refuses: version magic '6.6.1-tavro-host"},
        {.name = "finding_in_the_second_file", .args = host_args() + FIXTURE_KO + " " + broken, .status = 1,
         .output = "version magic '6.6.1-tavro-host"},
        {.name = "declared_exports_differ", .args = host_args() + "--exports=fixture_add " + FIXTURE_KO, .status = 1,
         .output = "the module declares fixture_add"},
        {.name = "unreadable_file", .args = "/nonexistent/m.ko", .status = 1, .output = "/nonexistent/m.ko: cannot read the file"},
        {.name = "help", .args = "--help", .status = 0, .output = usage.c_str()},
        {.name = "help_among_files", .args = std::string(FIXTURE_KO) + " --help", .status = 0, .output = usage.c_str()},
        {.name = "unknown_option", .args = "--bogus " + std::string(FIXTURE_KO), .status = 2,
         .output = "tavro-modcheck: unknown option --bogus\n"},
        {.name = "no_file", .args = "", .status = 2, .output = "tavro-modcheck: no module file given\n"},
        {.name = "option_without_its_file", .args = "--btf-base", .status = 2, .output = "--btf-base needs a FILE"},
        {.name = "bad_export_flag", .args = "--exports=a:x " + std::string(FIXTURE_KO), .status = 2,
         .output = "bad export list 'a:x'"},
    };
    for (const cli_case& c : cases) {
        auto r = run_modcheck(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.name << "\n" << r.output;
        if (c.status == 0 && std::string(c.output).empty()) { EXPECT_EQ(r.output, "") << c.name; }
        if (c.status == 2) { EXPECT_NE(r.output.find(usage), std::string::npos) << c.name << "\n" << r.output; }
    }
}

}  // namespace
