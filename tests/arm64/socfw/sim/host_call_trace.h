#pragma once
// Records what a loaded module does at its boundary, in order: every call it
// makes to a host export with its arguments and result, every message it
// prints with its level, and the events that the simulations and the tests
// add (a controller taking a word, a consumer's handler running, an entry
// point called with the result it passed on). Calls made while another is
// open are indented under it.
//
// The module must be loaded out of branch reach of the host (placement
// distance beyond 128 MiB) so that each of its host calls goes through a
// veneer; attach() points every veneer at a recording stub that calls the
// real export.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/loader.h"

namespace tavro::test::trace {

// Placement distance that puts a module out of branch reach, and the default.
inline constexpr uintptr_t FAR_PLACEMENT = uintptr_t{1} << 30;
inline constexpr uintptr_t NEAR_PLACEMENT = uintptr_t{64} << 20;

// Routes the module's host calls through the recorder and learns its symbols
// (from `file`, the bytes it was loaded from) to name pointers into it. The
// number of calls routed; 0 means the module was placed within reach.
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
