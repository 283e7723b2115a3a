#pragma once

// The window a repair run happens in: the inputs with their statuses, the file in progress,
// the engines' status line and progress bar, Stop while the run lasts and Ok after it. The
// run itself is a worker thread that never touches a widget: its events come here through
// queued calls, and its questions (the retry list, the final message) are blocking calls
// into this thread.

#include "pipeline/repair_lanes.h"
#include "pipeline/repair_worker.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvex::ui {

// What the engines last reported: the file in progress, the detail line and the bar.
struct ProgressSnapshot {
    QString currentFile;
    QString status;
    int percent = 0;
    bool busy = false; // steps with no known end: the bar shows activity, not a share
};

class CDlgRepairProgress : public QDialog {
    Q_OBJECT
public:
    static constexpr QRgb kBlack = 0x000000;
    static constexpr QRgb kBlue = 0x0000FF;
    static constexpr QRgb kGreen = 0x008000;
    static constexpr QRgb kRed = 0xFF0000;
    static constexpr QRgb kGrey = 0xC8C8C8;
    static constexpr QRgb kGreenOnDark = 0x6CCB6C;
    static constexpr QRgb kRedOnDark = 0xFF7A6E;
    // The screen follows the engines at most this often, however fast they report.
    static constexpr int kRefreshMilliseconds = 50;

    CDlgRepairProgress(RepairLanes& lanes, QWidget* parent = nullptr);
    ~CDlgRepairProgress() override;

    QStringList m_arrFiles;
    QString m_strDestination;

    // Starts the worker; called when the dialog is shown.
    void StartRun();
    bool IsRunning() const { return m_running; }
    QTreeWidget* FileList() const { return m_fileList; }
    QPushButton* StopButton() const { return m_stopButton; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* OpenFolderButton() const { return m_openFolderButton; } // shown at the end
    QLabel* CurrentFileLabel() const { return m_currentFile; }
    QLabel* DetailLabel() const { return m_detail; }
    QProgressBar* ProgressBar() const { return m_progress; }
    QProgressBar* OverallBar() const { return m_overall; } // "File N of M"

    // The colour of a status text in column 1 on a light list.
    static QRgb StatusColour(const QString& status);
    // The same, readable on the palette's list: lighter shades on a dark one.
    static QColor StatusColour(const QString& status, const QPalette& palette);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override; // the Stop button and every other cancel
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Events;
    // reason: why the file is not Done (or what part failed), shown as the row's tooltip.
    void SetRow(int row, const QString& status, const QString& location, const QString& reason = {});
    void Finish();
    void ApplyProgress();
    void JoinWorker();

    RepairLanes& m_lanes;
    QTreeWidget* m_fileList;
    QLabel* m_currentFile;
    QLabel* m_detail;
    QProgressBar* m_progress;
    QProgressBar* m_overall;
    QPushButton* m_stopButton;
    QPushButton* m_okButton;
    QPushButton* m_openFolderButton;
    QTimer m_refresh;
    std::unique_ptr<Events> m_events;
    std::unique_ptr<RepairJob> m_job;
    std::unique_ptr<RepairWorker> m_worker;
    std::thread m_thread;
    std::atomic<bool> m_running { true };
    bool m_started = false;
};

} // namespace quorvex::ui
