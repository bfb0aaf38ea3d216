// Fault sweep over the text pieces of a boot: command line (with the load
// options measured), the event-log copy and the initrd measurement. Each
// firmware call fails in turn; the ledger stays clean and only a failed pool
// of the command line itself fails the command line.
#include <gtest/gtest.h>

#include <memory>

#include "boot/cmdline/options.h"
#include "boot/cmdline/video_option.h"
#include "boot/efi/guids.h"
#include "boot/measure/measured_boot.h"
#include "boot/text/log.h"
#include "fwsim/sweep.h"
#include "fwsim/tcg2.h"

namespace {

using fwsim::digest_bank;

TEST(text_fault_sweep, command_line_event_log_and_initrd_measurement) {
    const std::vector<digest_bank> banks = {{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}};
    std::unique_ptr<fwsim::tcg2_protocol> tpm;
    std::unique_ptr<fwsim::event_log> log;
    std::unique_ptr<fwsim::final_events_table> final_events;
    std::vector<uint8_t> initrd(256, 0x11);
    char* line = nullptr;

    fwsim::sweep_scenario scenario;
    scenario.setup = [&](fwsim::firmware& fw) {
        stub_options = {};
        log_threshold = 5;
        display_request = {};
        line = nullptr;
        fw.set_load_options(u"quiet efi=debug video=efifb:list");
        tpm = std::make_unique<fwsim::tcg2_protocol>(fw);
        log = std::make_unique<fwsim::event_log>(fwsim::event_log::crypto_agile(banks));
        log->add_event2(0, 8, {1, 2, 3});
        tpm->set_log(2, log.get());
        final_events = std::make_unique<fwsim::final_events_table>(banks);
        tpm->install_final_events(final_events.get());
    };
    scenario.run = [&]() -> efi_status {
        efi_status status = stub_get_cmdline(fwsim::firmware::current()->loaded_image(), &line);
        if (status != EFI_SUCCESS) return status;
        (void)stub_locate_event_log();
        (void)stub_measure_buffer(reinterpret_cast<uint64_t>(initrd.data()), initrd.size(),
                                  MEASURED_EVENT_INITRD);
        return EFI_SUCCESS;
    };
    size_t line_pools_failed = 0;
    scenario.check = [&](fwsim::firmware& fw, const fwsim::fault_point& point, efi_status status) {
        // The first pool is the load-options event, the next two the line and its scan copy.
        bool line_pool = point.kind == "AllocatePool" && (point.n == 2 || point.n == 3);
        if (line_pool) {
            ++line_pools_failed;
            EXPECT_EQ(status, point.n == 2 ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR);
            EXPECT_EQ(line, nullptr);
        } else {
            EXPECT_EQ(status, EFI_SUCCESS);
            ASSERT_NE(line, nullptr);
            EXPECT_STREQ(line, "quiet efi=debug video=efifb:list");
            EXPECT_EQ(log_threshold, 10);
            EXPECT_EQ(display_request.kind, display_list);
            EXPECT_EQ(fw.boot_services()->free_pool(line), EFI_SUCCESS);
        }
        if (void* record = fw.config_table(TAVRO_EFI_MEASUREMENT_LOG_GUID)) {
            EXPECT_EQ(fw.boot_services()->install_configuration_table(&TAVRO_EFI_MEASUREMENT_LOG_GUID, nullptr),
                      EFI_SUCCESS);
            EXPECT_EQ(fw.boot_services()->free_pool(record), EFI_SUCCESS);
        }
        tpm.reset();
        // A pool whose FreePool the firmware refused stays allocated: the
        // firmware's leak, not the boot stub's.
        if (point.kind == "FreePool") {
            EXPECT_EQ(fw.live_pools(), 1u);
            fw.release_all();
        }
    };
    size_t points = fwsim::fault_sweep(scenario);
    EXPECT_GE(points, 8u);
    EXPECT_EQ(line_pools_failed, 2u);
    std::printf("text fault sweep: %zu calls swept\n", points);
    stub_options = {};
    log_threshold = 5;
    display_request = {};
}

}  // namespace
