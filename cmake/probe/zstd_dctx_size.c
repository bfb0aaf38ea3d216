/* Prints ZSTD_estimateDCtxSize() of the library it is linked with. */
#define ZSTD_STATIC_LINKING_ONLY
#include <stdio.h>
#include <zstd.h>

int main(void) {
    printf("%zu", ZSTD_estimateDCtxSize());
    return 0;
}
