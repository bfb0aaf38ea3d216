/*
 * Links the service files' export tables into one list as they are constructed and searches it by
 * name. The first match in list order wins.
 */
#include "host/registry.h"

#include <cstring>

namespace tavro::host {

namespace {
// A function-local static exists before its first use, so registrars in other files may run in
// whatever order static initialisation takes.
export_table*& head() {
    static export_table* first = nullptr;
    return first;
}
}  // namespace

export_registrar::export_registrar(export_table& table) {
    // Walking the link pointers themselves lets an empty list and a longer one be appended to in
    // the same way.
    export_table** p = &head();
    while (*p) p = &(*p)->next;
    *p = &table;
}

export_table* export_tables() { return head(); }

namespace {
binding_hook bind_hook = nullptr;
}
void set_binding_hook(binding_hook hook) { bind_hook = hook; }
uintptr_t host_binding(const char* name, uintptr_t address, uint32_t relocation) {
    return bind_hook ? bind_hook(name, address, relocation) : address;
}

const host_export* find_host_export(std::string_view name) {
    for (export_table* t = head(); t; t = t->next)
        for (const host_export& e : t->rows)
            if (name == e.name) return &e;
    return nullptr;
}

}  // namespace tavro::host
