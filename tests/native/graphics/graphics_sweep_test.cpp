// Fault sweeps over the framebuffer road of the post-decompression sequence:
// allocate and install the record, configure the display, remove the record
// when that fails. Every firmware call of the scenario fails in turn; nothing
// may leak, hang or leave a table pointing at freed memory.
#include <string>
#include <utility>
#include <vector>

#include "fwsim/sweep.h"
#include "tests/native/graphics/graphics_fixture.h"

namespace graphics_test {
namespace {

struct sweep_case {
    const char* name;
    uint32_t kind;
    bool key;
};
void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.name; }

class framebuffer_road : public ::testing::TestWithParam<sweep_case> {};

TEST_P(framebuffer_road, EveryFailedCallLeavesNothingBehind) {
    const sweep_case& c = GetParam();
    std::vector<std::unique_ptr<fwsim::graphics_output>> displays;
    framebuffer_info_record* allocated = nullptr;
    bool kept = false;

    fwsim::sweep_scenario scenario;
    scenario.setup = [&](fwsim::firmware& fw) {
        display_request = {};
        display_request.kind = static_cast<decltype(display_request.kind)>(c.kind);
        display_request.mode_number = 2;
        if (c.key) fw.push_key({0, u' '}, 1000);
        displays.push_back(std::make_unique<fwsim::graphics_output>(
            fw, std::vector<fwsim::display_mode>{rgb(640, 480), bgr(1024, 768)}, 0));
        displays.push_back(std::make_unique<fwsim::graphics_output>(
            fw,
            std::vector<fwsim::display_mode>{rgb(800, 600), masked(1280, 1024, MASKS_565),
                                             bgr(1280, 1024)},
            0, true));
        displays.back()->fail_query(1, {EFI_DEVICE_ERROR, true});
    };
    // The sequence's road: a record that cannot be configured goes at once,
    // one that was configured goes when the boot fails later.
    scenario.run = [&]() -> efi_status {
        framebuffer_info_record* record = stub_alloc_fb_info();
        allocated = record;
        kept = false;
        if (record == nullptr) return EFI_OUT_OF_RESOURCES;
        const efi_status status = stub_configure_display(record);
        if (!efi_is_error(status)) {
            kept = true;
            EXPECT_EQ(record->display_type, 0x70);
            EXPECT_EQ(fwsim::firmware::current()->config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID),
                      record);
        }
        stub_free_fb_info_table(record);
        return status;
    };
    scenario.check = [&](fwsim::firmware& fw, const fwsim::fault_point& point, efi_status) {
        if (point.kind.empty()) {
            EXPECT_TRUE(kept);
        }
        if (fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID) != nullptr) {
            // Only a failed removal leaves the entry, and then with its memory.
            EXPECT_EQ(point.kind, "InstallConfigurationTable");
            EXPECT_EQ(point.n, 2u);
            EXPECT_EQ(fw.config_table(TAVRO_EFI_FRAMEBUFFER_INFO_GUID), allocated);
            EXPECT_TRUE(fw.pool_type(allocated).has_value());
            fw.leave_pool(allocated);
            fw.leave_tables();
        }
        // A failed release cannot be mended by its caller.
        if (point.kind == "FreePool" || point.kind == "CloseEvent") fw.release_all();
        displays.clear();
    };
    EXPECT_GT(fwsim::fault_sweep(scenario), 10u);
}

const sweep_case sweep_cases[] = {
    {.name = "auto", .kind = display_auto, .key = false},
    {.name = "list_with_key", .kind = display_list, .key = true},
    {.name = "list_timeout", .kind = display_list, .key = false},
    {.name = "by_mode", .kind = display_by_mode, .key = false},
};

INSTANTIATE_TEST_SUITE_P(requests, framebuffer_road, ::testing::ValuesIn(sweep_cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace graphics_test
