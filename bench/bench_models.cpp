// Placeholder until the detector benchmark lands: prints the cost of summary().
#include "core/models.h"

#include <chrono>
#include <cstdio>

int main() {
    core::Finding f(core::Category::INNE, QString(200, QLatin1Char('a')), 0, {});
    const int n = 200000;
    auto t0 = std::chrono::steady_clock::now();
    qsizetype total = 0;
    // summary() runs n times on one finding whose text is 200 'a' characters; its sizes are summed
    // into total and printed, so each result is used.
    for (int i = 0; i < n; ++i) total += f.summary().size();
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
    std::printf("summary(): %.3f us per call (%lld chars)\n", us, static_cast<long long>(total));
    return 0;
}
