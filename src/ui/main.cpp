// quorvex: the desktop program.

#include "binarydoc/qt_image_component.h"
#include "pipeline/file_dispatcher.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"
#include "wordauto/libreoffice_backend.h"

#include <QApplication>
#include <QLocalServer>
#include <QScreen>

namespace {

// One copy of the program at a time, across users: a name in the abstract socket namespace,
// which the system releases when the process ends, so no stale lock is ever left behind.
constexpr const char* kInstanceName = "{71993500-DCC6-29b5-9C61-DE91175C8BBB}";

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(quorvex::ui::kApplication);
    QApplication::setOrganizationName(quorvex::ui::kOrganisation);
    QLocalServer instance;
    instance.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!instance.listen(kInstanceName)) {
        quorvex::ui::ShowMessage(nullptr, "Another instance of program is running.");
        return 1;
    }
    quorvex::LibreOfficeBackend office;
    quorvex::QtImageComponent images;
    quorvex::ui::HideWordTimer timer;
    quorvex::FileDispatcher dispatcher(office, images, timer);
    quorvex::ui::CMainFrame frame(dispatcher);
    // Maximised; also where no window manager would honour the request.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        frame.resize(screen->availableGeometry().size());
    frame.showMaximized();
    return application.exec();
}
