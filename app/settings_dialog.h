// The settings dialog 设置: the proxy of every request, the proxy list file, each site's own
// proxy and cookie file (a Netscape cookies.txt, chosen with a file dialog), a 测试 button that
// fetches one address through the chosen proxy and shows how it went, and 保存, which writes
// ciku.toml in the home atomically (a temporary file renamed over it).
//
// Window thread only. The test fetch runs on a thread of its own and hands its outcome back
// through a queued call; closing the dialog stops it.
#pragma once

#include <QDialog>
#include <QString>

#include <filesystem>
#include <thread>

#include "run/settings.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ciku
{

class window_dialogs;

class settings_dialog final : public QDialog
{
    Q_OBJECT
public:
    // Reads the home's ciku.toml into the fields; a faulty file leaves them empty and shows
    // its fault at the top of the dialog, as a set CIKU_PROXY (which stands over the fields)
    // is told there too.
    settings_dialog(std::filesystem::path home, window_dialogs& dialogs, QWidget* parent = nullptr);
    ~settings_dialog() override;

    // The settings the fields hold (blanks trimmed).
    program_settings settings_from_fields() const;
    void fill_fields(const program_settings& settings);

    // 保存: checks every proxy address, writes the file and closes the dialog with Accepted.
    // A fault is a message naming the field, and nothing is written.
    bool save();
    // 测试: fetches the test address through the proxy field's proxy (else the first of the
    // proxy list) and shows the outcome in 标签_测试结果 when done (test_finished).
    void start_test();
    bool testing() const;

signals:
    void test_finished(const QString& outcome);

private:
    QLineEdit* add_file_row(QGridLayout* grid, int row, const QString& caption, const char* name,
                            const QString& filter);
    void choose_into(QLineEdit* box, const QString& filter);
    std::filesystem::path list_path(const std::string& name) const;

    std::filesystem::path m_home;
    window_dialogs& m_dialogs;
    QLabel* m_fault_label = nullptr;
    QLineEdit* m_proxy_box = nullptr;
    QLineEdit* m_proxy_list_box = nullptr;
    QLineEdit* m_site_proxy_boxes[4] = {};
    QLineEdit* m_site_cookie_boxes[4] = {};
    QLineEdit* m_test_address_box = nullptr;
    QPushButton* m_test_button = nullptr;
    QLabel* m_test_label = nullptr;
    // Last: destroyed (stopped and joined) before the widgets it reports to.
    std::jthread m_test;
};

} // namespace ciku
