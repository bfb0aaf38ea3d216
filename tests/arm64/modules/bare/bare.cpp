// Test-only module with neither init nor exit: it only offers an export.
#include "include/tavro/host.h"
#include "include/tavro/module.h"

extern "C" {
int bare_calls;                 // .bss
int bare_step = 3;              // .data
}
static const int bare_table[4] asm("bare_table") = {1, 2, 3, 4};

extern "C" int bare_next(int i) {
    bare_calls++;
    return bare_table[i & 3] * bare_step;
}
