// The host stand-in's side of debug sites: its print functions print the
// message only, whatever the record's flags say, and its dump_stack names
// the code that called it; the stack is the site's own call to make.
#include <gtest/gtest.h>

#include <string>

#include "host/log.h"
#include "host/registry.h"
#include "include/tavro/module.h"
#include "tests/common/debug_site.h"

using namespace tavro::host;
using tavro::test::site_trace;

namespace {

struct print_case {
    const char* name;
    const char* host_export;
};
void PrintTo(const print_case& c, std::ostream* os) { *os << c.name; }
class host_debug_print : public ::testing::TestWithParam<print_case> {
protected:
    void SetUp() override { log_clear(); }
    void TearDown() override { log_clear(); }
};

TEST_P(host_debug_print, prints_the_message_only_even_when_the_record_asks_for_the_stack) {
    const host_export* e = find_host_export(GetParam().host_export);
    ASSERT_NE(e, nullptr);
    _ddebug record{};
    record.format = "site message %d\n";
    record.lineno_class_flags = 12 | (DDEBUG_CLASS_DEFAULT << 18) | (DDEBUG_FLAG_PRINT | DDEBUG_FLAG_STACK) << 24;
    record.key.enabled = 1;
    // Both print functions take (record, device, format, ...); a null device prints unnamed.
    reinterpret_cast<void (*)(_ddebug*, const void*, const char*, ...)>(const_cast<void*>(e->address))(
        &record, nullptr, record.format, 7);
    EXPECT_EQ(site_trace("site message 7"), std::vector<std::string>{"message"});
}

const print_case PRINT_CASES[] = {
    {.name = "dev", .host_export = "__dynamic_dev_dbg"},
    {.name = "netdev", .host_export = "__dynamic_netdev_dbg"},
};
INSTANTIATE_TEST_SUITE_P(exports, host_debug_print, ::testing::ValuesIn(PRINT_CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(host_dump_stack, logs_one_dump_naming_its_caller) {
    log_clear();
    const host_export* e = find_host_export("dump_stack");
    ASSERT_NE(e, nullptr);
    reinterpret_cast<void (*)()>(const_cast<void*>(e->address))();
    EXPECT_EQ(site_trace("no message"), (std::vector<std::string>{"stack dump", "from the host"}));
    log_clear();
}

}  // namespace
