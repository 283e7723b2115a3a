/*
 * Builds the form where inputs are gathered and a run is launched. It has hand-placed labels that
 * grow with their fonts, a tree list, and a Repair button. The list takes local files from the
 * open-file dialog or from drops caught by an event filter on its viewport. New paths go on top,
 * and duplicates are refused by exact comparison. OnRepair runs its checks in order, makes a run
 * folder under the chosen destination, and shows the progress dialog modally over the lanes it was
 * given.
 */
#include "ui/dlg_add_files.h"

#include "common/folder_helpers.h"
#include "pipeline/repair_job.h"
#include "pipeline/run_messages.h"
#include "ui/dlg_repair_progress.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"
#include "ui/pictures.h"
#include "wordauto/word_instances.h"
#include "wordauto/word_resave.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

namespace quorvex::ui {
namespace {

QIcon IconFor(const QString& path)
{
    // One provider is made on first use and kept for every row's icon.
    static QFileIconProvider provider;
    return provider.icon(QFileInfo(path));
}

} // namespace

CDlgAddFiles::CDlgAddFiles(RepairLanes& lanes, QWidget* parent)
    : QWidget(parent)
    , m_lanes(lanes)
    , m_step1(new QLabel("Step 1: Add File(s)", this))
    , m_step1Text(new QLabel(
          "Add Word file(s) by using Add File(s) button or by selecting Add File(s) option in File Menu.",
          this))
    , m_step2(new QLabel("Step 2: Repair File(s)", this))
    , m_step2Text(new QLabel("To repair listed Word file(s), click the Repair File(s) button or select "
                             "Repair File(s) option in File Menu.",
          this))
    , m_fileList(new QTreeWidget(this))
    , m_repairButton(new QPushButton(PaintedIcon(Picture::Repair), " Repair File(s)", this))
{
    setObjectName("CDlgAddFiles");
    QFont title("Open Sans");
    title.setBold(true);
    QFont text("Open Sans");
    for (QLabel* label : { m_step1, m_step2 })
        label->setFont(title);
    for (QLabel* label : { m_step1Text, m_step2Text }) {
        label->setFont(text);
        label->setWordWrap(true);
    }
    for (QLabel* label : { m_step1Text, m_step2Text })
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceSteps();

    m_fileList->setObjectName("fileList");
    m_fileList->setRootIsDecorated(false);
    m_fileList->setHeaderLabels({ "File Name" });
    m_fileList->header()->resizeSection(0, 800);
    m_fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Drops are handled by the event filter on the viewport; DropOnly keeps the list from starting
    // drags of its own.
    m_fileList->setAcceptDrops(true);
    m_fileList->viewport()->setAcceptDrops(true);
    m_fileList->viewport()->installEventFilter(this);
    m_fileList->setDragDropMode(QAbstractItemView::DropOnly);
    m_repairButton->setObjectName("repair");
    m_repairButton->setToolTip("Repair all listed file(s)");
    connect(m_repairButton, &QPushButton::clicked, this, &CDlgAddFiles::OnRepair);
}

QStringList CDlgAddFiles::Paths() const
{
    QStringList paths;
    for (int i = 0; i < m_fileList->topLevelItemCount(); ++i)
        paths << m_fileList->topLevelItem(i)->text(0);
    return paths;
}

void CDlgAddFiles::InsertRow(const QString& path)
{
    auto* row = new QTreeWidgetItem(QStringList { path });
    row->setIcon(0, IconFor(path));
    // Inserted at index 0, so the newest path is the top row and Paths lists newest first.
    m_fileList->insertTopLevelItem(0, row);
}

void CDlgAddFiles::OnAddFiles()
{
    const QStringList chosen = ChooseFiles(this);
    if (!chosen.isEmpty())
        AddChosenPaths(chosen);
}

void CDlgAddFiles::AddChosenPaths(const QStringList& paths)
{
    // The known list grows with each accepted path, so a path given twice in one batch is refused
    // the second time. A path that does not exist is reported as an error and skipped.
    QStringList known = Paths();
    for (const QString& path : paths) {
        if (known.contains(path, Qt::CaseSensitive)) {
            ShowMessage(this, path + " already exist in the list.");
        } else if (!QFileInfo::exists(path)) {
            ShowMessage(this, "Invalid file path - " + path, QMessageBox::Critical);
        } else {
            known << path;
            InsertRow(path);
        }
    }
}

void CDlgAddFiles::AddDroppedPaths(const QStringList& paths)
{
    // Unlike chosen paths, dropped ones are not checked for existence, and folders are skipped
    // without a message.
    QStringList known = Paths();
    for (const QString& path : paths) {
        if (known.contains(path, Qt::CaseSensitive)) {
            ShowMessage(this, path + " already exist in the list");
        } else if (QFileInfo(path).isDir()) {
            continue; // folders are passed over in silence
        } else {
            known << path;
            InsertRow(path);
        }
    }
}

void CDlgAddFiles::OnRemoveSelected()
{
    // Deleting an item takes it out of its tree, so this removes every selected row.
    qDeleteAll(m_fileList->selectedItems());
}

void CDlgAddFiles::OnRemoveAll()
{
    // The message appears on an empty list; the clear then has nothing to do.
    if (m_fileList->topLevelItemCount() == 0)
        ShowMessage(this, " No file(s) in the list to remove.", QMessageBox::Information);
    m_fileList->clear();
}

QString CDlgAddFiles::BrowseForDestination()
{
    const QString chosen
        = ChooseFolder(this, QSettings(kOrganisation, kApplication).value(kLastDestinationKey).toString());
    // A null result returns with no message; an empty, "//"-prefixed or non-folder choice is
    // refused with one.
    if (chosen.isNull())
        return {};
    // A folder the file system can reach by path; a network location given as a URL-like
    // "//server/share" is not one.
    if (chosen.isEmpty() || chosen.startsWith("//") || !QFileInfo(chosen).isDir()) {
        ShowMessage(this, "Please select valid path");
        return {};
    }
    // The result always ends in a slash, e.g. "/home/u/out" becomes "/home/u/out/".
    return chosen.endsWith('/') ? chosen : chosen + '/';
}

void CDlgAddFiles::OnRepair()
{
    if (m_fileList->topLevelItemCount() == 0) {
        ShowMessage(this, "Please add file(s) to repair.", QMessageBox::Information);
        return;
    }
    // The checks run in order: an empty list, then an office already running for the first lane,
    // then a usable destination. Each one stops the repair with a message.
    if (IsWordRunning(m_lanes.Lane(0).Office())) {
        ShowMessage(this, kMessageOfficeRunning, QMessageBox::Information);
        return;
    }
    QString destination = BrowseForDestination();
    if (destination.isEmpty())
        return;
    if (const std::string why = WhyDestinationIsUnusable(destination.toStdString()); !why.empty()) {
        ShowMessage(this, destination + " " + QString::fromStdString(why));
        return;
    }
    // The destination is remembered only after it passes the checks, and it becomes the chooser's
    // start next time.
    QSettings(kOrganisation, kApplication).setValue(kLastDestinationKey, destination);
    // A missing office only warns; the run goes on.
    if (!IsWordInstalled(m_lanes.Lane(0).Office()))
        ShowMessage(this, kMessageOfficeMissing);
    // Each run writes into its own folder made under the destination, and that folder is what the
    // progress dialog receives.
    destination = QString::fromStdString(MakeRunFolderPath(destination.toStdString()));
    CDirectoryManager().CreateFolderPath(destination.toStdString());
    CDlgRepairProgress progress(m_lanes, window());
    progress.m_strDestination = destination;
    progress.m_arrFiles = Paths();
    // The hook sees the dialog with its destination and files set, before exec shows it and the
    // first show starts the run.
    if (onProgressDialog)
        onProgressDialog(progress);
    progress.exec();
}

// The steps keep their places of the original layout, each text as tall as its font needs, so
// that larger fonts and scales push the next step down instead of overlapping it.
void CDlgAddFiles::PlaceSteps()
{
    // With a title size hint of 17 pixels, the title is 18 high, from y 52 to bottom 69, so the
    // first text starts at 75. The second title starts at 171, unless the first text's bottom
    // passes 156; then it starts 15 pixels below that bottom.
    constexpr int kLeft = 29, kTitleWidth = 165, kTextWidth = 160;
    const int titleHeight = std::max(18, m_step1->sizeHint().height());
    m_step1->setGeometry(kLeft, 52, kTitleWidth, titleHeight);
    int y = m_step1->geometry().bottom() + 6;
    m_step1Text->setGeometry(kLeft, y, kTextWidth, m_step1Text->heightForWidth(kTextWidth));
    y = std::max(171, m_step1Text->geometry().bottom() + 15);
    m_step2->setGeometry(kLeft, y, kTitleWidth, titleHeight);
    y = m_step2->geometry().bottom() + 6;
    m_step2Text->setGeometry(kLeft, y, kTextWidth, m_step2Text->heightForWidth(kTextWidth));
}

QRect CDlgAddFiles::PictureRect() const
{
    // Below the steps, 10 pixels above the bottom edge and reaching 10 pixels past the left one,
    // shrunk to the room there is.
    const int top = m_step2Text->geometry().bottom() + 10;
    // E.g. if the second text ends at 260 and the form is 400 high, the room runs from 270 to 390,
    // 120 pixels. A taller picture is cut to 120 and its width scaled by the same ratio. Under
    // kSmallestPicture, 40, nothing is drawn.
    const int bottom = height() - 10;
    const int pictureHeight = std::min(static_cast<int>(kFormPictureSize.height()), bottom - top);
    if (pictureHeight < kSmallestPicture)
        return {};
    const int pictureWidth
        = static_cast<int>(kFormPictureSize.width() * pictureHeight / kFormPictureSize.height());
    return QRect(-10, bottom - pictureHeight, pictureWidth, pictureHeight);
}

void CDlgAddFiles::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        PlaceSteps();
}

void CDlgAddFiles::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceSteps();
    // The list starts 5 pixels right of the step titles. 29 plus 165 puts their right edge at 193,
    // so x is 198. The list leaves 60 pixels at the bottom for the button.
    const int x = m_step1->geometry().right() + 5;
    m_fileList->setGeometry(x, 5, width() - x - 5, height() - 60);
    m_repairButton->setGeometry(width() - 157, height() - 40, 120, 33);
}

void CDlgAddFiles::paintEvent(QPaintEvent*)
{
    if (const QRect picture = PictureRect(); !picture.isEmpty()) {
        QPainter painter(this);
        PaintFormPicture(painter, picture);
    }
}

void CDlgAddFiles::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return; // the form is never closed and no hidden button is pressed
    case Qt::Key_Delete:
        OnRemoveSelected();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool CDlgAddFiles::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_fileList->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            // Only drags carrying URLs are accepted; others fall through to the default handling.
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList paths;
            for (const QUrl& url : drop->mimeData()->urls()) {
                // Non-local URLs are dropped without a word.
                if (url.isLocalFile())
                    paths << url.toLocalFile();
            }
            AddDroppedPaths(paths);
            drop->acceptProposedAction();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvex::ui
