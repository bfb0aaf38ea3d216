#pragma once
// In-memory volumes behind the simple-file-system and file protocols: files and
// directories by path, with scripted short, zero-byte, over-long and failing
// reads. Every open file or directory is held in the firmware's ledger.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/efi/device_path.h"
#include "boot/efi/file.h"
#include "fwsim/firmware.h"

namespace fwsim {

// How a file's Read calls answer.
struct read_script {
    uint64_t max_chunk = 0;         // 0: deliver all that is asked
    uint64_t zero_read_at = 0;      // n-th Read (1-based) succeeds with 0 bytes
    uint64_t over_report_at = 0;    // n-th Read reports one byte more than asked
};

class volume {
public:
    // A volume on a new handle carrying the simple file system and, when
    // `device_path` is not empty, that device path (for LocateDevicePath).
    explicit volume(firmware& fw, std::vector<uint8_t> device_path = {});
    ~volume();
    volume(const volume&) = delete;
    volume& operator=(const volume&) = delete;

    // Paths use '\' and are relative to the root; parent directories appear
    // on their own.
    void add_file(const std::u16string& path, std::vector<uint8_t> data, read_script script = {});
    void add_directory(const std::u16string& path);

    efi_handle handle() const { return handle_; }
    efi_simple_file_system_protocol* protocol() { return &fs_.protocol; }
    // Names passed to Open, in order, as given (failed calls included).
    const std::vector<std::u16string>& opened_names() const { return opened_names_; }
    size_t open_count() const { return open_.size(); }
    uint64_t reads() const { return reads_; }

private:
    struct node {
        bool directory = false;
        std::vector<uint8_t> data;
        read_script script;
        uint64_t reads = 0;
    };
    struct fs_thunk {
        efi_simple_file_system_protocol protocol;
        volume* owner;
    };
    struct file_thunk {
        efi_file_protocol protocol;
        volume* owner;
        std::u16string path;
        uint64_t position = 0;
    };

    static efi_status open_volume(efi_simple_file_system_protocol* self, efi_file_protocol** root);
    static efi_status open(efi_file_protocol* self, efi_file_protocol** handle,
                           const char16* name, uint64_t mode, uint64_t attributes);
    static efi_status close(efi_file_protocol* self);
    static efi_status read(efi_file_protocol* self, uint64_t* size, void* buffer);
    static efi_status get_info(efi_file_protocol* self, const efi_guid* type, uint64_t* size,
                               void* buffer);
    static efi_status unsupported_file_call();

    file_thunk* make_open(std::u16string path);
    node* find(const std::u16string& path);
    static std::u16string join(const std::u16string& base, const char16* name, bool* ok);

    firmware& fw_;
    efi_handle handle_;
    std::vector<uint8_t> device_path_;
    fs_thunk fs_{};
    std::map<std::u16string, node> nodes_;
    std::map<file_thunk*, std::unique_ptr<file_thunk>> open_;
    std::vector<std::u16string> opened_names_;
    uint64_t reads_ = 0;
};

// Device-path bytes of a media file-path node carrying `path`, then the end node.
std::vector<uint8_t> file_path_node(const std::u16string& path);
// The end-of-entire-device-path node.
std::vector<uint8_t> end_node();
// A hardware vendor node with a GUID made from `tag` (distinct tags, distinct nodes).
std::vector<uint8_t> vendor_node(uint8_t tag);

}  // namespace fwsim
