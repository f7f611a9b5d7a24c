// What the window asks of the person in front of it: a file to save to or to open, a message
// on the window thread, an address to open in the browser. The window takes these from a
// window_dialogs so that tests can answer them; system_dialogs shows the real ones.
//
// Window thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QMessageBox;
class QUrl;

namespace ciku
{

// One file dialog: the component's name, save or open, its folder, its filters (the first
// is selected) and the suffixes that go with them (added to a name typed without one).
struct file_request {
    QString name;
    bool save = true;
    QString folder;
    QStringList filters;
    QStringList suffixes;
};

class window_dialogs
{
public:
    virtual ~window_dialogs() = default;
    // The chosen file's path, the empty string when the dialog was cancelled.
    virtual QString choose_file(const file_request& request) = 0;
    // A message box on the window thread; returns when it is dismissed.
    virtual void message(const QString& text, const QString& caption) = 0;
    // The same box with details under the text and a second button beside 确定: true when
    // that button was chosen.
    virtual bool offer_action(const QString& text, const QString& caption, const QString& details,
                              const QString& action);
    // False when no browser or file manager could be started for it.
    virtual bool open_url(const QUrl& url) = 0;
};

// QFileDialog, QMessageBox and QDesktopServices.
std::unique_ptr<window_dialogs> make_system_dialogs();

// A message box as the program shows them all: no owner, the caption, the text, no icon and
// one OK button reading 确定. The caller shows it.
QMessageBox* make_message_box(const QString& text, const QString& caption);

} // namespace ciku
