// Load-option file loader: every file that one option names in the load options,
// each opened on the volume its path names (or the boot image's own volume),
// read back to back into one page buffer that grows in 64 KiB granules.
#include "boot/files/load_option_files.h"

#include "boot/efi/device_path.h"
#include "boot/efi/file.h"
#include "boot/efi/guids.h"
#include "boot/efi/loaded_image.h"
#include "boot/lib/mem_primitives.h"
#include "boot/memory/pages.h"
#include "boot/stub_state.h"
#include "boot/text/log.h"

namespace {

constexpr uint64_t GRANULE = STUB_ALLOC_ALIGN;
constexpr char16 UNIT_NUL = 0x0000;
constexpr char16 UNIT_LINE_FEED = 0x000a;
constexpr char16 UNIT_SPACE = 0x0020;

constexpr uint64_t round_up_granule(uint64_t value) { return (value + GRANULE - 1) & ~(GRANULE - 1); }

// The load options may be unaligned: every unit is read as two little-endian bytes.
struct option_text {
    const uint8_t* bytes;
    uint64_t units;

    char16 unit(uint64_t index) const {
        return static_cast<char16>(bytes[index * 2] | (bytes[index * 2 + 1] << 8));
    }
    bool matches_at(uint64_t index, const uint8_t* name, uint64_t name_bytes) const {
        const uint8_t* at = bytes + index * 2;
        for (uint64_t i = 0; i < name_bytes; ++i)
            if (at[i] != name[i]) return false;
        return true;
    }
};

// The path area inside the work buffer (unit-aligned: the buffer is 8-aligned).
char16* path_area(uint8_t* info_buffer) {
    return reinterpret_cast<char16*>(info_buffer + FILE_INFO_NAME_OFFSET);
}

// Finds the next occurrence of the option and copies its path into `path`.
// Moves the cursor past everything consumed; false when no occurrence is left.
bool next_path(option_text& text, const uint8_t* name, uint64_t name_units, char16* path) {
    uint64_t p = 0;
    bool found = false;
    // At least one unit must follow the name.
    for (; p + name_units < text.units; ++p) {
        if (text.matches_at(p, name, name_units * 2)) {
            found = true;
            break;
        }
    }
    if (!found) return false;

    uint64_t i = p + name_units;
    while (i < text.units && (text.unit(i) == u'/' || text.unit(i) == u'\\')) ++i;

    uint32_t copied = 0;
    while (i < text.units && copied < FILE_PATH_MAX_UNITS) {
        const char16 c = text.unit(i);
        if (c == UNIT_NUL || c == UNIT_LINE_FEED || c == UNIT_SPACE) {
            ++i;  // the terminator is consumed with the path
            break;
        }
        path[copied++] = c;
        ++i;
    }
    path[copied] = UNIT_NUL;

    text.bytes += i * 2;
    text.units -= i;
    return true;
}

// The directory a path is opened from, and how it was found.
struct volume_choice {
    efi_file_protocol* root;
    efi_status status;  // the route's status; success once `root` is open
};

// Steps through the text device path that may head the path: on success the
// path is replaced by the file-path node's name and the root of that volume is
// open. EFI_UNSUPPORTED and EFI_NOT_FOUND mean "use the boot image's volume".
volume_choice open_named_volume(char16* path) {
    efi_boot_services* bs = stub_boot_services();
    if (stub_state.device_path_from_text == nullptr) {
        void* protocol = nullptr;
        if (efi_is_error(bs->locate_protocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr,
                                             &protocol)) ||
            protocol == nullptr)
            return {nullptr, EFI_UNSUPPORTED};
        stub_state.device_path_from_text =
            static_cast<efi_device_path_from_text_protocol*>(protocol);
    }

    efi_device_path_protocol* converted =
        stub_state.device_path_from_text->convert_text_to_device_path(path);
    if (converted == nullptr) return {nullptr, EFI_NOT_FOUND};

    volume_choice choice{nullptr, EFI_SUCCESS};
    efi_device_path_protocol* rest = converted;
    efi_handle handle = nullptr;
    void* fs = nullptr;
    if (efi_is_error(bs->locate_device_path(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest,
                                            &handle)) ||
        efi_is_error(bs->handle_protocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs))) {
        choice.status = EFI_NOT_FOUND;
    } else if (rest->type != MEDIA_DEVICE_PATH || rest->sub_type != MEDIA_FILEPATH_DP) {
        stub_log(STUB_LOG_WARN "WARNING: Unexpected device path node type: (%x, %x)\n",
                 static_cast<unsigned>(rest->type), static_cast<unsigned>(rest->sub_type));
        choice.status = EFI_LOAD_ERROR;
    } else {
        // The node's name replaces the path, cut to the area's 255 units.
        const uint16_t length = efi_device_path_node_length(rest);
        uint64_t name_bytes = length > 4 ? length - 4u : 0u;
        if (name_bytes > (FILE_PATH_MAX_UNITS + 1) * 2) name_bytes = (FILE_PATH_MAX_UNITS + 1) * 2;
        STUB_MEMSET(path, 0, (FILE_PATH_MAX_UNITS + 1) * 2);
        STUB_MEMMOVE(path, reinterpret_cast<const uint8_t*>(rest) + 4, name_bytes);
        path[FILE_PATH_MAX_UNITS] = UNIT_NUL;

        auto* file_system = static_cast<efi_simple_file_system_protocol*>(fs);
        choice.status = file_system->open_volume(file_system, &choice.root);
        if (efi_is_error(choice.status)) {
            stub_log(STUB_LOG_ERR "ERROR: Failed to open volume\n");
            choice.root = nullptr;
        }
    }
    // The converted path is ours to free; nothing points into it any more.
    (void)bs->free_pool(converted);
    return choice;
}

// The root directory for one path: the named volume, else the boot image's own.
[[nodiscard]] efi_status open_volume_for(efi_loaded_image_protocol* image, char16* path,
                                         efi_file_protocol** root) {
    volume_choice choice = open_named_volume(path);
    if (choice.status == EFI_SUCCESS) {
        *root = choice.root;
        return EFI_SUCCESS;
    }
    if (choice.status != EFI_UNSUPPORTED && choice.status != EFI_NOT_FOUND) return choice.status;

    void* fs = nullptr;
    efi_status status = stub_boot_services()->handle_protocol(
        image->device_handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to handle fs_proto\n");
        return status;
    }
    auto* file_system = static_cast<efi_simple_file_system_protocol*>(fs);
    status = file_system->open_volume(file_system, root);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to open volume\n");
        return status;
    }
    return EFI_SUCCESS;
}

// The result buffer: its address and the byte count it was allocated for.
struct file_buffer {
    efi_physical_address address = 0;
    uint64_t allocated = 0;  // 0: nothing allocated
    uint64_t total = 0;      // bytes loaded so far

    void release() {
        if (allocated != 0) stub_free_pages(allocated, address);
        allocated = 0;
        address = 0;
    }
};

// Makes room for `new_total` bytes, replacing the buffer only when the
// 64 KiB-rounded size grows; the bytes loaded so far move to the new buffer.
[[nodiscard]] efi_status grow(file_buffer& buffer, uint64_t new_total, uint64_t soft_limit,
                              uint64_t hard_limit) {
    if (round_up_granule(new_total) <= round_up_granule(buffer.total)) return EFI_SUCCESS;
    efi_physical_address address = 0;
    efi_status status;
    if (soft_limit < hard_limit) {
        status = stub_alloc_pages_below(new_total, &address, soft_limit);
        if (status == EFI_OUT_OF_RESOURCES)
            status = stub_alloc_pages_below(new_total, &address, hard_limit);
    } else {
        status = stub_alloc_pages_below(new_total, &address, hard_limit);
    }
    if (efi_is_error(status)) return status;
    if (buffer.total != 0)
        STUB_MEMMOVE(reinterpret_cast<void*>(address), reinterpret_cast<void*>(buffer.address),
                     buffer.total);
    buffer.release();
    buffer.address = address;
    buffer.allocated = new_total;
    return EFI_SUCCESS;
}

// Opens, sizes and reads one file (its path already in the work area) and
// appends it to the buffer. Leaves no file or directory open.
[[nodiscard]] efi_status load_one(efi_loaded_image_protocol* image, uint8_t* info_buffer,
                                  file_buffer& buffer, uint64_t soft_limit, uint64_t hard_limit) {
    char16* path = path_area(info_buffer);
    efi_file_protocol* root = nullptr;
    efi_status status = open_volume_for(image, path, &root);
    if (efi_is_error(status)) return status;

    for (uint32_t i = 0; path[i] != UNIT_NUL; ++i)
        if (path[i] == u'/') path[i] = u'\\';

    efi_file_protocol* file = nullptr;
    status = root->open(root, &file, path, EFI_FILE_MODE_READ, 0);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to open file: %ls\n", path);
        (void)root->close(root);
        return status;
    }
    // GetInfo overwrites the path; keep it for the directory message.
    char16 opened[FILE_PATH_MAX_UNITS + 1];
    STUB_MEMMOVE(opened, path, sizeof opened);

    uint64_t info_size = FILE_INFO_BUFFER_SIZE;
    status = file->get_info(file, &EFI_FILE_INFO_ID, &info_size, info_buffer);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to get file info\n");
        (void)file->close(file);
        (void)root->close(root);
        return status;
    }
    const auto* info = reinterpret_cast<const efi_file_info*>(info_buffer);
    // A directory has no content to hand on: it counts as a file that failed to open.
    if ((info->attribute & EFI_FILE_DIRECTORY) != 0) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to open file: %ls\n", opened);
        (void)file->close(file);
        (void)root->close(root);
        return EFI_NOT_FOUND;
    }
    const uint64_t length = info->file_size;

    // A length that would wrap the total cannot be allocated either.
    status = length > ~0ull - GRANULE - buffer.total
                 ? EFI_OUT_OF_RESOURCES
                 : grow(buffer, buffer.total + length, soft_limit, hard_limit);
    if (efi_is_error(status)) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to allocate memory for files\n");
        (void)file->close(file);
        (void)root->close(root);
        return status;
    }

    uint64_t done = 0;
    while (done < length) {
        const uint64_t asked = length - done;
        uint64_t got = asked;
        status = file->read(file, &got,
                            reinterpret_cast<uint8_t*>(buffer.address) + buffer.total + done);
        // A read that makes no progress, or claims more than it was asked for,
        // would loop forever or run past the buffer.
        if (!efi_is_error(status) && (got == 0 || got > asked)) status = EFI_LOAD_ERROR;
        if (efi_is_error(status)) {
            stub_log(STUB_LOG_ERR "ERROR: Failed to read file\n");
            (void)file->close(file);
            (void)root->close(root);
            return status;
        }
        done += got;
    }
    (void)file->close(file);
    (void)root->close(root);
    buffer.total += length;
    return EFI_SUCCESS;
}

}  // namespace

extern "C" efi_status stub_load_option_files(efi_loaded_image_protocol* loaded_image,
                                             const char16* option, uint64_t option_size,
                                             uint64_t soft_limit, uint64_t hard_limit,
                                             efi_physical_address* load_address,
                                             uint64_t* load_size) {
    if (load_address == nullptr || load_size == nullptr) return EFI_INVALID_PARAMETER;

    const uint32_t options_size = loaded_image->load_options_size;
    option_text text{static_cast<const uint8_t*>(loaded_image->load_options),
                     options_size < 2 || loaded_image->load_options == nullptr
                         ? 0u
                         : options_size / 2u};
    const auto* name = reinterpret_cast<const uint8_t*>(option);
    const uint64_t name_units = option_size / 2;

    alignas(8) uint8_t info_buffer[FILE_INFO_BUFFER_SIZE];
    file_buffer buffer;
    for (;;) {
        STUB_MEMSET(info_buffer, 0, sizeof info_buffer);
        if (!next_path(text, name, name_units, path_area(info_buffer))) break;
        const efi_status status = load_one(loaded_image, info_buffer, buffer, soft_limit,
                                           hard_limit);
        if (efi_is_error(status)) {
            buffer.release();
            return status;
        }
    }

    *load_address = buffer.total != 0 ? buffer.address : 0;
    *load_size = buffer.total;
    if (buffer.total == 0) {
        buffer.release();
        return EFI_NOT_READY;
    }
    return EFI_SUCCESS;
}
