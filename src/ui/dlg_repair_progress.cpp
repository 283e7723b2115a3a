#include "ui/dlg_repair_progress.h"

#include "pipeline/run_messages.h"

#include "ui/dlg_docx_file_disp.h"
#include "ui/message_boxes.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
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

namespace quorvex::ui {

// The worker's events, carried over to the dialog's thread.
class CDlgRepairProgress::Events final : public RepairEvents, public ProgressSink {
public:
    explicit Events(CDlgRepairProgress& dialog)
        : m_dialog(dialog)
    {
    }

    void CurrentFileChanged(const std::string& text) override
    {
        Post([this, text = QString::fromStdString(text)] { m_dialog.m_currentFile->setText(text); });
    }
    void RowChanged(std::size_t row, const std::string& status, const std::string& location,
        const std::string& reason) override
    {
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
        Post([this, percent] { m_dialog.m_progress->setValue(std::clamp(percent, 0, 100)); });
    }
    void StepIt() override
    {
        Post([this] {
            ProgressBarState bar;
            bar.SetPosition(m_dialog.m_progress->value());
            bar.StepIt();
            m_dialog.m_progress->setValue(bar.Position());
        });
    }

protected:
    void OnStatusText(const std::string& text) override
    {
        Post([this, text = QString::fromStdString(text).trimmed()] { m_dialog.m_detail->setText(text); });
    }

private:
    template <typename Call> void Post(Call call)
    {
        QMetaObject::invokeMethod(&m_dialog, std::move(call), Qt::QueuedConnection);
    }
    template <typename Call> void Wait(Call call)
    {
        QMetaObject::invokeMethod(&m_dialog, std::move(call), Qt::BlockingQueuedConnection);
    }

    CDlgRepairProgress& m_dialog;
};

CDlgRepairProgress::CDlgRepairProgress(FileDispatcher& dispatcher, QWidget* parent)
    : QDialog(parent)
    , m_dispatcher(dispatcher)
    , m_fileList(new QTreeWidget(this))
    , m_currentFile(new QLabel(this))
    , m_detail(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_stopButton(new QPushButton("Stop", this))
    , m_okButton(new QPushButton("Ok", this))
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
    m_fileList->header()->resizeSection(0, 100);
    m_fileList->header()->resizeSection(1, 100);
    m_fileList->header()->resizeSection(2, 400);
    m_fileList->setMouseTracking(true);
    m_fileList->viewport()->installEventFilter(this);
    m_currentFile->setObjectName("currentFile");
    m_currentFile->setWordWrap(true);
    m_detail->setObjectName("detail");
    m_progress->setObjectName("progress");
    m_progress->setRange(0, 100);
    m_stopButton->setObjectName("stop");
    m_okButton->setObjectName("ok");
    m_okButton->hide();
    m_stopButton->setAutoDefault(false);
    m_okButton->setAutoDefault(false);
    connect(m_stopButton, &QPushButton::clicked, this, &CDlgRepairProgress::reject);
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        JoinWorker();
        accept();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fileList, 1);
    layout->addWidget(m_currentFile);
    layout->addWidget(m_detail);
    layout->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_okButton);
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
        auto* row = new QTreeWidgetItem(QStringList { path, kStatusPending, "" });
        m_fileList->addTopLevelItem(row);
        row->setForeground(1, QColor(StatusColour(kStatusPending)));
    }
    m_job = std::make_unique<RepairJob>(inputs, m_strDestination.toStdString());
    m_worker = std::make_unique<RepairWorker>(*m_job, m_dispatcher, *m_events);
    m_running = true;
    m_thread = std::thread([this] {
        m_worker->Run();
        m_running = false;
    });
}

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

void CDlgRepairProgress::SetRow(
    int row, const QString& status, const QString& location, const QString& reason)
{
    QTreeWidgetItem* item = m_fileList->topLevelItem(row);
    if (item == nullptr)
        return;
    item->setText(1, status);
    // The status stays the word the list is read by; the reason is there on hovering the row.
    for (int column = 0; column < item->columnCount(); ++column)
        item->setToolTip(column, reason);
    item->setForeground(1, QColor(StatusColour(status)));
    item->setText(2, location);
    item->setForeground(2, QColor(kBlue));
    QFont underlined = m_fileList->font();
    underlined.setUnderline(true);
    item->setFont(2, underlined);
}

void CDlgRepairProgress::Finish()
{
    m_stopButton->hide();
    m_okButton->show();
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
    if (!m_running && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        m_okButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDlgRepairProgress::reject()
{
    if (!m_running || !m_stopButton->isVisible() || !m_stopButton->isEnabled())
        return;
    if (ShowMessage(this, "Do you really want to stop the process?", QMessageBox::Question,
            QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        m_stopButton->setEnabled(false);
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
        const bool onLocation = index.isValid() && index.column() == 2 && !index.data().toString().isEmpty();
        m_fileList->viewport()->setCursor(onLocation ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (onLocation && event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
            QDesktopServices::openUrl(QUrl::fromLocalFile(index.data().toString()));
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace quorvex::ui
