// Times a full rebuild of the findings list, which the window does after an
// analysis, a change of the filter and a load. A long contract
// gives thousands of findings; the rebuild should grow about in step with
// the number of rows (it grew with its square when each row was placed as
// soon as its item was listed: 3000 rows took some 20 s). Next to it, the
// update after one finding deleted and one added, which the window does
// after a black-out, deletion or undo instead of the rebuild, and the update
// after a quarter as many rows again were appended by a search.
//
// Usage: bench_ui_findings [rows...]   (default: 750 1500 3000)
#include "core/models.h"
#include "ui/findings_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, atoi(argv[i])));
    if (sizes.empty()) sizes = {750, 1500, 3000};

    ui::FindingsPanel panel;
    panel.resize(400, 300);
    panel.show();
    QApplication::processEvents();
    std::printf("%8s %14s %14s %14s %14s\n", "rows", "rebuild ms", "ms per 1000", "update ms", "+1/4 ms");
    for (int rows : sizes) {
        std::vector<core::Finding> list;
        for (int id = 1; id <= rows; ++id) {
            core::Finding f(id % 3 == 0 ? core::Category::EMAIL : core::Category::PESEL,
                            QStringLiteral("wartość %1").arg(id), 0, {{1, 2, 3, 4}});
            f.id = id;
            list.push_back(f);
        }
        panel.set_findings(list);  // the first build of this size is not timed
        qint64 best = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            clock.start();
            panel.set_findings(list);
            QApplication::processEvents();
            best = std::min(best, clock.elapsed());
        }
        // One finding deleted and one added, as after a black-out: only
        // their rows change.
        std::vector<core::Finding> changed(list.begin() + 1, list.end());
        changed.push_back(list.front());
        changed.back().id = rows + 1;
        QElapsedTimer clock;
        clock.start();
        panel.update_findings(changed);
        QApplication::processEvents();
        const double update = double(clock.nsecsElapsed()) / 1e6;
        // A quarter as many again appended at once, as a search adds them.
        std::vector<core::Finding> searched = changed;
        for (int k = 0; k < rows / 4; ++k) {
            searched.push_back(list[std::size_t(k)]);
            searched.back().id = 2 * rows + k;
        }
        clock.restart();
        panel.update_findings(searched);
        QApplication::processEvents();
        const double search = double(clock.nsecsElapsed()) / 1e6;
        std::printf("%8d %14lld %14.1f %14.1f %14.1f\n", rows, static_cast<long long>(best),
                    1000.0 * double(best) / rows, update, search);
    }
    return 0;
}
