/*
 * Maps and enlarges anonymous memory in whole pages, charging them to one shared counter that the
 * destructor pays back.
 */
#include "host/clk/register_block.h"

#include <sys/mman.h>
#include <unistd.h>

namespace tavro::host::clk {

namespace {
uint64_t space_used = 0;  // bytes of REGISTER_SPACE_BYTES reserved by all blocks
}

register_block::~register_block() {
    if (base_) munmap(base_, mapped_);
    space_used -= mapped_;
}

bool register_block::grow(uint64_t size) {
    if (size <= size_) return true;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Keeps the rounding sum below from wrapping.
    if (size > SIZE_MAX - (page - 1)) return false;
    // With 4096-byte pages, 5000 becomes 8192; a later grow to 8000 then changes only size_.
    const size_t want = static_cast<size_t>((size + page - 1) / page * page);
    if (want > mapped_) {
        // space_used never passes the bound, so this subtraction cannot wrap.
        if (want - mapped_ > REGISTER_SPACE_BYTES - space_used) return false;
        void* p = base_ ? mremap(base_, mapped_, want, MREMAP_MAYMOVE)
                        : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // A failed mremap leaves the old mapping in place, so the fields change only after this
        // check.
        if (p == MAP_FAILED) return false;
        base_ = static_cast<uint8_t*>(p);
        space_used += want - mapped_;
        mapped_ = want;
    }
    size_ = size;
    return true;
}

}  // namespace tavro::host::clk
