#include "ui/main_frame.h"

#include "ui/dlg_add_files.h"
#include "ui/message_boxes.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

// Pictures compiled into a static library are registered by hand.
static void LoadPictures()
{
    Q_INIT_RESOURCE(quorvex);
}

namespace quorvex::ui {
namespace {

constexpr QRgb kBarBackground = 0xF3F2F0;
constexpr QRgb kStatusBackground = 0xE6E6E6;
constexpr QRgb kStatusLine = 0xCCCCCC;

// The toolbar paints its own background and the product banner at its right end.
class BannerToolBar final : public QToolBar {
public:
    using QToolBar::QToolBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            painter.fillRect(rect(), QColor(kBarBackground));
        }
        QToolBar::paintEvent(event);
        // The banner goes over whatever the style drew, at the bar's right end.
        QPainter painter(this);
        const QPixmap banner(":/quorvex/banner161.png");
        if (!banner.isNull())
            painter.drawPixmap(width() - banner.width(), 0, banner);
    }
};

class LinedStatusBar final : public QStatusBar {
public:
    using QStatusBar::QStatusBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(kStatusBackground));
        painter.setPen(QColor(kStatusLine));
        painter.drawLine(0, 0, width(), 0);
        painter.end();
        QStatusBar::paintEvent(event);
    }
};

QAction* CommandAction(QObject* parent, const QString& menuText, const QString& prompt, const QString& label)
{
    auto* action = new QAction(menuText, parent);
    action->setStatusTip(prompt);
    action->setToolTip(label);
    action->setIconText(label);
    return action;
}

} // namespace

void HideWordTimer::Start()
{
    m_active = true;
}

void HideWordTimer::Kill()
{
    m_active = false;
}

CMainFrame::CMainFrame(FileDispatcher& dispatcher, QWidget* parent)
    : QMainWindow(parent)
    , m_form((LoadPictures(), new CDlgAddFiles(dispatcher, this)))
    , m_startupFolder(QDir::currentPath() + "/")
{
    setObjectName("CMainFrame");
    setWindowTitle("Quorvex for Word");
    setWindowIcon(QIcon(":/quorvex/quorvex.png"));
    setMinimumSize(700, 500);
    setCentralWidget(m_form);
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    QPalette bars = menuBar()->palette();
    bars.setColor(QPalette::Window, QColor(kBarBackground));
    menuBar()->setPalette(bars);
    menuBar()->setAutoFillBackground(true);
    ApplyLook();
    qApp->installEventFilter(this);
}

void CMainFrame::ApplyLook()
{
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(QString(kWorkspaceSection) + "/ApplicationLook", kLookId);
}

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    QAction* add = CommandAction(this, "&Add File(s)...", "Add Word file(s) to repair", "Add File(s)");
    add->setShortcut(QKeySequence("Ctrl+O"));
    add->setIcon(QIcon(":/quorvex/add.png"));
    QAction* repair = CommandAction(this, "&Repair File(s)", "Repair all listed file(s)", "Repair FIle(s)");
    repair->setShortcut(QKeySequence("Ctrl+R"));
    repair->setIcon(QIcon(":/quorvex/repair.png"));
    QAction* exit = CommandAction(this, "E&xit", "Quit the application; prompts to save documents", "Exit");
    file->addAction(add);
    file->addAction(repair);
    file->addSeparator();
    file->addAction(exit);
    QMenu* help = menuBar()->addMenu("&Help");
    QAction* about = CommandAction(this, "&About Quorvex for Word",
        "Display program information, version number and copyright", "About");
    QAction* softwareHelp = CommandAction(this, "Software &Help", "Software Help", "Help");
    softwareHelp->setShortcut(QKeySequence(Qt::Key_F1));
    softwareHelp->setIcon(QIcon(":/quorvex/help.png"));
    help->addAction(about);
    help->addAction(softwareHelp);

    QAction* removeSelected = CommandAction(this, "Remove Selected", "Remove Selected", "Remove Selected");
    removeSelected->setIcon(QIcon(":/quorvex/remove.png"));
    removeSelected->setShortcuts({ QKeySequence(Qt::Key_Delete), QKeySequence("Shift+Delete") });
    removeSelected->setShortcutContext(Qt::WindowShortcut);
    QAction* removeAll = CommandAction(this, "Remove All", "Remove All", "Remove All");
    removeAll->setIcon(QIcon(":/quorvex/removeall.png"));
    QAction* swallowed = new QAction(this);
    swallowed->setShortcut(QKeySequence("Ctrl+X")); // the key does nothing
    addAction(swallowed);
    addAction(removeSelected);

    connect(add, &QAction::triggered, m_form, &CDlgAddFiles::OnAddFiles);
    connect(repair, &QAction::triggered, m_form, &CDlgAddFiles::OnRepair);
    connect(removeSelected, &QAction::triggered, m_form, &CDlgAddFiles::OnRemoveSelected);
    connect(removeAll, &QAction::triggered, m_form, &CDlgAddFiles::OnRemoveAll);
    connect(softwareHelp, &QAction::triggered, this, &CMainFrame::OnHelp);
    connect(about, &QAction::triggered, this, &CMainFrame::OnAbout);
    connect(exit, &QAction::triggered, this, &QWidget::close);
    m_toolBar = new BannerToolBar("Standard", this);
    m_toolBar->setObjectName("Standard");
    for (QAction* action : { add, repair, removeSelected, removeAll, softwareHelp })
        m_toolBar->addAction(action);
}

void CMainFrame::CreateToolBar()
{
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setMovable(false);
    m_toolBar->setMinimumHeight(85);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CMainFrame::CreateStatusBar()
{
    auto* bar = new LinedStatusBar(this);
    setStatusBar(bar);
    bar->showMessage("Ready");
    m_caps = new QLabel("CAP", bar);
    m_num = new QLabel("NUM", bar);
    m_scroll = new QLabel("SCRL", bar);
    for (QLabel* indicator : { m_caps, m_num, m_scroll })
        bar->addPermanentWidget(indicator);
    connect(bar, &QStatusBar::messageChanged, bar, [bar](const QString& message) {
        if (message.isEmpty())
            bar->showMessage("Ready");
    });
    UpdateKeyIndicators();
    connect(&m_indicatorTimer, &QTimer::timeout, this, &CMainFrame::UpdateKeyIndicators);
    m_indicatorTimer.start(500);
}

void CMainFrame::UpdateKeyIndicators()
{
    // Qt cannot read the lock states portably: the indicators are shown dimmed as in an idle
    // frame, the layout the users of the program know.
    for (QLabel* indicator : { m_caps, m_num, m_scroll })
        indicator->setEnabled(false);
}

void CMainFrame::OnHelp()
{
    // The help document beside the program's start-up folder, or the one installed with it
    // (HTML: what a Linux desktop opens).
    const QStringList candidates = { m_startupFolder + kHelpFile,
        QCoreApplication::applicationDirPath() + "/../share/doc/quorvex/" + kInstalledHelpFile,
        m_startupFolder + kInstalledHelpFile };
    for (const QString& help : candidates) {
        if (QFileInfo::exists(help)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(help));
            return;
        }
    }
    ShowMessage(this, QString(kHelpFile) + " file not exist, please reinstall software ");
}

void CMainFrame::OnAbout()
{
    QDialog about(this);
    about.setObjectName("CAboutDlg");
    about.setWindowTitle("About Quorvex for Word");
    auto* layout = new QVBoxLayout(&about);
    auto* icon = new QLabel(&about);
    icon->setPixmap(
        QPixmap(":/quorvex/quorvex.png").scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(icon);
    auto* name = new QLabel("Quorvex for Word", &about);
    QFont bold("Open Sans");
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    for (const char* line : { "Version 24.1", "Repairs damaged Word documents. Free software; no warranty.",
             "Company Website: <a href=\"https://quorvex.example\">quorvex.example</a>",
             "Sales Email: <a href=\"mailto:sales@quorvex.example\">sales@quorvex.example</a>",
             "Support Email: <a href=\"mailto:support@quorvex.example\">support@quorvex.example</a>" }) {
        auto* label = new QLabel(line, &about);
        label->setFont(QFont("Open Sans"));
        label->setOpenExternalLinks(true);
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    about.exec();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (ShowMessage(this, "Are you sure, you want to close this application ?", QMessageBox::NoIcon,
            QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No) {
        event->ignore();
        return;
    }
    event->accept();
}

bool CMainFrame::InBannerStrip(const QPoint& globalPosition) const
{
    const QRect frame = frameGeometry();
    return globalPosition.x() > frame.right() - 300 && globalPosition.y() > frame.top() + 40
        && globalPosition.y() < frame.top() + 100;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress)
        && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && InBannerStrip(mouse->globalPosition().toPoint()))
            QDesktopServices::openUrl(QUrl(kProductPage));
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace quorvex::ui
