// Benchmark (not a test): dummy transmit throughput in the host stand-in with
// 1 and with 8 threads, each thread on its own processor. Every case sends for
// at least the given time (1 s by default), so start-up and the last partial
// batch weigh little; rounds alternate the order of the two cases. Prints each
// rate's median and the median of the per-round scaling with its spread.
//
//   qemu-aarch64 build/out/bench/bench_dummy_xmit [SECONDS [ROUNDS]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/loader.h"
#include "host/net/netdev.h"

using namespace tavro::host;
using namespace tavro::host::net;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Frames per second of `threads` senders that run until `seconds` have passed.
double frames_per_second(net_device* d, unsigned threads, double seconds) {
    constexpr unsigned BATCH = 256;
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<uint64_t> sent(threads, 0);
    std::vector<std::thread> t;
    for (unsigned i = 0; i < threads; ++i)
        t.emplace_back([&, i] {
            set_current_cpu(i);
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (unsigned f = 0; f < BATCH; ++f) (void)send_frame(d, 64);
                n += BATCH;
            }
            sent[i] = n;
        });
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (auto& th : t) th.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    uint64_t total = 0;
    for (uint64_t n : sent) total += n;
    return static_cast<double>(total) / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = std::max(1.0, argc > 1 ? std::atof(argv[1]) : 1.0);
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    std::ifstream in(DUMMY_KO, std::ios::binary);
    std::vector<uint8_t> ko(std::istreambuf_iterator<char>(in), {});
    auto r = load_module(ko, {}, "dummy.ko");
    if (r.error) {
        std::fprintf(stderr, "dummy.ko: %s\n", r.message.c_str());
        return 1;
    }
    net_device* d = find_net_device("dummy0");
    (void)frames_per_second(d, 1, 0.2);  // warm-up
    std::vector<double> one, eight, scaling;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            one.push_back(frames_per_second(d, 1, seconds));
            eight.push_back(frames_per_second(d, 8, seconds));
        } else {
            eight.push_back(frames_per_second(d, 8, seconds));
            one.push_back(frames_per_second(d, 1, seconds));
        }
        scaling.push_back(eight.back() / one.back());
    }
    std::printf("dummy transmit, %d rounds of at least %.1f s per case: 1 thread %.0f frames/s, "
                "8 threads %.0f frames/s (medians), scaling %.2fx (%.2f .. %.2f)\n",
                rounds, seconds, median(one), median(eight), median(scaling),
                *std::min_element(scaling.begin(), scaling.end()), *std::max_element(scaling.begin(), scaling.end()));
    unload_all();
    return 0;
}
