// Takes the desktop program's screenshots for the documentation: the main window, and the
// progress dialog during a run and after it, in a light and in a dark palette. The scale comes
// from the environment (QT_SCALE_FACTOR=2 for the 2x pictures, which get "-2x" in their names).
// scripts/make-screenshots runs it at both scales; the pictures are committed.
//
//   make_screenshots OUTPUT_FOLDER SAMPLES_FOLDER
//
// The run repairs the project's own samples with the office absent, into a private folder.

#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/temp_folder.h"
#include "pipeline/repair_lanes.h"
#include "pipeline/repair_worker.h"
#include "ui/dlg_add_files.h"
#include "ui/dlg_docx_file_disp.h"
#include "ui/dlg_repair_progress.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using namespace quorvex;

// Holds the worker at the start of the second file's repair until the picture of the run in
// progress is taken.
class PausingTimer final : public OfficeTimer {
public:
    void Start() override
    {
        std::unique_lock lock(m_mutex);
        if (m_kills == 0 || m_released)
            return;
        m_paused = true;
        m_changed.wait(lock, [this] { return m_released; });
    }
    void Kill() override
    {
        std::lock_guard lock(m_mutex);
        ++m_kills;
    }
    bool IsPaused()
    {
        std::lock_guard lock(m_mutex);
        return m_paused && !m_released;
    }
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_kills = 0;
    bool m_paused = false;
    bool m_released = false;
};

QPalette DarkPalette()
{
    QPalette dark;
    const QColor window(45, 45, 48), base(30, 30, 32), text(225, 225, 225), dimmed(130, 130, 130);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, dimmed);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(58, 58, 62));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Light, QColor(75, 75, 80));
    dark.setColor(QPalette::Midlight, QColor(62, 62, 66));
    dark.setColor(QPalette::Mid, QColor(80, 80, 84));
    dark.setColor(QPalette::Dark, QColor(25, 25, 27));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(53, 104, 170));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(130, 180, 255));
    dark.setColor(QPalette::LinkVisited, QColor(180, 150, 255));
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        dark.setColor(QPalette::Disabled, role, dimmed);
    return dark;
}

bool Save(QWidget& widget, const QString& path)
{
    if (widget.grab().save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The main window with four samples listed, then a run over them: during and after.
bool TakeShots(const QString& out, const QString& samples, const QString& suffix)
{
    AbsentOffice office;
    QtImageComponent images;
    PausingTimer timer;
    FileDispatcher dispatcher(office, images, timer);
    RepairLanes lanes(dispatcher);
    ui::CMainFrame frame(lanes);
    frame.resize(1000, 640);
    // Listed in reverse: the compound file comes first, so its single engine pass ends the
    // first file before the pause.
    frame.FileList()->AddDroppedPaths({ samples + "/letter-no-directory.docx",
        samples + "/letter-truncated.docx", samples + "/letter-zeroed-header.doc", samples + "/letter.doc" });
    frame.show();
    QApplication::processEvents();
    bool ok = Save(frame, out + "/main-window" + suffix + ".png");

    const std::string destination = TempFolderPath() + "screenshots" + suffix.toStdString() + "/";
    CDirectoryManager().CreateFolderPath(destination);
    ui::SetFolderChooser([&](QWidget*) { return QString::fromStdString(destination); });
    ui::CDlgRepairProgress* running = nullptr;
    frame.FileList()->onProgressDialog = [&](ui::CDlgRepairProgress& dialog) {
        running = &dialog;
        dialog.resize(720, 400);
    };
    QTimer watcher;
    bool pausedShotTaken = false;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* retry = qobject_cast<ui::CDlgDocxFileDisp*>(QApplication::activeModalWidget()))
            retry->accept();
        if (running != nullptr && !pausedShotTaken && timer.IsPaused()) {
            pausedShotTaken = true;
            // Long enough for the dialog's refresh to show the latest progress.
            QTimer::singleShot(4 * ui::CDlgRepairProgress::kRefreshMilliseconds, [&] {
                ok = Save(*running, out + "/progress-running" + suffix + ".png") && ok;
                timer.Release();
            });
        }
    });
    watcher.start(20);
    ui::SetMessageHandler([&](QWidget*, const ui::MessageRequest& request) {
        if (request.text.startsWith(kMessageComplete)) {
            ok = Save(*running, out + "/progress-dialog" + suffix + ".png") && ok;
            QTimer::singleShot(0, running->OkButton(), &QPushButton::click);
        }
        return QMessageBox::Ok;
    });
    frame.FileList()->OnRepair();
    timer.Release();
    ui::SetMessageHandler({});
    ui::SetFolderChooser({});
    frame.hide();
    RemoveFolderTree(destination);
    return ok && pausedShotTaken;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The program's settings are written to a private folder, never to the user's.
    setenv("XDG_CONFIG_HOME", (TempFolderPath() + "config").c_str(), 1);
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_screenshots OUTPUT_FOLDER SAMPLES_FOLDER\n");
        return 2;
    }
    ui::SetApplicationIdentity();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString samples = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QString scale = QGuiApplication::primaryScreen()->devicePixelRatio() > 1.5 ? "-2x" : "";

    QApplication::setPalette(QApplication::style()->standardPalette());
    bool ok = TakeShots(out, samples, scale);
    QApplication::setPalette(DarkPalette());
    ok = TakeShots(out, samples, "-dark" + scale) && ok;
    return ok ? 0 : 1;
}
