#pragma once
// Device-path-from-text protocol: fixed texts map to ready-made device paths;
// any other text becomes a lone media file-path node, as firmware parses a plain
// path. Each result is a pool the caller must free.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "boot/efi/device_path.h"
#include "fwsim/firmware.h"

namespace fwsim {

class device_path_from_text {
public:
    explicit device_path_from_text(firmware& fw);
    ~device_path_from_text();
    device_path_from_text(const device_path_from_text&) = delete;
    device_path_from_text& operator=(const device_path_from_text&) = delete;

    void map(const std::u16string& text, std::vector<uint8_t> device_path);
    const std::vector<std::u16string>& converted() const { return converted_; }
    efi_device_path_from_text_protocol* protocol() { return &protocol_; }

private:
    static efi_device_path_protocol* convert_path(const char16* text);
    static efi_device_path_protocol* convert_node(const char16* text);

    firmware& fw_;
    efi_handle handle_;
    efi_device_path_from_text_protocol protocol_{};
    std::map<std::u16string, std::vector<uint8_t>> map_;
    std::vector<std::u16string> converted_;
};

}  // namespace fwsim
