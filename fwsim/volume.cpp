// In-memory volumes: a tree of files and directories keyed by '\'-joined paths.
#include "fwsim/volume.h"

#include <algorithm>
#include <cstring>

#include "boot/efi/guids.h"

namespace fwsim {

namespace {

// One label for both ledger_acquire and ledger_release, so that a close matches its open.
constexpr const char* OPEN_FILE = "open file";

std::vector<std::u16string> split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Gives the form used as key in nodes_: no leading or trailing separator, and an empty string for
// the root.
std::u16string joined(const std::vector<std::u16string>& parts) {
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(u'\\');
        out += parts[i];
    }
    return out;
}

}  // namespace

volume::volume(firmware& fw, std::vector<uint8_t> device_path)
    : fw_(fw), handle_(fw.create_handle()), device_path_(std::move(device_path)) {
    fs_.protocol.revision = 0x00010000;
    fs_.protocol.open_volume = &volume::open_volume;
    fs_.owner = this;
    // The root must exist from the start, since open looks up the directory a name is relative to.
    nodes_[u""].directory = true;
    fw_.install(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_.protocol);
    if (!device_path_.empty()) fw_.install(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, device_path_.data());
}

volume::~volume() {
    // fw_ is used only while it is still the current firmware. The device path is removed under
    // the same condition that installed it.
    if (firmware::current() == &fw_) {
        fw_.uninstall(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
        if (!device_path_.empty()) fw_.uninstall(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID);
    }
}

// Replaces the data and script of an existing file but not its read count. Parent directories are
// not created: open looks up only the full path, so a\b can be opened from the root without a node
// for a.
void volume::add_file(const std::u16string& path, std::vector<uint8_t> data, read_script script) {
    node& n = nodes_[joined(split(path))];
    n.directory = false;
    n.data = std::move(data);
    n.script = script;
}

void volume::add_directory(const std::u16string& path) {
    nodes_[joined(split(path))].directory = true;
}

// Expects a path already in the form joined() gives; other spellings are not found.
volume::node* volume::find(const std::u16string& path) {
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Resolves name against base, or against the root if it starts with a separator. From EFI\BOOT,
// the name ..\x.efi gives EFI\x.efi. Going above the root clears *ok but the walk goes on, so the
// returned path means nothing unless *ok is true.
std::u16string volume::join(const std::u16string& base, const char16* name, bool* ok) {
    std::u16string text;
    for (const char16* p = name; *p; ++p) text.push_back(*p);
    std::vector<std::u16string> parts;
    if (text.empty() || text[0] != u'\\') parts = split(base);
    *ok = true;
    for (auto& part : split(text)) {
        if (part == u".") continue;
        if (part == u"..") {
            if (parts.empty()) *ok = false;
            else parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return joined(parts);
}

// open_ owns the thunk under its own address, which is how the calls tell an open handle from
// others. The caller gets a pointer to the thunk's protocol member, and the calls cast it back, so
// that member must stay first.
volume::file_thunk* volume::make_open(std::u16string path) {
    auto thunk = std::make_unique<file_thunk>();
    thunk->protocol.revision = 0x00010000;
    thunk->protocol.open = &volume::open;
    thunk->protocol.close = &volume::close;
    thunk->protocol.read = &volume::read;
    thunk->protocol.get_info = &volume::get_info;
    thunk->owner = this;
    thunk->path = std::move(path);
    file_thunk* raw = thunk.get();
    open_[raw] = std::move(thunk);
    fw_.ledger_acquire(OPEN_FILE, raw);
    return raw;
}

efi_status volume::open_volume(efi_simple_file_system_protocol* self, efi_file_protocol** root) {
    auto* fs = reinterpret_cast<fs_thunk*>(self);
    volume& v = *fs->owner;
    if (efi_status s = v.fw_.enter("SimpleFileSystem.OpenVolume"); efi_is_error(s)) return s;
    if (root == nullptr) return EFI_INVALID_PARAMETER;
    *root = &v.make_open(u"")->protocol;
    return EFI_SUCCESS;
}

efi_status volume::open(efi_file_protocol* self, efi_file_protocol** handle, const char16* name,
                        uint64_t mode, uint64_t attributes) {
    auto* file = reinterpret_cast<file_thunk*>(self);
    volume& v = *file->owner;
    const efi_status injected = v.fw_.enter("File.Open");
    // The name is recorded before the injected failure is returned, so opened_names_ lists
    // attempts, including failed ones.
    if (name != nullptr) {
        std::u16string given;
        for (const char16* p = name; *p; ++p) given.push_back(*p);
        v.opened_names_.push_back(given);
    }
    if (efi_is_error(injected)) return injected;
    if (!v.open_.count(file)) {
        v.fw_.violation("File.Open on a handle that is not open");
        return EFI_INVALID_PARAMETER;
    }
    if (handle == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
    // The volume is read-only: any other mode or attribute is refused before the name is looked
    // up.
    if (mode != EFI_FILE_MODE_READ || attributes != 0) return EFI_WRITE_PROTECTED;
    node* base = v.find(file->path);
    // Names can be opened only through a directory handle, even names that start at the root.
    if (base == nullptr || !base->directory) return EFI_INVALID_PARAMETER;
    bool ok = false;
    std::u16string path = join(file->path, name, &ok);
    if (!ok || v.find(path) == nullptr) return EFI_NOT_FOUND;
    *handle = &v.make_open(std::move(path))->protocol;
    return EFI_SUCCESS;
}

efi_status volume::close(efi_file_protocol* self) {
    auto* file = reinterpret_cast<file_thunk*>(self);
    volume& v = *file->owner;
    (void)v.fw_.enter("File.Close");
    auto it = v.open_.find(file);
    if (it == v.open_.end()) {
        v.fw_.violation("File.Close on a handle that is not open");
        return EFI_SUCCESS;
    }
    // Reached whatever enter() returned: an injected failure does not keep the handle open. The
    // erase destroys the thunk, so file must not be used after it.
    v.fw_.ledger_release(OPEN_FILE, file);
    v.open_.erase(it);  // Close always succeeds and frees the handle
    return EFI_SUCCESS;
}

efi_status volume::read(efi_file_protocol* self, uint64_t* size, void* buffer) {
    auto* file = reinterpret_cast<file_thunk*>(self);
    volume& v = *file->owner;
    if (efi_status s = v.fw_.enter("File.Read"); efi_is_error(s)) return s;
    if (!v.open_.count(file)) {
        v.fw_.violation("File.Read on a handle that is not open");
        return EFI_INVALID_PARAMETER;
    }
    node* n = v.find(file->path);
    if (n == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    if (n->directory) return EFI_UNSUPPORTED;
    ++v.reads_;
    // Counts from 1 and belongs to the node, so two handles on one file share it. Refused calls
    // above are not counted. A script position of 0 never matches.
    const uint64_t call = ++n->reads;
    const uint64_t asked = *size;
    // The comparison keeps the unsigned subtraction from wrapping when the position is past the
    // end.
    const uint64_t left = file->position < n->data.size() ? n->data.size() - file->position : 0;
    // Reports an early end of file; the position stays, so the next read continues with the same
    // bytes.
    if (call == n->script.zero_read_at) {
        *size = 0;
        return EFI_SUCCESS;
    }
    uint64_t chunk = std::min(asked, left);
    // A max_chunk of 0 means no limit. With 100 bytes asked, 60 left and a max_chunk of 16, the
    // read returns 16.
    if (n->script.max_chunk) chunk = std::min(chunk, n->script.max_chunk);
    if (chunk) {
        if (buffer == nullptr) return EFI_INVALID_PARAMETER;
        std::memcpy(buffer, n->data.data() + file->position, chunk);
    }
    // The position moves by the bytes really copied, even when the script makes *size claim one
    // more than was asked for.
    file->position += chunk;
    *size = call == n->script.over_report_at ? asked + 1 : chunk;
    return EFI_SUCCESS;
}

efi_status volume::get_info(efi_file_protocol* self, const efi_guid* type, uint64_t* size,
                            void* buffer) {
    auto* file = reinterpret_cast<file_thunk*>(self);
    volume& v = *file->owner;
    if (efi_status s = v.fw_.enter("File.GetInfo"); efi_is_error(s)) return s;
    if (!v.open_.count(file)) {
        v.fw_.violation("File.GetInfo on a handle that is not open");
        return EFI_INVALID_PARAMETER;
    }
    if (type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    if (!efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
    node* n = v.find(file->path);
    if (n == nullptr) return EFI_DEVICE_ERROR;
    auto parts = split(file->path);
    const std::u16string name = parts.empty() ? u"" : parts.back();
    // The name follows the structure with its NUL, so a.efi adds 6 * 2 = 12 bytes. A caller can
    // pass size 0 first to learn this value.
    const uint64_t needed = sizeof(efi_file_info) + (name.size() + 1) * sizeof(char16);
    if (*size < needed || buffer == nullptr) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    efi_file_info info{};
    info.size = needed;
    info.file_size = n->directory ? 0 : n->data.size();
    // Rounds up to whole 512-byte blocks: 0 stays 0, 1 gives 512 and 513 gives 1024.
    info.physical_size = (info.file_size + 511) / 512 * 512;
    info.attribute = n->directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
    std::memcpy(buffer, &info, sizeof info);
    std::memcpy(static_cast<uint8_t*>(buffer) + sizeof info, name.c_str(),
                (name.size() + 1) * sizeof(char16));
    *size = needed;
    return EFI_SUCCESS;
}

std::vector<uint8_t> end_node() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

std::vector<uint8_t> file_path_node(const std::u16string& path) {
    // The length covers the 4-byte head and the path with its NUL, but not the end node appended
    // below. For a.efi it is 4 + 12 = 16, and 20 bytes are returned.
    const size_t length = 4 + (path.size() + 1) * 2;
    std::vector<uint8_t> out{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8)};
    for (char16_t c : path) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    auto end = end_node();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Four head bytes and 16 bytes derived from the tag, so different tags give different nodes. The
// sum wraps at 256: tag 250 starts 250, 1, 8. No end node is added, so another node can follow.
std::vector<uint8_t> vendor_node(uint8_t tag) {
    std::vector<uint8_t> out{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(tag + i * 7));
    return out;
}

}  // namespace fwsim
