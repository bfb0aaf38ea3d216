#pragma once
// Shared by the module tests: a clean host per test, and the front end run
// as a separate process with its streams and status kept apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "host/el1.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/registry.h"
#include "host/services.h"
#include "tests/common/elf_edit.h"

namespace tavro::host::test {

using tavro::test::read_bytes;

class host_fixture : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        unload_all();
        reset_platform();
        log_clear();
        fault_clear();
        reset_call_counts();
        el1_clear_events();
        virtual_clock_reset();
        set_call_time_limit(0);
        set_cpucap(ARM64_HAS_VIRT_HOST_EXTN, false);
        set_placement_distance(0);
    }
    static std::vector<uint8_t> fixture() { return read_bytes(FIXTURE_KO); }
    static void bind_tree() {
        std::string err;
        ASSERT_EQ(bind_device_tree(read_bytes(FIXTURE_DTB), &err), 0) << err;
    }
    static loaded_module* load(const std::vector<std::string>& params = {}) {
        auto r = load_module(fixture(), params, "fixture.ko");
        EXPECT_EQ(r.error, 0) << r.message;
        return r.mod;
    }
    static uintptr_t export_of(loaded_module* m, const std::string& name) {
        for (auto& e : m->exports)
            if (e.name == name) return e.address;
        ADD_FAILURE() << "no export " << name;
        return 0;
    }
    static long call(uintptr_t fn) {
        auto r = run_guarded([&] { return reinterpret_cast<long (*)()>(fn)(); });
        EXPECT_TRUE(r.completed) << r.fault;
        return r.value;
    }
    static bool has_event(el1_op op) {
        auto ev = el1_events();
        return std::any_of(ev.begin(), ev.end(), [&](auto& e) { return e.op == op; });
    }
    static size_t count_log(const std::string& needle) {
        return static_cast<size_t>(std::count_if(log_lines().begin(), log_lines().end(),
                                                 [&](auto& l) { return l.text.find(needle) != std::string::npos; }));
    }
};

// The front end's streams and status kept apart.
struct front_end_result {
    int status = -1;
    std::string out, err;
};

inline std::string read_text(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return text;
}

inline front_end_result run_front_end_streams(const std::string& args) {
    const std::string base = "/tmp/tavro-front-end-" + std::to_string(getpid());
    const std::string cmd = "qemu-aarch64 " TAVRO_HOST_BIN " " + args + " >" + base + ".out 2>" + base + ".err";
    const int rc = std::system(cmd.c_str());
    front_end_result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_text(base + ".out");
    r.err = read_text(base + ".err");
    return r;
}

}  // namespace tavro::host::test
