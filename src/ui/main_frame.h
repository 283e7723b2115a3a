#pragma once

// The main window: menu bar, toolbar with the product banner, status bar with the key
// indicators, and the file-list form filling the rest; the close confirmation, help and the
// about box.

#include "pipeline/file_dispatcher.h"
#include "wordauto/office_timer.h"

#include <QMainWindow>
#include <QTimer>

#include <atomic>

class QLabel;
class QToolBar;

namespace quorvex::ui {

class CDlgAddFiles;

inline constexpr int kLookId = 32837;
inline constexpr const char* kOrganisation = "Quorvex For Word22ywwwwyyysg_4";
inline constexpr const char* kApplication = "Quorvex for Word";
inline constexpr const char* kWorkspaceSection = "Settings1ywwyq8_4";
inline constexpr const char* kHelpFile = "Quorvex for Word.chm";
inline constexpr const char* kInstalledHelpFile = "Quorvex for Word.html";
inline constexpr const char* kProductPage = "https://quorvex.example/word";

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
    explicit CMainFrame(FileDispatcher& dispatcher, QWidget* parent = nullptr);

    CDlgAddFiles* FileList() const { return m_form; }
    // Where the help document is looked for: the folder the program started in.
    QString StartupFolder() const { return m_startupFolder; }
    void OnHelp();
    void OnAbout();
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
    QString m_startupFolder;
};

} // namespace quorvex::ui
