// quorvex: the desktop program.
//
//   quorvex [FILE...]    the files are added to the list (to the running copy's, if there is one)

#include "binarydoc/qt_image_component.h"
#include "pipeline/repair_lanes.h"
#include "ui/dlg_add_files.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"
#include "ui/single_instance.h"
#include "wordauto/libreoffice_backend.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    quorvex::ui::SetApplicationIdentity();
    const QStringList files = quorvex::ui::FilesFromCommandLine(QApplication::arguments());

    quorvex::ui::SingleInstance instance;
    // Without a private runtime folder there is nowhere safe to meet: this copy runs alone.
    if (!instance.Claim() && instance.Error().isEmpty()) {
        if (instance.HandOver(files))
            return 0;
        quorvex::ui::ShowMessage(nullptr, "Another instance of program is running.");
        return 1;
    }
    quorvex::LibreOfficeBackend office;
    quorvex::QtImageComponent images;
    quorvex::ui::HideWordTimer timer;
    quorvex::FileDispatcher dispatcher(office, images, timer);
    // More workers, each with an office of its own, when the settings ask for them.
    quorvex::RepairLanes lanes(dispatcher, [] { return std::make_unique<quorvex::LibreOfficeBackend>(); });
    quorvex::ui::CMainFrame frame(lanes);
    QObject::connect(&instance, &quorvex::ui::SingleInstance::filesReceived, frame.FileList(),
        &quorvex::ui::CDlgAddFiles::AddChosenPaths);
    QObject::connect(&instance, &quorvex::ui::SingleInstance::activationRequested, &frame,
        &quorvex::ui::CMainFrame::BringToFront);
    frame.ShowWithSavedSize();
    if (!files.isEmpty())
        frame.FileList()->AddChosenPaths(files);
    return application.exec();
}
