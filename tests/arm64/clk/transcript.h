#pragma once
// Test helpers over the host-call transcript: module data named by the
// module file's own symbols, devices by a label of the test's choosing, and
// each call rendered as one line ("  mtk_clk_register_plls(dev, plls, 15, clk_data) -> -5").
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/clk/clk.h"
#include "host/clk/transcript.h"
#include "host/faults.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/platform.h"
#include "tools/modcheck/elf_file.h"

namespace tavro::test {

// Drops every module, device, clock, log line, armed fault and recorded call.
inline void reset_clock_host() {
    tavro::host::unload_all();
    tavro::host::reset_platform();
    tavro::host::clk::reset_clk();
    tavro::host::log_clear();
    tavro::host::fault_clear();
    tavro::host::reset_call_counts();
    tavro::host::clk::reset_host_calls();
}

// The symbols of a module file by section index: (value, size, name).
class module_symbols {
public:
    module_symbols() = default;
    explicit module_symbols(const std::vector<uint8_t>& file) {
        namespace elf = tavro::elf;
        elf::file f(file);
        for (const elf::symbol& y : f.symbols())
            if (!y.name.empty() && y.shndx != elf::SHN_UNDEF && y.shndx < 0xff00 &&
                (y.type == elf::STT_OBJECT || y.type == elf::STT_FUNC))
                syms_[y.shndx].push_back({y.value, y.size, y.name});
    }
    std::string name_of(unsigned section, uint64_t offset) const {
        if (auto it = syms_.find(section); it != syms_.end())
            for (const auto& s : it->second)
                if (offset == s.value || (offset > s.value && offset < s.value + s.size))
                    return offset == s.value ? s.name : s.name + "+" + std::to_string(offset - s.value);
        return "section" + std::to_string(section) + "+" + std::to_string(offset);
    }

private:
    struct sym {
        uint64_t value, size;
        std::string name;
    };
    std::map<unsigned, std::vector<sym>> syms_;
};

// Renders a transcript: devices labelled by `labels` (device name -> label;
// label "" renders a bare "dev"), successes and named results left implicit.
inline std::vector<std::string> render(const std::vector<tavro::host::clk::host_call>& calls,
                                       const std::map<std::string, module_symbols>& modules,
                                       const std::map<std::string, std::string>& labels) {
    auto value = [&](const tavro::host::clk::call_value& v) {
        if (!v.module.empty()) {
            auto it = modules.find(v.module);
            return it == modules.end() ? v.module + ":" + std::to_string(v.section) + "+" + std::to_string(v.offset)
                                       : it->second.name_of(v.section, v.offset);
        }
        if (v.device.empty()) return v.text;
        auto it = labels.find(v.device);
        if (it == labels.end()) return v.text + "(" + v.device + ")";
        return it->second.empty() ? v.text : v.text + "(" + it->second + ")";
    };
    std::vector<std::string> out;
    for (const auto& c : calls) {
        std::string line(2 * c.depth, ' ');
        if (c.call == "log") {
            out.push_back(line + "log(" + c.args.at(0).text + ") " + c.args.at(1).text);
            continue;
        }
        line += c.call + "(";
        for (size_t i = 0; i < c.args.size(); ++i) line += (i ? ", " : "") + value(c.args[i]);
        line += ")";
        if (c.result) {
            const std::string& r = c.result->text;
            bool implicit = r == "0" || r == "clk_data" || r.rfind("clk_data#", 0) == 0 || r == "base" || r == "mem";
            if (!implicit) line += " -> " + value(*c.result);
        }
        out.push_back(line);
    }
    return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace tavro::test
