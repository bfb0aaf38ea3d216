#pragma once
// RNG protocol in three kinds (raw algorithm supported, raw unsupported,
// every call failing), and the check that freed seed material was wiped.
#include <cstdint>
#include <string>
#include <vector>

#include "boot/efi/rng.h"
#include "fwsim/firmware.h"

namespace fwsim {

enum class rng_kind { raw_capable, raw_unsupported, failing };

struct rng_call {
    bool default_algorithm;  // no algorithm named
    bool raw;                // EFI_RNG_ALGORITHM_RAW named
    uint64_t size;
};

class rng {
public:
    rng(firmware& fw, rng_kind kind, efi_status failure = EFI_DEVICE_ERROR);
    ~rng();
    rng(const rng&) = delete;
    rng& operator=(const rng&) = delete;

    const std::vector<rng_call>& calls() const { return calls_; }
    // The bytes the n-th successful call (0-based) delivered.
    const std::vector<uint8_t>& delivered(size_t n) const { return delivered_.at(n); }
    // The pattern of a call: distinct per call, never all zero.
    static std::vector<uint8_t> pattern(size_t call, uint64_t size);

private:
    struct thunk {
        efi_rng_protocol protocol;
        rng* owner;
    };
    static efi_status get_info(efi_rng_protocol* self, uint64_t* size, efi_guid* list);
    static efi_status get_rng(efi_rng_protocol* self, const efi_guid* algorithm, uint64_t size,
                              uint8_t* out);

    firmware& fw_;
    efi_handle handle_;
    rng_kind kind_;
    efi_status failure_;
    thunk thunk_{};
    std::vector<rng_call> calls_;
    std::vector<std::vector<uint8_t>> delivered_;
};

// A seed table as an earlier boot loader leaves it: an EfiACPIReclaimMemory pool
// holding `length` and the bytes, installed under TAVRO_EFI_ENTROPY_SEED_GUID.
// `length` may differ from bytes.size() (only bytes.size() bytes are written).
void* install_previous_seed_table(firmware& fw, uint32_t length, const std::vector<uint8_t>& bytes);

// Every FreePool of seed material must have been wiped first: pools of
// EfiACPIReclaimMemory freed all zero; the previous table (when given) zero
// behind its length field. One line per pool that was not.
std::vector<std::string> unwiped_seed_frees(const firmware& fw, const void* previous_table);

}  // namespace fwsim
