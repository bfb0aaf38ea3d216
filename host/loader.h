#pragma once
// The module loader: refuses files that break the loader's rules without
// running any of their code, places and relocates the rest, binds undefined
// symbols to host exports and loaded modules, applies alternatives, keeps
// debug sites off until enabled, sets parameters and runs init; unload runs
// exit.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "include/tavro/module.h"

namespace tavro::host {

struct module_export {
    std::string name;
    uintptr_t address;
    uint8_t flags;
};

struct module_param_info {
    std::string name;
    kernel_param* record;
};

struct debug_site {
    _ddebug* record;
    jump_entry* entry;
    uint32_t* code;
    uintptr_t target;
    bool enabled;
};

struct loaded_module {
    std::string name;
    uint8_t* base = nullptr;
    size_t size = 0;
    module* record = nullptr;
    std::vector<uintptr_t> section_address;
    std::vector<std::string> modinfo;
    std::vector<module_export> exports;
    std::vector<module_param_info> params;
    std::vector<debug_site> sites;
    std::vector<std::string> uses;  // modules whose exports this one binds
    unsigned alternatives_applied = 0;
    unsigned veneers = 0;
    bool initialised = false;
};

struct load_result {
    int error;            // 0 or a negative error number
    std::string message;  // what was refused and why
    loaded_module* mod;   // on success
    bool bad_value = false;  // refused for a parameter value that its type does not take
};

// `params`: "name=value" strings.
[[nodiscard]] load_result load_module(std::span<const uint8_t> file, const std::vector<std::string>& params,
                                      const std::string& origin = "module");
[[nodiscard]] int unload_module(const std::string& name, std::string* message);
loaded_module* find_module(const std::string& name);
// The loaded module whose image holds `address`, or null.
loaded_module* module_containing(uintptr_t address);
// True when [p, p + len) lies in the module's image; for a string, when it
// ends with its NUL there. Host services check records a module hands them.
bool in_module_image(const loaded_module& m, const void* p, size_t len);
bool module_string(const loaded_module& m, const char* s);
std::vector<loaded_module*> loaded_modules();
void unload_all();

// Turns a debug site on or off by its index in the module's `__dyndbg`;
// `flags` is the record's flags byte (0x01 print, 0x40 with the call stack).
[[nodiscard]] int set_debug_site(loaded_module& m, size_t index, bool on, uint8_t flags = DDEBUG_FLAG_PRINT);

// Distance from the host's code at which modules are placed (default 64 MiB,
// within branch reach); tests set it beyond 128 MiB to make calls need veneers.
void set_placement_distance(uintptr_t bytes);

// Processor capabilities the host reports to alternatives.
void set_cpucap(uint16_t cap, bool present);
bool has_cpucap(uint16_t cap);

}  // namespace tavro::host
