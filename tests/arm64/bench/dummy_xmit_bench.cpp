// Benchmark (not a test): dummy transmit throughput in the host stand-in with
// 1 and with 8 threads, each thread on its own processor; prints both rates
// and their ratio, measured side by side in one run.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/loader.h"
#include "host/net/netdev.h"

using namespace tavro::host;
using namespace tavro::host::net;

namespace {
double frames_per_second(net_device* d, unsigned threads, unsigned frames_each) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> t;
    for (unsigned i = 0; i < threads; ++i)
        t.emplace_back([=] {
            set_current_cpu(i);
            for (unsigned f = 0; f < frames_each; ++f) (void)send_frame(d, 64);
        });
    for (auto& th : t) th.join();
    std::chrono::duration<double> s = std::chrono::steady_clock::now() - start;
    return threads * frames_each / s.count();
}
}  // namespace

int main(int argc, char** argv) {
    unsigned frames = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 20000;
    std::ifstream in(DUMMY_KO, std::ios::binary);
    std::vector<uint8_t> ko(std::istreambuf_iterator<char>(in), {});
    auto r = load_module(ko, {}, "dummy.ko");
    if (r.error) {
        std::fprintf(stderr, "dummy.ko: %s\n", r.message.c_str());
        return 1;
    }
    net_device* d = find_net_device("dummy0");
    (void)frames_per_second(d, 1, frames / 10);  // warm-up
    double one = frames_per_second(d, 1, frames);
    double eight = frames_per_second(d, 8, frames);
    std::printf("dummy transmit: 1 thread %.0f frames/s, 8 threads %.0f frames/s, scaling %.2fx\n", one, eight,
                eight / one);
    unload_all();
    return 0;
}
