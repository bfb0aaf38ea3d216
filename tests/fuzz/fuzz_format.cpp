// Fuzz target: the formatter. The input's first byte picks the buffer size,
// the rest is the format. Every argument is a pointer to a text that reads as
// a byte string and as a UTF-16 string, so any conversion may take any argument.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/text/format.h"

namespace {

alignas(8) const char16_t wide_text[] = {u'a', 0x00e9, 0xd83d, 0xde00, 0xd800, u'b', 0x20ac, 0};

uint32_t run(char* buffer, uint64_t size, const char* format) {
    const void* p = wide_text;
#define A4 p, p, p, p
#define A16 A4, A4, A4, A4
    return stub_snprintf(buffer, size, format, A16, A16, A16);
#undef A16
#undef A4
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 512) return 0;
    const uint64_t buffer_size = data[0];
    std::string format(reinterpret_cast<const char*>(data + 1), size - 1);
    format = format.c_str();  // up to the first NUL
    // Each conversion takes at most three arguments ("*" width, "*" precision, value).
    size_t percents = 0;
    for (char c : format) percents += c == '%';
    if (percents > 16) return 0;

    const uint32_t length = run(nullptr, 0, format.c_str());
    std::vector<char> small(buffer_size + 16, 0x5a);
    if (run(small.data(), buffer_size, format.c_str()) != length) std::abort();
    for (size_t i = buffer_size; i < small.size(); ++i)
        if (small[i] != 0x5a) std::abort();  // stored beyond the size
    if (buffer_size != 0 && std::memchr(small.data(), 0, buffer_size) == nullptr) std::abort();

    // A short whole text is formatted again into a buffer that holds it all.
    if (length < (1u << 16)) {
        std::vector<char> full(length + 1, 0x5a);
        if (run(full.data(), full.size(), format.c_str()) != length) std::abort();
        if (full[length] != '\0') std::abort();
        // The cut text is a prefix of the whole one (a cut character leaves a NUL).
        if (buffer_size != 0) {
            size_t stored = std::strlen(small.data());
            if (std::memcmp(small.data(), full.data(), stored) != 0) std::abort();
        }
    }
    return 0;
}
