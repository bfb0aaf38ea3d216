#pragma once
// A load-file-2 provider of the initrd on the initrd media device path, with
// scripted answers to the size probe and to the load.
#include <cstdint>
#include <optional>
#include <vector>

#include "boot/efi/load_file.h"
#include "fwsim/firmware.h"

namespace fwsim {

struct load_file_call {
    bool boot_policy;
    uint64_t size_in;
    bool has_buffer;
    std::vector<uint8_t> remaining_path;  // the path node the caller passed, up to the end node
};

class initrd_provider {
public:
    // The default answers: the probe says EFI_BUFFER_TOO_SMALL with the size of
    // `data`, the load copies `data` and reports its size.
    initrd_provider(firmware& fw, std::vector<uint8_t> data);
    ~initrd_provider();
    initrd_provider(const initrd_provider&) = delete;
    initrd_provider& operator=(const initrd_provider&) = delete;

    void script_probe(efi_status status, uint64_t size) { probe_ = {status, size}; }
    // The load's status and the size it reports (the bytes copied stay within the buffer).
    void script_load(efi_status status, uint64_t reported) { load_ = {status, reported}; }

    const std::vector<load_file_call>& calls() const { return calls_; }
    efi_handle handle() const { return handle_; }

private:
    struct answer {
        efi_status status;
        uint64_t size;
    };
    struct thunk {
        efi_load_file2_protocol protocol;
        initrd_provider* owner;
    };
    static efi_status load_file(efi_load_file2_protocol* self, efi_device_path_protocol* path,
                                boolean boot_policy, uint64_t* size, void* buffer);

    firmware& fw_;
    efi_handle handle_;
    std::vector<uint8_t> device_path_;
    std::vector<uint8_t> data_;
    thunk thunk_{};
    std::optional<answer> probe_;
    std::optional<answer> load_;
    std::vector<load_file_call> calls_;
};

}  // namespace fwsim
