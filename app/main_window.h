// The program's one window: the tool bar, the tab control with its three pages, the HTML
// viewer, every control under its Chinese name (its objectName), and the handlers that the
// controls' events run. It hosts the runs (rank words, Baidu results, the library filter) on
// their workers and owns the keyword library and the domain queue.
//
// Window thread only, except the runs' views, which carry their calls to it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "app/window_dialogs.h"
#include "app/window_view.h"
#include "collect/rank_word_run.h"
#include "library/keyword_library.h"
#include "library/list_export.h"
#include "mining/baidu_run.h"
#include "run/domain_list.h"
#include "run/network_plan.h"
#include "run/run_slot.h"
#include "run/settings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextBrowser;
class QToolBar;

namespace ciku
{

class history_page;
class list_view;
class settings_dialog;
class tab_control;

struct window_setup {
    std::filesystem::path home;
    site_hosts hosts;
    std::unique_ptr<window_dialogs> dialogs;  // null: the system's dialogs
    rank_word_runs::pacer_factory make_pacer; // empty: the real pauses
    // The proxies and cookie files of the runs; null: read from the home's ciku.toml.
    std::shared_ptr<network_plan> network;

    // The program home and the site hosts from the environment.
    static window_setup from_environment();
};

class main_window final : public QWidget
{
    Q_OBJECT
public:
    explicit main_window(window_setup setup);
    ~main_window() override;

    // A key typed into 编辑框_筛选关键词: Enter runs the filter, any other key only types.
    enum class filter_key { enter, other };

    // What the window's own events and its controls' clicks and keys run.
    void on_main_window_created();
    void on_main_window_destroyed();
    void relayout_main_window();
    void on_toolbar_click(int index);
    void on_filter_key(filter_key key);
    void start_rank_word_run();
    void stop_rank_word_run();
    // 继续上次采集: the chosen site's latest stopped run continued (enabled only when there is
    // one).
    void resume_rank_word_run();
    void refresh_resume_button();
    void start_baidu_run();
    void stop_baidu_run();
    void filter_action();
    void refresh_library_count();
    void export_list_of(list_id list);
    // The export button's work for rows already copied: file dialog, writer, message.
    void export_rows(list_snapshot rows);
    void export_source_rows(std::shared_ptr<const list_source> rows);
    void import_domains();
    // The 设置 button: opens the settings dialog (not waiting for it); when it saves, the next
    // runs go out by the new file. The dialog, while it is open.
    settings_dialog* open_settings();
    settings_dialog* settings_window() const;

    QWidget* control(control_id id) const;
    list_view* list(list_id id) const;
    tab_control* tabs() const { return m_tabs; }
    QToolBar* tool_bar() const { return m_tool_bar; }
    QTextBrowser* browser() const { return m_browser; }
    status_bar* bar() const { return m_status_bar; }
    window_controls& controls() { return m_controls; }
    window_dialogs& dialogs() { return *m_dialogs; }
    domain_list& domains() { return m_domains; }
    keyword_library& library() { return *m_library; }
    const std::filesystem::path& home() const { return m_setup.home; }
    // The network plan the next runs take.
    const std::shared_ptr<network_plan>& network() const { return m_network; }
    // Reads the home's ciku.toml again (after the settings dialog saved it); the next runs go
    // out by it. A faulty file is a message.
    void reload_settings();

    // Asks every run to stop and returns at once.
    void request_stops();

signals:
    // Queued to the window thread when a run's worker has finished.
    void rank_word_run_finished();
    void baidu_run_finished();
    void filter_finished();
    // An export has written its file (or failed) and said so.
    void export_finished();
    // The window was closed: the program ends.
    void closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    rank_word_site chosen_site() const;
    void build_tool_bar();
    void build_baidu_page(QWidget* page);
    void build_rank_word_page(QWidget* page);
    void build_library_page(QWidget* page);
    void wire_events();
    void start_runs();
    void fix_outer_size();
    // Shows the settings file's fault, when it has one, once the window is up.
    void report_settings_fault();
    // Queues signal to the window thread (from a worker).
    void post_finished(void (main_window::*signal)());
    void export_done(const export_result& result, const std::filesystem::path& path, bool stopped);
    // Opens the library; a missing one can be made empty on the spot.
    void open_window_library();
    // The tooltip of 导入域名: the domains queued now.
    void refresh_queue_tip();
    void show_filter_count();

    window_setup m_setup;
    std::unique_ptr<window_dialogs> m_dialogs;
    std::unique_ptr<keyword_library> m_library;
    domain_list m_domains;
    window_controls m_controls;

    std::unique_ptr<rank_word_runs> m_rank_words;
    std::unique_ptr<baidu_runs> m_baidu;
    std::unique_ptr<run_slot> m_filter;
    std::unique_ptr<run_slot> m_exports;
    std::shared_ptr<network_plan> m_network;
    // Null once the dialog is gone (it deletes itself on closing, or goes with the window).
    QPointer<settings_dialog> m_settings_dialog;

    bool m_outer_size_pending = true;
    QSize m_laid_out_size;

    QToolBar* m_tool_bar = nullptr;
    tab_control* m_tabs = nullptr;
    QTextBrowser* m_browser = nullptr;
    status_bar* m_status_bar = nullptr;

    // Page 0 "百度结果采集".
    QLineEdit* m_baidu_keyword_box = nullptr;
    QPushButton* m_baidu_button = nullptr;
    QCheckBox* m_seo_box = nullptr;
    QPushButton* m_baidu_stop_button = nullptr;
    QPushButton* m_baidu_export_button = nullptr;
    list_view* m_baidu_list = nullptr;
    // Page 1 "关键词采集".
    QRadioButton* m_site_a_radio = nullptr;
    QRadioButton* m_site_b_radio = nullptr;
    QRadioButton* m_site_c_radio = nullptr;
    QCheckBox* m_store_box = nullptr;
    QLabel* m_hint_label = nullptr;
    QLabel* m_progress_label = nullptr;
    QLineEdit* m_domain_box = nullptr;
    QPushButton* m_import_button = nullptr;
    QPushButton* m_collect_button = nullptr;
    QPushButton* m_stop_button = nullptr;
    QCheckBox* m_articles_box = nullptr;
    QPushButton* m_export_button = nullptr;
    QPushButton* m_resume_button = nullptr;
    list_view* m_rank_word_list = nullptr;
    // Page 2 "关键词库".
    QGroupBox* m_filter_group = nullptr;
    QLineEdit* m_filter_box = nullptr;
    QPushButton* m_filter_button = nullptr;
    QPushButton* m_library_export_button = nullptr;
    QLabel* m_count_label = nullptr;
    QPushButton* m_refresh_button = nullptr;
    list_view* m_library_list = nullptr;
    // Page 3 "排名历史".
    history_page* m_history_page = nullptr;

public:
    history_page* rank_history() const { return m_history_page; }
};

// Installs Qt's own Chinese texts (the 确定 of the message boxes), when they are installed.
void install_qt_translations();

} // namespace ciku
