#include "tools/packer/arguments.h"

#include "tools/common/number_reader.h"

const char* const pack_usage_text =
    "usage: tavro-pack --kernel IMAGE --code-size BYTES --output FILE.efi\n"
    "                  [--stub STUB.o] [--script boot.ld] [--level N]\n"
    "  IMAGE      kernel image entered at its first byte\n"
    "  BYTES      length of the image's leading code region (decimal or 0x hex)\n";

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
        const std::string value = argv[++i];
        if (text_value != nullptr) {
            *text_value = value;
            continue;
        }
        uint64_t number = 0;
        if (!tavro::cli::parse_number(value, number)) {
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
    if (a.request.kernel_path.empty() || a.request.output_path.empty() || !have_code_size) {
        a.error = "--kernel, --code-size and --output are required";
        a.bad_usage = true;
    }
    return a;
}
