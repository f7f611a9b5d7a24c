// What the window tests share: dialogs that the test answers, a window over a fresh home
// folder, and lookups of controls and open message boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/window_dialogs.h"

namespace ciku::testing
{

// What the window asked of its dialogs, and the answers the test has queued.
struct dialog_log {
    std::vector<file_request> requests;
    QStringList answers; // one per file dialog, in order; none left: cancelled
    std::vector<std::pair<QString, QString>> messages; // (text, caption)
    std::vector<QUrl> urls;
    bool browser_works = true; // what opening an address answers
    // Boxes that offered a second button: (details, the button's caption); the answer is
    // take_action.
    std::vector<std::pair<QString, QString>> offers;
    bool take_action = false;
};

class test_dialogs final : public window_dialogs
{
public:
    explicit test_dialogs(std::shared_ptr<dialog_log> log) : m_log(std::move(log)) {}

    QString choose_file(const file_request& request) override
    {
        m_log->requests.push_back(request);
        return m_log->answers.isEmpty() ? QString() : m_log->answers.takeFirst();
    }
    void message(const QString& text, const QString& caption) override
    {
        m_log->messages.emplace_back(text, caption);
    }
    bool offer_action(const QString& text, const QString& caption, const QString& details,
                      const QString& action) override
    {
        m_log->messages.emplace_back(text, caption);
        m_log->offers.emplace_back(details, action);
        return m_log->take_action;
    }
    bool open_url(const QUrl& url) override
    {
        m_log->urls.push_back(url);
        return m_log->browser_works;
    }

private:
    std::shared_ptr<dialog_log> m_log;
};

// A window over a temporary home; with_library makes an empty data.mdb there first. Sites
// without a host given are pointed at a closed loopback port, so no run ever leaves the machine.
struct window_under_test {
    QTemporaryDir folder;
    std::filesystem::path home;
    std::shared_ptr<dialog_log> dialogs = std::make_shared<dialog_log>();
    std::unique_ptr<main_window> window;

    // prepare, when given, sets up the dialogs' answers and the home before the window is made.
    using preparation = std::function<void(dialog_log&, const std::filesystem::path& home)>;
    explicit window_under_test(bool with_library = true, site_hosts hosts = {},
                               const preparation& prepare = {});
    main_window& operator*() { return *window; }
    main_window* operator->() { return window.get(); }

    template <class T> T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    // Shows the window and waits until it is exposed and active.
    bool show();
};

// The message boxes that are open now.
QList<QMessageBox*> open_message_boxes();

} // namespace ciku::testing
