// How far the progress dialog lags behind its worker: a run over one package whose main
// document part has more than 100,000 tags (the text pass steps once per tag), with the office
// absent. Measured on the dialog's event loop, per run:
//   final_ms     from the end of the engines' work to the final message on screen
//   max_stall_ms the longest a 10 ms timer of the dialog's thread fired late during the run
//                (how long a click on Stop could wait)
//
//   QT_QPA_PLATFORM=offscreen build/dev/bench/ui_progress_latency [RUNS]

#include "binarydoc/qt_image_component.h"
#include "pipeline/repair_job.h"
#include "pipeline/repair_lanes.h"
#include "pipeline/repair_worker.h"
#include "ui/dlg_docx_file_disp.h"
#include "ui/dlg_repair_progress.h"
#include "ui/message_boxes.h"

#include "../bench_inputs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace quorvex;

// The dispatcher kills the timer when an engine's work on a file ends: the last kill is the
// end of the run's work.
class EndOfWorkTimer final : public OfficeTimer {
public:
    explicit EndOfWorkTimer(const QElapsedTimer& clock)
        : m_clock(clock)
    {
    }
    void Start() override { }
    void Kill() override { m_lastKill = m_clock.nsecsElapsed(); }
    qint64 LastKill() const { return m_lastKill; }

private:
    const QElapsedTimer& m_clock;
    std::atomic<qint64> m_lastKill { 0 };
};

std::size_t CountTags(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '<'));
}

struct RunFigures {
    double finalMilliseconds = 0;
    double maxStallMilliseconds = 0;
};

RunFigures MeasureOneRun(RepairLanes& lanes, const EndOfWorkTimer& timer, const QElapsedTimer& clock,
    const std::string& input, const std::string& destination)
{
    RunFigures figures;
    ui::CDlgRepairProgress dialog(lanes);
    dialog.m_arrFiles = { QString::fromStdString(input) };
    dialog.m_strDestination = QString::fromStdString(MakeRunFolderPath(destination));
    CDirectoryManager().CreateFolderPath(dialog.m_strDestination.toStdString());

    QTimer sampler;
    qint64 expected = clock.nsecsElapsed() + 10'000'000;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figures.maxStallMilliseconds
            = std::max(figures.maxStallMilliseconds, static_cast<double>(now - expected) / 1e6);
        expected = now + 10'000'000;
    });
    sampler.start(10);
    ui::SetMessageHandler([&](QWidget*, const ui::MessageRequest& request) {
        if (request.text.startsWith(kMessageComplete)) {
            figures.finalMilliseconds = static_cast<double>(clock.nsecsElapsed() - timer.LastKill()) / 1e6;
            sampler.stop();
            QTimer::singleShot(0, dialog.OkButton(), &QPushButton::click);
        }
        return QMessageBox::Ok;
    });
    // The retry list (no office, a package in the run) is closed as soon as it shows.
    QTimer retryCloser;
    QObject::connect(&retryCloser, &QTimer::timeout, [] {
        if (auto* retry = qobject_cast<ui::CDlgDocxFileDisp*>(QApplication::activeModalWidget()))
            retry->accept();
    });
    retryCloser.start(1);
    dialog.exec();
    ui::SetMessageHandler({});
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    const bench::LargePackage package("ui-latency", 4 * bench::kMiB);
    const std::size_t tags = CountTags(package.documentXml);
    QElapsedTimer clock;
    clock.start();
    AbsentOffice office;
    QtImageComponent images;
    EndOfWorkTimer timer(clock);
    FileDispatcher dispatcher(office, images, timer);
    RepairLanes lanes(dispatcher);

    std::printf("package with %zu tags in its main document part, %d runs\n", tags, runs);
    std::printf("%-6s %12s %14s\n", "run", "final_ms", "max_stall_ms");
    for (int run = 1; run <= runs; ++run) {
        const RunFigures figures
            = MeasureOneRun(lanes, timer, clock, package.package, TempFolderPath() + "ui-latency-out/");
        std::printf("%-6d %12.1f %14.1f\n", run, figures.finalMilliseconds, figures.maxStallMilliseconds);
    }
    return 0;
}
