#pragma once
// Pin-control records of the host kernel that pin-controller modules fill:
// pin descriptions, controller descriptions and GPIO ranges. The pin-control
// core that registers them reads these layouts, so they are pinned.
#include <stddef.h>
#include <stdint.h>

#include "include/tavro/module.h"

struct pinctrl_ops;
struct pinmux_ops;
struct pinconf_ops;
struct pinconf_generic_params;
struct pin_config_item;
struct gpio_chip;

struct pinctrl_pin_desc {
    unsigned int number;
    const char* name;
    void* drv_data;
};
static_assert(sizeof(pinctrl_pin_desc) == 24);
static_assert(offsetof(pinctrl_pin_desc, name) == 8);

struct pinctrl_desc {
    const char* name;
    const pinctrl_pin_desc* pins;
    unsigned int npins;
    const pinctrl_ops* pctlops;
    const pinmux_ops* pmxops;
    const pinconf_ops* confops;
    module* owner;
    unsigned int num_custom_params;
    const pinconf_generic_params* custom_params;
    const pin_config_item* custom_conf_items;
    bool link_consumers;
};
static_assert(sizeof(pinctrl_desc) == 88);
static_assert(offsetof(pinctrl_desc, npins) == 16);
static_assert(offsetof(pinctrl_desc, owner) == 48);

struct pinctrl_gpio_range {
    const char* name;
    unsigned int id;
    unsigned int base;
    unsigned int pin_base;
    unsigned int npins;
    const unsigned int* pins;
    gpio_chip* gc;
};
static_assert(sizeof(pinctrl_gpio_range) == 40);
static_assert(offsetof(pinctrl_gpio_range, npins) == 20);
static_assert(offsetof(pinctrl_gpio_range, pins) == 24);
