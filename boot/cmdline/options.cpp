// The kernel command line: built from the UTF-16 load options (measured into
// PCR 9 first, cut at 2047 bytes), then scanned once for the boot stub's own
// options. The line itself goes to the kernel unchanged.
#include "boot/cmdline/options.h"

#include "boot/cmdline/char_class.h"
#include "boot/cmdline/video_option.h"
#include "boot/efi/loaded_image.h"
#include "boot/efi/memory.h"
#include "boot/measure/measured_boot.h"
#include "boot/stub_state.h"
#include "boot/text/format.h"
#include "boot/text/log.h"

extern "C" {
// stub_get_cmdline drives the work: it has the load options turned into a UTF-8 line in pool
// memory, scans that line for options and hands it to the caller only if both steps succeed. The
// scan cuts a scratch copy into words and stores what it finds in stub_options and log_threshold.
// Neither is reset here, so earlier settings stay until a word overwrites them. Boot services must
// still be available, since both buffers come from the firmware's pool.
stub_options_record stub_options;
}

namespace {

// The command line used when the load options give an empty one.
constexpr char BUILT_IN_CMDLINE[] = "";

bool is_space(char c) { return char_has_class(c, CHAR_CLASS_SPACE); }

// The loop stops at the first difference or at the end of a, so the last comparison holds only
// when both strings end together.
bool bytes_equal(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool starts_with(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++prefix, ++text)
        if (*text != *prefix) return false;
    return true;
}

// Load options lie at any alignment: units are read bytewise.
uint32_t unit_at(const uint8_t* units, uint64_t i) {
    return static_cast<uint32_t>(units[2 * i]) | (static_cast<uint32_t>(units[2 * i + 1]) << 8);
}

bool is_high_surrogate(uint32_t unit) { return (unit & 0xFC00) == 0xD800; }
bool is_low_surrogate(uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }

void apply_efi_words(const char* list) {
    (void)stub_option_has_word(list, "nochunk");  // accepted, without effect
    if (stub_option_has_word(list, "novamap")) stub_options.novamap = 1;
    // Assigned on each call, unlike its neighbours: after "efi=nosoftreserve efi=debug" this is 0
    // again, whereas novamap would have stayed set.
    stub_options.nosoftreserve = stub_option_has_word(list, "nosoftreserve") ? 1 : 0;
    if (stub_option_has_word(list, "disable_early_pci_dma")) stub_options.disable_early_pci_dma = 1;
    // Tested after its opposite, so when one list holds both words this one wins, whatever their
    // order in the list.
    if (stub_option_has_word(list, "no_disable_early_pci_dma")) stub_options.disable_early_pci_dma = 0;
    if (stub_option_has_word(list, "debug")) log_threshold = 10;
}

// Applies one parameter; false when it ends the scan.
bool apply_option(const char* param, const char* value) {
    // A bare "--" ends the stub's options; "--=x" carries a value and does not.
    if (value == nullptr && bytes_equal(param, "--")) return false;
    if (bytes_equal(param, "nokaslr")) {
        stub_options.nokaslr = 1;
    } else if (bytes_equal(param, "quiet")) {
        log_threshold = 4;
    } else if (bytes_equal(param, "noinitrd")) {
        stub_options.noinitrd = 1;
    } else if (bytes_equal(param, "mem_encrypt")) {
        // Accepted, without effect in the boot stub.
    } else if (bytes_equal(param, "efi")) {
        if (value != nullptr) apply_efi_words(value);
    } else if (bytes_equal(param, "video")) {
        // The 6 skips "efifb:". The pointer leads into the scan's scratch copy, which is freed
        // when the scan ends, so it must not be kept.
        if (value != nullptr && starts_with(value, "efifb:")) stub_parse_video_option(value + 6);
    }
    return true;
}

}  // namespace

extern "C" {

const char* stub_skip_spaces(const char* text) {
    while (*text != '\0' && is_space(*text)) ++text;
    return text;
}

bool stub_option_has_word(const char* list, const char* word) {
    const char* p = list;
    while (*p != '\0') {
        const char* item = p;
        while (*p != '\0' && *p != ',') ++p;
        const char* w = word;
        const char* q = item;
        while (q < p && *w != '\0' && *q == *w) {
            ++q;
            ++w;
        }
        // Item and word must end together: "debugger" does not match "debug", nor "nova"
        // "novamap". The first test keeps an empty item, as in "a,,b", from matching an empty
        // word.
        if (p != item && q == p && *w == '\0') return true;
        if (*p == ',') ++p;
    }
    return false;
}

// Cuts one word out of a writable buffer by writing terminators into it, and returns the start of
// the next word. For video="a b" quiet it yields param video and value a b, and returns the
// address of quiet. param and value point into the buffer and live only as long as it does.
// Without "=" the value is null; with nothing after "=" it is an empty string.
char* stub_split_next_param(char* cursor, char** param, char** value) {
    char* start = cursor;
    bool in_quotes = false;
    bool began_with_quote = false;
    if (*start == '"') {
        ++start;
        in_quotes = true;
        began_with_quote = true;
    }
    uint64_t i = 0;
    bool have_split = false;
    uint64_t split = 0;
    for (;; ++i) {
        char c = start[i];
        if (c == '\0') break;
        if (is_space(c) && !in_quotes) break;
        // Only the first "=" splits, even inside quotes; later ones belong to the value.
        if (!have_split && c == '=') {
            // "=" at the word's first byte is an ordinary byte of the parameter.
            if (i != 0) {
                have_split = true;
                split = i;
            }
        } else if (c == '"') {
            in_quotes = !in_quotes;
        }
    }

    *param = start;
    *value = nullptr;
    if (have_split) {
        start[split] = '\0';
        char* v = start + split + 1;
        if (*v == '"') {
            ++v;
            if (start[i - 1] == '"') start[i - 1] = '\0';
        }
        *value = v;
    }
    // Handles a word quoted as a whole, such as "efi=debug": its value does not begin with a
    // quote, so the closing one is still there.
    if (began_with_quote && i != 0 && start[i - 1] == '"') start[i - 1] = '\0';

    char* next = start + i;
    // At the end of the text the cursor stays on the terminator, which is what stops the caller's
    // loop.
    if (*next != '\0') {
        *next = '\0';
        ++next;
    }
    return const_cast<char*>(stub_skip_spaces(next));
}

// Base 0 takes the base from the prefix: "0x1f" gives 31, "017" gives 15, "42" gives 42. "0x"
// without a hexadecimal digit behind it reads as octal 0 and ends at the x. Values beyond 64 bits
// wrap.
uint64_t stub_parse_unsigned(const char* text, const char** end, uint32_t base) {
    const char* p = text;
    auto has_x = [](const char* s) { return s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); };
    if (base == 0) {
        if (has_x(p) && char_has_class(p[2], CHAR_CLASS_DIGIT | CHAR_CLASS_HEX_LETTER)) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && has_x(p)) {
        p += 2;
    }
    uint64_t value = 0;
    for (;; ++p) {
        char c = *p;
        uint32_t digit;
        if (char_has_class(c, CHAR_CLASS_DIGIT)) digit = static_cast<uint32_t>(c - '0');
        else if (char_has_class(c, CHAR_CLASS_HEX_LETTER)) digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
        else break;
        // A digit too large for the base ends the number: "08" in base 8 gives 0, with end at the
        // 8.
        if (digit >= base) break;
        value = value * base + digit;
    }
    if (end != nullptr) *end = p;
    return value;
}

bool stub_soft_reserve_honoured() { return stub_options.nosoftreserve == 0; }

// The returned line is pool memory that the caller must free; null means the allocation failed.
char* stub_load_options_to_cmdline(efi_loaded_image_protocol* loaded_image) {
    const auto* options = static_cast<const uint8_t*>(loaded_image->load_options);
    const uint32_t options_size = loaded_image->load_options_size;
    // Measured before any parsing and over the full size, so bytes behind a terminator or newline
    // count too.
    if (options != nullptr && options_size != 0)
        (void)stub_measure_buffer(reinterpret_cast<uint64_t>(options), options_size,
                                  MEASURED_EVENT_LOAD_OPTIONS);

    // Count the UTF-8 length before allocating, so the pool is exactly length + 1.
    const uint64_t units = options != nullptr ? options_size / 2 : 0;
    uint64_t length = 0;
    // Length before the latest space outside quotes, so truncation drops a whole word: if that
    // space is at byte 2040 and the next word passes 2047, the line ends at 2040. Without such a
    // space it becomes empty.
    uint64_t cut = 0;
    bool quoted = false;
    for (uint64_t i = 0; i < units; ++i) {
        const uint32_t unit = unit_at(options, i);
        if (unit < 0x80) {
            if (unit == 0x0000 || unit == 0x000A) break;
            if (unit == '"') quoted = !quoted;
            else if (!quoted && is_space(static_cast<char>(unit))) cut = length;
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (is_high_surrogate(unit) && i + 1 < units && is_low_surrogate(unit_at(options, i + 1))) {
            // A surrogate pair is one character of four UTF-8 bytes, so its second unit is
            // skipped.
            length += 4;
            ++i;
        } else if (is_high_surrogate(unit) && i + 1 == units) {
            // A high surrogate as the buffer's last unit is left out.
        } else {
            // Also counts unpaired surrogates, at three bytes each. These counts must agree with
            // what the conversion below writes, because they set both the buffer size and its
            // precision.
            length += 3;
        }
        if (length > STUB_CMDLINE_MAX) {
            stub_log(STUB_LOG_ERR "ERROR: Command line is too long: truncated to %d bytes\n",
                     static_cast<int32_t>(cut));
            length = cut;
            break;
        }
    }

    char* cmdline = nullptr;
    efi_status status = stub_boot_services()->allocate_pool(EfiLoaderData, length + 1,
                                                            reinterpret_cast<void**>(&cmdline));
    if (status != EFI_SUCCESS) return nullptr;
    // The precision ends the conversion exactly at the counted length. Load
    // options without units are converted as an empty text.
    static constexpr char16 no_units[1] = {0};
    const void* text = units != 0 ? static_cast<const void*>(options) : no_units;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    (void)stub_snprintf(cmdline, length + 1, "%.*ls", static_cast<int32_t>(length), text);
#pragma GCC diagnostic pop
    return cmdline;
}

efi_status stub_scan_cmdline_options(const char* cmdline) {
    if (cmdline == nullptr) return EFI_SUCCESS;
    uint64_t length = 0;
    while (length < STUB_CMDLINE_MAX && cmdline[length] != '\0') ++length;

    // The splitter writes into its text, so it works on a copy and the line meant for the kernel
    // stays whole.
    char* copy = nullptr;
    efi_status status = stub_boot_services()->allocate_pool(EfiLoaderData, length + 1,
                                                            reinterpret_cast<void**>(&copy));
    if (status != EFI_SUCCESS) return status;
    for (uint64_t i = 0; i < length; ++i) copy[i] = cmdline[i];
    copy[length] = '\0';

    char* cursor = const_cast<char*>(stub_skip_spaces(copy));
    while (*cursor != '\0') {
        char* param = nullptr;
        char* value = nullptr;
        cursor = stub_split_next_param(cursor, &param, &value);
        // Leaves the loop rather than the function, so the copy is still freed.
        if (!apply_option(param, value)) break;
    }
    (void)stub_boot_services()->free_pool(copy);
    return EFI_SUCCESS;
}

efi_status stub_get_cmdline(efi_loaded_image_protocol* loaded_image, char** cmdline_out) {
    char* cmdline = stub_load_options_to_cmdline(loaded_image);
    if (cmdline == nullptr) {
        stub_log(STUB_LOG_ERR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }
    efi_status status = stub_scan_cmdline_options(cmdline);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERR "ERROR: Failed to parse EFI load options\n");
        (void)stub_boot_services()->free_pool(cmdline);
        return status;
    }
    // The built-in text only feeds the option scan; the line handed back stays empty.
    if (cmdline[0] == '\0') {
        status = stub_scan_cmdline_options(BUILT_IN_CMDLINE);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_ERR "ERROR: Failed to parse built-in command line\n");
            (void)stub_boot_services()->free_pool(cmdline);
            return status;
        }
    }
    *cmdline_out = cmdline;
    return EFI_SUCCESS;
}

}  // extern "C"
