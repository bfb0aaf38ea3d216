// The packer's output: refused outputs, the temporary beside the output, and
// SIGINT/SIGTERM while the linker runs. Each case runs the real tavro-pack.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Names are relative to the folder and include subfolders and their contents. Being a set, two
// listings compare equal whatever order the directory is read in.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// A started tavro-pack: stdout and stderr go to files in the test folder.
struct packer_process {
    pid_t pid = -1;
    fs::path out_file, err_file;

    // Waits; the exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        // SIGTERM is 15, so a packer ended by it gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return slurp(out_file); }
    std::string err() const { return slurp(err_file); }
};

class packer_output : public testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("tavro-packer-output-" + std::to_string(::getpid()));
    // logs and kernel are built from dir, so dir must stay declared before them: members are
    // initialised in the order of declaration.
    fs::path logs = dir.string() + ".logs";
    fs::path kernel = dir / "k.bin";
    // 0x2000 + 3 bytes, enough for the code size of 0x1000 that pack_args() passes. The different
    // ending makes a shortened or overwritten kernel show.
    std::string kernel_bytes = std::string(0x2000, 'k') + "end";
    std::string path_prefix;  // folder put before PATH, for a stand-in linker

    void SetUp() override {
        // Process ids are reused, so a run that was cut short may have left folders of the same
        // name.
        fs::remove_all(dir);
        fs::remove_all(logs);
        fs::create_directories(dir);
        fs::create_directories(logs);
        std::ofstream(kernel, std::ios::binary) << kernel_bytes;
    }
    void TearDown() override {
        fs::remove_all(dir);
        fs::remove_all(logs);
    }

    packer_process start(std::vector<std::string> args, const fs::path& cwd = {}) {
        args.insert(args.begin(), TAVRO_OUT "/tavro-pack");
        std::vector<char*> argv;
        // argv points into the strings of args, which must therefore stay unchanged until the
        // spawn. The list ends with a null pointer, as posix_spawn requires.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            // substr(5) drops "PATH=", so with the prefix /a the entry PATH=/usr/bin becomes
            // PATH=/a:/usr/bin. The old folders stay in reach for the other programs.
            if (!path_prefix.empty() && entry.rfind("PATH=", 0) == 0) entry = "PATH=" + path_prefix + ":" + entry.substr(5);
            env_text.push_back(entry);
        }
        std::vector<char*> envp;
        // Pointers are taken only once env_text is full: a vector that grows moves its strings,
        // and a short string keeps its characters inside itself.
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        packer_process p{.pid = -1, .out_file = logs / "stdout.txt", .err_file = logs / "stderr.txt"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both logs are truncated by every start, so they hold the output of the latest run only.
        posix_spawn_file_actions_addopen(&actions, 1, p.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, p.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A signal that is ignored in the parent stays ignored in the child. Resetting these two
        // lets the signal tests work however the test program itself was started; the set takes
        // effect only with the POSIX_SPAWN_SETSIGDEF flag.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&p.pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) p.pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return p;
    }
    std::vector<std::string> pack_args(const std::string& output) {
        return {"--kernel", kernel.string(), "--code-size", "0x1000", "--output", output};
    }
};

struct same_file_case {
    const char* name;
    const char* output;  // from the test folder, whose own name is FOLDER; "k.bin" is the kernel
    void (*make)(const fs::path& dir);
};

void PrintTo(const same_file_case& c, std::ostream* os) { *os << c.name; }

// The rows name one file in five ways. Comparing path text would miss the links, and a hard link
// cannot be resolved to another path at all; only the identity of the file gives it away.
const same_file_case same_file_cases[] = {
    {"the_same_path", "k.bin", nullptr},
    {"through_dot", "./k.bin", nullptr},
    {"through_the_folder_and_back", "../FOLDER/k.bin", nullptr},
    {"through_a_symbolic_link", "link.efi", [](const fs::path& d) { fs::create_symlink("k.bin", d / "link.efi"); }},
    {"through_a_hard_link", "hard.efi", [](const fs::path& d) { fs::create_hard_link(d / "k.bin", d / "hard.efi"); }},
};

class packer_same_file : public packer_output, public testing::WithParamInterface<same_file_case> {};

TEST_P(packer_same_file, is_refused_before_anything_is_written) {
    const same_file_case& c = GetParam();
    // The link is made before the listing is taken, so it counts as part of the starting state.
    if (c.make) c.make(dir);
    const std::set<std::string> before = listing(dir);
    std::string relative = c.output;
    // The folder's name contains the process id and cannot stand in the table, so it is put in
    // here. The path is not normalised, because the message must repeat it as given.
    if (const size_t at = relative.find("FOLDER"); at != std::string::npos)
        relative.replace(at, 6, dir.filename().string());
    const std::string output = (dir / relative).string();
    packer_process p = start(pack_args(output));
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.err(), "tavro-pack: " + output + ": is the kernel image " + kernel.string() +
                           ", which it would overwrite\n");
    EXPECT_EQ(p.out(), "");
    EXPECT_EQ(slurp(kernel), kernel_bytes) << "the kernel is untouched";
    EXPECT_EQ(listing(dir), before) << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P(cases, packer_same_file, testing::ValuesIn(same_file_cases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(packer_output, a_missing_output_folder_is_named_before_any_work) {
    struct {
        std::string output;  // as given, from the test folder
        std::string error;
    } cases[] = {
        {"nodir/sub/out.efi", "nodir/sub: No such file or directory"},
        {"k.bin/out.efi", "k.bin: Not a directory"},
        {".", ".: Is a directory"},
        {(dir / "nodir" / "out.efi").string(), (dir / "nodir").string() + ": No such file or directory"},
    };
    // A linker that would leave a mark: the folder is checked before linking.
    fs::create_directories(logs / "bin");
    // The mark goes to logs, outside the folder whose listing is compared, so it is looked for on
    // its own after each run.
    std::ofstream(logs / "bin" / "aarch64-linux-gnu-ld") << "#!/bin/sh\ntouch " << (logs / "linked").string() << "\nexit 1\n";
    fs::permissions(logs / "bin" / "aarch64-linux-gnu-ld", fs::perms::owner_all);
    path_prefix = (logs / "bin").string();
    const std::set<std::string> before = listing(dir);
    for (const auto& c : cases) {
        // The packer runs inside the test folder so that the relative outputs are resolved from
        // there.
        packer_process p = start(pack_args(c.output), dir);
        EXPECT_EQ(p.wait(), 1) << c.output;
        EXPECT_EQ(p.err(), "tavro-pack: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(logs / "linked")) << c.output;
        EXPECT_EQ(listing(dir), before) << c.output;
    }
}

TEST_F(packer_output, the_temporary_is_unique_and_goes_on_success_and_failure) {
    // Files whose names an output temporary might take stay as they are.
    std::ofstream(dir / "out.efi.tmp") << "keep me";
    std::ofstream(dir / "out.efi") << "old image";
    const std::string output = (dir / "out.efi").string();

    // The stub does not exist, so this run fails although its kernel and output are acceptable.
    packer_process bad = start({"--kernel", kernel.string(), "--code-size", "0x1000", "--output", output,
                                "--stub", (dir / "no-such-stub.o").string()});
    EXPECT_EQ(bad.wait(), 1) << bad.err();
    EXPECT_EQ(listing(dir), (std::set<std::string>{"k.bin", "out.efi", "out.efi.tmp"}));
    EXPECT_EQ(slurp(dir / "out.efi"), "old image") << "a failed run leaves the output as it was";

    packer_process good = start(pack_args(output));
    EXPECT_EQ(good.wait(), 0) << good.err();
    EXPECT_EQ(good.err(), "");
    EXPECT_EQ(listing(dir), (std::set<std::string>{"k.bin", "out.efi", "out.efi.tmp"}));
    EXPECT_EQ(slurp(dir / "out.efi.tmp"), "keep me");
    EXPECT_EQ(slurp(dir / "out.efi").substr(0, 2), "MZ");
    // The image gets the mode of a new file, not the temporary's 0600.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so the old one is put back at once. With a mask of
    // 022 the mode expected below is 0644.
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(slurp(kernel), kernel_bytes);
}

class packer_signal : public packer_output, public testing::WithParamInterface<int> {};

TEST_P(packer_signal, while_linking_removes_every_file_the_packer_made) {
    const int sig = GetParam();
    // A stand-in linker that notes its arguments and process and then waits.
    const fs::path bin = logs / "bin", args = logs / "linker-args", pid_file = logs / "linker-pid";
    fs::create_directories(bin);
    // The shell's process id is written first and stays valid, because exec turns that same
    // process into the sleep. The arguments are written under another name and then moved into
    // place, so once the file exists it is complete and the process id is there too.
    std::ofstream(bin / "aarch64-linux-gnu-ld")
        << "#!/bin/sh\necho $$ > " << pid_file.string() << "\nprintf '%s\\n' \"$@\" > " << args.string()
        << ".part\nmv " << args.string() << ".part " << args.string() << "\nexec sleep 60\n";
    fs::permissions(bin / "aarch64-linux-gnu-ld", fs::perms::owner_all);
    path_prefix = bin.string();

    packer_process p = start(pack_args((dir / "out.efi").string()));
    // This check must come before the kill() below: a process id of -1 there would address every
    // process the user may signal.
    ASSERT_GT(p.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(args) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(args)) << "the linker never ran: " << p.err();
    // The work folder is the one holding the linker's output (-o FILE).
    std::istringstream lines(slurp(args));
    std::string line, work;
    // next tells whether the line before was "-o", so the line after it is taken as the output
    // file and its folder as the work folder. If there is no such line, work stays empty and the
    // prefix check below fails.
    for (bool next = false; std::getline(lines, line); next = line == "-o")
        if (next) work = fs::path(line).parent_path().string();
    ASSERT_EQ(work.rfind("/tmp/tavro-pack.", 0), 0u) << work;
    EXPECT_TRUE(fs::exists(work));
    EXPECT_EQ(listing(dir).size(), 2u) << "the kernel and the output's temporary";

    const auto sent = std::chrono::steady_clock::now();
    kill(p.pid, sig);
    EXPECT_EQ(p.wait(), 128 + sig) << "the packer ends by the signal";
    // Half the length of the sleep: a packer that let the linker finish first would take longer
    // than this.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(30))
        << "the linker, which waits a minute, was stopped";
    EXPECT_FALSE(fs::exists(work)) << "work folder removed";
    EXPECT_EQ(listing(dir), (std::set<std::string>{"k.bin"})) << "temporary output removed";
    const pid_t linker = std::stoi(slurp(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still exists, so this checks the wait as well as the stop.
    EXPECT_NE(kill(linker, 0), 0) << "the linker was stopped and waited for";
    if (kill(linker, 0) == 0) kill(linker, SIGKILL);
}

// 16 MiB that hardly compress take seconds at level 19; the signal stops the
// compression within about one MiB of input.
TEST_F(packer_output, a_signal_while_compressing_stops_it_soon) {
    std::string bytes(16 << 20, '\0');
    // A xorshift generator with a fixed start gives the same hardly compressible bytes in each
    // run. The start must not be 0, since shifts and xors of 0 stay 0.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    std::ofstream(kernel, std::ios::binary) << bytes;
    packer_process p = start({"--kernel", kernel.string(), "--code-size", "0x1000", "--output",
                              (dir / "out.efi").string(), "--level", "19"});
    // Gives the packer time to start, read the kernel and begin compressing before the signal is
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = std::chrono::steady_clock::now();
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2500));
    EXPECT_EQ(listing(dir), (std::set<std::string>{"k.bin"}));
}

// sigabbrev_np gives INT and TERM, which are valid as test names.
INSTANTIATE_TEST_SUITE_P(signals, packer_signal, testing::Values(SIGINT, SIGTERM),
                         [](const auto& tested) { return std::string(sigabbrev_np(tested.param)); });

}  // namespace
