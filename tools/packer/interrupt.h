#pragma once
// SIGINT and SIGTERM while packing. The handler only notes the signal; the
// packing steps look at it between steps (and a helper's wait is cut short by
// it), stop, remove what they made, and the tool then ends by that signal.

// Installs the handler for SIGINT and SIGTERM (without SA_RESTART, so a wait
// for a helper returns at once).
void pack_catch_signals();

// The signal that arrived, or 0.
int pack_pending_signal();

// Ends the process by the signal, with its default action.
[[noreturn]] void pack_end_by_signal(int signal_number);
