#pragma once
// Failure injection for host services: arm a call by name to fail on its n-th
// call from now with a chosen error. Each service turns the error into its
// own failure form (a negative number, an error pointer or a null pointer).
#include <string_view>

namespace tavro::host {

void fault_arm(std::string_view call, unsigned nth, int error);
void fault_clear();
// Counts a call; returns the armed error (negative) on the failing call, else 0.
[[nodiscard]] int fault_check(std::string_view call);
unsigned call_count(std::string_view call);
void reset_call_counts();

}  // namespace tavro::host
