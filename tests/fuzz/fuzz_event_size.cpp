// Fuzz target: crypto-agile event sizing. The input supplies the Spec ID
// event's algorithm table (at most 8 pairs) and the event's bytes; the event
// is padded so the walk stays inside memory the target owns.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/measure/measured_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t count = data[0] % 9;
    if (size < 1 + 4 * count) return 0;

    std::vector<uint8_t> first(60 + 4 * count, 0);
    first[4] = 3;  // EV_NO_ACTION
    std::memcpy(&first[32], "Spec ID Event03", 16);
    std::memcpy(&first[56], &count, 4);
    std::memcpy(&first[60], data + 1, 4 * count);

    const size_t rest = size - 1 - 4 * count;
    // Longest walk: 12 + count * (2 + largest digest size) + 4 bytes read.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t digest_size;
        std::memcpy(&digest_size, &first[62 + 4 * i], 2);
        if (digest_size > largest) largest = digest_size;
    }
    std::vector<uint8_t> event(rest + 16 + count * (2 + largest), 0);
    std::memcpy(event.data(), data + 1 + 4 * count, rest);
    // Unaligned on purpose: the event starts at an odd address.
    std::vector<uint8_t> odd(event.size() + 1);
    std::memcpy(odd.data() + 1, event.data(), event.size());

    const uint32_t a = stub_crypto_agile_event_size(event.data(), first.data());
    const uint32_t b = stub_crypto_agile_event_size(odd.data() + 1, first.data());
    if (a != b) std::abort();  // alignment changes nothing
    return 0;
}
