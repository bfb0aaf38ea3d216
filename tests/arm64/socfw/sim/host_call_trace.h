#pragma once
// Records what a loaded module does at its boundary, in order: every call it
// makes to a host export with its arguments and result, every message it
// prints with its level, and the events that the simulations and the tests
// add (a controller taking a word, a consumer's handler running, an entry
// point called with the result it passed on). Calls made while another is
// open are indented under it.
//
// Modules loaded after start() bind their host calls through recording stubs
// (host/calls); attach() starts the record of one of them, detach() ends
// the recording.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/loader.h"

namespace tavro::test::trace {

void start();
// Clears the record and learns the module's symbols (from `file`, the bytes
// it was loaded from) to name pointers into it. The number of its references
// to host functions bound through recording stubs; 0 means none is recorded.
[[nodiscard]] size_t attach(host::loaded_module& m, const std::vector<uint8_t>& file);
void detach();

void clear();
const std::vector<std::string>& lines();
// The record as one line per entry, for a readable failure message.
std::string dump(const std::vector<std::string>& v);

// An event of the test side, at the current depth.
void note(std::string line);
// Records `what`, runs `f` one level deeper and appends " = result" and
// what `after` adds (out values).
int entry(const std::string& what, const std::function<int()>& f,
          const std::function<std::string()>& after = nullptr);
void entry_void(const std::string& what, const std::function<void()>& f);

// Names pointers into [base, base + size) for argument descriptions; `namer`
// gets the offset. Cleared by detach().
void name_range(const void* base, size_t size, std::function<std::string(size_t)> namer);
// A pointer as arguments show it: null, a named range, a module symbol
// (with "+0x.." inside it) or "ptr".
std::string pointer(const void* p);
// Address of a module symbol, or 0.
uintptr_t symbol(const std::string& name);

}  // namespace tavro::test::trace
