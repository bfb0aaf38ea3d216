#include "tools/packer/interrupt.h"

#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t pending = 0;

void note_signal(int signal_number) {
    if (pending == 0) pending = signal_number;
}

}  // namespace

void pack_catch_signals() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int pack_pending_signal() { return pending; }

void pack_end_by_signal(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}
