/*
 * Implements window_dialogs with real Qt dialogs, and adds the base offer_action and the shared
 * message-box maker. system_dialogs builds each dialog on the stack or holds it in a unique_ptr,
 * runs it modally with exec and reads the answer after it closes.
 */
#include "app/window_dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace ciku
{
namespace
{

class system_dialogs final : public window_dialogs
{
public:
    QString choose_file(const file_request& request) override
    {
        QFileDialog dialog;
        dialog.setObjectName(request.name);
        dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setDirectory(request.folder);
        dialog.setNameFilters(request.filters);
        // The first suffix pairs with the first filter, which the dialog selects at the start.
        if (!request.suffixes.isEmpty())
            dialog.setDefaultSuffix(request.suffixes.front());
        // A name typed without a suffix gets the one of the type chosen in the dialog.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, &request](const QString& filter) {
                             // Filters and suffixes pair by index; a filter without a suffix
                             // leaves the previous default in place.
                             auto index = request.filters.indexOf(filter);
                             if (index >= 0 && index < request.suffixes.size())
                                 dialog.setDefaultSuffix(request.suffixes[index]);
                         });
        if (dialog.exec() != QDialog::Accepted)
            return {};
        auto files = dialog.selectedFiles();
        // ExistingFile and AnyFile both allow one file, so the first selected one is the answer.
        return files.isEmpty() ? QString() : files.front();
    }

    void message(const QString& text, const QString& caption) override
    {
        std::unique_ptr<QMessageBox> box(make_message_box(text, caption));
        box->exec();
    }

    bool offer_action(const QString& text, const QString& caption, const QString& details,
                      const QString& action) override
    {
        std::unique_ptr<QMessageBox> box(
            make_message_box(text + QLatin1Char('\n') + details, caption));
        auto* chosen = box->addButton(action, QMessageBox::AcceptRole);
        box->exec();
        // Pressing 确定 or closing the box leaves clickedButton different from the added button,
        // which gives false.
        return box->clickedButton() == chosen;
    }

    bool open_url(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

} // namespace

bool window_dialogs::offer_action(const QString& text, const QString& caption, const QString&,
                                  const QString&)
{
    // Without an override the details and the action are dropped: only the plain message shows and
    // the action never counts as chosen.
    message(text, caption);
    return false;
}

std::unique_ptr<window_dialogs> make_system_dialogs()
{
    return std::make_unique<system_dialogs>();
}

QMessageBox* make_message_box(const QString& text, const QString& caption)
{
    // No parent, so the caller owns it; message and offer_action hold it in a unique_ptr.
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    auto* ok = box->button(QMessageBox::Ok);
    // Qt's Chinese translation says 确定; without it the button would read OK.
    if (ok && !ok->text().contains(QStringLiteral("确定")))
        ok->setText(QStringLiteral("确定"));
    return box;
}

} // namespace ciku
