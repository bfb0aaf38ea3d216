// The tavro-modcheck program as people and the build run it: exit status,
// usage, and where findings go.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/common/elf_edit.h"

namespace {

// What one run through the shell leaves behind. A status of -1 means no start or an end by a
// signal, so it never equals the 0, 1 or 2 that the tables expect.
struct run_result {
    int status;
    std::string output;  // standard output and standard error together
};

// The shell splits the unquoted arguments at blanks, so a path in them must hold neither blanks
// nor shell characters.
run_result run_modcheck(const std::string& args) {
    std::string cmd = TAVRO_OUT "/tavro-modcheck " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    // Reading to the end comes first, so the program is not cut off while it still writes; pclose
    // then waits and returns a wait status, not yet an exit status.
    int rc = p ? pclose(p) : -1;
    // A failed popen or pclose gives -1, which WIFEXITED turns down because its low seven bits are
    // not zero.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// The closing blank lets a caller append the next argument directly.
std::string host_args() {
    return std::string("--host-exports ") + HOST_EXPORTS_FILE + " --btf-base " + HOST_BTF_FILE + " ";
}

// A copy of the fixture module whose version magic is wrong.
std::string broken_copy() {
    tavro::test::elf_edit e(tavro::test::read_bytes(FIXTURE_KO));
    // Both strings have 16 characters, so nothing else in the file moves.
    e.replace_in(".modinfo", "6.6.0-tavro-host", "6.6.1-tavro-host");
    std::string path = ::testing::TempDir() + "modcheck_cli_broken.ko";
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the program opens the path.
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

// Status 0 stands for a clean module or for help, 1 for a finding or a file that cannot be read,
// and 2 for a command line that cannot be used.
TEST(modcheck_cli, exit_status_and_usage) {
    // The help rows keep a pointer into this string, so it must live as long as the table.
    const std::string usage =
        "usage: tavro-modcheck [--host-exports FILE] [--btf-base FILE] [--exports=LIST] [--module FILE]... MODULE.ko...";
    const std::string broken = broken_copy();
    // An export flag may be decimal or hex but must fit a byte: 1 and 0x1 pass for
    // fixture_counter, while 256, +1, x and an empty value are refused.
    const cli_case cases[] = {
        {.name = "clean_file", .args = host_args() + FIXTURE_KO, .status = 0, .output = ""},
        {.name = "file_with_a_finding", .args = host_args() + broken, .status = 1,
         .output = "modcheck_cli_broken.ko: section .modinfo, offset 0x0: loader refuses: version magic '6.6.1-tavro-host"},
        {.name = "finding_in_the_second_file", .args = host_args() + FIXTURE_KO + " " + broken, .status = 1,
         .output = "version magic '6.6.1-tavro-host"},
        {.name = "declared_exports_differ", .args = host_args() + "--exports=fixture_add " + FIXTURE_KO, .status = 1,
         .output = "the module declares fixture_add"},
        {.name = "unreadable_file", .args = "/nonexistent/m.ko", .status = 1,
         .output = "tavro-modcheck: /nonexistent/m.ko: No such file or directory\n"},
        {.name = "help", .args = "--help", .status = 0, .output = usage.c_str()},
        {.name = "help_among_files", .args = std::string(FIXTURE_KO) + " --help", .status = 0, .output = usage.c_str()},
        {.name = "unknown_option", .args = "--bogus " + std::string(FIXTURE_KO), .status = 2,
         .output = "tavro-modcheck: unknown option --bogus\n"},
        {.name = "no_file", .args = "", .status = 2, .output = "tavro-modcheck: no module file given\n"},
        {.name = "option_without_its_file", .args = "--btf-base", .status = 2, .output = "--btf-base needs a FILE"},
        {.name = "bad_export_flag", .args = "--exports=a:x " + std::string(FIXTURE_KO), .status = 2,
         .output = "bad export list 'a:x'"},
        {.name = "export_flag_past_a_byte", .args = "--exports=a:256 " + std::string(FIXTURE_KO), .status = 2,
         .output = "bad export list 'a:256'"},
        {.name = "export_flag_with_a_sign", .args = "--exports=a:+1 " + std::string(FIXTURE_KO), .status = 2,
         .output = "bad export list 'a:+1'"},
        {.name = "export_flag_empty", .args = "--exports=a: " + std::string(FIXTURE_KO), .status = 2,
         .output = "bad export list 'a:'"},
        {.name = "export_flag_in_hex", .args = host_args() + "--exports=fixture_add,fixture_counter:0x1,fixture_check_rel,"
                                                            "fixture_read_level " + FIXTURE_KO,
         .status = 0, .output = ""},
        {.name = "options_with_their_value_after_a_blank_or_an_equals_sign",
         .args = std::string("--host-exports=") + HOST_EXPORTS_FILE + " --btf-base=" + HOST_BTF_FILE +
                 " --exports fixture_add,fixture_counter:1,fixture_check_rel,fixture_read_level " + FIXTURE_KO,
         .status = 0, .output = ""},
    };
    for (const cli_case& c : cases) {
        auto r = run_modcheck(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.name << "\n" << r.output;
        // An empty string is found in any text, so the check above proves nothing for a clean run;
        // this one demands silence. Help also ends with 0 but has an expected text.
        if (c.status == 0 && std::string(c.output).empty()) {
            EXPECT_EQ(r.output, "") << c.name;
        }
        // A refused command line prints the whole usage as well as its own message.
        if (c.status == 2) {
            EXPECT_NE(r.output.find(usage), std::string::npos) << c.name << "\n" << r.output;
        }
    }
}

// A case whose expected output is built from the scratch folder's paths.
struct file_case {
    const char* name;
    std::string args;
    int status;
    // Owns its text, because the rows build it from temporary strings that a bare pointer would
    // outlive.
    std::string output;
};

// A scratch folder for the file cases; removed afterwards.
class modcheck_files : public ::testing::Test {
protected:
    // The process number keeps test processes that run at the same time out of each other's
    // folder.
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("modcheck-files-" + std::to_string(::getpid()));
    // Creates the scratch folder and, inside it, the folder that the rows pass where a file is
    // wanted.
    void SetUp() override { std::filesystem::create_directories(dir / "folder"); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // A name may contain a subfolder, which must exist already, since the stream creates only the
    // file. An empty vector gives an empty file.
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// Option files and module files that cannot be used are refused against the
// file itself, with the status the usage gives (1), never blamed on a module.
TEST_F(modcheck_files, files_that_cannot_be_used_are_named_with_their_cause) {
    const std::string folder = (dir / "folder").string();
    // The two host files swap roles here and on the next line: each is good input for the other
    // option, so the refusal must come from the contents.
    const std::string not_btf = put("not.btf", tavro::test::read_bytes(HOST_EXPORTS_FILE));
    const std::string not_names = put("not-names.txt", tavro::test::read_bytes(HOST_BTF_FILE));
    const std::string no_names = put("empty.txt", {});
    const std::string not_module = put("not-a-module.ko", tavro::test::read_bytes(HOST_EXPORTS_FILE));
    const std::string fx = FIXTURE_KO;
    // An expected text that ends in a newline fixes the whole line; one that ends in a colon and a
    // blank leaves the detailed cause open.
    const file_case cases[] = {
        {.name = "module_file_is_a_folder", .args = host_args() + folder, .status = 1,
         .output = "tavro-modcheck: " + folder + ": Is a directory\n"},
        {.name = "btf_base_is_a_folder", .args = "--btf-base " + folder + " " + fx, .status = 1,
         .output = "tavro-modcheck: " + folder + ": Is a directory\n"},
        {.name = "host_exports_is_a_folder", .args = "--host-exports " + folder + " " + fx, .status = 1,
         .output = "tavro-modcheck: " + folder + ": Is a directory\n"},
        {.name = "module_option_is_a_folder", .args = "--module " + folder + " " + fx, .status = 1,
         .output = "tavro-modcheck: " + folder + ": Is a directory\n"},
        {.name = "btf_base_that_is_no_btf", .args = "--btf-base " + not_btf + " " + fx, .status = 1,
         .output = "tavro-modcheck: " + not_btf + ": not a BTF header (magic 0xeb9f, version 1, header length 24)\n"},
        {.name = "host_exports_that_name_no_symbols", .args = "--host-exports " + not_names + " " + fx, .status = 1,
         .output = "tavro-modcheck: " + not_names + ": not a list of host exports: line 1: "},
        {.name = "host_exports_that_name_nothing", .args = "--host-exports " + no_names + " " + fx, .status = 1,
         .output = "tavro-modcheck: " + no_names + ": not a list of host exports: names no export\n"},
        {.name = "module_option_that_is_no_module", .args = "--module " + not_module + " " + fx, .status = 1,
         .output = "tavro-modcheck: " + not_module + ": not a usable module file: "},
    };
    for (const file_case& c : cases) {
        auto r = run_modcheck(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        // rfind from position 0 can match only at the start, so the refusal must be the first
        // thing printed.
        EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << c.name << "\n" << r.output;
        // A finding starts with its file and a colon, so this text would mean that the module was
        // blamed.
        EXPECT_EQ(r.output.find(fx + ":"), std::string::npos) << "the module is not blamed: " << c.name << "\n" << r.output;
        // The C++ runtime prints these words when an exception is not caught.
        EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << c.name;
    }
}

// A module with a depends= entry: its imports are checked against the host's
// exports and those of the module it names, given with --module or found beside it.
TEST_F(modcheck_files, imports_of_a_dependent_module_come_from_the_host_or_its_dependency) {
    const auto user = tavro::test::read_bytes(USER_KO);
    // The added NUL ties the match to the end of a name, so a longer name that merely starts the
    // same stays whole. The new name must be as long as the old one. The edited bytes are returned
    // as a copy.
    auto misspelt = [&](const std::string& from, const std::string& to) {
        tavro::test::elf_edit e(user);
        e.replace_in(".strtab", from + std::string(1, '\0'), to + std::string(1, '\0'));
        return e.bytes();
    };
    std::filesystem::create_directories(dir / "alone");
    std::filesystem::create_directories(dir / "pair");
    // The dependency is looked up beside the module under the name in its depends= entry, so the
    // copy must be called fixture.ko.
    std::filesystem::copy_file(FIXTURE_KO, dir / "pair" / "fixture.ko");
    const std::string alone = put("alone/fixture_user.ko", user);
    const std::string pair = put("pair/fixture_user.ko", user);
    // Both misspelt copies lie beside fixture.ko, so the dependency's exports are known and just
    // the changed name stays unresolved.
    const std::string host_typo = put("pair/host_typo.ko", misspelt("_printk", "_printx"));
    const std::string dep_typo = put("pair/dep_typo.ko", misspelt("fixture_add", "fixture_adx"));
    const std::string fx = FIXTURE_KO;
    // The file in the folder alone has no neighbour, so its fixture exports can come only from
    // --module. Naming an unrelated module there does not help.
    const file_case cases[] = {
        {.name = "dependency_beside", .args = host_args() + pair, .status = 0, .output = ""},
        {.name = "dependency_given", .args = host_args() + "--module " + fx + " " + alone, .status = 0, .output = ""},
        {.name = "misspelt_host_import", .args = host_args() + host_typo, .status = 1,
         .output = "undefined symbol _printx is exported neither by the host nor by module fixture"},
        {.name = "misspelt_dependency_import", .args = host_args() + dep_typo, .status = 1,
         .output = "undefined symbol fixture_adx is exported neither by the host nor by module fixture"},
        {.name = "misspelt_host_import_dependency_given", .args = host_args() + "--module=" + fx + " " + host_typo,
         .status = 1, .output = "undefined symbol _printx is exported neither by the host nor by module fixture"},
        {.name = "dependency_nowhere", .args = host_args() + alone, .status = 1,
         .output = alone + ": section .modinfo, offset 0x0: depends on module fixture, whose exports are unknown (give its "
                           "file with --module): fixture_add not checked"},
        {.name = "another_module_given", .args = host_args() + "--module " + BARE_KO + " " + alone, .status = 1,
         .output = "depends on module fixture, whose exports are unknown"},
    };
    for (const file_case& c : cases) {
        auto r = run_modcheck(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.name << "\n" << r.output;
        // A clean run must print nothing, which the search for an empty text above cannot show.
        if (c.status == 0) {
            EXPECT_EQ(r.output, "") << c.name;
        }
    }
}

}  // namespace
