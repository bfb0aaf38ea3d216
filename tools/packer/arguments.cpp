/*
 * Turns the command line into a pack_request by overwriting the caller's defaults option by
 * option. Parsing stops at the first error or help option, and the outcome is left in the help,
 * error and bad_usage fields for the caller to act on; nothing is printed here.
 */
#include "tools/packer/arguments.h"

#include <string_view>

const char* const pack_usage_text =
    "usage: tavro-pack --kernel IMAGE --code-size BYTES --output FILE.efi\n"
    "                  [--stub STUB.o] [--script boot.ld] [--level N]\n"
    "  IMAGE      kernel image entered at its first byte\n"
    "  BYTES      length of the image's leading code region (decimal or 0x hex)\n";

namespace {

// Gives -1 for a character that is not a digit in this base, which is how signs, blanks and
// suffixes get refused.
int digit_value(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v;
}

}  // namespace

// Writes `out` only on success. A bare "0x" is refused because no digits remain after the prefix.
bool pack_parse_number(const std::string& text, uint64_t& out) {
    std::string_view digits = text;
    unsigned base = 10;
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return false;
    uint64_t value = 0;
    for (char c : digits) {
        const int d = digit_value(c, base);
        if (d < 0) return false;
        // Tests before multiplying, so value never wraps: in decimal, 1844674407370955161 may
        // still take the digit 5 (giving UINT64_MAX) but not 6.
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return false;
        value = value * base + static_cast<uint64_t>(d);
    }
    out = value;
    return true;
}

pack_arguments pack_parse_arguments(int argc, const char* const* argv, const pack_request& defaults) {
    pack_arguments a;
    a.request = defaults;
    bool have_code_size = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            a.help = true;
            return a;
        }
        // Stays null for the two numeric options, which need parsing before they are stored.
        std::string* text_value = nullptr;
        if (option == "--kernel") text_value = &a.request.kernel_path;
        else if (option == "--output" || option == "-o") text_value = &a.request.output_path;
        else if (option == "--stub") text_value = &a.request.stub_object;
        else if (option == "--script") text_value = &a.request.linker_script;
        else if (option != "--code-size" && option != "--level") {
            a.error = "unknown option " + option;
            a.bad_usage = true;
            return a;
        }
        if (i + 1 >= argc) {
            a.error = option + " needs a value";
            return a;
        }
        // The next argument is taken as it stands, even if it looks like an option. A repeated
        // option overwrites the earlier value.
        const std::string value = argv[++i];
        if (text_value != nullptr) {
            *text_value = value;
            continue;
        }
        uint64_t number = 0;
        if (!pack_parse_number(value, number)) {
            a.error = option + ": '" + value + "' is not a decimal or 0x hex number";
            return a;
        }
        if (option == "--code-size") {
            a.request.code_size = number;
            have_code_size = true;
        } else if (number < 1 || number > 22) {
            a.error = option + ": '" + value + "' is not 1..22";
            return a;
        } else {
            a.request.level = static_cast<int>(number);
        }
    }
    // A separate flag tracks --code-size because 0 parses as a number; pack_check_kernel refuses
    // it later with its own message.
    if (a.request.kernel_path.empty() || a.request.output_path.empty() || !have_code_size) {
        a.error = "--kernel, --code-size and --output are required";
        a.bad_usage = true;
    }
    return a;
}
