#pragma once
// Recording of the calls modules make into host exports, for tests. While a
// recorder is installed, every module loaded binds its references to host
// functions (calls, and addresses taken in code or data) to a stub in front
// of the export instead: the stub passes every register and the stack through
// to the export and reports the call on entry and return, with the log lines
// printed meanwhile. Modules loaded while none is installed bind to the
// exports themselves.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/log.h"

namespace tavro::host::calls {

struct call {
    const char* name;  // the export
    uint64_t x[9];     // x0-x8 on entry; enter() may rewrite them before the export runs
    const uint64_t* stack;  // the caller's stack pointer: arguments past the eighth, a slot each
    uint64_t result;   // x0 on return
    unsigned depth;    // recorded calls open around this one on its thread
};

class recorder {
public:
    virtual ~recorder() = default;
    // Whether calls of an export are recorded; the rest bind to the export itself.
    virtual bool wants(std::string_view name) = 0;
    virtual void enter(call& c) = 0;
    virtual void leave(const call& c) = 0;
    // A log line printed since the last event; `depth`: calls open around it.
    virtual void log(const log_line& line, unsigned depth) = 0;
};

// Installs `r` (null: none) for modules loaded from now on and for every call
// through a stub; stubs bound earlier pass calls through while none is installed.
void install(recorder* r);
// Delivers the log lines printed since the last event (for a recorder's own events).
void flush_log();
// Lines printed so far are not delivered.
void skip_log();
// The export behind a stub's address, or null.
const char* export_at(const void* p);
// Bindings routed through stubs since the program started.
size_t interposed();

}  // namespace tavro::host::calls
