// Fault sweeps: every firmware call of an initrd load fails in turn. Each run
// ends either with the whole initrd handed over or with an error, no table and
// nothing left allocated or open.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "boot/efi/guids.h"
#include "boot/initrd/initrd.h"
#include "fwsim/device_path_from_text.h"
#include "fwsim/initrd_provider.h"
#include "fwsim/volume.h"
#include "tests/native/files/stub_fixture.h"

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 3);
    return out;
}

const std::vector<uint8_t> FIRST = pattern(70000, 1);
const std::vector<uint8_t> SECOND = pattern(20000, 2);
const std::vector<uint8_t> PROVIDED = pattern(90000, 3);

std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    auto out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<uint8_t> bytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One firmware with everything an initrd load may touch; members in the order
// they must be torn down in reverse.
struct world {
    explicit world(bool with_provider) {
        stub_state = {};
        stub_state.system_table = fw.system_table();
        stub_options = {};
        boot = std::make_unique<fwsim::volume>(fw);
        named = std::make_unique<fwsim::volume>(
            fw, bytes({fwsim::vendor_node(9), fwsim::end_node()}));
        text = std::make_unique<fwsim::device_path_from_text>(fw);
        // The same file on both volumes, so a fallback loads the same bytes.
        boot->add_file(u"a", FIRST);
        named->add_file(u"a", FIRST);
        boot->add_file(u"dir\\b", SECOND, {.max_chunk = 8192});
        text->map(u"VenHw(9)/a", bytes({fwsim::vendor_node(9), fwsim::file_path_node(u"a")}));
        if (with_provider) provider = std::make_unique<fwsim::initrd_provider>(fw, PROVIDED);
        image.record.device_handle = boot->handle();
        image.set(u"initrd=VenHw(9)/a initrd=dir/b");
    }

    efi_status run() { return stub_obtain_initrd(&image.record, ~0ull, 0x7fffffffffffull, nullptr); }

    fwsim::firmware fw;
    std::unique_ptr<fwsim::volume> boot;
    std::unique_ptr<fwsim::volume> named;
    std::unique_ptr<fwsim::device_path_from_text> text;
    std::unique_ptr<fwsim::initrd_provider> provider;
    load_options_image image;
};

class initrd_sweep : public stub_test, public ::testing::WithParamInterface<bool> {};

TEST_P(initrd_sweep, every_failing_call_keeps_the_ledger_clean) {
    const bool with_provider = GetParam();
    const auto expected = with_provider ? PROVIDED : concat(FIRST, SECOND);
    std::vector<std::pair<std::string, uint64_t>> points;
    {
        world clean(with_provider);
        ASSERT_EQ(clean.run(), EFI_SUCCESS);
        points = clean.fw.fault_points();
        clean.fw.leave_tables();
        clean.fw.leave_type(EfiLoaderData);
        EXPECT_TRUE(clean.fw.expect_clean());
    }
    ASSERT_FALSE(points.empty());
    for (const auto& [kind, n] : points) {
        // A free that fails keeps its memory: the firmware's loss, not a leak of the stub.
        if (kind == "FreePool" || kind == "FreePages") continue;
        SCOPED_TRACE(kind + " #" + std::to_string(n));
        world w(with_provider);
        w.fw.fail(kind, n, EFI_DEVICE_ERROR);
        const efi_status status = w.run();
        const auto* record = static_cast<const initrd_location_record*>(
            w.fw.config_table(TAVRO_EFI_INITRD_MEDIA_GUID));
        if (status == EFI_SUCCESS) {
            // A failure the load may absorb (a fallback): the whole initrd all the same.
            ASSERT_NE(record, nullptr);
            ASSERT_EQ(record->size, expected.size());
            EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(record->base), expected.data(),
                                  expected.size()),
                      0);
            w.fw.leave_tables();
            w.fw.leave_pages(record->base);
        } else {
            EXPECT_EQ(record, nullptr);
            EXPECT_NE(w.fw.con_out_text().find("ERROR: Failed to load initrd: 0x"), std::string::npos);
        }
        EXPECT_EQ(w.boot->open_count() + w.named->open_count(), 0u);
        EXPECT_TRUE(w.fw.expect_clean());
    }
    stub_state = {};
    stub_state.system_table = fw.system_table();
}

INSTANTIATE_TEST_SUITE_P(routes, initrd_sweep, ::testing::Bool(),
                         [](const auto& tested) { return tested.param ? "provider" : "files"; });

}  // namespace
