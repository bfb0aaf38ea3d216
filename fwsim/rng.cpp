/*
 * Serves predictable random bytes through the RNG protocol and checks that seed memory was wiped
 * before it was freed. The static callbacks find their object through the owner pointer beside the
 * protocol, and kind_ decides which requests get_rng refuses. Delivered bytes come from pattern()
 * and are kept, so a test can compare them with what the caller used. The two free functions cover
 * the seed table: one plants an earlier table, the other scans the firmware's record of freed
 * pools.
 */
#include "fwsim/rng.h"

#include <cstring>

#include "boot/efi/guids.h"

namespace fwsim {

rng::rng(firmware& fw, rng_kind kind, efi_status failure)
    : fw_(fw), handle_(fw.create_handle()), kind_(kind), failure_(failure) {
    thunk_.protocol.get_info = &rng::get_info;
    thunk_.protocol.get_rng = &rng::get_rng;
    thunk_.owner = this;
    fw_.install(handle_, EFI_RNG_PROTOCOL_GUID, &thunk_.protocol);
}

rng::~rng() {
    if (firmware::current() == &fw_) fw_.uninstall(handle_, EFI_RNG_PROTOCOL_GUID);
}

std::vector<uint8_t> rng::pattern(size_t call, uint64_t size) {
    std::vector<uint8_t> out(size);
    for (uint64_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(0x80 | ((call * 37 + i * 11 + 5) & 0x7f));
    return out;
}

efi_status rng::get_info(efi_rng_protocol* self, uint64_t* size, efi_guid* list) {
    rng& r = *reinterpret_cast<thunk*>(self)->owner;
    if (efi_status s = r.fw_.enter("Rng.GetInfo"); efi_is_error(s)) return s;
    // With 16-byte GUIDs this is 32 for raw_capable and 16 for the other kinds, failing included.
    const uint64_t needed = (r.kind_ == rng_kind::raw_capable ? 2 : 1) * sizeof(efi_guid);
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    // A null list with a valid size is a size probe, not an error in the arguments.
    if (*size < needed || list == nullptr) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    list[0] = EFI_RNG_ALGORITHM_SP800_90_CTR_256_GUID;
    if (r.kind_ == rng_kind::raw_capable) list[1] = EFI_RNG_ALGORITHM_RAW;
    *size = needed;
    return EFI_SUCCESS;
}

efi_status rng::get_rng(efi_rng_protocol* self, const efi_guid* algorithm, uint64_t size,
                        uint8_t* out) {
    rng& r = *reinterpret_cast<thunk*>(self)->owner;
    if (efi_status s = r.fw_.enter("Rng.GetRNG"); efi_is_error(s)) return s;
    const bool raw = algorithm != nullptr && efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW);
    // Recorded before the kind is considered, so refused requests show in calls(); those stopped
    // by injection above do not.
    r.calls_.push_back({algorithm == nullptr, raw, size});
    if (r.kind_ == rng_kind::failing) return r.failure_;
    if (raw && r.kind_ == rng_kind::raw_unsupported) return EFI_UNSUPPORTED;
    if (algorithm != nullptr && !raw) return EFI_UNSUPPORTED;
    if (out == nullptr || size == 0) return EFI_INVALID_PARAMETER;
    // Numbered by successful deliveries, not by calls, so refused requests do not shift the
    // sequence and delivered(n) equals pattern(n, size).
    auto bytes = pattern(r.delivered_.size(), size);
    std::memcpy(out, bytes.data(), size);
    r.delivered_.push_back(std::move(bytes));
    return EFI_SUCCESS;
}

void* install_previous_seed_table(firmware& fw, uint32_t length, const std::vector<uint8_t>& bytes) {
    void* pool = nullptr;
    pool = fw.make_pool(EfiACPIReclaimMemory, 4 + bytes.size());
    // No table is registered when the pool cannot be made.
    if (pool == nullptr) return nullptr;
    std::memcpy(pool, &length, 4);
    // An empty vector may return a null data(), which must not reach memcpy even for zero bytes.
    if (!bytes.empty()) std::memcpy(static_cast<uint8_t*>(pool) + 4, bytes.data(), bytes.size());
    fw.add_config_table(TAVRO_EFI_ENTROPY_SEED_GUID, pool);
    return pool;
}

std::vector<std::string> unwiped_seed_frees(const firmware& fw, const void* previous_table) {
    std::vector<std::string> problems;
    for (const freed_pool& f : fw.freed_pools()) {
        const bool previous = f.address == previous_table;
        // The previous table is checked whatever its pool type; other pools count only if they are
        // EfiACPIReclaimMemory.
        if (!previous && f.type != EfiACPIReclaimMemory) continue;
        // The length field in the first 4 bytes may stay non-zero. Reported offsets still count
        // from the pool start, so the first seed byte is offset 4.
        const size_t from = previous ? 4 : 0;
        for (size_t i = from; i < f.bytes.size(); ++i) {
            if (f.bytes[i] != 0) {
                problems.push_back("seed pool " + std::to_string(reinterpret_cast<uintptr_t>(f.address)) +
                                   " freed with a non-zero byte at offset " + std::to_string(i));
                // Stops at the first non-zero byte, which gives one line per pool.
                break;
            }
        }
    }
    return problems;
}

}  // namespace fwsim
