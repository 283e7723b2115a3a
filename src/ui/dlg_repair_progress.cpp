/*
 * Runs a repair job on its own thread and shows it as it goes: a row per input, the current file,
 * a detail line and two bars, then Ok and Open Output Folder at the end. The first show builds the
 * rows and the job and starts the worker. Worker events reach the dialog's thread as queued calls,
 * except progress, which Events stores and the refresh timer reads. The questions at the end block
 * the worker until answered, so joining must keep the event loop running. Stop only asks the
 * worker to stop; the dialog closes through Ok.
 */
#include "ui/dlg_repair_progress.h"

#include "pipeline/run_messages.h"

#include "ui/dlg_docx_file_disp.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"
#include "ui/pictures.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <optional>

namespace quorvex::ui {

// The worker's events, carried over to the dialog's thread. Engines report progress far more
// often than a screen can show it (the text pass steps once per tag), so progress is not
// posted: the latest value is kept here and the dialog picks it up on its refresh timer.
// Rows, the end of the run and the questions are rare and go as queued calls.
class CDlgRepairProgress::Events final : public RepairEvents, public ProgressSink {
public:
    explicit Events(CDlgRepairProgress& dialog)
        : m_dialog(dialog)
    {
        // The detail line shows this until the engines first report a status.
        m_latest.status = "Please wait...";
    }

    void CurrentFileChanged(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_latest.currentFile = QString::fromStdString(text);
        // A new file restarts the bar at zero and not busy.
        m_latest.percent = 0;
        m_latest.busy = false;
        m_changed = true;
    }
    void RowChanged(std::size_t row, const std::string& status, const std::string& location,
        const std::string& reason) override
    {
        // The texts are copied into the lambda, because the worker's strings may be gone by the
        // time the dialog's thread runs it.
        Post([this, row, status = QString::fromStdString(status), location = QString::fromStdString(location),
                 reason = QString::fromStdString(reason)] {
            m_dialog.SetRow(static_cast<int>(row), status, location, reason);
        });
    }
    void RunFinishing() override
    {
        Post([this] { m_dialog.Finish(); });
    }
    void ShowRetryList(const RetryList& retryList) override
    {
        // The references stay valid because the worker is held in this call until the dialog's
        // thread has run the lambda.
        Wait([&] {
            CDlgDocxFileDisp retry(retryList, &m_dialog);
            retry.exec();
        });
    }
    void ShowFinalMessage(const std::string& message) override
    {
        // The run's counts follow the message, so that the end says what happened.
        const std::string text = message + "\n\n" + RunSummary(*m_dialog.m_job);
        Wait([&] { ShowMessage(&m_dialog, QString::fromStdString(text), QMessageBox::Information); });
    }
    ProgressSink& Progress() override { return *this; }

    void SetPosition(int percent) override
    {
        std::lock_guard lock(m_mutex);
        // Clamped to the bar's range, so 130 shows as 100 and -5 as 0.
        m_latest.percent = std::clamp(percent, 0, 100);
        m_latest.busy = false;
        m_changed = true;
    }
    // Steps come from work whose end is not known: they make the bar busy instead of
    // counting it round.
    void StepIt() override
    {
        std::lock_guard lock(m_mutex);
        // Only the first step after a set position counts as a change, so a stream of steps does
        // not mark the progress changed again each time.
        m_changed |= !m_latest.busy;
        m_latest.busy = true;
    }

    // The latest progress when it changed since the last call.
    std::optional<ProgressSnapshot> TakeChange()
    {
        std::lock_guard lock(m_mutex);
        if (!m_changed)
            return std::nullopt;
        // Clearing the flag makes the timer apply each change once.
        m_changed = false;
        return m_latest;
    }

protected:
    void OnStatusText(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        // Leading and trailing whitespace and line ends are cut so the text sits on the detail
        // line.
        m_latest.status = QString::fromStdString(text).trimmed();
        m_changed = true;
    }

private:
    template <typename Call> void Post(Call call)
    {
        // Post returns at once; Wait blocks the calling thread until the dialog's thread has run
        // the call.
        QMetaObject::invokeMethod(&m_dialog, std::move(call), Qt::QueuedConnection);
    }
    template <typename Call> void Wait(Call call)
    {
        QMetaObject::invokeMethod(&m_dialog, std::move(call), Qt::BlockingQueuedConnection);
    }

    CDlgRepairProgress& m_dialog;
    std::mutex m_mutex;
    ProgressSnapshot m_latest;
    bool m_changed = false;
};

CDlgRepairProgress::CDlgRepairProgress(RepairLanes& lanes, QWidget* parent)
    : QDialog(parent)
    , m_lanes(lanes)
    , m_fileList(new QTreeWidget(this))
    , m_currentFile(new QLabel(this))
    , m_detail(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_overall(new QProgressBar(this))
    , m_stopButton(new QPushButton("Stop", this))
    , m_okButton(new QPushButton("Ok", this))
    , m_openFolderButton(new QPushButton("Open Output Folder", this))
    , m_events(std::make_unique<Events>(*this))
{
    setObjectName("CDlgRepairProgress");
    setWindowTitle("Repair Progress");
    // No close box: the run ends with Ok.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(605, 360);
    m_fileList->setObjectName("fileList");
    m_fileList->setRootIsDecorated(false);
    m_fileList->setHeaderLabels({ "File Name", "Status", "Saved File Location" });
    // The file's name is what tells the rows apart; its full path is the column's tooltip.
    m_fileList->header()->resizeSection(0, 180);
    m_fileList->header()->resizeSection(1, 110);
    m_fileList->header()->resizeSection(2, 400);
    m_fileList->setMouseTracking(true);
    m_fileList->viewport()->installEventFilter(this);
    m_currentFile->setObjectName("currentFile");
    m_currentFile->setWordWrap(true);
    m_detail->setObjectName("detail");
    m_progress->setObjectName("progress");
    m_progress->setRange(0, 100);
    m_overall->setObjectName("overall");
    m_overall->setFormat("File %v of %m");
    // The range is 1 until the run starts, so the bar is not in busy mode.
    m_overall->setRange(0, 1);
    m_overall->setValue(0);
    m_refresh.setInterval(kRefreshMilliseconds);
    // The timer is started with the run and stopped in Finish.
    connect(&m_refresh, &QTimer::timeout, this, &CDlgRepairProgress::ApplyProgress);
    m_stopButton->setObjectName("stop");
    m_okButton->setObjectName("ok");
    m_okButton->hide();
    m_openFolderButton->setObjectName("openOutputFolder");
    m_openFolderButton->setToolTip("Open the run's folder in the file manager");
    m_openFolderButton->setAutoDefault(false);
    m_openFolderButton->hide();
    connect(m_openFolderButton, &QPushButton::clicked, this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_strDestination)); });
    m_stopButton->setAutoDefault(false);
    m_okButton->setAutoDefault(false);
    // Stop goes through reject, which asks before stopping.
    connect(m_stopButton, &QPushButton::clicked, this, &CDlgRepairProgress::reject);
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        // Ok appears only after Finish. Joining keeps answering the worker's remaining calls until
        // its thread ends.
        JoinWorker();
        accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fileList, 1);
    layout->addWidget(m_currentFile);
    layout->addWidget(m_detail);
    layout->addWidget(m_progress);
    layout->addWidget(m_overall);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_openFolderButton);
    buttons->addStretch();
    layout->addLayout(buttons);
}

CDlgRepairProgress::~CDlgRepairProgress()
{
    // The worker holds the dialog; it may still be finishing its last step.
    if (m_worker)
        m_worker->RequestStop();
    JoinWorker();
}

void CDlgRepairProgress::JoinWorker()
{
    if (m_thread.joinable()) {
        // The worker may be waiting for this thread to answer a call: keep answering.
        while (m_running)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_thread.join();
    }
}

void CDlgRepairProgress::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show starts the run, so m_arrFiles and m_strDestination must be set before
    // then.
    if (!m_started)
        StartRun();
}

void CDlgRepairProgress::StartRun()
{
    if (m_started)
        return;
    m_started = true;
    m_currentFile->setText("");
    m_detail->setText("Please wait...");
    std::vector<std::string> inputs;
    for (const QString& path : m_arrFiles) {
        inputs.push_back(path.toStdString());
        // Rows are added in input order, so row i of the list is input i of the job and SetRow
        // finds it by index. The full path is kept in the user role for tooltips.
        auto* row = new QTreeWidgetItem(QStringList { QFileInfo(path).fileName(), kStatusPending, "" });
        row->setToolTip(0, path);
        row->setData(0, Qt::UserRole, path);
        m_fileList->addTopLevelItem(row);
        row->setForeground(1, StatusColour(kStatusPending, palette()));
    }
    // At least 1, so an empty input list still gives a normal bar rather than a busy one.
    m_overall->setRange(0, std::max<int>(1, static_cast<int>(m_arrFiles.size())));
    m_overall->setValue(0);
    m_job = std::make_unique<RepairJob>(inputs, m_strDestination.toStdString());
    m_worker = std::make_unique<RepairWorker>(
        *m_job, m_lanes.Dispatchers(static_cast<std::size_t>(FilesAtATime())), *m_events);
    // Set before the thread starts, so key handling and JoinWorker see the run as live from its
    // first moment. The thread clears it only after Run has returned.
    m_running = true;
    m_refresh.start();
    m_thread = std::thread([this] {
        m_worker->Run();
        m_running = false;
    });
}

// Done is green, Failed red, and any status beginning "Pen" (the pending text) grey. Every other
// text, such as the processing, stopped or path-too-long ones, is red.
QRgb CDlgRepairProgress::StatusColour(const QString& status)
{
    if (status == kStatusDone)
        return kGreen;
    if (status == kStatusFailed)
        return kRed;
    if (status.startsWith("Pen"))
        return kGrey;
    return kRed;
}

QColor CDlgRepairProgress::StatusColour(const QString& status, const QPalette& palette)
{
    if (!IsDark(palette))
        return QColor(StatusColour(status));
    // The same meanings, light enough to read on a dark list.
    if (status == kStatusDone)
        return QColor(kGreenOnDark);
    if (status.startsWith("Pen"))
        return palette.color(QPalette::PlaceholderText);
    return QColor(kRedOnDark);
}

void CDlgRepairProgress::SetRow(
    int row, const QString& status, const QString& location, const QString& reason)
{
    QTreeWidgetItem* item = m_fileList->topLevelItem(row);
    // A row outside the list is ignored.
    if (item == nullptr)
        return;
    // Files started so far, not the row: workers side by side start rows out of order.
    if (status == kStatusProcessing)
        m_overall->setValue(std::min(m_overall->maximum(), m_overall->value() + 1));
    item->setText(1, status);
    // The status stays the word the list is read by; the reason is there on hovering the row.
    const QString path = item->data(0, Qt::UserRole).toString();
    item->setToolTip(0, reason.isEmpty() ? path : path + "\n" + reason);
    // The status and location columns show the reason alone, which is empty when there is none.
    for (int column = 1; column < item->columnCount(); ++column)
        item->setToolTip(column, reason);
    item->setForeground(1, StatusColour(status, palette()));
    item->setText(2, location);
    // The location is drawn in the palette's link colour and underlined; the event filter opens it
    // on a click.
    item->setForeground(2, palette().color(QPalette::Link));
    if (status == kStatusProcessing)
        m_fileList->scrollToItem(item);
    QFont underlined = m_fileList->font();
    underlined.setUnderline(true);
    item->setFont(2, underlined);
}

void CDlgRepairProgress::ApplyProgress()
{
    const std::optional<ProgressSnapshot> latest = m_events->TakeChange();
    // If nothing changed since the last tick, the widgets stay as they are.
    if (!latest)
        return;
    m_currentFile->setText(latest->currentFile);
    m_detail->setText(latest->status);
    if (latest->busy) {
        // A range of 0 to 0 makes the bar show a busy state with no known end.
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 100);
        m_progress->setValue(latest->percent);
    }
}

void CDlgRepairProgress::Finish()
{
    // The worker posts this near its end. The timer stops, so later progress is not shown, and the
    // run's controls give way to Ok and Open Output Folder.
    m_refresh.stop();
    m_overall->hide();
    m_stopButton->hide();
    m_okButton->show();
    m_openFolderButton->show();
    m_progress->hide();
    m_detail->hide();
    m_currentFile->hide();
    m_currentFile->setText("");
}

void CDlgRepairProgress::keyPressEvent(QKeyEvent* event)
{
    const bool enterOrEscape
        = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape;
    if (enterOrEscape && (m_running || event->key() == Qt::Key_Escape))
        return; // swallowed while the run lasts; afterwards only Enter closes
    // After the run, Enter acts as Ok, joining the worker before accepting.
    if (!m_running && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        m_okButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDlgRepairProgress::reject()
{
    // This reject never closes the dialog. It returns when the run is over, the Stop button is
    // hidden, or Stop was already pressed; otherwise, after a confirmation, it only asks the
    // worker to stop.
    if (!m_running || !m_stopButton->isVisible() || !m_stopButton->isEnabled())
        return;
    if (ShowMessage(this, "Do you really want to stop the process?", QMessageBox::Question,
            QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        // The disabled button keeps a second stop request from asking again.
        m_stopButton->setEnabled(false);
        m_stopButton->setText("Stopping...");
        m_stopButton->setToolTip("The run ends when the file in progress is done.");
        if (m_worker)
            m_worker->RequestStop();
    }
}

bool CDlgRepairProgress::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_fileList->viewport()
        && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_fileList->indexAt(mouse->position().toPoint());
        // Only a location cell with text counts, so rows without a saved location keep the plain
        // arrow.
        const bool onLocation = index.isValid() && index.column() == 2 && !index.data().toString().isEmpty();
        m_fileList->viewport()->setCursor(onLocation ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (onLocation && event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
            QDesktopServices::openUrl(QUrl::fromLocalFile(index.data().toString()));
    }
    // The event is passed on either way, so the list still selects and scrolls as usual.
    return QDialog::eventFilter(watched, event);
}

} // namespace quorvex::ui
