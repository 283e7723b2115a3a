#pragma once

#include "pipeline/repair_job.h"

#include <QDialog>

class QTreeWidget;

namespace quorvex::ui {

// The advice at the end of a run to repair the Open XML inputs again with a newer Word.
class CDlgDocxFileDisp : public QDialog {
    Q_OBJECT
public:
    CDlgDocxFileDisp(const RetryList& paths, QWidget* parent = nullptr);
    QTreeWidget* FileList() const { return m_fileList; }

private:
    QTreeWidget* m_fileList;
};

} // namespace quorvex::ui
