/*
 * Builds the main window around the file-list form and holds program-wide helpers: the
 * files-at-a-time setting, the application identity and the command-line files. The constructor
 * registers the compiled-in resources, then creates the form, the menus with their actions, the
 * toolbar those actions also fill, and the status bar. CreateMenus must run before CreateToolBar,
 * because it creates the toolbar that CreateToolBar styles. File commands go to the form's slots,
 * while help, about, the jobs setting and the close confirmation are handled here. Window geometry
 * is saved on a confirmed close and restored by ShowWithSavedSize.
 */
#include "ui/main_frame.h"

#include "ui/dlg_add_files.h"
#include "ui/lock_keys.h"
#include "ui/message_boxes.h"
#include "ui/pictures.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QThread>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <zlib.h>

#include <algorithm>

// The help document compiled into a static library is registered by hand.
static void LoadResources()
{
    // Q_INIT_RESOURCE cannot be expanded inside a namespace, which is why this wrapper sits
    // outside quorvex::ui.
    Q_INIT_RESOURCE(quorvex);
}

namespace quorvex::ui {
namespace {

// The product banner: a link to the product's page that answers only over its own picture.
class BannerLink final : public QWidget {
public:
    // The banner is a plain child widget, not a toolbar action, so the toolbar's layout never
    // places it; BannerToolBar::PlaceBanner sets its geometry by hand.
    explicit BannerLink(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName("banner");
        setCursor(Qt::PointingHandCursor);
        setToolTip(kProductPage);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        PaintBanner(painter, rect(), palette());
    }
    // Presses reach this widget only inside its own geometry, so clicks on the rest of the toolbar
    // never open the page; any button other than the left one is ignored.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            QDesktopServices::openUrl(QUrl(kProductPage));
    }
};

// The toolbar keeps the banner at its right end, in the room its buttons leave.
class BannerToolBar final : public QToolBar {
public:
    BannerToolBar(const QString& title, QWidget* parent)
        : QToolBar(title, parent)
        , m_banner(new BannerLink(this))
    {
    }
    QWidget* Banner() const { return m_banner; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QToolBar::resizeEvent(event);
        PlaceBanner();
    }
    // The base class handles the event first and its result is returned unchanged. A LayoutRequest
    // can move buttons or change which are visible, and Show is the first moment their geometry is
    // valid, so the banner is placed again after either.
    bool event(QEvent* event) override
    {
        const bool handled = QToolBar::event(event);
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
            PlaceBanner();
        return handled;
    }

private:
    // QRect::right() is inclusive, so right() + 1 is the first free column after the rightmost
    // visible button. For example, with a banner 400 wide and buttons ending at 450: at width
    // 1000, left = max(458, 600) = 600 and the room is 400 wide. At width 700, left = 458 and the
    // room is 242. At width 560 the room is 102, under 120, so the banner is hidden.
    void PlaceBanner()
    {
        int buttonsEnd = 0;
        for (QAction* action : actions()) {
            if (const QWidget* button = widgetForAction(action); button != nullptr && button->isVisible())
                buttonsEnd = std::max(buttonsEnd, button->geometry().right() + 1);
        }
        const int bannerHeight = std::min(height(), static_cast<int>(kBannerSize.height()));
        const int left = std::max(buttonsEnd + kBannerGap, width() - static_cast<int>(kBannerSize.width()));
        const QRect room(left, 0, width() - left, bannerHeight);
        // Too small a banner says nothing: it gives way to the buttons.
        m_banner->setVisible(room.width() >= kSmallestBanner);
        // The geometry is set even while the banner is hidden, so it is already in place when a
        // wider toolbar shows it again.
        m_banner->setGeometry(room);
    }
    static constexpr int kBannerGap = 8;
    static constexpr int kSmallestBanner = 120;
    BannerLink* m_banner;
};

// A status bar with a line along its top edge in the palette's own shade.
class LinedStatusBar final : public QStatusBar {
public:
    using QStatusBar::QStatusBar;

protected:
    // The base class paints first, so the line lies on top of whatever the status bar drew along
    // its first row.
    void paintEvent(QPaintEvent* event) override
    {
        QStatusBar::paintEvent(event);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, 0, width(), 0);
    }
};

// The prompt becomes the status tip that the status bar shows on hover. The short label serves
// both as the tooltip and as the text under the toolbar icon.
QAction* CommandAction(QObject* parent, const QString& menuText, const QString& prompt, const QString& label)
{
    auto* action = new QAction(menuText, parent);
    action->setStatusTip(prompt);
    action->setToolTip(label);
    action->setIconText(label);
    return action;
}

} // namespace

int FilesAtATime()
{
    // An unset key gives 1, and a value that is not a number converts to 0 and is clamped up to 1.
    // For example, a stored 99 becomes kMaxJobs.
    return std::clamp(QSettings(kOrganisation, kApplication).value(kJobsKey, 1).toInt(), 1, kMaxJobs);
}

void SetApplicationIdentity()
{
    QCoreApplication::setApplicationName(kApplication);
    QCoreApplication::setOrganizationName(kOrganisation);
    QCoreApplication::setApplicationVersion(QUORVEX_VERSION);
    QGuiApplication::setApplicationDisplayName("Quorvex for Word");
    QGuiApplication::setDesktopFileName(kDesktopName);
}

QStringList FilesFromCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Repairs damaged Word documents.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("files", "Word documents to add to the list.", "[FILE...]");
    // process() ends the program itself for --help, --version and unknown options, so only valid
    // positional arguments reach the loop.
    parser.process(arguments);
    QStringList paths;
    for (const QString& argument : parser.positionalArguments())
        paths << QFileInfo(argument).absoluteFilePath();
    return paths;
}

void HideWordTimer::Start()
{
    // Only a flag that IsActive reports. It is atomic, so it can be set and read from different
    // threads.
    m_active = true;
}

void HideWordTimer::Kill()
{
    m_active = false;
}

CMainFrame::CMainFrame(RepairLanes& lanes, QWidget* parent)
    : QMainWindow(parent)
    , m_form((LoadResources(), new CDlgAddFiles(lanes, this)))
{
    setObjectName("CMainFrame");
    setWindowTitle("Quorvex for Word");
    setWindowIcon(QIcon::fromTheme("quorvex", PaintedIcon(Picture::Application)));
    setMinimumSize(700, 500);
    setCentralWidget(m_form);
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    ApplyLook();
}

void CMainFrame::OnFilesAtATime()
{
    bool chosen = false;
    const int jobs = QInputDialog::getInt(this, "Files at a Time",
        "Files repaired at the same time (each uses an office of its own and more memory):", FilesAtATime(),
        1, std::max(1, QThread::idealThreadCount()), 1, &chosen);
    // A cancelled dialog leaves the setting untouched. The new value is only stored; it takes
    // effect where FilesAtATime is read next.
    if (chosen)
        QSettings(kOrganisation, kApplication).setValue(kJobsKey, jobs);
}

void CMainFrame::ApplyLook()
{
    QSettings settings(kOrganisation, kApplication);
    // This rewrites the same key on every construction, so the value in the settings always equals
    // kLookId.
    settings.setValue(QString(kWorkspaceSection) + "/ApplicationLook", kLookId);
}

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    QAction* add = CommandAction(this, "&Add File(s)...", "Add Word file(s) to repair", "Add File(s)");
    add->setShortcut(QKeySequence("Ctrl+O"));
    add->setIcon(PaintedIcon(Picture::Add));
    QAction* repair = CommandAction(this, "&Repair File(s)", "Repair all listed file(s)", "Repair File(s)");
    repair->setShortcut(QKeySequence("Ctrl+R"));
    repair->setIcon(PaintedIcon(Picture::Repair));
    QAction* exit = CommandAction(this, "E&xit", "Quit the application; prompts to save documents", "Exit");
    exit->setShortcut(QKeySequence::Quit);
    QAction* jobs = CommandAction(this, "Files at a &Time...",
        "How many files a repair works on at once, each with an office of its own", "Files at a Time");
    file->addAction(add);
    file->addAction(repair);
    file->addSeparator();
    file->addAction(jobs);
    file->addSeparator();
    file->addAction(exit);
    QMenu* help = menuBar()->addMenu("&Help");
    QAction* about = CommandAction(this, "&About Quorvex for Word",
        "Display program information, version number and copyright", "About");
    QAction* softwareHelp = CommandAction(this, "Software &Help", "Software Help", "Help");
    softwareHelp->setShortcut(QKeySequence(Qt::Key_F1));
    softwareHelp->setIcon(PaintedIcon(Picture::Help));
    help->addAction(about);
    help->addAction(softwareHelp);

    // Remove Selected and Remove All appear only on the toolbar, not in the menus. Remove Selected
    // is also added to the window itself, so its Delete shortcuts fire anywhere in the main
    // window.
    QAction* removeSelected = CommandAction(this, "Remove Selected", "Remove Selected", "Remove Selected");
    removeSelected->setIcon(PaintedIcon(Picture::Remove));
    removeSelected->setShortcuts({ QKeySequence(Qt::Key_Delete), QKeySequence("Shift+Delete") });
    removeSelected->setShortcutContext(Qt::WindowShortcut);
    QAction* removeAll = CommandAction(this, "Remove All", "Remove All", "Remove All");
    removeAll->setIcon(PaintedIcon(Picture::RemoveAll));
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
    // Closing goes through closeEvent, so Exit asks the same confirmation as the window's close
    // button.
    connect(exit, &QAction::triggered, this, &QWidget::close);
    connect(jobs, &QAction::triggered, this, &CMainFrame::OnFilesAtATime);
    auto* toolBar = new BannerToolBar("Standard", this);
    m_banner = toolBar->Banner();
    m_toolBar = toolBar;
    m_toolBar->setObjectName("Standard");
    // The toolbar is created here rather than in CreateToolBar because these actions exist only as
    // locals of this method.
    for (QAction* action : { add, repair, removeSelected, removeAll, softwareHelp })
        m_toolBar->addAction(action);
}

void CMainFrame::CreateToolBar()
{
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The toolbar stays fixed at the top, so PlaceBanner always measures a horizontal bar.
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
    m_caps->setObjectName("capsLock");
    m_num->setObjectName("numLock");
    m_scroll->setObjectName("scrollLock");
    for (QLabel* indicator : { m_caps, m_num, m_scroll })
        bar->addPermanentWidget(indicator);
    // Hover status tips replace "Ready" and then clear the message to empty; this puts "Ready"
    // back each time.
    connect(bar, &QStatusBar::messageChanged, bar, [bar](const QString& message) {
        if (message.isEmpty())
            bar->showMessage("Ready");
    });
    // The indicators are updated once at once, so they are correct before the first 500 ms tick.
    // Lock keys are read by polling, because ReadLockKeys has no change notification.
    UpdateKeyIndicators();
    connect(&m_indicatorTimer, &QTimer::timeout, this, &CMainFrame::UpdateKeyIndicators);
    m_indicatorTimer.start(500);
}

void CMainFrame::UpdateKeyIndicators()
{
    const std::optional<LockKeys> keys = ReadLockKeys();
    const bool known = keys.has_value();
    const LockKeys states = keys.value_or(LockKeys {});
    // An indicator whose key is off is shown dimmed, as the frame has always shown them.
    const std::pair<QLabel*, bool> indicators[]
        = { { m_caps, states.capsLock }, { m_num, states.numLock }, { m_scroll, states.scrollLock } };
    // When the states are unknown, all three indicators are hidden. When they are known, each
    // shows its state through being enabled or disabled.
    for (const auto& [indicator, on] : indicators) {
        indicator->setVisible(known);
        indicator->setEnabled(on);
    }
    if (!known)
        m_indicatorTimer.stop(); // a platform that does not tell will not start telling
}

void CMainFrame::OnHelp()
{
    // The help window is built once and kept as a child of the frame. The Close button only hides
    // it, so later calls re-show the same window with its scroll position. Qt::Window makes it a
    // separate top-level window, and show() leaves it non-modal.
    if (m_help == nullptr) {
        auto* help = new QDialog(this, Qt::Window);
        help->setObjectName("help");
        help->setWindowTitle("Quorvex for Word Help");
        help->resize(640, 560);
        auto* browser = new QTextBrowser(help);
        browser->setObjectName("helpText");
        browser->setOpenExternalLinks(true);
        // The qrc document loads only because LoadResources registered it in the constructor;
        // external links open in the desktop's browser.
        browser->setSource(QUrl(kHelpDocument));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, help);
        connect(buttons, &QDialogButtonBox::rejected, help, &QDialog::close);
        auto* layout = new QVBoxLayout(help);
        layout->addWidget(browser);
        layout->addWidget(buttons);
        m_help = help;
    }
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void CMainFrame::OnAbout()
{
    // The box lives on the stack and every widget in it is its child, so all of it is destroyed
    // when exec returns.
    QDialog about(this);
    about.setObjectName("CAboutDlg");
    about.setWindowTitle("About Quorvex for Word");
    auto* layout = new QVBoxLayout(&about);
    auto* icon = new QLabel(&about);
    icon->setPixmap(windowIcon().pixmap(48, 48));
    layout->addWidget(icon);
    auto* name = new QLabel("Quorvex for Word", &about);
    QFont bold("Open Sans");
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    const QString version = "Version " + QCoreApplication::applicationVersion();
    const QString notice = "Repairs damaged Word documents. Free software; no warranty.";
    const QString libraries = QString("Built with Qt %1 (LGPL 3), zlib %2, libdeflate (MIT licence), libgsf "
                                      "(LGPL 2.1) and libxml2 (MIT licence); LibreOffice (MPL 2.0) re-saves "
                                      "the documents.")
                                  .arg(qVersion(), zlibVersion());
    for (const QString& line : { version, notice, libraries }) {
        auto* label = new QLabel(line, &about);
        // The three texts differ, so comparing each against version and notice gives every label
        // its own object name for lookup.
        label->setObjectName(line == version ? "version" : line == notice ? "notice" : "libraries");
        label->setFont(QFont("Open Sans"));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    // The hook sees the fully built box before the modal loop starts; with no hook set, the box
    // simply shows.
    if (onAboutBox)
        onAboutBox(about);
    about.exec();
}

void CMainFrame::ShowWithSavedSize()
{
    QSettings settings(kOrganisation, kApplication);
    // restoreGeometry fails when nothing was saved or the data is unusable; both are treated as a
    // first start.
    if (restoreGeometry(settings.value(kWindowGeometryKey).toByteArray())) {
        show();
        return;
    }
    // Maximised; also where no window manager would honour the request.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(screen->availableGeometry().size());
    showMaximized();
}

void CMainFrame::BringToFront()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Any answer other than No lets the close go ahead.
    if (ShowMessage(this, "Are you sure, you want to close this application ?", QMessageBox::NoIcon,
            QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No) {
        event->ignore();
        return;
    }
    // Geometry is saved only on a confirmed close; ShowWithSavedSize reads it back at the next
    // start.
    QSettings(kOrganisation, kApplication).setValue(kWindowGeometryKey, saveGeometry());
    event->accept();
}

} // namespace quorvex::ui
