#pragma once
// GoogleTest fixture for tests against the simulated firmware: a fresh firmware
// per test, recorded as the boot stub's system table, and the ledger checked at
// the end of every test.
#include <gtest/gtest.h>

#include "boot/stub_state.h"
#include "fwsim/firmware.h"

namespace fwsim {

class fixture : public ::testing::Test {
protected:
    explicit fixture(const options& opts = {}) : fw(opts) {
        stub_state = {};
        stub_state.system_table = fw.system_table();
    }
    ~fixture() override { stub_state = {}; }
    void TearDown() override { fw.expect_clean(); }

    firmware fw;
};

}  // namespace fwsim
