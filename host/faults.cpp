/*
 * Keeps a list of one-shot failure rules and a call counter per name, both updated by fault_check
 * when a service reports a call.
 */
#include "host/faults.h"

#include <map>
#include <string>
#include <vector>

namespace tavro::host {

namespace {
struct armed {
    std::string call;
    unsigned remaining;  // calls before the failing one
    int error;
};
std::vector<armed>& rules() {
    static std::vector<armed> r;
    return r;
}
std::map<std::string, unsigned, std::less<>>& counts() {
    static std::map<std::string, unsigned, std::less<>> c;
    return c;
}
}  // namespace

void fault_arm(std::string_view call, unsigned nth, int error) {
    // Both 0 and 1 make the next call fail, while 3 lets two calls through first.
    rules().push_back({std::string(call), nth ? nth - 1 : 0, error});
}

void fault_clear() { rules().clear(); }

int fault_check(std::string_view call) {
    auto it = counts().find(call);
    if (it == counts().end()) it = counts().emplace(std::string(call), 0).first;
    ++it->second;
    auto& r = rules();
    for (size_t i = 0; i < r.size(); ++i) {
        if (r[i].call != call) continue;
        if (r[i].remaining > 0) {
            --r[i].remaining;
            continue;
        }
        int e = r[i].error;
        // A rule fires once and is then gone, so later calls succeed unless another rule covers
        // them.
        r.erase(r.begin() + static_cast<long>(i));
        return e;
    }
    return 0;
}

unsigned call_count(std::string_view call) {
    auto it = counts().find(call);
    return it == counts().end() ? 0 : it->second;
}

void reset_call_counts() { counts().clear(); }

}  // namespace tavro::host
