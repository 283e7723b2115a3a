#pragma once

// The main window: menu bar, toolbar with the product banner, status bar with the key
// indicators, and the file-list form filling the rest; the close confirmation, help and the
// about box.

#include "pipeline/repair_lanes.h"
#include "wordauto/office_timer.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>

class QDialog;
class QLabel;
class QToolBar;

namespace quorvex::ui {

class CDlgAddFiles;

inline constexpr int kLookId = 32837;
// Settings live in ~/.config/quorvex/quorvex.conf.
inline constexpr const char* kOrganisation = "quorvex";
inline constexpr const char* kApplication = "quorvex";
inline constexpr const char* kWorkspaceSection = "Settings1ywwyq8_4";
inline constexpr const char* kLastDestinationKey = "Paths/LastDestination";
inline constexpr const char* kWindowGeometryKey = "Window/Geometry";
// How many files a run repairs at a time, each with an office of its own.
inline constexpr const char* kJobsKey = "Repair/FilesAtATime";
int FilesAtATime();
// The name of the desktop entry, the window class and the program are one and the same.
inline constexpr const char* kDesktopName = "quorvex";
inline constexpr const char* kHelpDocument = "qrc:/quorvex/help.html";
inline constexpr const char* kProductPage = "https://quorvex.example/word";

// Names the program for the desktop (window class, desktop entry, settings, version).
void SetApplicationIdentity();
// The files the program was started with (arguments[0] is the program), as absolute paths:
// relative ones are read from the current folder. --help and --version are answered on
// standard output and end the program.
QStringList FilesFromCommandLine(const QStringList& arguments);

// IDT_HIDE_WORD on the main window: started and killed around each input's repair. A headless
// office shows no window to hide; the office calls are watched by the back end's deadline.
class HideWordTimer final : public QObject, public OfficeTimer {
public:
    void Start() override;
    void Kill() override;
    bool IsActive() const { return m_active; }

private:
    std::atomic<bool> m_active { false };
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(RepairLanes& lanes, QWidget* parent = nullptr);

    CDlgAddFiles* FileList() const { return m_form; }
    // Shows the help document (compiled into the program) beside the main window.
    void OnHelp();
    void OnAbout();
    void OnFilesAtATime();
    QWidget* HelpWindow() const { return m_help; }
    // Called with the about box before it shows (tests read it).
    std::function<void(QDialog&)> onAboutBox;
    // Shown as last closed, or maximised on a first start.
    void ShowWithSavedSize();
    // Another start of the program asked for this window.
    void BringToFront();
    QToolBar* ToolBar() const { return m_toolBar; }
    // The product banner: the only place a click opens the product's page.
    QWidget* Banner() const { return m_banner; }

    // Writes "ApplicationLook" = 32837 into the settings.
    static void ApplyLook();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void UpdateKeyIndicators();

    CDlgAddFiles* m_form;
    QToolBar* m_toolBar = nullptr;
    QWidget* m_banner = nullptr;
    QLabel* m_caps = nullptr;
    QLabel* m_num = nullptr;
    QLabel* m_scroll = nullptr;
    QTimer m_indicatorTimer;
    QWidget* m_help = nullptr;
};

} // namespace quorvex::ui
