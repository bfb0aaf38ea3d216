#pragma once
// Forced into every boot-image translation unit: the image is linked as a
// static PIE that the firmware does not relocate, so every symbol, declared or
// defined, is reached PC-relatively rather than through a GOT entry.
#pragma GCC visibility push(hidden)
