// The memory bound (an allocator that counts per document) and the time bound
// (a watchdog that aborts a page's interpretation through its fz_cookie).
#include "core/pdf_limits.h"

#include "core/pdf_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace core::pdf_detail {

struct MemoryBudget {
    std::atomic<std::size_t> used{0};
    std::atomic<std::size_t> limit;
    std::atomic<long> refs{1};  // the document's own, plus one per live block
    explicit MemoryBudget(std::size_t l) : limit(l) {}
};

namespace {

// Every block carries its size and the budget it was charged to, so a block
// freed later, on any thread and through any context, is credited back.
struct alignas(16) Header {
    std::size_t size;
    MemoryBudget* budget;
};
static_assert(sizeof(Header) == 16);

bool charge(MemoryBudget* b, std::size_t n) {
    if (!b) return true;
    const std::size_t now = b->used.fetch_add(n) + n;
    if (now > b->limit.load(std::memory_order_relaxed)) {
        b->used.fetch_sub(n);
        return false;  // MuPDF empties its caches and retries, then fails the call
    }
    return true;
}

void credit(MemoryBudget* b, std::size_t n) {
    if (b) b->used.fetch_sub(n);
}

void* bounded_malloc(void* user, std::size_t size) {
    MemoryBudget* b = static_cast<MemoryBudget*>(user);
    if (size > PDF_MEMORY_LIMIT_BYTES * 2 || !charge(b, size)) return nullptr;
    Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h) {
        credit(b, size);
        return nullptr;
    }
    if (b) b->refs.fetch_add(1);
    h->size = size;
    h->budget = b;
    return h + 1;
}

void bounded_free(void*, void* p) {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    MemoryBudget* b = h->budget;
    credit(b, h->size);
    std::free(h);
    if (b) release_budget(b);
}

void* bounded_realloc(void* user, void* p, std::size_t size) {
    if (!p) return bounded_malloc(user, size);
    if (size == 0) {
        bounded_free(user, p);
        return nullptr;
    }
    Header* h = static_cast<Header*>(p) - 1;
    MemoryBudget* b = h->budget;  // a block stays charged to its first budget
    const std::size_t old = h->size;
    if (size > PDF_MEMORY_LIMIT_BYTES * 2 || (size > old && !charge(b, size - old))) return nullptr;
    Header* n = static_cast<Header*>(std::realloc(h, sizeof(Header) + size));
    if (!n) {
        if (size > old) credit(b, size - old);
        return nullptr;
    }
    if (size < old) credit(b, old - size);
    n->size = size;
    return n + 1;
}

const fz_alloc_context g_alloc{nullptr, bounded_malloc, bounded_realloc, bounded_free};

// Cookies of running page operations with their deadlines. Never destroyed:
// the watchdog thread may outlive static destruction at exit.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<PageTimer*> timers;
    bool started = false;
    // When the thread looks next, if it is waiting; a timer due later needs
    // no wake-up (pages come by the thousand, each with a timer).
    std::chrono::steady_clock::time_point looks_at = std::chrono::steady_clock::time_point::max();

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            auto next = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            const auto now = std::chrono::steady_clock::now();
            for (PageTimer* t : timers) {
                if (t->deadline <= now) {
                    t->cookie.abort = 1;
                    t->fired = true;
                } else if (t->deadline < next) {
                    next = t->deadline;
                }
            }
            looks_at = next;
            wake.wait_until(lock, next);
        }
    }
};

Watchdog& watchdog() {
    static Watchdog* w = new Watchdog;
    return *w;
}

}  // namespace

const fz_alloc_context* bounded_allocator() { return &g_alloc; }

MemoryBudget* new_budget(std::size_t limit) { return new MemoryBudget(limit); }

void release_budget(MemoryBudget* b) {
    if (b && b->refs.fetch_sub(1) == 1) delete b;
}

void set_memory_limit(MemoryBudget* b, std::size_t bytes) { b->limit.store(bytes); }

std::size_t memory_in_use(const MemoryBudget* b) { return b->used.load(); }

PageTimer::PageTimer(int limit_ms) : deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms)) {
    Watchdog& w = watchdog();
    std::lock_guard lock(w.mutex);
    if (!w.started) {
        std::thread([&w] { w.run(); }).detach();
        w.started = true;
    }
    w.timers.push_back(this);
    if (deadline < w.looks_at) w.wake.notify_one();
}

PageTimer::~PageTimer() {
    Watchdog& w = watchdog();
    std::lock_guard lock(w.mutex);
    std::erase(w.timers, this);
}

bool PageTimer::expired() const {
    std::lock_guard lock(watchdog().mutex);
    return fired;
}

}  // namespace core::pdf_detail
