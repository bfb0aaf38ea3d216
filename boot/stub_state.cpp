/*
 * Defines the shared state record; until system_table is stored, stub_boot_services() dereferences
 * null.
 */
#include "boot/stub_state.h"

stub_state_record stub_state = {};
