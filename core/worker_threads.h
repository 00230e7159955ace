#pragma once
// One job split over a few threads: each thread takes the next piece from a
// shared counter until none is left, so the split never changes the result.

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace core {

// Threads for `items` pieces: one per `per_thread` of them, at least one,
// at most `most` and never more than the cores.
inline int threads_for(int items, int per_thread, int most) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return std::clamp(items / per_thread, 1, std::max(1, std::min(cores, most)));
}

// Runs `helper` on up to `threads - 1` new threads and `own` on this one and
// returns when all have finished, also when `own` throws. A thread the
// system refuses is done without: fewer threads do the work.
template <typename Helper, typename Own>
void run_on_threads(int threads, const Helper& helper, Own&& own) {
    std::vector<std::thread> helpers;
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (std::thread& t : threads) t.join();
        }
    } joiner{helpers};
    for (int k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(helper);
        } catch (const std::system_error&) {
            break;
        }
    }
    own();
}

}  // namespace core
