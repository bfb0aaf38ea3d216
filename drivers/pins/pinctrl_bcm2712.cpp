// Pin-controller description of the BCM2712 SoC: the main and the always-on
// controller of the C0 and D0 revisions. Each variant's constant tables reach
// the generic set-top-box pin-control core (module brcmstbpinctrl) as the
// device's match data; this module's only code forwards the probe to it.
#include "include/tavro/brcmstb_pinctrl.h"
#include "include/tavro/host.h"
#include "include/tavro/module.h"
#include "include/tavro/pinctrl.h"

namespace {

// Builds four sets of constant tables at compile time and registers one platform driver that leads
// to them. A matched compatible string selects a brcmstb_pdata, which points to one controller's
// pin descriptors, GPIO range, register positions and alternate functions; the function names are
// shared by the four. Register and function tables are laid out by pin number, and an alternate
// holds a function number that in turn indexes the names, so the order of entries is part of the
// data. Loading registers the driver, a matching device reaches the probe, and unloading
// unregisters it.
template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
    // N is deduced from the array's type, so the result is a compile-time constant that the
    // static_asserts and initialisers below can use. The parameter is a reference to an array:
    // passing a pointer fails to compile instead of giving a wrong length, which the sizeof
    // division idiom would do.
    return N;
}

// Function numbers; alternate k of a pin names one of these.
enum bcm2712_funcs : uint8_t {
    // Zero is also what C++ puts into array elements left without an initialiser. A row of
    // alternates written with fewer than eight entries would therefore end in func_gpio, not in
    // "no function", which is why short rows below are padded by hand with func__.
    func_gpio = 0,
    // The numbers 1 to 8 carry positional names rather than the name of a peripheral. The rows of
    // alternates below use none of them, nor func_gpio: their entries are numbers from 9 upwards,
    // or the filler func__.
    func_alt1 = 1,
    func_alt2 = 2,
    func_alt3 = 3,
    func_alt4 = 4,
    func_alt5 = 5,
    func_alt6 = 6,
    func_alt7 = 7,
    func_alt8 = 8,
    // From here on the enumerators follow the alphabetical order of their names, and each number
    // is spelled out. Inserting a function in the middle means renumbering those after it and
    // putting its string at the same place in bcm2712_func_names; appending it after func_vc_uart4
    // moves only func__ and func_count.
    func_aon_cpu_standbyb = 9,
    func_aon_fp_4sec_resetb = 10,
    func_aon_gpclk = 11,
    func_aon_pwm = 12,
    func_arm_jtag = 13,
    func_aud_fs_clk0 = 14,
    func_avs_pmu_bsc = 15,
    func_bsc_m0 = 16,
    func_bsc_m1 = 17,
    func_bsc_m2 = 18,
    func_bsc_m3 = 19,
    func_clk_observe = 20,
    func_ctl_hdmi_5v = 21,
    func_enet0 = 22,
    func_enet0_mii = 23,
    func_enet0_rgmii = 24,
    func_ext_sc_clk = 25,
    func_fl0 = 26,
    func_fl1 = 27,
    func_gpclk0 = 28,
    func_gpclk1 = 29,
    func_gpclk2 = 30,
    func_hdmi_tx0_auto_i2c = 31,
    func_hdmi_tx0_bsc = 32,
    func_hdmi_tx1_auto_i2c = 33,
    func_hdmi_tx1_bsc = 34,
    func_i2s_in = 35,
    func_i2s_out = 36,
    func_ir_in = 37,
    func_mtsif = 38,
    func_mtsif_alt = 39,
    func_mtsif_alt1 = 40,
    func_pdm = 41,
    func_pkt = 42,
    func_pm_led_out = 43,
    func_sc0 = 44,
    func_sd0 = 45,
    func_sd2 = 46,
    func_sd_card_a = 47,
    func_sd_card_b = 48,
    func_sd_card_c = 49,
    func_sd_card_d = 50,
    func_sd_card_e = 51,
    func_sd_card_f = 52,
    func_sd_card_g = 53,
    func_spdif_out = 54,
    func_spi_m = 55,
    func_spi_s = 56,
    func_sr_edm_sense = 57,
    func_te0 = 58,
    func_te1 = 59,
    func_tsio = 60,
    func_uart0 = 61,
    func_uart1 = 62,
    func_uart2 = 63,
    func_usb_pwr = 64,
    func_usb_vbus = 65,
    func_uui = 66,
    func_vc_i2c0 = 67,
    func_vc_i2c3 = 68,
    func_vc_i2c4 = 69,
    func_vc_i2c5 = 70,
    func_vc_i2csl = 71,
    func_vc_pcm = 72,
    func_vc_pwm0 = 73,
    func_vc_pwm1 = 74,
    func_vc_spi0 = 75,
    func_vc_spi3 = 76,
    func_vc_spi4 = 77,
    func_vc_spi5 = 78,
    func_vc_uart0 = 79,
    func_vc_uart2 = 80,
    func_vc_uart3 = 81,
    func_vc_uart4 = 82,
    // Filler for unused places in a row of alternates. Its value is one past the last real
    // function, so it has no string: bcm2712_func_names ends at index 82. A reader of a row has to
    // compare the number with func_count before using it as an index.
    func__ = 83,  // no function
    // Number of real functions, 0 to 82, and on purpose equal to func__, so that "less than
    // func_count" tells a function from the filler. Both values must go up together when a
    // function is added. The rows store these numbers as uint8_t, so the filler, being the
    // largest, must stay at or below 255.
    func_count = 83,
};

}  // namespace

// Indexed by function number: entry 75 is "vc_spi0" because func_vc_spi0 is 75. The four
// controllers share this one table through their pdata. The asm label fixes the symbol's name in
// the object file to the plain text given, where C++ would otherwise mangle the name of a static
// object; the same holds for the other labelled objects and functions below.
static constexpr const char* bcm2712_func_names[] asm("bcm2712_func_names") = {
    "gpio",  // 0
    "alt1",  // 1
    "alt2",  // 2
    "alt3",  // 3
    "alt4",  // 4
    "alt5",  // 5
    "alt6",  // 6
    "alt7",  // 7
    "alt8",  // 8
    "aon_cpu_standbyb",  // 9
    "aon_fp_4sec_resetb",  // 10
    "aon_gpclk",  // 11
    "aon_pwm",  // 12
    "arm_jtag",  // 13
    "aud_fs_clk0",  // 14
    "avs_pmu_bsc",  // 15
    "bsc_m0",  // 16
    "bsc_m1",  // 17
    "bsc_m2",  // 18
    "bsc_m3",  // 19
    "clk_observe",  // 20
    "ctl_hdmi_5v",  // 21
    "enet0",  // 22
    "enet0_mii",  // 23
    "enet0_rgmii",  // 24
    "ext_sc_clk",  // 25
    "fl0",  // 26
    "fl1",  // 27
    "gpclk0",  // 28
    "gpclk1",  // 29
    "gpclk2",  // 30
    "hdmi_tx0_auto_i2c",  // 31
    "hdmi_tx0_bsc",  // 32
    "hdmi_tx1_auto_i2c",  // 33
    "hdmi_tx1_bsc",  // 34
    "i2s_in",  // 35
    "i2s_out",  // 36
    "ir_in",  // 37
    "mtsif",  // 38
    "mtsif_alt",  // 39
    "mtsif_alt1",  // 40
    "pdm",  // 41
    "pkt",  // 42
    "pm_led_out",  // 43
    "sc0",  // 44
    "sd0",  // 45
    "sd2",  // 46
    "sd_card_a",  // 47
    "sd_card_b",  // 48
    "sd_card_c",  // 49
    "sd_card_d",  // 50
    "sd_card_e",  // 51
    "sd_card_f",  // 52
    "sd_card_g",  // 53
    "spdif_out",  // 54
    "spi_m",  // 55
    "spi_s",  // 56
    "sr_edm_sense",  // 57
    "te0",  // 58
    "te1",  // 59
    "tsio",  // 60
    "uart0",  // 61
    "uart1",  // 62
    "uart2",  // 63
    "usb_pwr",  // 64
    "usb_vbus",  // 65
    "uui",  // 66
    "vc_i2c0",  // 67
    "vc_i2c3",  // 68
    "vc_i2c4",  // 69
    "vc_i2c5",  // 70
    "vc_i2csl",  // 71
    "vc_pcm",  // 72
    "vc_pwm0",  // 73
    "vc_pwm1",  // 74
    "vc_spi0",  // 75
    "vc_spi3",  // 76
    "vc_spi4",  // 77
    "vc_spi5",  // 78
    "vc_uart0",  // 79
    "vc_uart2",  // 80
    "vc_uart3",  // 81
    "vc_uart4",  // 82
};
// Catches a name that was added or dropped without a change to func_count. It compares lengths
// only: two strings that have changed places still pass, and each of the two functions would then
// go by the other's name. Check the index comments as well after an edit.
static_assert(count_of(bcm2712_func_names) == func_count);

// c0
static constexpr pinctrl_pin_desc bcm2712_c0_gpio_pins[] asm("bcm2712_c0_gpio_pins") = {
    {.number = 0, .name = "gpio0", .drv_data = nullptr},
    {.number = 1, .name = "gpio1", .drv_data = nullptr},
    {.number = 2, .name = "gpio2", .drv_data = nullptr},
    {.number = 3, .name = "gpio3", .drv_data = nullptr},
    {.number = 4, .name = "gpio4", .drv_data = nullptr},
    {.number = 5, .name = "gpio5", .drv_data = nullptr},
    {.number = 6, .name = "gpio6", .drv_data = nullptr},
    {.number = 7, .name = "gpio7", .drv_data = nullptr},
    {.number = 8, .name = "gpio8", .drv_data = nullptr},
    {.number = 9, .name = "gpio9", .drv_data = nullptr},
    {.number = 10, .name = "gpio10", .drv_data = nullptr},
    {.number = 11, .name = "gpio11", .drv_data = nullptr},
    {.number = 12, .name = "gpio12", .drv_data = nullptr},
    {.number = 13, .name = "gpio13", .drv_data = nullptr},
    {.number = 14, .name = "gpio14", .drv_data = nullptr},
    {.number = 15, .name = "gpio15", .drv_data = nullptr},
    {.number = 16, .name = "gpio16", .drv_data = nullptr},
    {.number = 17, .name = "gpio17", .drv_data = nullptr},
    {.number = 18, .name = "gpio18", .drv_data = nullptr},
    {.number = 19, .name = "gpio19", .drv_data = nullptr},
    {.number = 20, .name = "gpio20", .drv_data = nullptr},
    {.number = 21, .name = "gpio21", .drv_data = nullptr},
    {.number = 22, .name = "gpio22", .drv_data = nullptr},
    {.number = 23, .name = "gpio23", .drv_data = nullptr},
    {.number = 24, .name = "gpio24", .drv_data = nullptr},
    {.number = 25, .name = "gpio25", .drv_data = nullptr},
    {.number = 26, .name = "gpio26", .drv_data = nullptr},
    {.number = 27, .name = "gpio27", .drv_data = nullptr},
    {.number = 28, .name = "gpio28", .drv_data = nullptr},
    {.number = 29, .name = "gpio29", .drv_data = nullptr},
    {.number = 30, .name = "gpio30", .drv_data = nullptr},
    {.number = 31, .name = "gpio31", .drv_data = nullptr},
    {.number = 32, .name = "gpio32", .drv_data = nullptr},
    {.number = 33, .name = "gpio33", .drv_data = nullptr},
    {.number = 34, .name = "gpio34", .drv_data = nullptr},
    {.number = 35, .name = "gpio35", .drv_data = nullptr},
    {.number = 36, .name = "gpio36", .drv_data = nullptr},
    {.number = 37, .name = "gpio37", .drv_data = nullptr},
    {.number = 38, .name = "gpio38", .drv_data = nullptr},
    {.number = 39, .name = "gpio39", .drv_data = nullptr},
    {.number = 40, .name = "gpio40", .drv_data = nullptr},
    {.number = 41, .name = "gpio41", .drv_data = nullptr},
    {.number = 42, .name = "gpio42", .drv_data = nullptr},
    {.number = 43, .name = "gpio43", .drv_data = nullptr},
    {.number = 44, .name = "gpio44", .drv_data = nullptr},
    {.number = 45, .name = "gpio45", .drv_data = nullptr},
    {.number = 46, .name = "gpio46", .drv_data = nullptr},
    {.number = 47, .name = "gpio47", .drv_data = nullptr},
    {.number = 48, .name = "gpio48", .drv_data = nullptr},
    {.number = 49, .name = "gpio49", .drv_data = nullptr},
    {.number = 50, .name = "gpio50", .drv_data = nullptr},
    {.number = 51, .name = "gpio51", .drv_data = nullptr},
    {.number = 52, .name = "gpio52", .drv_data = nullptr},
    {.number = 53, .name = "gpio53", .drv_data = nullptr},
    {.number = 54, .name = "emmc_cmd", .drv_data = nullptr},
    {.number = 55, .name = "emmc_ds", .drv_data = nullptr},
    {.number = 56, .name = "emmc_clk", .drv_data = nullptr},
    {.number = 57, .name = "emmc_dat0", .drv_data = nullptr},
    {.number = 58, .name = "emmc_dat1", .drv_data = nullptr},
    {.number = 59, .name = "emmc_dat2", .drv_data = nullptr},
    {.number = 60, .name = "emmc_dat3", .drv_data = nullptr},
    {.number = 61, .name = "emmc_dat4", .drv_data = nullptr},
    {.number = 62, .name = "emmc_dat5", .drv_data = nullptr},
    {.number = 63, .name = "emmc_dat6", .drv_data = nullptr},
    {.number = 64, .name = "emmc_dat7", .drv_data = nullptr},
};
// 65 is 54 GPIO pins, numbers 0 to 53, plus 11 eMMC pins, numbers 54 to 64. There are no gaps on
// this controller, so a pin's number equals its position in this table. That does not carry over
// to the three pin tables further down, which skip numbers.
static_assert(count_of(bcm2712_c0_gpio_pins) == 65);

// One entry per pin number. For the GPIO pins mux_bit is 0x8000 plus four times the number: gpio53
// gives 0x8000 + 212 = 0x80d4. The eMMC pins hold 0x0000 there and have a pad position only.
// Because of the 0x8000, gpio0 at offset zero still differs from an entry without a mux. pad_bit
// rises by two per pin but skips values ending in binary 11110: gpio7 has 0x00fc and gpio8 has
// 0x0100, not 0x00fe. It can't be computed from the pin number by one multiplication.
static constexpr pin_regs bcm2712_c0_gpio_pin_regs[] asm("bcm2712_c0_gpio_pin_regs") = {
    {.mux_bit = 0x8000, .pad_bit = 0x00ee},  // 0: gpio0
    {.mux_bit = 0x8004, .pad_bit = 0x00f0},  // 1: gpio1
    {.mux_bit = 0x8008, .pad_bit = 0x00f2},  // 2: gpio2
    {.mux_bit = 0x800c, .pad_bit = 0x00f4},  // 3: gpio3
    {.mux_bit = 0x8010, .pad_bit = 0x00f6},  // 4: gpio4
    {.mux_bit = 0x8014, .pad_bit = 0x00f8},  // 5: gpio5
    {.mux_bit = 0x8018, .pad_bit = 0x00fa},  // 6: gpio6
    {.mux_bit = 0x801c, .pad_bit = 0x00fc},  // 7: gpio7
    {.mux_bit = 0x8020, .pad_bit = 0x0100},  // 8: gpio8
    {.mux_bit = 0x8024, .pad_bit = 0x0102},  // 9: gpio9
    {.mux_bit = 0x8028, .pad_bit = 0x0104},  // 10: gpio10
    {.mux_bit = 0x802c, .pad_bit = 0x0106},  // 11: gpio11
    {.mux_bit = 0x8030, .pad_bit = 0x0108},  // 12: gpio12
    {.mux_bit = 0x8034, .pad_bit = 0x010a},  // 13: gpio13
    {.mux_bit = 0x8038, .pad_bit = 0x010c},  // 14: gpio14
    {.mux_bit = 0x803c, .pad_bit = 0x010e},  // 15: gpio15
    {.mux_bit = 0x8040, .pad_bit = 0x0110},  // 16: gpio16
    {.mux_bit = 0x8044, .pad_bit = 0x0112},  // 17: gpio17
    {.mux_bit = 0x8048, .pad_bit = 0x0114},  // 18: gpio18
    {.mux_bit = 0x804c, .pad_bit = 0x0116},  // 19: gpio19
    {.mux_bit = 0x8050, .pad_bit = 0x0118},  // 20: gpio20
    {.mux_bit = 0x8054, .pad_bit = 0x011a},  // 21: gpio21
    {.mux_bit = 0x8058, .pad_bit = 0x011c},  // 22: gpio22
    {.mux_bit = 0x805c, .pad_bit = 0x0120},  // 23: gpio23
    {.mux_bit = 0x8060, .pad_bit = 0x0122},  // 24: gpio24
    {.mux_bit = 0x8064, .pad_bit = 0x0124},  // 25: gpio25
    {.mux_bit = 0x8068, .pad_bit = 0x0126},  // 26: gpio26
    {.mux_bit = 0x806c, .pad_bit = 0x0128},  // 27: gpio27
    {.mux_bit = 0x8070, .pad_bit = 0x012a},  // 28: gpio28
    {.mux_bit = 0x8074, .pad_bit = 0x012c},  // 29: gpio29
    {.mux_bit = 0x8078, .pad_bit = 0x012e},  // 30: gpio30
    {.mux_bit = 0x807c, .pad_bit = 0x0130},  // 31: gpio31
    {.mux_bit = 0x8080, .pad_bit = 0x0132},  // 32: gpio32
    {.mux_bit = 0x8084, .pad_bit = 0x0134},  // 33: gpio33
    {.mux_bit = 0x8088, .pad_bit = 0x0136},  // 34: gpio34
    {.mux_bit = 0x808c, .pad_bit = 0x0138},  // 35: gpio35
    {.mux_bit = 0x8090, .pad_bit = 0x013a},  // 36: gpio36
    {.mux_bit = 0x8094, .pad_bit = 0x013c},  // 37: gpio37
    {.mux_bit = 0x8098, .pad_bit = 0x0140},  // 38: gpio38
    {.mux_bit = 0x809c, .pad_bit = 0x0142},  // 39: gpio39
    {.mux_bit = 0x80a0, .pad_bit = 0x0144},  // 40: gpio40
    {.mux_bit = 0x80a4, .pad_bit = 0x0146},  // 41: gpio41
    {.mux_bit = 0x80a8, .pad_bit = 0x0148},  // 42: gpio42
    {.mux_bit = 0x80ac, .pad_bit = 0x014a},  // 43: gpio43
    {.mux_bit = 0x80b0, .pad_bit = 0x014c},  // 44: gpio44
    {.mux_bit = 0x80b4, .pad_bit = 0x014e},  // 45: gpio45
    {.mux_bit = 0x80b8, .pad_bit = 0x0150},  // 46: gpio46
    {.mux_bit = 0x80bc, .pad_bit = 0x0152},  // 47: gpio47
    {.mux_bit = 0x80c0, .pad_bit = 0x0154},  // 48: gpio48
    {.mux_bit = 0x80c4, .pad_bit = 0x0156},  // 49: gpio49
    {.mux_bit = 0x80c8, .pad_bit = 0x0158},  // 50: gpio50
    {.mux_bit = 0x80cc, .pad_bit = 0x015a},  // 51: gpio51
    {.mux_bit = 0x80d0, .pad_bit = 0x015c},  // 52: gpio52
    {.mux_bit = 0x80d4, .pad_bit = 0x0160},  // 53: gpio53
    {.mux_bit = 0x0000, .pad_bit = 0x0162},  // 54: emmc_cmd
    {.mux_bit = 0x0000, .pad_bit = 0x0164},  // 55: emmc_ds
    {.mux_bit = 0x0000, .pad_bit = 0x0166},  // 56: emmc_clk
    {.mux_bit = 0x0000, .pad_bit = 0x0168},  // 57: emmc_dat0
    {.mux_bit = 0x0000, .pad_bit = 0x016a},  // 58: emmc_dat1
    {.mux_bit = 0x0000, .pad_bit = 0x016c},  // 59: emmc_dat2
    {.mux_bit = 0x0000, .pad_bit = 0x016e},  // 60: emmc_dat3
    {.mux_bit = 0x0000, .pad_bit = 0x0170},  // 61: emmc_dat4
    {.mux_bit = 0x0000, .pad_bit = 0x0172},  // 62: emmc_dat5
    {.mux_bit = 0x0000, .pad_bit = 0x0174},  // 63: emmc_dat6
    {.mux_bit = 0x0000, .pad_bit = 0x0176},  // 64: emmc_dat7
};
// Must equal the length of bcm2712_c0_gpio_pins, since here the highest pin number is 64 and the
// entry's position is the pin number. An entry lost in the middle would shift the registers of the
// pins after it, and this count is what stops such a build.
static_assert(count_of(bcm2712_c0_gpio_pin_regs) == 65);

// Row n belongs to gpio n, and the place within the row is the alternate. Example: place 5 of
// gpio0 holds func_vc_spi0, which is 75, and entry 75 of the name table is "vc_spi0"; place 7
// holds func__, which has no name. The same function sits at different places on different pins:
// func_vc_spi0 is at place 5 on gpio0, 6 on gpio1 and 0 on gpio42. A row may also name a function
// twice, as gpio50 does with func_sc0 at places 0 and 2, so a search by number finds the first
// match unless it goes on.
static constexpr uint8_t bcm2712_c0_gpio_alt_funcs[][8] asm("bcm2712_c0_gpio_alt_funcs") = {
    {func_bsc_m3, func_vc_i2c0, func_gpclk0, func_enet0, func_vc_pwm1, func_vc_spi0, func_ir_in, func__},  // gpio0
    {func_bsc_m3, func_vc_i2c0, func_gpclk1, func_enet0, func_vc_pwm1, func_sr_edm_sense, func_vc_spi0, func_vc_uart3},  // gpio1
    {func_pdm, func_i2s_in, func_gpclk2, func_vc_spi4, func_pkt, func_vc_spi0, func_vc_uart3, func__},  // gpio2
    {func_pdm, func_i2s_in, func_vc_spi4, func_pkt, func_vc_spi0, func_vc_uart3, func__, func__},  // gpio3
    {func_pdm, func_i2s_in, func_arm_jtag, func_vc_spi4, func_pkt, func_vc_spi0, func_vc_uart3, func__},  // gpio4
    {func_pdm, func_vc_i2c3, func_arm_jtag, func_sd_card_e, func_vc_spi4, func_pkt, func_vc_pcm, func_vc_i2c5},  // gpio5
    {func_pdm, func_vc_i2c3, func_arm_jtag, func_sd_card_e, func_vc_spi4, func_pkt, func_vc_pcm, func_vc_i2c5},  // gpio6
    {func_i2s_out, func_spdif_out, func_arm_jtag, func_sd_card_e, func_vc_i2c3, func_enet0_rgmii, func_vc_pcm, func_vc_spi4},  // gpio7
    {func_i2s_out, func_aud_fs_clk0, func_arm_jtag, func_sd_card_e, func_vc_i2c3, func_enet0_mii, func_vc_pcm, func_vc_spi4},  // gpio8
    {func_i2s_out, func_aud_fs_clk0, func_arm_jtag, func_sd_card_e, func_enet0_mii, func_sd_card_c, func_vc_spi4, func__},  // gpio9
    {func_bsc_m3, func_mtsif_alt1, func_i2s_in, func_i2s_out, func_vc_spi5, func_enet0_mii, func_sd_card_c, func_vc_spi4},  // gpio10
    {func_bsc_m3, func_mtsif_alt1, func_i2s_in, func_i2s_out, func_vc_spi5, func_enet0_mii, func_sd_card_c, func_vc_spi4},  // gpio11
    {func_spi_s, func_mtsif_alt1, func_i2s_in, func_i2s_out, func_vc_spi5, func_vc_i2csl, func_sd0, func_sd_card_d},  // gpio12
    {func_spi_s, func_mtsif_alt1, func_i2s_out, func_usb_vbus, func_vc_spi5, func_vc_i2csl, func_sd0, func_sd_card_d},  // gpio13
    {func_spi_s, func_vc_i2csl, func_enet0_rgmii, func_arm_jtag, func_vc_spi5, func_vc_pwm0, func_vc_i2c4, func_sd_card_d},  // gpio14
    {func_spi_s, func_vc_i2csl, func_vc_spi3, func_arm_jtag, func_vc_pwm0, func_vc_i2c4, func_gpclk0, func__},  // gpio15
    {func_sd_card_b, func_i2s_out, func_vc_spi3, func_i2s_in, func_sd0, func_enet0_rgmii, func_gpclk1, func__},  // gpio16
    {func_sd_card_b, func_i2s_out, func_vc_spi3, func_i2s_in, func_ext_sc_clk, func_sd0, func_enet0_rgmii, func_gpclk2},  // gpio17
    {func_sd_card_b, func_i2s_out, func_vc_spi3, func_i2s_in, func_sd0, func_enet0_rgmii, func_vc_pwm1, func__},  // gpio18
    {func_sd_card_b, func_usb_pwr, func_vc_spi3, func_pkt, func_spdif_out, func_sd0, func_ir_in, func_vc_pwm1},  // gpio19
    {func_sd_card_b, func_uui, func_vc_uart0, func_arm_jtag, func_uart2, func_usb_pwr, func_vc_pcm, func_vc_uart4},  // gpio20
    {func_usb_pwr, func_uui, func_vc_uart0, func_arm_jtag, func_uart2, func_sd_card_b, func_vc_pcm, func_vc_uart4},  // gpio21
    {func_usb_pwr, func_enet0, func_vc_uart0, func_mtsif, func_uart2, func_usb_vbus, func_vc_pcm, func_vc_i2c5},  // gpio22
    {func_usb_vbus, func_enet0, func_vc_uart0, func_mtsif, func_uart2, func_i2s_out, func_vc_pcm, func_vc_i2c5},  // gpio23
    {func_mtsif, func_pkt, func_uart0, func_enet0_rgmii, func_enet0_rgmii, func_vc_i2c4, func_vc_uart3, func__},  // gpio24
    {func_mtsif, func_pkt, func_sc0, func_uart0, func_enet0_rgmii, func_enet0_rgmii, func_vc_i2c4, func_vc_uart3},  // gpio25
    {func_mtsif, func_pkt, func_sc0, func_uart0, func_enet0_rgmii, func_vc_uart4, func_vc_spi5, func__},  // gpio26
    {func_mtsif, func_pkt, func_sc0, func_uart0, func_enet0_rgmii, func_vc_uart4, func_vc_spi5, func__},  // gpio27
    {func_mtsif, func_pkt, func_sc0, func_enet0_rgmii, func_vc_uart4, func_vc_spi5, func__, func__},  // gpio28
    {func_mtsif, func_pkt, func_sc0, func_enet0_rgmii, func_vc_uart4, func_vc_spi5, func__, func__},  // gpio29
    {func_mtsif, func_pkt, func_sc0, func_sd2, func_enet0_rgmii, func_gpclk0, func_vc_pwm0, func__},  // gpio30
    {func_mtsif, func_pkt, func_sc0, func_sd2, func_enet0_rgmii, func_vc_spi3, func_vc_pwm0, func__},  // gpio31
    {func_mtsif, func_pkt, func_sc0, func_sd2, func_enet0_rgmii, func_vc_spi3, func_vc_uart3, func__},  // gpio32
    {func_mtsif, func_pkt, func_sd2, func_enet0_rgmii, func_vc_spi3, func_vc_uart3, func__, func__},  // gpio33
    {func_mtsif, func_pkt, func_ext_sc_clk, func_sd2, func_enet0_rgmii, func_vc_spi3, func_vc_i2c5, func__},  // gpio34
    {func_mtsif, func_pkt, func_sd2, func_enet0_rgmii, func_vc_spi3, func_vc_i2c5, func__, func__},  // gpio35
    {func_sd0, func_mtsif, func_sc0, func_i2s_in, func_vc_uart3, func_vc_uart2, func__, func__},  // gpio36
    {func_sd0, func_mtsif, func_sc0, func_vc_spi0, func_i2s_in, func_vc_uart3, func_vc_uart2, func__},  // gpio37
    {func_sd0, func_mtsif_alt, func_sc0, func_vc_spi0, func_i2s_in, func_vc_uart3, func_vc_uart2, func__},  // gpio38
    {func_sd0, func_mtsif_alt, func_sc0, func_vc_spi0, func_vc_uart3, func_vc_uart2, func__, func__},  // gpio39
    {func_sd0, func_mtsif_alt, func_sc0, func_vc_spi0, func_bsc_m3, func__, func__, func__},  // gpio40
    {func_sd0, func_mtsif_alt, func_sc0, func_vc_spi0, func_bsc_m3, func__, func__, func__},  // gpio41
    {func_vc_spi0, func_mtsif_alt, func_vc_i2c0, func_sd_card_a, func_mtsif_alt1, func_arm_jtag, func_pdm, func_spi_m},  // gpio42
    {func_vc_spi0, func_mtsif_alt, func_vc_i2c0, func_sd_card_a, func_mtsif_alt1, func_arm_jtag, func_pdm, func_spi_m},  // gpio43
    {func_vc_spi0, func_mtsif_alt, func_enet0, func_sd_card_a, func_mtsif_alt1, func_arm_jtag, func_pdm, func_spi_m},  // gpio44
    {func_vc_spi0, func_mtsif_alt, func_enet0, func_sd_card_a, func_mtsif_alt1, func_arm_jtag, func_pdm, func_spi_m},  // gpio45
    {func_vc_spi0, func_mtsif_alt, func_sd_card_a, func_mtsif_alt1, func_arm_jtag, func_pdm, func_spi_m, func__},  // gpio46
    {func_enet0, func_mtsif_alt, func_i2s_out, func_mtsif_alt1, func_arm_jtag, func__, func__, func__},  // gpio47
    {func_sc0, func_usb_pwr, func_spdif_out, func_mtsif, func__, func__, func__, func__},  // gpio48
    {func_sc0, func_usb_pwr, func_aud_fs_clk0, func_mtsif, func__, func__, func__, func__},  // gpio49
    {func_sc0, func_usb_vbus, func_sc0, func__, func__, func__, func__, func__},  // gpio50
    {func_sc0, func_enet0, func_sc0, func_sr_edm_sense, func__, func__, func__, func__},  // gpio51
    {func_sc0, func_enet0, func_vc_pwm1, func__, func__, func__, func__, func__},  // gpio52
    {func_sc0, func_enet0_rgmii, func_ext_sc_clk, func__, func__, func__, func__, func__},  // gpio53
};
// 54 rows for gpio0 to gpio53. The eMMC pins, 54 to 64, have no alternates and so no row. The
// assertion guards the number of rows, not their width: a row that is too long fails to compile on
// its own, but one that is too short is filled with zeros, which means func_gpio.
static_assert(count_of(bcm2712_c0_gpio_alt_funcs) == 54);

// Wraps each row in a descriptor that is indexed by pin number. n_funcs is the width of the row,
// not the number of usable functions: gpio50 has three real entries and five fillers, yet says 8.
// A loop over the row must therefore expect func__. The mask 0xf spans four bits, the same
// distance as the step between neighbouring mux_bit values above, and its 16 values leave room for
// eight alternates and plain GPIO.
static constexpr brcmstb_pin_funcs bcm2712_c0_gpio_pin_funcs[] asm("bcm2712_c0_gpio_pin_funcs") = {
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[0], .n_funcs = 8},  // 0: gpio0
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[1], .n_funcs = 8},  // 1: gpio1
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[2], .n_funcs = 8},  // 2: gpio2
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[3], .n_funcs = 8},  // 3: gpio3
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[4], .n_funcs = 8},  // 4: gpio4
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[5], .n_funcs = 8},  // 5: gpio5
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[6], .n_funcs = 8},  // 6: gpio6
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[7], .n_funcs = 8},  // 7: gpio7
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[8], .n_funcs = 8},  // 8: gpio8
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[9], .n_funcs = 8},  // 9: gpio9
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[10], .n_funcs = 8},  // 10: gpio10
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[11], .n_funcs = 8},  // 11: gpio11
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[12], .n_funcs = 8},  // 12: gpio12
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[13], .n_funcs = 8},  // 13: gpio13
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[14], .n_funcs = 8},  // 14: gpio14
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[15], .n_funcs = 8},  // 15: gpio15
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[16], .n_funcs = 8},  // 16: gpio16
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[17], .n_funcs = 8},  // 17: gpio17
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[18], .n_funcs = 8},  // 18: gpio18
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[19], .n_funcs = 8},  // 19: gpio19
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[20], .n_funcs = 8},  // 20: gpio20
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[21], .n_funcs = 8},  // 21: gpio21
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[22], .n_funcs = 8},  // 22: gpio22
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[23], .n_funcs = 8},  // 23: gpio23
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[24], .n_funcs = 8},  // 24: gpio24
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[25], .n_funcs = 8},  // 25: gpio25
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[26], .n_funcs = 8},  // 26: gpio26
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[27], .n_funcs = 8},  // 27: gpio27
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[28], .n_funcs = 8},  // 28: gpio28
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[29], .n_funcs = 8},  // 29: gpio29
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[30], .n_funcs = 8},  // 30: gpio30
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[31], .n_funcs = 8},  // 31: gpio31
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[32], .n_funcs = 8},  // 32: gpio32
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[33], .n_funcs = 8},  // 33: gpio33
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[34], .n_funcs = 8},  // 34: gpio34
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[35], .n_funcs = 8},  // 35: gpio35
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[36], .n_funcs = 8},  // 36: gpio36
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[37], .n_funcs = 8},  // 37: gpio37
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[38], .n_funcs = 8},  // 38: gpio38
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[39], .n_funcs = 8},  // 39: gpio39
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[40], .n_funcs = 8},  // 40: gpio40
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[41], .n_funcs = 8},  // 41: gpio41
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[42], .n_funcs = 8},  // 42: gpio42
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[43], .n_funcs = 8},  // 43: gpio43
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[44], .n_funcs = 8},  // 44: gpio44
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[45], .n_funcs = 8},  // 45: gpio45
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[46], .n_funcs = 8},  // 46: gpio46
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[47], .n_funcs = 8},  // 47: gpio47
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[48], .n_funcs = 8},  // 48: gpio48
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[49], .n_funcs = 8},  // 49: gpio49
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[50], .n_funcs = 8},  // 50: gpio50
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[51], .n_funcs = 8},  // 51: gpio51
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[52], .n_funcs = 8},  // 52: gpio52
    {.func_mask = 0xf, .funcs = bcm2712_c0_gpio_alt_funcs[53], .n_funcs = 8},  // 53: gpio53
};
// Same count as the rows of alternates, because on this controller descriptor n points to row n.
// The table stops at gpio53, while the pin and register tables go on to number 64; an index taken
// from those two is valid here only up to 53.
static_assert(count_of(bcm2712_c0_gpio_pin_funcs) == 54);

// c0_aon
static constexpr pinctrl_pin_desc bcm2712_c0_aon_gpio_pins[] asm("bcm2712_c0_aon_gpio_pins") = {
    {.number = 0, .name = "aon_gpio0", .drv_data = nullptr},
    {.number = 1, .name = "aon_gpio1", .drv_data = nullptr},
    {.number = 2, .name = "aon_gpio2", .drv_data = nullptr},
    {.number = 3, .name = "aon_gpio3", .drv_data = nullptr},
    {.number = 4, .name = "aon_gpio4", .drv_data = nullptr},
    {.number = 5, .name = "aon_gpio5", .drv_data = nullptr},
    {.number = 6, .name = "aon_gpio6", .drv_data = nullptr},
    {.number = 7, .name = "aon_gpio7", .drv_data = nullptr},
    {.number = 8, .name = "aon_gpio8", .drv_data = nullptr},
    {.number = 9, .name = "aon_gpio9", .drv_data = nullptr},
    {.number = 10, .name = "aon_gpio10", .drv_data = nullptr},
    {.number = 11, .name = "aon_gpio11", .drv_data = nullptr},
    {.number = 12, .name = "aon_gpio12", .drv_data = nullptr},
    {.number = 13, .name = "aon_gpio13", .drv_data = nullptr},
    {.number = 14, .name = "aon_gpio14", .drv_data = nullptr},
    {.number = 15, .name = "aon_gpio15", .drv_data = nullptr},
    {.number = 16, .name = "aon_gpio16", .drv_data = nullptr},
    {.number = 32, .name = "aon_sgpio0", .drv_data = nullptr},
    {.number = 33, .name = "aon_sgpio1", .drv_data = nullptr},
    {.number = 34, .name = "aon_sgpio2", .drv_data = nullptr},
    {.number = 35, .name = "aon_sgpio3", .drv_data = nullptr},
    {.number = 36, .name = "aon_sgpio4", .drv_data = nullptr},
    {.number = 37, .name = "aon_sgpio5", .drv_data = nullptr},
};
// 17 pins aon_gpio0 to aon_gpio16 plus 6 pins aon_sgpio0 to aon_sgpio5. The second group starts at
// number 32, so position and number part company: aon_sgpio0 is the entry at position 17 but is
// pin 32. Use the number field, not the position, to reach the register table.
static_assert(count_of(bcm2712_c0_aon_gpio_pins) == 23);

// Indexed by pin number like the main controller's table, with zero entries for the numbers 17 to
// 31 that no pin uses. Standard C++ has no way to initialise an array element by index, so the gap
// has to be written out; without it aon_sgpio0 would land at 17. The mux positions of the aon_gpio
// pins are 0x8060 plus four times the number, as in 0x80a0 for aon_gpio16. Those of the aon_sgpio
// pins lie below that and are not evenly spaced: 0x800c is followed by 0x8020 and 0x8040. Their
// pad_bit is 0xffff instead of a position.
static constexpr pin_regs bcm2712_c0_aon_gpio_pin_regs[] asm("bcm2712_c0_aon_gpio_pin_regs") = {
    {.mux_bit = 0x8060, .pad_bit = 0x00d4},  // 0: aon_gpio0
    {.mux_bit = 0x8064, .pad_bit = 0x00d6},  // 1: aon_gpio1
    {.mux_bit = 0x8068, .pad_bit = 0x00d8},  // 2: aon_gpio2
    {.mux_bit = 0x806c, .pad_bit = 0x00da},  // 3: aon_gpio3
    {.mux_bit = 0x8070, .pad_bit = 0x00dc},  // 4: aon_gpio4
    {.mux_bit = 0x8074, .pad_bit = 0x00e0},  // 5: aon_gpio5
    {.mux_bit = 0x8078, .pad_bit = 0x00e2},  // 6: aon_gpio6
    {.mux_bit = 0x807c, .pad_bit = 0x00e4},  // 7: aon_gpio7
    {.mux_bit = 0x8080, .pad_bit = 0x00e6},  // 8: aon_gpio8
    {.mux_bit = 0x8084, .pad_bit = 0x00e8},  // 9: aon_gpio9
    {.mux_bit = 0x8088, .pad_bit = 0x00ea},  // 10: aon_gpio10
    {.mux_bit = 0x808c, .pad_bit = 0x00ec},  // 11: aon_gpio11
    {.mux_bit = 0x8090, .pad_bit = 0x00ee},  // 12: aon_gpio12
    {.mux_bit = 0x8094, .pad_bit = 0x00f0},  // 13: aon_gpio13
    {.mux_bit = 0x8098, .pad_bit = 0x00f2},  // 14: aon_gpio14
    {.mux_bit = 0x809c, .pad_bit = 0x00f4},  // 15: aon_gpio15
    {.mux_bit = 0x80a0, .pad_bit = 0x00f6},  // 16: aon_gpio16
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 17: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 18: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 19: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 20: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 21: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 22: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 23: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 24: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 25: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 26: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 27: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 28: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 29: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 30: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 31: no pin
    {.mux_bit = 0x8000, .pad_bit = 0xffff},  // 32: aon_sgpio0
    {.mux_bit = 0x8004, .pad_bit = 0xffff},  // 33: aon_sgpio1
    {.mux_bit = 0x8008, .pad_bit = 0xffff},  // 34: aon_sgpio2
    {.mux_bit = 0x800c, .pad_bit = 0xffff},  // 35: aon_sgpio3
    {.mux_bit = 0x8020, .pad_bit = 0xffff},  // 36: aon_sgpio4
    {.mux_bit = 0x8040, .pad_bit = 0xffff},  // 37: aon_sgpio5
};
// 38 is the highest pin number, 37, plus one: 17 GPIO entries, 15 entries for the gap and 6 for
// the aon_sgpio pins. It is larger than the 23 pins of the descriptor table because the gap counts
// here. If an entry of the gap goes missing, the aon_sgpio registers slide to the wrong numbers.
static_assert(count_of(bcm2712_c0_aon_gpio_pin_regs) == 38);

// Row n belongs to aon_gpio n. Function numbers are shared with the main controller, the places
// are not: func_vc_uart0 is at place 4 on aon_gpio6 and at place 2 on aon_gpio12. On aon_gpio12
// func_tsio appears at places 0 and 3, so the function alone doesn't settle the place there.
static constexpr uint8_t bcm2712_c0_aon_gpio_alt_funcs[][8] asm("bcm2712_c0_aon_gpio_alt_funcs") = {
    {func_ir_in, func_vc_spi0, func_vc_uart3, func_vc_i2c3, func_te0, func_vc_i2c0, func__, func__},  // aon_gpio0
    {func_vc_pwm0, func_vc_spi0, func_vc_uart3, func_vc_i2c3, func_te1, func_aon_pwm, func_vc_i2c0, func_vc_pwm1},  // aon_gpio1
    {func_vc_pwm0, func_vc_spi0, func_vc_uart3, func_ctl_hdmi_5v, func_fl0, func_aon_pwm, func_ir_in, func_vc_pwm1},  // aon_gpio2
    {func_ir_in, func_vc_spi0, func_vc_uart3, func_aon_fp_4sec_resetb, func_fl1, func_sd_card_g, func_aon_gpclk, func__},  // aon_gpio3
    {func_gpclk0, func_vc_spi0, func_vc_i2csl, func_aon_gpclk, func_pm_led_out, func_aon_pwm, func_sd_card_g, func_vc_pwm0},  // aon_gpio4
    {func_gpclk1, func_ir_in, func_vc_i2csl, func_clk_observe, func_aon_pwm, func_sd_card_g, func_vc_pwm0, func__},  // aon_gpio5
    {func_uart1, func_vc_uart4, func_gpclk2, func_ctl_hdmi_5v, func_vc_uart0, func_vc_spi3, func__, func__},  // aon_gpio6
    {func_uart1, func_vc_uart4, func_gpclk0, func_aon_pwm, func_vc_uart0, func_vc_spi3, func__, func__},  // aon_gpio7
    {func_uart1, func_vc_uart4, func_vc_i2csl, func_ctl_hdmi_5v, func_vc_uart0, func_vc_spi3, func__, func__},  // aon_gpio8
    {func_uart1, func_vc_uart4, func_vc_i2csl, func_aon_pwm, func_vc_uart0, func_vc_spi3, func__, func__},  // aon_gpio9
    {func_tsio, func_ctl_hdmi_5v, func_sc0, func_spdif_out, func_vc_spi5, func_usb_pwr, func_aon_gpclk, func_sd_card_f},  // aon_gpio10
    {func_tsio, func_uart0, func_sc0, func_aud_fs_clk0, func_vc_spi5, func_usb_vbus, func_vc_uart2, func_sd_card_f},  // aon_gpio11
    {func_tsio, func_uart0, func_vc_uart0, func_tsio, func_vc_spi5, func_usb_pwr, func_vc_uart2, func_sd_card_f},  // aon_gpio12
    {func_bsc_m1, func_uart0, func_vc_uart0, func_uui, func_vc_spi5, func_arm_jtag, func_vc_uart2, func_vc_i2c3},  // aon_gpio13
    {func_bsc_m1, func_uart0, func_vc_uart0, func_uui, func_vc_spi5, func_arm_jtag, func_vc_uart2, func_vc_i2c3},  // aon_gpio14
    {func_ir_in, func_aon_fp_4sec_resetb, func_vc_uart0, func_pm_led_out, func_ctl_hdmi_5v, func_aon_pwm, func_aon_gpclk, func__},  // aon_gpio15
    {func_aon_cpu_standbyb, func_gpclk0, func_pm_led_out, func_ctl_hdmi_5v, func_vc_pwm0, func_usb_pwr, func_aud_fs_clk0, func__},  // aon_gpio16
};
// Covers aon_gpio0 to aon_gpio16. The aon_sgpio pins have register entries but no row of
// alternates, which is why this count is 17 and not 23.
static_assert(count_of(bcm2712_c0_aon_gpio_alt_funcs) == 17);

// Position, pin number and row number agree here, since aon_gpio0 to aon_gpio16 have no gap among
// them. Keep it that way when editing: a descriptor that points to a neighbour's row compiles, and
// the pin would then offer the neighbour's functions.
static constexpr brcmstb_pin_funcs bcm2712_c0_aon_gpio_pin_funcs[] asm("bcm2712_c0_aon_gpio_pin_funcs") = {
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[0], .n_funcs = 8},  // 0: aon_gpio0
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[1], .n_funcs = 8},  // 1: aon_gpio1
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[2], .n_funcs = 8},  // 2: aon_gpio2
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[3], .n_funcs = 8},  // 3: aon_gpio3
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[4], .n_funcs = 8},  // 4: aon_gpio4
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[5], .n_funcs = 8},  // 5: aon_gpio5
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[6], .n_funcs = 8},  // 6: aon_gpio6
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[7], .n_funcs = 8},  // 7: aon_gpio7
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[8], .n_funcs = 8},  // 8: aon_gpio8
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[9], .n_funcs = 8},  // 9: aon_gpio9
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[10], .n_funcs = 8},  // 10: aon_gpio10
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[11], .n_funcs = 8},  // 11: aon_gpio11
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[12], .n_funcs = 8},  // 12: aon_gpio12
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[13], .n_funcs = 8},  // 13: aon_gpio13
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[14], .n_funcs = 8},  // 14: aon_gpio14
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[15], .n_funcs = 8},  // 15: aon_gpio15
    {.func_mask = 0xf, .funcs = bcm2712_c0_aon_gpio_alt_funcs[16], .n_funcs = 8},  // 16: aon_gpio16
};
// One descriptor for each row above. The last valid index is 16; the numbers 17 to 31 name no pin,
// and 32 to 37 are the aon_sgpio pins, which have no descriptor.
static_assert(count_of(bcm2712_c0_aon_gpio_pin_funcs) == 17);

// d0
static constexpr pinctrl_pin_desc bcm2712_d0_gpio_pins[] asm("bcm2712_d0_gpio_pins") = {
    {.number = 1, .name = "gpio1", .drv_data = nullptr},
    {.number = 2, .name = "gpio2", .drv_data = nullptr},
    {.number = 3, .name = "gpio3", .drv_data = nullptr},
    {.number = 4, .name = "gpio4", .drv_data = nullptr},
    {.number = 10, .name = "gpio10", .drv_data = nullptr},
    {.number = 11, .name = "gpio11", .drv_data = nullptr},
    {.number = 12, .name = "gpio12", .drv_data = nullptr},
    {.number = 13, .name = "gpio13", .drv_data = nullptr},
    {.number = 14, .name = "gpio14", .drv_data = nullptr},
    {.number = 15, .name = "gpio15", .drv_data = nullptr},
    {.number = 18, .name = "gpio18", .drv_data = nullptr},
    {.number = 19, .name = "gpio19", .drv_data = nullptr},
    {.number = 20, .name = "gpio20", .drv_data = nullptr},
    {.number = 21, .name = "gpio21", .drv_data = nullptr},
    {.number = 22, .name = "gpio22", .drv_data = nullptr},
    {.number = 23, .name = "gpio23", .drv_data = nullptr},
    {.number = 24, .name = "gpio24", .drv_data = nullptr},
    {.number = 25, .name = "gpio25", .drv_data = nullptr},
    {.number = 26, .name = "gpio26", .drv_data = nullptr},
    {.number = 27, .name = "gpio27", .drv_data = nullptr},
    {.number = 28, .name = "gpio28", .drv_data = nullptr},
    {.number = 29, .name = "gpio29", .drv_data = nullptr},
    {.number = 30, .name = "gpio30", .drv_data = nullptr},
    {.number = 31, .name = "gpio31", .drv_data = nullptr},
    {.number = 32, .name = "gpio32", .drv_data = nullptr},
    {.number = 33, .name = "gpio33", .drv_data = nullptr},
    {.number = 34, .name = "gpio34", .drv_data = nullptr},
    {.number = 35, .name = "gpio35", .drv_data = nullptr},
    {.number = 36, .name = "emmc_cmd", .drv_data = nullptr},
    {.number = 37, .name = "emmc_ds", .drv_data = nullptr},
    {.number = 38, .name = "emmc_clk", .drv_data = nullptr},
    {.number = 39, .name = "emmc_dat0", .drv_data = nullptr},
    {.number = 40, .name = "emmc_dat1", .drv_data = nullptr},
    {.number = 41, .name = "emmc_dat2", .drv_data = nullptr},
    {.number = 42, .name = "emmc_dat3", .drv_data = nullptr},
    {.number = 43, .name = "emmc_dat4", .drv_data = nullptr},
    {.number = 44, .name = "emmc_dat5", .drv_data = nullptr},
    {.number = 45, .name = "emmc_dat6", .drv_data = nullptr},
    {.number = 46, .name = "emmc_dat7", .drv_data = nullptr},
};
// 28 GPIO pins and 11 eMMC pins. The GPIO numbers come in three runs, 1 to 4, 10 to 15 and 18 to
// 35, that is 4 + 6 + 18 = 28. The eMMC pins follow at 36 to 46. Pin numbers thus depend on the
// revision: emmc_cmd is 54 on C0 and 36 on D0, while 36 on C0 is gpio36.
static_assert(count_of(bcm2712_d0_gpio_pins) == 39);

// Indexed by pin number, with zero entries at 0, 5 to 9, 16 and 17, where D0 has no pin. The
// register positions close up over those gaps: gpio4 has mux 0x800c and gpio10 comes next with
// 0x8010. So the C0 rule of four times the pin number fails here, and it is the row in
// bcm2712_d0_gpio_alt_funcs that counts: gpio18 is row 10, and 0x8000 + 40 = 0x8028. The pad
// positions close up too, and skip as on C0: gpio15 has 0x009c and gpio18 has 0x00a0.
static constexpr pin_regs bcm2712_d0_gpio_pin_regs[] asm("bcm2712_d0_gpio_pin_regs") = {
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 0: no pin
    {.mux_bit = 0x8000, .pad_bit = 0x008a},  // 1: gpio1
    {.mux_bit = 0x8004, .pad_bit = 0x008c},  // 2: gpio2
    {.mux_bit = 0x8008, .pad_bit = 0x008e},  // 3: gpio3
    {.mux_bit = 0x800c, .pad_bit = 0x0090},  // 4: gpio4
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 5: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 6: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 7: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 8: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 9: no pin
    {.mux_bit = 0x8010, .pad_bit = 0x0092},  // 10: gpio10
    {.mux_bit = 0x8014, .pad_bit = 0x0094},  // 11: gpio11
    {.mux_bit = 0x8018, .pad_bit = 0x0096},  // 12: gpio12
    {.mux_bit = 0x801c, .pad_bit = 0x0098},  // 13: gpio13
    {.mux_bit = 0x8020, .pad_bit = 0x009a},  // 14: gpio14
    {.mux_bit = 0x8024, .pad_bit = 0x009c},  // 15: gpio15
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 16: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 17: no pin
    {.mux_bit = 0x8028, .pad_bit = 0x00a0},  // 18: gpio18
    {.mux_bit = 0x802c, .pad_bit = 0x00a2},  // 19: gpio19
    {.mux_bit = 0x8030, .pad_bit = 0x00a4},  // 20: gpio20
    {.mux_bit = 0x8034, .pad_bit = 0x00a6},  // 21: gpio21
    {.mux_bit = 0x8038, .pad_bit = 0x00a8},  // 22: gpio22
    {.mux_bit = 0x803c, .pad_bit = 0x00aa},  // 23: gpio23
    {.mux_bit = 0x8040, .pad_bit = 0x00ac},  // 24: gpio24
    {.mux_bit = 0x8044, .pad_bit = 0x00ae},  // 25: gpio25
    {.mux_bit = 0x8048, .pad_bit = 0x00b0},  // 26: gpio26
    {.mux_bit = 0x804c, .pad_bit = 0x00b2},  // 27: gpio27
    {.mux_bit = 0x8050, .pad_bit = 0x00b4},  // 28: gpio28
    {.mux_bit = 0x8054, .pad_bit = 0x00b6},  // 29: gpio29
    {.mux_bit = 0x8058, .pad_bit = 0x00b8},  // 30: gpio30
    {.mux_bit = 0x805c, .pad_bit = 0x00ba},  // 31: gpio31
    {.mux_bit = 0x8060, .pad_bit = 0x00bc},  // 32: gpio32
    {.mux_bit = 0x8064, .pad_bit = 0x00c0},  // 33: gpio33
    {.mux_bit = 0x8068, .pad_bit = 0x00c2},  // 34: gpio34
    {.mux_bit = 0x806c, .pad_bit = 0x00c4},  // 35: gpio35
    {.mux_bit = 0x0000, .pad_bit = 0x00c6},  // 36: emmc_cmd
    {.mux_bit = 0x0000, .pad_bit = 0x00c8},  // 37: emmc_ds
    {.mux_bit = 0x0000, .pad_bit = 0x00ca},  // 38: emmc_clk
    {.mux_bit = 0x0000, .pad_bit = 0x00cc},  // 39: emmc_dat0
    {.mux_bit = 0x0000, .pad_bit = 0x00ce},  // 40: emmc_dat1
    {.mux_bit = 0x0000, .pad_bit = 0x00d0},  // 41: emmc_dat2
    {.mux_bit = 0x0000, .pad_bit = 0x00d2},  // 42: emmc_dat3
    {.mux_bit = 0x0000, .pad_bit = 0x00d4},  // 43: emmc_dat4
    {.mux_bit = 0x0000, .pad_bit = 0x00d6},  // 44: emmc_dat5
    {.mux_bit = 0x0000, .pad_bit = 0x00d8},  // 45: emmc_dat6
    {.mux_bit = 0x0000, .pad_bit = 0x00da},  // 46: emmc_dat7
};
// Highest pin number 46 plus one, which is the 39 pins of the descriptor table and 8 gap entries.
// Both kinds must be kept in step: giving a gap number to a new pin changes an entry in place here
// but adds one to bcm2712_d0_gpio_pins.
static_assert(count_of(bcm2712_d0_gpio_pin_regs) == 47);

// Packed: there are rows for existing pins only, so the row number is not the pin number. Row 4,
// for instance, is gpio10. The contents differ from C0 even where the pin name is the same:
// func_vc_i2c0 is at place 1 of gpio1 on C0 and at place 0 here. Repeats occur as well, such as
// func_vc_spi3 at places 2 and 4 of gpio4 and gpio10. The row order has to match the indices
// written in bcm2712_d0_gpio_pin_funcs.
static constexpr uint8_t bcm2712_d0_gpio_alt_funcs[][8] asm("bcm2712_d0_gpio_alt_funcs") = {
    {func_vc_i2c0, func_usb_pwr, func_gpclk0, func_sd_card_e, func_vc_spi3, func_sr_edm_sense, func_vc_spi0, func_vc_uart0},  // gpio1
    {func_vc_i2c0, func_usb_pwr, func_gpclk1, func_sd_card_e, func_vc_spi3, func_clk_observe, func_vc_spi0, func_vc_uart0},  // gpio2
    {func_vc_i2c3, func_usb_vbus, func_gpclk2, func_sd_card_e, func_vc_spi3, func_vc_spi0, func_vc_uart0, func__},  // gpio3
    {func_vc_i2c3, func_vc_pwm1, func_vc_spi3, func_sd_card_e, func_vc_spi3, func_vc_spi0, func_vc_uart0, func__},  // gpio4
    {func_bsc_m3, func_vc_pwm1, func_vc_spi3, func_sd_card_e, func_vc_spi3, func_gpclk0, func__, func__},  // gpio10
    {func_bsc_m3, func_vc_spi3, func_clk_observe, func_sd_card_c, func_gpclk1, func__, func__, func__},  // gpio11
    {func_spi_s, func_vc_spi3, func_sd_card_c, func_sd_card_d, func__, func__, func__, func__},  // gpio12
    {func_spi_s, func_vc_spi3, func_sd_card_c, func_sd_card_d, func__, func__, func__, func__},  // gpio13
    {func_spi_s, func_uui, func_arm_jtag, func_vc_pwm0, func_vc_i2c0, func_sd_card_d, func__, func__},  // gpio14
    {func_spi_s, func_uui, func_arm_jtag, func_vc_pwm0, func_vc_i2c0, func_gpclk0, func__, func__},  // gpio15
    {func_sd_card_f, func_vc_pwm1, func__, func__, func__, func__, func__, func__},  // gpio18
    {func_sd_card_f, func_usb_pwr, func_vc_pwm1, func__, func__, func__, func__, func__},  // gpio19
    {func_vc_i2c3, func_uui, func_vc_uart0, func_arm_jtag, func_vc_uart2, func__, func__, func__},  // gpio20
    {func_vc_i2c3, func_uui, func_vc_uart0, func_arm_jtag, func_vc_uart2, func__, func__, func__},  // gpio21
    {func_sd_card_f, func_vc_uart0, func_vc_i2c3, func__, func__, func__, func__, func__},  // gpio22
    {func_vc_uart0, func_vc_i2c3, func__, func__, func__, func__, func__, func__},  // gpio23
    {func_sd_card_b, func_vc_spi0, func_arm_jtag, func_uart0, func_usb_pwr, func_vc_uart2, func_vc_uart0, func__},  // gpio24
    {func_sd_card_b, func_vc_spi0, func_arm_jtag, func_uart0, func_usb_pwr, func_vc_uart2, func_vc_uart0, func__},  // gpio25
    {func_sd_card_b, func_vc_spi0, func_arm_jtag, func_uart0, func_usb_vbus, func_vc_uart2, func_vc_spi0, func__},  // gpio26
    {func_sd_card_b, func_vc_spi0, func_arm_jtag, func_uart0, func_vc_uart2, func_vc_spi0, func__, func__},  // gpio27
    {func_sd_card_b, func_vc_spi0, func_arm_jtag, func_vc_i2c0, func_vc_spi0, func__, func__, func__},  // gpio28
    {func_arm_jtag, func_vc_i2c0, func_vc_spi0, func__, func__, func__, func__, func__},  // gpio29
    {func_sd2, func_gpclk0, func_vc_pwm0, func__, func__, func__, func__, func__},  // gpio30
    {func_sd2, func_vc_spi3, func_vc_pwm0, func__, func__, func__, func__, func__},  // gpio31
    {func_sd2, func_vc_spi3, func_vc_uart3, func__, func__, func__, func__, func__},  // gpio32
    {func_sd2, func_vc_spi3, func_vc_uart3, func__, func__, func__, func__, func__},  // gpio33
    {func_sd2, func_vc_spi3, func_vc_i2c5, func__, func__, func__, func__, func__},  // gpio34
    {func_sd2, func_vc_spi3, func_vc_i2c5, func__, func__, func__, func__, func__},  // gpio35
};
// One row for each of the 28 GPIO pins; the eMMC pins have none. A row inserted in the middle
// shifts those after it, so the indices in the descriptor table below have to be raised in the
// same edit, which this count doesn't check.
static_assert(count_of(bcm2712_d0_gpio_alt_funcs) == 28);

// Turns a pin number into a row of the packed table. Pins 1 to 4 take rows 0 to 3, pins 10 to 15
// take rows 4 to 9, and pins 18 to 35 take rows 10 to 27, so the distance between the two grows
// with each gap: 1, then 6, then 8. A number without a pin has a null row and n_funcs 0, so a loop
// bounded by n_funcs does nothing and doesn't touch the null pointer.
static constexpr brcmstb_pin_funcs bcm2712_d0_gpio_pin_funcs[] asm("bcm2712_d0_gpio_pin_funcs") = {
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 0: no pin
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[0], .n_funcs = 8},  // 1: gpio1
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[1], .n_funcs = 8},  // 2: gpio2
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[2], .n_funcs = 8},  // 3: gpio3
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[3], .n_funcs = 8},  // 4: gpio4
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 5: no pin
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 6: no pin
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 7: no pin
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 8: no pin
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 9: no pin
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[4], .n_funcs = 8},  // 10: gpio10
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[5], .n_funcs = 8},  // 11: gpio11
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[6], .n_funcs = 8},  // 12: gpio12
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[7], .n_funcs = 8},  // 13: gpio13
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[8], .n_funcs = 8},  // 14: gpio14
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[9], .n_funcs = 8},  // 15: gpio15
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 16: no pin
    {.func_mask = 0, .funcs = nullptr, .n_funcs = 0},  // 17: no pin
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[10], .n_funcs = 8},  // 18: gpio18
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[11], .n_funcs = 8},  // 19: gpio19
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[12], .n_funcs = 8},  // 20: gpio20
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[13], .n_funcs = 8},  // 21: gpio21
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[14], .n_funcs = 8},  // 22: gpio22
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[15], .n_funcs = 8},  // 23: gpio23
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[16], .n_funcs = 8},  // 24: gpio24
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[17], .n_funcs = 8},  // 25: gpio25
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[18], .n_funcs = 8},  // 26: gpio26
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[19], .n_funcs = 8},  // 27: gpio27
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[20], .n_funcs = 8},  // 28: gpio28
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[21], .n_funcs = 8},  // 29: gpio29
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[22], .n_funcs = 8},  // 30: gpio30
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[23], .n_funcs = 8},  // 31: gpio31
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[24], .n_funcs = 8},  // 32: gpio32
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[25], .n_funcs = 8},  // 33: gpio33
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[26], .n_funcs = 8},  // 34: gpio34
    {.func_mask = 0xf, .funcs = bcm2712_d0_gpio_alt_funcs[27], .n_funcs = 8},  // 35: gpio35
};
// 28 descriptors with a row plus 8 empty ones, for the numbers 0 to 35. The eMMC pins start at 36,
// just past the end, and have no descriptor.
static_assert(count_of(bcm2712_d0_gpio_pin_funcs) == 36);

// d0_aon
static constexpr pinctrl_pin_desc bcm2712_d0_aon_gpio_pins[] asm("bcm2712_d0_aon_gpio_pins") = {
    {.number = 0, .name = "aon_gpio0", .drv_data = nullptr},
    {.number = 1, .name = "aon_gpio1", .drv_data = nullptr},
    {.number = 2, .name = "aon_gpio2", .drv_data = nullptr},
    {.number = 3, .name = "aon_gpio3", .drv_data = nullptr},
    {.number = 4, .name = "aon_gpio4", .drv_data = nullptr},
    {.number = 5, .name = "aon_gpio5", .drv_data = nullptr},
    {.number = 6, .name = "aon_gpio6", .drv_data = nullptr},
    {.number = 8, .name = "aon_gpio8", .drv_data = nullptr},
    {.number = 9, .name = "aon_gpio9", .drv_data = nullptr},
    {.number = 12, .name = "aon_gpio12", .drv_data = nullptr},
    {.number = 13, .name = "aon_gpio13", .drv_data = nullptr},
    {.number = 14, .name = "aon_gpio14", .drv_data = nullptr},
    {.number = 32, .name = "aon_sgpio0", .drv_data = nullptr},
    {.number = 33, .name = "aon_sgpio1", .drv_data = nullptr},
    {.number = 34, .name = "aon_sgpio2", .drv_data = nullptr},
    {.number = 35, .name = "aon_sgpio3", .drv_data = nullptr},
    {.number = 36, .name = "aon_sgpio4", .drv_data = nullptr},
    {.number = 37, .name = "aon_sgpio5", .drv_data = nullptr},
};
// 12 aon_gpio pins, with 7, 10 and 11 absent and 14 the last, plus the 6 aon_sgpio pins that keep
// their numbers 32 to 37. As aon_gpio7 is missing, position and number differ from the eighth
// entry on: aon_gpio8 is at position 7.
static_assert(count_of(bcm2712_d0_aon_gpio_pins) == 18);

// Indexed by pin number, with zero entries for 7, 10, 11 and 15 to 31. As on the main D0
// controller the positions close up: aon_gpio6 has mux 0x8078 and aon_gpio8 has 0x807c, whereas C0
// puts aon_gpio7 at 0x807c and aon_gpio8 at 0x8080. Using the C0 table for this revision would
// therefore address the wrong pin from 8 on. The aon_sgpio entries are identical on both
// revisions.
static constexpr pin_regs bcm2712_d0_aon_gpio_pin_regs[] asm("bcm2712_d0_aon_gpio_pin_regs") = {
    {.mux_bit = 0x8060, .pad_bit = 0x00b2},  // 0: aon_gpio0
    {.mux_bit = 0x8064, .pad_bit = 0x00b4},  // 1: aon_gpio1
    {.mux_bit = 0x8068, .pad_bit = 0x00b6},  // 2: aon_gpio2
    {.mux_bit = 0x806c, .pad_bit = 0x00b8},  // 3: aon_gpio3
    {.mux_bit = 0x8070, .pad_bit = 0x00ba},  // 4: aon_gpio4
    {.mux_bit = 0x8074, .pad_bit = 0x00bc},  // 5: aon_gpio5
    {.mux_bit = 0x8078, .pad_bit = 0x00c0},  // 6: aon_gpio6
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 7: no pin
    {.mux_bit = 0x807c, .pad_bit = 0x00c2},  // 8: aon_gpio8
    {.mux_bit = 0x8080, .pad_bit = 0x00c4},  // 9: aon_gpio9
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 10: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 11: no pin
    {.mux_bit = 0x8084, .pad_bit = 0x00c6},  // 12: aon_gpio12
    {.mux_bit = 0x8088, .pad_bit = 0x00c8},  // 13: aon_gpio13
    {.mux_bit = 0x808c, .pad_bit = 0x00ca},  // 14: aon_gpio14
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 15: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 16: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 17: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 18: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 19: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 20: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 21: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 22: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 23: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 24: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 25: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 26: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 27: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 28: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 29: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 30: no pin
    {.mux_bit = 0x0000, .pad_bit = 0x0000},  // 31: no pin
    {.mux_bit = 0x8000, .pad_bit = 0xffff},  // 32: aon_sgpio0
    {.mux_bit = 0x8004, .pad_bit = 0xffff},  // 33: aon_sgpio1
    {.mux_bit = 0x8008, .pad_bit = 0xffff},  // 34: aon_sgpio2
    {.mux_bit = 0x800c, .pad_bit = 0xffff},  // 35: aon_sgpio3
    {.mux_bit = 0x8020, .pad_bit = 0xffff},  // 36: aon_sgpio4
    {.mux_bit = 0x8040, .pad_bit = 0xffff},  // 37: aon_sgpio5
};
// 18 pins and 20 gap entries: three within the GPIO numbers and 17 from 15 to 31. The length
// equals that of C0, since pin 37 is the highest on both revisions. An equal length is no sign of
// equal contents, so the compiler can't tell the two tables apart if they are mixed up.
static_assert(count_of(bcm2712_d0_aon_gpio_pin_regs) == 38);

// Unlike the main D0 table this one is not packed: the missing pins 7, 10 and 11 have rows made up
// of func__, so the row number equals the pin number. A row left as empty braces would be zeros,
// which is func_gpio, so the fillers have to be spelled out. Places differ from C0: place 3 of
// aon_gpio3 is func_uart0 here and func_aon_fp_4sec_resetb there. func_vc_uart2 occurs twice on
// aon_gpio9 and aon_gpio12, at places 1 and 5.
static constexpr uint8_t bcm2712_d0_aon_gpio_alt_funcs[][8] asm("bcm2712_d0_aon_gpio_alt_funcs") = {
    {func_ir_in, func_vc_spi0, func_vc_uart0, func_vc_i2c3, func_uart0, func_vc_i2c0, func__, func__},  // aon_gpio0
    {func_vc_pwm0, func_vc_spi0, func_vc_uart0, func_vc_i2c3, func_uart0, func_aon_pwm, func_vc_i2c0, func_vc_pwm1},  // aon_gpio1
    {func_vc_pwm0, func_vc_spi0, func_vc_uart0, func_ctl_hdmi_5v, func_uart0, func_aon_pwm, func_ir_in, func_vc_pwm1},  // aon_gpio2
    {func_ir_in, func_vc_spi0, func_vc_uart0, func_uart0, func_sd_card_g, func_aon_gpclk, func__, func__},  // aon_gpio3
    {func_gpclk0, func_vc_spi0, func_pm_led_out, func_aon_pwm, func_sd_card_g, func_vc_pwm0, func__, func__},  // aon_gpio4
    {func_gpclk1, func_ir_in, func_aon_pwm, func_sd_card_g, func_vc_pwm0, func__, func__, func__},  // aon_gpio5
    {func_uart1, func_vc_uart2, func_ctl_hdmi_5v, func_gpclk2, func_vc_spi3, func__, func__, func__},  // aon_gpio6
    {func__, func__, func__, func__, func__, func__, func__, func__},  // 7 (no pin)
    {func_uart1, func_vc_uart2, func_ctl_hdmi_5v, func_vc_spi0, func_vc_spi3, func__, func__, func__},  // aon_gpio8
    {func_uart1, func_vc_uart2, func_vc_uart0, func_aon_pwm, func_vc_spi0, func_vc_uart2, func_vc_spi3, func__},  // aon_gpio9
    {func__, func__, func__, func__, func__, func__, func__, func__},  // 10 (no pin)
    {func__, func__, func__, func__, func__, func__, func__, func__},  // 11 (no pin)
    {func_uart1, func_vc_uart2, func_vc_uart0, func_vc_spi0, func_usb_pwr, func_vc_uart2, func_vc_spi3, func__},  // aon_gpio12
    {func_bsc_m1, func_vc_uart0, func_uui, func_vc_spi0, func_arm_jtag, func_vc_uart2, func_vc_i2c3, func__},  // aon_gpio13
    {func_bsc_m1, func_aon_gpclk, func_vc_uart0, func_uui, func_vc_spi0, func_arm_jtag, func_vc_uart2, func_vc_i2c3},  // aon_gpio14
};
// 12 pins and 3 filler rows, for the numbers 0 to 14. Taking out a filler row because no pin uses
// it would shift the rows of the later pins against the descriptors below.
static_assert(count_of(bcm2712_d0_aon_gpio_alt_funcs) == 15);

// Descriptor n points to row n, gaps included. An absent pin looks different from one in
// bcm2712_d0_gpio_pin_funcs: there the pointer is null and n_funcs is 0, here the pointer is
// valid, n_funcs is 8 and each of the eight entries is func__. Code that walks these tables has to
// cope with both forms, so a test for a null row alone doesn't reveal pins 7, 10 and 11.
static constexpr brcmstb_pin_funcs bcm2712_d0_aon_gpio_pin_funcs[] asm("bcm2712_d0_aon_gpio_pin_funcs") = {
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[0], .n_funcs = 8},  // 0: aon_gpio0
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[1], .n_funcs = 8},  // 1: aon_gpio1
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[2], .n_funcs = 8},  // 2: aon_gpio2
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[3], .n_funcs = 8},  // 3: aon_gpio3
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[4], .n_funcs = 8},  // 4: aon_gpio4
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[5], .n_funcs = 8},  // 5: aon_gpio5
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[6], .n_funcs = 8},  // 6: aon_gpio6
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[7], .n_funcs = 8},  // 7: no pin
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[8], .n_funcs = 8},  // 8: aon_gpio8
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[9], .n_funcs = 8},  // 9: aon_gpio9
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[10], .n_funcs = 8},  // 10: no pin
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[11], .n_funcs = 8},  // 11: no pin
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[12], .n_funcs = 8},  // 12: aon_gpio12
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[13], .n_funcs = 8},  // 13: aon_gpio13
    {.func_mask = 0xf, .funcs = bcm2712_d0_aon_gpio_alt_funcs[14], .n_funcs = 8},  // 14: aon_gpio14
};
// Ends at aon_gpio14, two pins earlier than on C0, whose last one is aon_gpio16. The aon_sgpio
// pins have no descriptor on either revision.
static_assert(count_of(bcm2712_d0_aon_gpio_pin_funcs) == 15);

// Controller descriptions: the core supplies every operation.
#define BCM2712_PINCTRL_DESC(desc_name, pin_table)                                              \
    {.name = desc_name, .pins = pin_table, .npins = count_of(pin_table), .pctlops = nullptr,    \
     .pmxops = nullptr, .confops = nullptr, .owner = nullptr, .num_custom_params = 0,           \
     .custom_params = nullptr, .custom_conf_items = nullptr, .link_consumers = false}
// With pin_base 0 and no explicit pin list, the range describes a straight mapping in which GPIO
// offset n is pin n. The gc pointer stays null, so no GPIO chip is named at this point. The
// parameters are called range_name and pin_table rather than name and pins, because the
// preprocessor would also replace a designator such as .name if a parameter had the same name.
#define BCM2712_GPIO_RANGE(range_name, pin_table)                                               \
    {.name = range_name, .id = 0, .base = 0, .pin_base = 0, .npins = count_of(pin_table),       \
     .pins = nullptr, .gc = nullptr}

// count_of in the macro needs the array itself, so the second argument must be a pin table and not
// a pointer to one. The descriptor keeps a pointer to that table, which lives as long as the
// module. The object is constant: the operations that are null here can't be filled in in place
// and have to be kept somewhere else.
static constexpr pinctrl_desc bcm2712_c0_pinctrl_desc asm("bcm2712_c0_pinctrl_desc") =
    BCM2712_PINCTRL_DESC("pinctrl-bcm2712", bcm2712_c0_gpio_pins);
// The always-on controller has a name of its own. The two descriptors of one revision describe
// separate controllers, both numbering their pins from 0, so a pin number means nothing without
// knowing which of the two it belongs to.
static constexpr pinctrl_desc bcm2712_c0_aon_pinctrl_desc asm("bcm2712_c0_aon_pinctrl_desc") =
    BCM2712_PINCTRL_DESC("aon-pinctrl-bcm2712", bcm2712_c0_aon_gpio_pins);
// Has the same controller name as C0, so the name doesn't tell the revision; the compatible string
// and the tables do. npins is the number of descriptors, 39, and not the highest pin number, which
// is 46.
static constexpr pinctrl_desc bcm2712_d0_pinctrl_desc asm("bcm2712_d0_pinctrl_desc") =
    BCM2712_PINCTRL_DESC("pinctrl-bcm2712", bcm2712_d0_gpio_pins);
static constexpr pinctrl_desc bcm2712_d0_aon_pinctrl_desc asm("bcm2712_d0_aon_pinctrl_desc") =
    BCM2712_PINCTRL_DESC("aon-pinctrl-bcm2712", bcm2712_d0_aon_gpio_pins);

// The four ranges carry the same names as the descriptors of their controllers. A range and a
// descriptor are tied together only by being listed in the same pdata below, so a new variant
// needs both.
static constexpr pinctrl_gpio_range bcm2712_c0_pinctrl_gpio_range asm("bcm2712_c0_pinctrl_gpio_range") =
    BCM2712_GPIO_RANGE("pinctrl-bcm2712", bcm2712_c0_gpio_pins);
static constexpr pinctrl_gpio_range bcm2712_c0_aon_pinctrl_gpio_range asm("bcm2712_c0_aon_pinctrl_gpio_range") =
    BCM2712_GPIO_RANGE("aon-pinctrl-bcm2712", bcm2712_c0_aon_gpio_pins);
static constexpr pinctrl_gpio_range bcm2712_d0_pinctrl_gpio_range asm("bcm2712_d0_pinctrl_gpio_range") =
    BCM2712_GPIO_RANGE("pinctrl-bcm2712", bcm2712_d0_gpio_pins);
static constexpr pinctrl_gpio_range bcm2712_d0_aon_pinctrl_gpio_range asm("bcm2712_d0_aon_pinctrl_gpio_range") =
    BCM2712_GPIO_RANGE("aon-pinctrl-bcm2712", bcm2712_d0_aon_gpio_pins);

// Gathers one controller's tables. The right-hand func_count and func_gpio are the enumerators, 83
// and 0, although the fields on the left have the same names. Plain GPIO is passed separately
// because the rows of alternates don't list it. The lengths of the register and function tables
// are not among the values set here, so their layout by pin number has to be right.
#define BCM2712_PDATA(desc, range, regs, funcs)                                                 \
    {.pctl_desc = &desc, .gpio_range = &range, .pin_regs = regs, .pin_funcs = funcs,            \
     .func_count = func_count, .func_gpio = func_gpio, .func_names = bcm2712_func_names}

// The four arguments must belong to the same controller and revision. The tables of the variants
// have the same types, so a C0 register table next to a D0 descriptor would compile without a
// warning, and pins would be set up through the wrong registers.
static constexpr brcmstb_pdata bcm2712_c0_pdata asm("bcm2712_c0_pdata") =
    BCM2712_PDATA(bcm2712_c0_pinctrl_desc, bcm2712_c0_pinctrl_gpio_range, bcm2712_c0_gpio_pin_regs,
                  bcm2712_c0_gpio_pin_funcs);
// Descriptor, range, registers and functions come from the always-on set. Here the register table
// has 38 entries and the function table 17, so one pin number may be valid for the first and lie
// beyond the second.
static constexpr brcmstb_pdata bcm2712_c0_aon_pdata asm("bcm2712_c0_aon_pdata") =
    BCM2712_PDATA(bcm2712_c0_aon_pinctrl_desc, bcm2712_c0_aon_pinctrl_gpio_range,
                  bcm2712_c0_aon_gpio_pin_regs, bcm2712_c0_aon_gpio_pin_funcs);
// D0 has tables of its own throughout; what it shares with C0 is the function numbering and the
// name table. That lets one function name be used on both revisions even though it sits at another
// place in a pin's row.
static constexpr brcmstb_pdata bcm2712_d0_pdata asm("bcm2712_d0_pdata") =
    BCM2712_PDATA(bcm2712_d0_pinctrl_desc, bcm2712_d0_pinctrl_gpio_range, bcm2712_d0_gpio_pin_regs,
                  bcm2712_d0_gpio_pin_funcs);
static constexpr brcmstb_pdata bcm2712_d0_aon_pdata asm("bcm2712_d0_aon_pdata") =
    BCM2712_PDATA(bcm2712_d0_aon_pinctrl_desc, bcm2712_d0_aon_pinctrl_gpio_range,
                  bcm2712_d0_aon_gpio_pin_regs, bcm2712_d0_aon_gpio_pin_funcs);

// Pairs each compatible string with the pdata of that controller and revision. The string is what
// decides which registers get written, so a pairing that is swapped does harm without any error at
// build time. The empty last entry ends the list: a scan of the table has no length to go by and
// would run past the array without it. New variants go above it.
static const of_device_id bcm2712_pinctrl_match[] asm("bcm2712_pinctrl_match") = {
    {.name = "", .type = "", .compatible = "brcm,bcm2712c0-pinctrl", .data = &bcm2712_c0_pdata},
    {.name = "", .type = "", .compatible = "brcm,bcm2712c0-aon-pinctrl", .data = &bcm2712_c0_aon_pdata},
    {.name = "", .type = "", .compatible = "brcm,bcm2712d0-pinctrl", .data = &bcm2712_d0_pdata},
    {.name = "", .type = "", .compatible = "brcm,bcm2712d0-aon-pinctrl", .data = &bcm2712_d0_aon_pdata},
    {},
};
// Four variants and the terminating entry. The count also fails if the terminator is dropped,
// which is the mistake that would otherwise go unnoticed until a device matches none of the
// strings.
static_assert(count_of(bcm2712_pinctrl_match) == 5);
// Publishes the compatible strings in the module's metadata, so that the tools that load modules
// can find this one for a device described in the device tree. It works on the table itself, so a
// string added above is included without a further change here.
MODULE_DEVICE_TABLE_OF(bcm2712_pinctrl_match);

// The variant's tables travel as the match data; the core's result is ours.
static int bcm2712_pinctrl_probe(platform_device* pdev) asm("bcm2712_pinctrl_probe");
// Passes the device on unchanged and returns the core's result as it is, so an error from the core
// becomes the probe's error. Nothing is allocated or stored here, so there is nothing to undo on
// failure. The variant is not an argument: it can be found only through the device's match, which
// is why this probe depends on the match table having set .data.
static int bcm2712_pinctrl_probe(platform_device* pdev) { return brcmstb_pinctrl_probe(pdev); }

// The one object here that isn't constant; it is handed to the driver core by address and must
// stay in place until it is unregistered. There is no remove callback, as the probe keeps nothing
// of its own to release. suppress_bind_attrs leaves out the bind and unbind files in sysfs, so a
// user can't detach the pin controller from there while other devices depend on its settings. The
// owner is null because the module is given at registration instead.
static platform_driver bcm2712_pinctrl_driver asm("bcm2712_pinctrl_driver") = {
    .probe = bcm2712_pinctrl_probe,
    .remove = nullptr,
    .driver = {.name = "pinctrl-bcm2712", .of_match_table = bcm2712_pinctrl_match,
               .suppress_bind_attrs = true, .owner = nullptr, .host_private = nullptr},
};

// The declaration stands apart from the definition because GCC accepts an asm label on a
// function's declaration but not on its definition. The label must be seen before the function is
// first used or defined; the probe above and the exit function below follow the same pattern.
static int bcm2712_pinctrl_driver_init(void) asm("bcm2712_pinctrl_driver_init");
// Marked __init because it runs once, at load, and its code can be discarded afterwards. The probe
// must not be marked this way: a device may appear, or have its probe repeated, long after
// loading.
__init static int bcm2712_pinctrl_driver_init(void) {
    // If a matching device already exists, the probe can run before this call returns. That is
    // fine as the tables are compile-time constants and need no setup first; any setup added later
    // would have to come before this line. The result is returned unchanged, so a failed
    // registration makes loading fail. THIS_MODULE names the owner, which keeps the module's code
    // in memory while the driver is in use.
    return __platform_driver_register(&bcm2712_pinctrl_driver, THIS_MODULE);
}
// Makes the function above the module's entry point. Since the probe calls into the core, the
// core's symbol has to be available before this module can be loaded and its init can run.
module_init(bcm2712_pinctrl_driver_init);

static void bcm2712_pinctrl_driver_exit(void) asm("bcm2712_pinctrl_driver_exit");
// Undoes the one thing that init did. Unregistering detaches the devices still bound to the
// driver, and has to happen before the module's memory goes away, because the driver structure,
// the match table and the constant tables all lie in it. __exit lets the code be left out when the
// driver is built into the kernel, where it can't be unloaded.
__exit static void bcm2712_pinctrl_driver_exit(void) { platform_driver_unregister(&bcm2712_pinctrl_driver); }
// Registers the exit function for unloading. A module that has an init function but no exit
// function can't be unloaded, so this line is also what makes removal possible.
module_exit(bcm2712_pinctrl_driver_exit);
