#pragma once

// Every question and message of the desktop program goes through here, so that tests can
// answer them instead of leaving a modal box open.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace quorvex::ui {

struct MessageRequest {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

// The answer is the button pressed.
using MessageHandler = std::function<QMessageBox::StandardButton(QWidget* parent, const MessageRequest&)>;
// The chosen files, or none when cancelled.
using FilesChooser = std::function<QStringList(QWidget* parent)>;
// The chosen folder, or empty when cancelled.
using FolderChooser = std::function<QString(QWidget* parent)>;

// Replaces the real dialogs (tests); an empty function restores them.
void SetMessageHandler(MessageHandler handler);
void SetFilesChooser(FilesChooser chooser);
void SetFolderChooser(FolderChooser chooser);

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text,
    QMessageBox::Icon icon = QMessageBox::NoIcon, QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QStringList ChooseFiles(QWidget* parent);
// startFolder: where the folder browser opens (the last destination).
QString ChooseFolder(QWidget* parent, const QString& startFolder = {});

} // namespace quorvex::ui
