/*
 * Offers an initrd to boot code on a handle that carries a device path and a LoadFile2 protocol,
 * both installed by the constructor. The static callback finds its object through the owner
 * pointer kept behind the protocol, records the call, and answers it as a size probe or as a load.
 * Scripted results replace the default ones.
 */
#include "fwsim/initrd_provider.h"

#include <algorithm>
#include <cstring>

#include "boot/efi/guids.h"
#include "boot/efi/load_file.h"

namespace fwsim {

initrd_provider::initrd_provider(firmware& fw, std::vector<uint8_t> data)
    : fw_(fw), handle_(fw.create_handle()), data_(std::move(data)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&initrd_media_device_path);
    device_path_.assign(bytes, bytes + sizeof initrd_media_device_path);
    thunk_.protocol.load_file = &initrd_provider::load_file;
    thunk_.owner = this;
    fw_.install(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, device_path_.data());
    fw_.install(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &thunk_.protocol);
}

initrd_provider::~initrd_provider() {
    // fw_ is only compared by address here, so nothing is called on a firmware that is no longer
    // current.
    if (firmware::current() == &fw_) {
        fw_.uninstall(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID);
        fw_.uninstall(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID);
    }
}

efi_status initrd_provider::load_file(efi_load_file2_protocol* self, efi_device_path_protocol* path,
                                      boolean boot_policy, uint64_t* size, void* buffer) {
    initrd_provider& p = *reinterpret_cast<thunk*>(self)->owner;
    if (efi_status s = p.fw_.enter("LoadFile2.LoadFile"); efi_is_error(s)) return s;
    load_file_call call{boot_policy != 0, size ? *size : 0, buffer != nullptr, {}};
    for (auto* node = path; node != nullptr;) {
        const auto* b = reinterpret_cast<const uint8_t*>(node);
        const uint16_t length = efi_device_path_node_length(node);
        call.remaining_path.insert(call.remaining_path.end(), b, b + length);
        // Tested after the copy, so the end node is part of the record. A length of 0 would never
        // advance the walk.
        if (efi_device_path_is_end(node) || length < 4) break;
        node = const_cast<efi_device_path_protocol*>(efi_device_path_next(node));
    }
    p.calls_.push_back(call);
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    if (buffer == nullptr || *size == 0) {
        const answer a = p.probe_.value_or(answer{EFI_BUFFER_TOO_SMALL, p.data_.size()});
        *size = a.size;
        return a.status;
    }
    const uint64_t room = *size;
    // A short buffer is refused before a scripted load is looked at: 10 bytes of data and room for
    // 4 set *size to 10 and copy nothing.
    if (room < p.data_.size()) {
        *size = p.data_.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!p.data_.empty()) std::memcpy(buffer, p.data_.data(), std::min<uint64_t>(room, p.data_.size()));
    const answer a = p.load_.value_or(answer{EFI_SUCCESS, p.data_.size()});
    *size = a.size;
    return a.status;
}

}  // namespace fwsim
