// tavro-host: the host stand-in's front end, for people and scripts.
//   tavro-host [--dts FILE | --dtb FILE] [--call-timeout SECONDS] COMMAND [-- COMMAND]...
//   tavro-host --help | help
// The commands and their arguments are the table `commands` below, which the
// usage text is printed from. Every log line of the modules is printed as
// "[level] text". The first refusal or error ends the run with status 1 and a
// message on stderr; a usage error (unknown option or command, no command)
// prints the usage on stderr and ends with status 2, as does a malformed
// number, named on stderr without the usage. Every call into module code runs
// under a time limit; a fault or an overrun of it ends that call with a
// message and the run goes on.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/el1.h"
#include "host/loader.h"
#include "host/log.h"
#include "host/net/netdev.h"
#include "host/platform.h"
#include "host/registry.h"
#include "tools/common/file_reader.h"
#include "tools/common/guarded_main.h"
#include "tools/common/number_reader.h"
#include "tools/common/run_tool.h"

using namespace tavro::host;

namespace {
// Index of the first log line not printed yet. It only moves forward, so it holds only as long as
// the log grows and is not cleared during a run.
size_t printed = 0;
// Prints the lines added since the last call: with 3 printed and 5 in the log, indexes 3 and 4
// come out. Commands call it before their own result line, so that what a module logged appears
// ahead of the outcome.
void flush_log() {
    auto& l = log_lines();
    for (; printed < l.size(); ++printed) std::printf("[%d] %s\n", l[printed].level, l[printed].text.c_str());
}

// In seconds. Set before the options are read, so it applies unless --call-timeout replaces it.
constexpr uint64_t DEFAULT_CALL_TIMEOUT = 5;
// Small enough for a 32-bit unsigned, so the cast before set_call_time_limit loses nothing.
constexpr uint64_t MAX_CALL_TIMEOUT = 999999999;  // seconds

// Returns the status instead of exiting, so a handler can end with "return fail(...)". The log is
// flushed first, to show what the modules logged before the failure.
int fail(const std::string& msg) {
    flush_log();
    std::fprintf(stderr, "tavro-host: %s\n", msg.c_str());
    return 1;
}

// Differs from the 1 that fail returns, so a script can tell a mistyped call from a refused
// operation.
constexpr int USAGE_ERROR = 2;

// A command argument that is not what the command takes (a malformed number).
int bad_argument(const std::string& msg) {
    flush_log();
    std::fprintf(stderr, "tavro-host: %s\n", msg.c_str());
    return USAGE_ERROR;
}

// Compiles a device-tree source with dtc, run without a shell, into a private
// temporary file that is removed again.
bool compile_tree(const std::string& source, std::vector<uint8_t>& dtb, std::string& error) {
    // Reading the source first reports an unreadable path with the reader's own error, before a
    // temporary file exists or dtc is started.
    std::vector<uint8_t> text;
    if (!tavro::cli::read_regular_file(source, text, error)) return false;
    const char* tmpdir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkstemp overwrites the six X characters in
    // place, so afterwards `out` holds the real file name that dtc and the later steps use.
    std::string out = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tavro-host-XXXXXX";
    const int fd = mkstemp(out.data());
    if (fd < 0) {
        error = "cannot make a temporary file for dtc: " + std::string(std::strerror(errno));
        return false;
    }
    // Only the name is needed, since dtc opens the output by path. The empty file stays behind and
    // keeps the name reserved.
    close(fd);
    // The "--" ends dtc's options, so a source path that begins with '-' is still taken as a file
    // name.
    bool ok = tavro::cli::run_tool({"dtc", "-q", "-I", "dts", "-O", "dtb", "-o", out, "--", source}, error);
    if (!ok) error = "dtc could not compile " + source + " (" + error + ")";
    // The output is read only after dtc succeeded. No return lies between mkstemp's success and
    // unlink, so the temporary file is removed on failure too.
    if (ok) ok = tavro::cli::read_regular_file(out, dtb, error);
    unlink(out.c_str());
    return ok;
}

void show(const loaded_module& m) {
    std::printf("module %s\n", m.name.c_str());
    for (auto& s : m.modinfo) std::printf("  modinfo %s\n", s.c_str());
    for (auto& e : m.exports) std::printf("  export %s flags %u\n", e.name.c_str(), e.flags);
    for (auto& p : m.params) {
        // Starts empty, so a parameter without a getter shows no value. The format below adds no
        // line feed because kernel getters by convention end their text with one.
        char buf[4096] = "";
        if (p.record->ops && p.record->ops->get) p.record->ops->get(buf, p.record);
        std::printf("  param %s perm %04o value %s", p.name.c_str(), p.record->perm, buf);
    }
    // The printed index is the one that the debug and nodebug commands take.
    for (size_t i = 0; i < m.sites.size(); ++i) {
        auto* r = m.sites[i].record;
        std::printf("  debug %zu %s:%u \"%s\" %s\n", i, r->function, ddebug_line(r->lineno_class_flags),
                    r->format, m.sites[i].enabled ? "on" : "off");
    }
    // Drivers are found by their owner field. The devices bound to each follow on the same line; a
    // driver without any prints its name alone.
    for (platform_driver* d : drivers_of(m.record)) {
        std::printf("  driver %s", d->driver.name);
        for (auto& hd : platform_devices())
            if (hd->driver == d) std::printf(" %s", hd->dev_name.c_str());
        std::printf("\n");
    }
    std::printf("  alternatives %u veneers %u\n", m.alternatives_applied, m.veneers);
}

using command_args = std::vector<std::string>;

int load_command(const command_args& cmd) {
    if (cmd.size() < 2) return fail("load needs a module file");
    std::vector<uint8_t> bytes;
    std::string error;
    if (!tavro::cli::read_regular_file(cmd[1], bytes, error)) return fail(error);
    // cmd[0] is the command and cmd[1] the file, so parameters start at index 2: "load a.ko x=1
    // y=2" passes "x=1" and "y=2".
    std::vector<std::string> params(cmd.begin() + 2, cmd.end());
    auto r = load_module(bytes, params, cmd[1]);
    if (r.error) {
        // fail prints the message in both cases and only the status differs: 2 when a parameter's
        // type did not take the value, 1 for other refusals.
        const int status = fail("refused: " + r.message + " (error " + std::to_string(r.error) + ")");
        return r.bad_value ? USAGE_ERROR : status;
    }
    flush_log();
    std::printf("loaded %s\n", r.mod->name.c_str());
    return 0;
}

// show, unload, debug and nodebug: a loaded module by name first.
int module_command(const command_args& cmd) {
    // One handler serves four table entries and tells them apart by the command word.
    const std::string& c = cmd[0];
    if (cmd.size() < 2) return fail(c + " needs a module name");
    loaded_module* m = find_module(cmd[1]);
    if (!m) return fail("module " + cmd[1] + " is not loaded");
    if (c == "show") {
        show(*m);
        return 0;
    }
    if (c == "unload") {
        std::string msg;
        // After success `m` must not be used, as its module is gone; the line printed below takes
        // the name from the command instead.
        if (unload_module(cmd[1], &msg)) return fail("cannot unload: " + msg);
        flush_log();
        std::printf("unloaded %s\n", cmd[1].c_str());
        return 0;
    }
    // Only debug and nodebug get this far; both need an index.
    if (cmd.size() < 3) return fail(c + " needs a site index");
    uint64_t idx = 0;
    // The SIZE_MAX limit lets the cast to size_t below keep the value. Whether the module has such
    // a site is left to set_debug_site.
    if (!tavro::cli::parse_number(cmd[2], idx, SIZE_MAX))
        return bad_argument(c + ": site index '" + cmd[2] + "' is not a decimal or 0x hex number");
    // A fourth word "stack" adds the stack flag to the print flag, 0x01 | 0x40 = 0x41. Another
    // word there is ignored.
    uint8_t flags = DDEBUG_FLAG_PRINT | (cmd.size() > 3 && cmd[3] == "stack" ? DDEBUG_FLAG_STACK : 0);
    if (set_debug_site(*m, static_cast<size_t>(idx), c == "debug", flags))
        return fail("module " + cmd[1] + " has no debug site " + cmd[2]);
    std::printf("debug site %llu of %s %s\n", static_cast<unsigned long long>(idx), cmd[1].c_str(),
                c == "debug" ? "on" : "off");
    return 0;
}

int devices_command(const command_args&) {
    // A device made by name has no node and prints an empty path; an unbound one prints no "bound"
    // part. The temporary string behind c_str() lives until printf returns.
    for (auto& hd : platform_devices())
        std::printf("device %s %s%s\n", hd->dev_name.c_str(), hd->node ? hd->node->full_name.c_str() : "",
                    hd->driver ? (std::string(" bound ") + hd->driver->driver.name).c_str() : "");
    return 0;
}

int link_command(const command_args& cmd) {
    if (cmd.size() < 2) return fail("link needs a kind");
    // An empty name makes the host number the device after its kind. Without a third argument the
    // request carries no address at all, which differs from an empty one.
    net::link_request req{.kind = cmd[1], .name = cmd.size() > 2 ? cmd[2] : "", .address = std::nullopt};
    if (cmd.size() > 3) {
        // The index steps by three, two digits and a separator: "02:00:ff" is read at 0, 3 and 6
        // and gives 0x02, 0x00 and 0xff. The colon is checked only where text follows the pair, so
        // the last byte needs none.
        std::vector<uint8_t> a;
        // Two hex digits per byte, separated by colons.
        for (size_t p = 0; p < cmd[3].size(); p += 3) {
            uint64_t v = 0;
            const std::string byte = cmd[3].substr(p, 2);
            // The added "0x" makes the parser read the pair as hex, so "10" becomes 16. The size
            // test catches a single digit left at the end.
            if (byte.size() != 2 || !tavro::cli::parse_number("0x" + byte, v, 0xff) ||
                (p + 2 < cmd[3].size() && cmd[3][p + 2] != ':'))
                return bad_argument("link: bad address '" + cmd[3] + "'");
            a.push_back(static_cast<uint8_t>(v));
        }
        // The number of bytes is not checked here; create_link validates the request.
        req.address = a;
    }
    // run_guarded hands back only a long, so the lambda stores the full result here by reference.
    // It is meaningful only once g.completed is known to be true.
    net::link_result r{};
    auto g = run_guarded([&] {
        r = net::create_link(req);
        return 0L;
    });
    flush_log();
    if (!g.completed) return fail("link " + cmd[1] + ": call into module code aborted: " + g.fault);
    if (r.error) return fail("link " + cmd[1] + " failed with error " + std::to_string(r.error));
    std::printf("link %s created\n", r.dev->name);
    return 0;
}

int send_command(const command_args& cmd) {
    if (cmd.size() < 3) return fail("send needs a device and a length");
    net_device* d = net::find_net_device(cmd[1]);
    if (!d) return fail("no network device " + cmd[1]);
    uint64_t len = 0, count = 1;
    // The limit also keeps the length within an unsigned for send_frame.
    if (!tavro::cli::parse_number(cmd[2], len, 65535))
        return bad_argument("send: length '" + cmd[2] + "' is not a decimal or 0x hex number of 0..65535");
    // The count is optional and given no limit here. A count of 0 is accepted: the loop is skipped
    // and 0 frames are reported as sent.
    if (cmd.size() > 3 && !tavro::cli::parse_number(cmd[3], count))
        return bad_argument("send: count '" + cmd[3] + "' is not a decimal or 0x hex number");
    for (uint64_t i = 0; i < count; ++i) {
        // Each frame gets its own guarded call, so the time limit applies to one transmit and not
        // to the whole series. The first abort or nonzero result stops the loop, and earlier
        // frames stay sent.
        auto g = run_guarded([&] { return static_cast<long>(net::send_frame(d, static_cast<unsigned>(len))); });
        if (!g.completed) return fail("send on " + cmd[1] + ": transmit aborted: " + g.fault);
        if (g.value != 0) return fail("send on " + cmd[1] + " returned " + std::to_string(g.value));
    }
    flush_log();
    std::printf("sent %llu frames of %llu bytes on %s\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(len), cmd[1].c_str());
    return 0;
}

int links_command(const command_args&) {
    for (net_device* d : net::net_devices()) {
        rtnl_link_stats64 s{};
        // Reading statistics can enter the driver's own operation, so it is guarded like a
        // transmit. An abort ends the command, leaving out the devices that follow.
        auto g = run_guarded([&] {
            s = net::read_stats(d);
            return 0L;
        });
        if (!g.completed) return fail(std::string("links: statistics of ") + d->name + " aborted: " + g.fault);
        // A device without link operations shows "-" as its kind.
        std::printf("link %s kind %s address %02x:%02x:%02x:%02x:%02x:%02x tx %llu packets %llu bytes rx %llu packets\n",
                    d->name, d->rtnl_link_ops ? d->rtnl_link_ops->kind : "-", d->dev_addr[0], d->dev_addr[1],
                    d->dev_addr[2], d->dev_addr[3], d->dev_addr[4], d->dev_addr[5],
                    static_cast<unsigned long long>(s.tx_packets), static_cast<unsigned long long>(s.tx_bytes),
                    static_cast<unsigned long long>(s.rx_packets));
    }
    return 0;
}

int exports_command(const command_args&) {
    for_each_host_export([](const export_table&, const host_export& e) { std::printf("%s %u\n", e.name, e.flags); });
    return 0;
}

// Declared ahead because the table below names help_command, while the usage text it prints is
// built from that same table.
int help_command(const command_args&);

// One table entry. `arguments` must be "" rather than null when a command takes none, because
// print_usage reads its first character.
struct command {
    const char* name;
    const char* arguments;
    const char* summary;
    // Gets the whole command with its own name at index 0, and returns the exit status; 0 lets the
    // next command run.
    int (*handler)(const command_args&);
};

// Every command of the front end; dispatch and usage both read this table.
constexpr command commands[] = {
    {.name = "load", .arguments = "FILE [NAME=VALUE]...", .summary = "load a module file and set its parameters", .handler = load_command},
    {.name = "show", .arguments = "NAME", .summary = "print a loaded module's records", .handler = module_command},
    {.name = "debug", .arguments = "NAME INDEX [stack]", .summary = "enable a debug site (with a stack dump)", .handler = module_command},
    {.name = "nodebug", .arguments = "NAME INDEX", .summary = "disable a debug site", .handler = module_command},
    {.name = "unload", .arguments = "NAME", .summary = "run a module's exit and remove it", .handler = module_command},
    {.name = "devices", .arguments = "", .summary = "list the platform devices and their drivers", .handler = devices_command},
    {.name = "link", .arguments = "KIND [NAME] [ADDRESS]", .summary = "create a network link of a kind", .handler = link_command},
    {.name = "send", .arguments = "DEVICE LENGTH [COUNT]", .summary = "transmit frames on a network device", .handler = send_command},
    {.name = "links", .arguments = "", .summary = "list the network devices and their counters", .handler = links_command},
    {.name = "exports", .arguments = "", .summary = "list the host's exported symbols", .handler = exports_command},
    {.name = "help", .arguments = "", .summary = "print this usage", .handler = help_command},
};

void print_usage(FILE* out) {
    std::fprintf(out,
                 "usage: tavro-host [--dts FILE | --dtb FILE] [--call-timeout SECONDS] COMMAND [-- COMMAND]...\n"
                 "       tavro-host --help\n"
                 "options:\n"
                 "  --dts FILE   compile a device-tree source with dtc and register its devices\n"
                 "  --dtb FILE   register the devices of a flattened device tree\n"
                 "  --call-timeout SECONDS\n"
                 "               time limit of each call into a module (default 5, 0: none)\n"
                 "  --help       print this usage\n"
                 "commands:\n");
    for (const command& c : commands) {
        // The space is added only when there are arguments. The call is then padded to 32 columns,
        // which lines up the summaries.
        const std::string call = std::string(c.name) + (c.arguments[0] ? " " : "") + c.arguments;
        std::fprintf(out, "  %-32s %s\n", call.c_str(), c.summary);
    }
}

// Usage that was asked for goes to stdout with status 0, while usage_error sends it to stderr with
// status 2.
int help_command(const command_args&) {
    print_usage(stdout);
    return 0;
}

int usage_error(const std::string& msg) {
    flush_log();
    std::fprintf(stderr, "tavro-host: %s\n", msg.c_str());
    print_usage(stderr);
    return USAGE_ERROR;
}

// `cmd` must not be empty, which host_main ensures. An unknown name is noticed only when its turn
// comes, after the commands before it have run.
int run(const command_args& cmd) {
    for (const command& c : commands)
        if (cmd[0] == c.name) return c.handler(cmd);
    return usage_error("unknown command '" + cmd[0] + "'");
}
}  // namespace

static int host_main(int argc, char** argv) {
    // Lines reach a pipe as they are printed, so none is lost if the run ends early.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must precede the option loop, or it would overwrite a limit given there.
    set_call_time_limit(DEFAULT_CALL_TIMEOUT);
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    std::vector<uint8_t> dtb;
    bool have_tree = false;
    // Options come before the first command, as "--opt VALUE" or "--opt=VALUE".
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--") {
        // Acts as soon as it is reached: options before it have been handled, but no device is
        // registered yet.
        if (args[i] == "--help") return help_command({});
        // Splits at the first '=', so "--dtb=a=b" gives the value "a=b". Without one, substr takes
        // the whole argument as the option.
        const size_t eq = args[i].find('=');
        const std::string option = args[i].substr(0, eq);
        if (option != "--dts" && option != "--dtb" && option != "--call-timeout")
            return usage_error("unknown option '" + args[i] + "'");
        std::string value;
        if (eq != std::string::npos) {
            value = args[i].substr(eq + 1);
            i += 1;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, even when it begins
            // with '-'.
            value = args[i + 1];
            i += 2;
        } else {
            return usage_error(option + (option == "--call-timeout" ? " needs a number of seconds" : " needs a file"));
        }
        if (option == "--call-timeout") {
            uint64_t seconds = 0;
            if (!tavro::cli::parse_number(value, seconds, MAX_CALL_TIMEOUT))
                return usage_error("--call-timeout: '" + value + "' is not a decimal or 0x hex number of seconds");
            set_call_time_limit(static_cast<unsigned>(seconds));
            continue;
        }
        std::string error;
        if (!(option == "--dts" ? compile_tree(value, dtb, error) : tavro::cli::read_regular_file(value, dtb, error)))
            return fail(error);
        // Binding waits until the options are parsed, so a later bad option or a missing command
        // ends the run before any device exists.
        have_tree = true;
    }
    if (i >= args.size()) return usage_error("no command");
    if (have_tree) {
        std::string err;
        // Done before the first command, so the devices are already there when a loaded module
        // registers its driver.
        if (bind_device_tree(dtb, &err)) return fail("device tree: " + err);
    }
    std::vector<std::string> cmd;
    // Runs one step past the last argument so that the final command, which has no "--" after it,
    // is run too. "load a.ko -- show a" runs {load, a.ko} at the separator and {show, a} at the
    // end.
    for (; i <= args.size(); ++i) {
        if (i == args.size() || args[i] == "--") {
            // Doubled separators leave an empty command, which is skipped. The first nonzero
            // status ends the run and drops the remaining commands.
            if (!cmd.empty())
                if (int status = run(cmd); status != 0) return status;
            cmd.clear();
        } else {
            cmd.push_back(args[i]);
        }
    }
    // Some commands, such as show, do not flush, so lines logged during them may still be waiting.
    flush_log();
    return 0;
}

int main(int argc, char** argv) { return tavro::cli::guarded_main("tavro-host", host_main, argc, argv); }
