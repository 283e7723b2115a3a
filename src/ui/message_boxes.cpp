/*
 * Every message box and file or folder prompt goes through a hook that can be swapped out.
 * ShowMessage, ChooseFiles and ChooseFolder each call the hook installed by their setter when one
 * is set, and otherwise open the real Qt dialog. The hooks are file-level std::function globals,
 * so a setter affects every later call from any caller until an empty function is set again.
 */
#include "ui/message_boxes.h"

#include <QFileDialog>

namespace quorvex::ui {
namespace {

MessageHandler g_messageHandler;
FilesChooser g_filesChooser;
FolderChooser g_folderChooser;

const char* const kTitle = "Quorvex for Word";
const char* const kAddFilesTitle = "Add Word file(s) to repair";
const char* const kAddFilesFilter = "Document Files (*.doc *.dot *.docx *.docm *.dotx *.dotm);;All Files (*)";
const char* const kDestinationText = "Select the destination folder to save the file:";

} // namespace

void SetMessageHandler(MessageHandler handler)
{
    g_messageHandler = std::move(handler);
}
void SetFilesChooser(FilesChooser chooser)
{
    g_filesChooser = std::move(chooser);
}
void SetFolderChooser(FolderChooser chooser)
{
    g_folderChooser = std::move(chooser);
}

QMessageBox::StandardButton ShowMessage(
    QWidget* parent, const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    if (g_messageHandler)
        return g_messageHandler(parent, MessageRequest { text, icon, buttons });
    // Every default box gets the same kTitle caption, whatever the caller's text.
    QMessageBox box(icon, kTitle, text, buttons, parent);
    // With standard buttons, exec() returns the pressed button's value as an int, hence the cast
    // back.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QStringList ChooseFiles(QWidget* parent)
{
    if (g_filesChooser)
        return g_filesChooser(parent);
    return QFileDialog::getOpenFileNames(parent, kAddFilesTitle, QString(), kAddFilesFilter);
}

QString ChooseFolder(QWidget* parent, const QString& startFolder)
{
    // The hook is not given startFolder; only the real dialog opens there.
    if (g_folderChooser)
        return g_folderChooser(parent);
    return QFileDialog::getExistingDirectory(
        parent, kDestinationText, startFolder, QFileDialog::ShowDirsOnly);
}

} // namespace quorvex::ui
