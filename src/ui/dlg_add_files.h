#pragma once

// The form inside the main window: the list of files to repair, the two numbered steps and
// the Repair button. It collects paths (the open-file dialog, or files dropped on the list),
// removes them on request, and starts a repair with all its checks.

#include "pipeline/repair_lanes.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace quorvex::ui {

class CDlgRepairProgress;

class CDlgAddFiles : public QWidget {
    Q_OBJECT
public:
    explicit CDlgAddFiles(RepairLanes& lanes, QWidget* parent = nullptr);

    void OnAddFiles();
    void OnRemoveSelected();
    void OnRemoveAll();
    void OnRepair();
    // Adds paths as the open-file dialog or a drop would.
    void AddChosenPaths(const QStringList& paths);
    void AddDroppedPaths(const QStringList& paths);

    QStringList Paths() const; // top row first
    QTreeWidget* FileList() const { return m_fileList; }
    QPushButton* RepairButton() const { return m_repairButton; }
    // Where the form's picture goes: below the steps, empty when there is no room for it.
    QRect PictureRect() const;
    QLabel* Step2Text() const { return m_step2Text; }

    // Called with the progress dialog before it runs (tests watch runs through it).
    std::function<void(CDlgRepairProgress&)> onProgressDialog;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kSmallestPicture = 40;

    void InsertRow(const QString& path);
    void PlaceSteps();
    QString BrowseForDestination();

    RepairLanes& m_lanes;
    QLabel* m_step1;
    QLabel* m_step1Text;
    QLabel* m_step2;
    QLabel* m_step2Text;
    QTreeWidget* m_fileList;
    QPushButton* m_repairButton;
};

} // namespace quorvex::ui
