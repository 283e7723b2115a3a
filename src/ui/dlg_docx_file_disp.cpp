/*
 * Shows a run's retry list in a dialog: a line of advice, a single-column list of full paths, and
 * one centred Ok button.
 */
#include "ui/dlg_docx_file_disp.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quorvex::ui {

CDlgDocxFileDisp::CDlgDocxFileDisp(const RetryList& paths, QWidget* parent)
    : QDialog(parent)
    , m_fileList(new QTreeWidget(this))
{
    setObjectName("CDlgDocxFileDisp");
    setWindowTitle("Quorvex for Word");
    resize(606, 262);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        "Please try repairing the following file(s) on a system with LibreOffice installed for best "
        "results.",
        this));
    m_fileList->setObjectName("fileList");
    m_fileList->setRootIsDecorated(false);
    m_fileList->setHeaderLabels({ "File(s)" });
    // Paths are shown in full, not cut down to file names.
    m_fileList->header()->resizeSection(0, 400);
    // Each path goes on top: the file processed last comes first.
    for (const std::string& path : paths)
        m_fileList->insertTopLevelItem(0, new QTreeWidgetItem(QStringList { QString::fromStdString(path) }));
    layout->addWidget(m_fileList);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setCenterButtons(true);
    // Ok accepts; the caller's exec returns only then.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

} // namespace quorvex::ui
