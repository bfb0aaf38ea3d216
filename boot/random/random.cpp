// Random bytes and the kernel's seed table. Seed material that is not handed
// over is overwritten with zeros before its memory goes back to the firmware.
#include "boot/random/random.h"

#include "boot/efi/guids.h"
#include "boot/efi/rng.h"
#include "boot/handoff/handoff.h"
#include "boot/lib/mem_primitives.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

// Fills a caller's buffer from the firmware RNG, and builds the one seed table that the kernel
// will find among the configuration tables. stub_install_seed_table sizes a pool for its sources,
// then appends RNG output, the stored variable and the earlier table's bytes in that order, with n
// as the running end. Until the new table is installed the earlier one stays whole, so a failure
// leaves it in use. Boot services must still be available.
constexpr char16 random_seed_name[] = u"RandomSeed";

// Null can come with a success status if the firmware hands back a null interface, so callers turn
// that case into EFI_NOT_FOUND.
[[nodiscard]] efi_rng_protocol* locate_rng(efi_status* status) {
    void* interface = nullptr;
    *status = stub_boot_services()->locate_protocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
    if (efi_is_error(*status)) return nullptr;
    return static_cast<efi_rng_protocol*>(interface);
}

void warn_no_seed(bool previous_exists) {
    stub_log(STUB_LOG_WARN "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
    if (previous_exists) stub_log(STUB_LOG_WARN "WARNING: Retaining bootloader-supplied seed only");
}

// Wipes and frees a seed pool that is not handed over.
void discard(seed_table_record* pool, uint64_t size) {
    // The whole pool is cleared, since a failed source may have left bytes past n.
    STUB_MEMSET(pool, 0, size);
    (void)stub_boot_services()->free_pool(pool);
}

}  // namespace

extern "C" efi_status efi_get_random_bytes(uint64_t size, uint8_t* out) {
    efi_status status;
    efi_rng_protocol* rng = locate_rng(&status);
    if (rng == nullptr) return efi_is_error(status) ? status : EFI_NOT_FOUND;
    return rng->get_rng(rng, nullptr, size, out);
}

extern "C" efi_status stub_install_seed_table() {
    efi_boot_services* bs = stub_boot_services();
    efi_runtime_services* rt = stub_state.system_table->runtime_services;

    efi_status lookup;
    efi_rng_protocol* rng = locate_rng(&lookup);

    // With size 0 and no buffer, a variable that exists answers "buffer too small" and stores its
    // length here; an absent one leaves 0.
    uint64_t variable_size = 0;
    (void)rt->get_variable(random_seed_name, &TAVRO_EFI_ENTROPY_SEED_GUID, nullptr,
                           &variable_size, nullptr);
    if (rng == nullptr && variable_size == 0) return efi_is_error(lookup) ? lookup : EFI_NOT_FOUND;

    auto* previous =
        static_cast<seed_table_record*>(stub_find_config_table(&TAVRO_EFI_ENTROPY_SEED_GUID));
    // A longer table counts as 0: it is neither copied nor, later, wiped and freed.
    const uint32_t taken_over =
        previous != nullptr && previous->length <= SEED_TAKE_OVER_MAX ? previous->length : 0;

    // Sized for every source that looked available; a size past 32 bits cannot be
    // described by the table's length and fails like the allocation.
    const uint64_t rng_room = rng != nullptr ? SEED_RNG_BYTES : 0;
    // At most 4 + 32 + 512 = 548, so the subtraction below cannot wrap. With an RNG, a 64-byte
    // variable and a 32-byte earlier table the pool takes 4 + 32 + 64 + 32 = 132 bytes.
    const uint64_t fixed = sizeof(seed_table_record) + rng_room + taken_over;
    efi_status status = EFI_OUT_OF_RESOURCES;
    void* memory = nullptr;
    uint64_t pool_size = 0;
    if (variable_size <= UINT32_MAX - fixed) {
        pool_size = fixed + variable_size;
        status = bs->allocate_pool(EfiACPIReclaimMemory, pool_size, &memory);
    }
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_WARN "WARNING: Failed to allocate memory for RNG seed.\n");
        if (previous != nullptr)
            stub_log(STUB_LOG_WARN "WARNING: Retaining bootloader-supplied seed only");
        return status;
    }
    auto* seed = static_cast<seed_table_record*>(memory);

    uint64_t n = 0;
    efi_status last_failure = EFI_SUCCESS;
    if (rng != nullptr) {
        status = rng->get_rng(rng, &EFI_RNG_ALGORITHM_RAW, SEED_RNG_BYTES, seed->bytes);
        // Firmware need not offer raw output; only that answer falls back to the default
        // algorithm, other errors count as failure.
        if (status == EFI_UNSUPPORTED)
            status = rng->get_rng(rng, nullptr, SEED_RNG_BYTES, seed->bytes);
        if (status == EFI_SUCCESS)
            n = SEED_RNG_BYTES;
        else
            last_failure = status;
    }

    if (variable_size != 0) {
        uint8_t* at = seed->bytes + n;
        uint64_t read = variable_size;
        status = rt->get_variable(random_seed_name, &TAVRO_EFI_ENTROPY_SEED_GUID, nullptr, &read,
                                  at);
        // Used once only: a value that cannot be deleted is not taken.
        if (status == EFI_SUCCESS)
            status = rt->set_variable(random_seed_name, &TAVRO_EFI_ENTROPY_SEED_GUID, 0, 0,
                                      nullptr);
        if (status == EFI_SUCCESS && read <= variable_size) {
            n += read;
        } else {
            // Wiped even after a successful read, because a value still stored could be used again
            // at the next boot.
            STUB_MEMSET(at, 0, variable_size);
            last_failure = efi_is_error(status) ? status : EFI_LOAD_ERROR;
        }
    }

    if (n == 0) {
        discard(seed, pool_size);
        warn_no_seed(previous != nullptr);
        return last_failure;
    }

    if (taken_over != 0) {
        STUB_MEMMOVE(seed->bytes + n, previous->bytes, taken_over);
        n += taken_over;
    }
    seed->length = static_cast<uint32_t>(n);

    status = bs->install_configuration_table(&TAVRO_EFI_ENTROPY_SEED_GUID, seed);
    if (efi_is_error(status)) {
        discard(seed, pool_size);
        warn_no_seed(previous != nullptr);
        return status;
    }
    // Only now, with the new table in place, may the old copy go; wiping it earlier would lose
    // that seed if the install failed.
    if (taken_over != 0) {
        STUB_MEMSET(previous->bytes, 0, taken_over);
        (void)bs->free_pool(previous);
    }
    return EFI_SUCCESS;
}
