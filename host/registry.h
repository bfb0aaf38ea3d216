#pragma once
// The host's export registry: every service file lists the names it exports
// to modules in one table and registers it with TAVRO_HOST_EXPORTS.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavro::host {

struct host_export {
    const char* name;   // the name modules bind to
    const void* address;
    unsigned flags;     // export flag byte, as a module's __kflagstab
};

struct export_table {
    const char* service;
    std::span<const host_export> rows;
    export_table* next;
};

// Adds a table at static initialisation; tables are searched in order.
struct export_registrar {
    explicit export_registrar(export_table& table);
};

const host_export* find_host_export(std::string_view name);
// Visits every export of every table.
template <typename F>
void for_each_host_export(F&& f);
export_table* export_tables();

// Where a module's reference to a host export binds: the export's address
// unless a hook is set (test recorders put stubs in front of exports).
using binding_hook = uintptr_t (*)(const char* name, uintptr_t address, uint32_t relocation);
void set_binding_hook(binding_hook hook);
uintptr_t host_binding(const char* name, uintptr_t address, uint32_t relocation);

template <typename F>
void for_each_host_export(F&& f) {
    for (export_table* t = export_tables(); t; t = t->next)
        for (const host_export& e : t->rows) f(*t, e);
}

}  // namespace tavro::host

#define TAVRO_HOST_EXPORTS(id, ...)                                                     \
    namespace {                                                                         \
    const ::tavro::host::host_export id##_rows[] = {__VA_ARGS__};                   \
    ::tavro::host::export_table id##_table{#id, id##_rows, nullptr};                    \
    ::tavro::host::export_registrar id##_registrar{id##_table};                         \
    }
