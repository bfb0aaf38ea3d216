// Byte-wise comparison and search routines that the arm64 libraries (zstd,
// libfdt) call, shared by every freestanding image: the boot image, the payload
// test kernel and the firmware probe. Each image supplies its own copy and fill
// routines, which differ in where they send the work.
#include <stddef.h>

extern "C" {

int memcmp(const void* a, const void* b, size_t length) {
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < length; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

void* memchr(const void* s, int c, size_t length) {
    const auto* p = static_cast<const unsigned char*>(s);
    for (size_t i = 0; i < length; ++i)
        if (p[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + i);
    return nullptr;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

size_t strnlen(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

char* strrchr(const char* s, int c) {
    const char* last = nullptr;
    for (;; ++s) {
        if (*s == static_cast<char>(c)) last = s;
        if (*s == '\0') return const_cast<char*>(last);
    }
}

}  // extern "C"
