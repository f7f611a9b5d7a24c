/*
 * Builds the program's main window and ties its controls to the runs that collect, filter, store
 * and export keywords. The window holds a tool bar, a tab control with four pages of controls at
 * fixed pixel places, a guide browser and a status bar. The constructor builds the widgets, wires
 * their signals, then creates the run objects and opens the library, so no handler can reach a run
 * that does not exist yet. Runs work on worker threads and come back only through queued
 * invocations onto this window (post_finished, the filter's completion, export_done), so widgets
 * are touched on the window thread alone. Resize, move and show events keep the outer size and the
 * layout in step; closing and destruction first ask every run to stop.
 */
#include "app/main_window.h"

#include "app/history_page.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QToolBar>
#include <QTranslator>
#include <QUrl>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/list_view.h"
#include "app/qt_text.h"
#include "app/settings_dialog.h"
#include "app/status_bar.h"
#include "app/tab_control.h"
#include "app/toolbar_icons.h"
#include "app/window_dialogs.h"
#include "library/domain_import.h"
#include "library/list_export.h"
#include "run/reasons.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

constexpr int initial_left = 50;
constexpr int initial_top = 50;
// These are outer sizes, frame included; resize() in the constructor applies them to the inside,
// and fix_outer_size takes the frame off once the platform reports it.
constexpr int initial_outer_width = 815;
// The window's height holds the status bar under the guide page on top of the pages' own.
constexpr int initial_outer_height = 788 + status_bar::height_px;
constexpr int tab_top = 28; // the tab control sits under the 28 px tool bar

// A page from the program's Qt resources; links with the qrc scheme are followed inside the
// browser, any other link is handed to the dialogs.
const QString guide_address = QStringLiteral("qrc:/ciku/guide.html");

// Gives a new widget its object name and its fixed geometry in its parent's coordinates, and
// returns it typed as created so callers can keep the pointer without a cast.
template <class W> W* place(W* widget, const char* name, int x, int y, int width, int height)
{
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(x, y, width, height);
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int x, int y, int width,
                    int height)
{
    return place(new QPushButton(QString::fromUtf8(caption), parent), name, x, y, width, height);
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int x, int y, int width,
              int height)
{
    return place(new QLabel(QString::fromUtf8(caption), parent), name, x, y, width, height);
}

// The box is ticked or not before wire_events connects anything, so setting it here runs no
// handler of this window.
QCheckBox* check_box(QWidget* parent, const char* name, const char* caption, bool ticked, int x,
                     int y, int width, int height)
{
    auto* box = place(new QCheckBox(QString::fromUtf8(caption), parent), name, x, y, width, height);
    box->setChecked(ticked);
    return box;
}

QLineEdit* edit_box(QWidget* parent, const char* name, int x, int y, int width, int height)
{
    return place(new QLineEdit(parent), name, x, y, width, height);
}

// A save dialog opening in the program's home; the suffixes are listed in the same order as the
// filters, and the chosen file's suffix later picks the format through export_type_for.
file_request export_request(const std::filesystem::path& home)
{
    file_request request;
    request.name = QStringLiteral("通用对话框1");
    request.save = true;
    request.folder = path_to_qstring(home);
    request.filters = {QStringLiteral("文本文档（*.xls） (*.xls)"),
                       QStringLiteral("Excel 工作簿（*.xlsx） (*.xlsx)"),
                       QStringLiteral("CSV 文件（*.csv） (*.csv)")};
    request.suffixes = {QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("csv")};
    return request;
}

// An open dialog for the text file of domains that import_domains reads.
file_request import_request(const std::filesystem::path& home)
{
    file_request request;
    request.name = QStringLiteral("通用对话框_打开");
    request.save = false;
    request.folder = path_to_qstring(home);
    request.filters = {QStringLiteral("TXT文件 (*.txt)")};
    request.suffixes = {QStringLiteral("txt")};
    return request;
}

} // namespace

// Only the home and the hosts come from the environment; dialogs and network stay empty here, so
// the constructor and start_runs fall back to the system dialogs and the network plan of the home.
window_setup window_setup::from_environment()
{
    window_setup setup;
    setup.home = program_home();
    setup.hosts = hosts_from_environment();
    return setup;
}

// Needs the application object to exist already: the translator is parented to it. When the Qt
// base translation cannot be loaded the translator is deleted and nothing is installed, so
// standard dialogs keep their built-in texts.
void install_qt_translations()
{
    auto* application = QCoreApplication::instance();
    auto* translator = new QTranslator(application);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// m_dialogs is taken from m_setup after it was moved in, so m_setup must be declared before
// m_dialogs in the class to be constructed first.
main_window::main_window(window_setup setup)
    : m_setup(std::move(setup)),
      m_dialogs(m_setup.dialogs ? std::move(m_setup.dialogs) : make_system_dialogs()),
      m_library(std::make_unique<keyword_library>()), m_controls(*this)
{
    setWindowTitle(QStringLiteral("晴岚、云梯关键词采集器|挖掘关键词|百度结果提取超强词库工具"));
    // The controls' places are fixed in pixels; a 12-pixel CJK face, whose Latin letters are
    // as narrow as its Chinese ones are square, fits every caption in them.
    QFont base = font();
    // The first family the system has is used; the widget's own family comes last as the fallback.
    base.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), base.family()});
    base.setPixelSize(12);
    setFont(base);

    build_tool_bar();
    // Placed at y 64 for now; on_main_window_created moves it up to tab_top, keeping its size.
    m_tabs = place(new tab_control(this), "选择夹1", 0, 64, 808, 576);
    build_baidu_page(m_tabs->add_page(QStringLiteral("百度结果采集")));
    build_rank_word_page(m_tabs->add_page(QStringLiteral("关键词采集")));
    build_library_page(m_tabs->add_page(QStringLiteral("关键词库")));
    // The history page reads the same library and hands rows it wants exported to export_rows,
    // which copies them into a source that owns them.
    m_history_page = new history_page(m_tabs->add_page(QStringLiteral("排名历史")), *m_library,
                                      [this](list_snapshot rows) { export_rows(std::move(rows)); });
    m_tabs->set_current_index(0);
    m_browser = place(new QTextBrowser(this), "超文本浏览框1", 0, 640, 808, 120);
    // With links not opened automatically every click arrives as anchorClicked, where the scheme
    // decides between in-place navigation and the dialogs' open_url.
    m_browser->setOpenLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.scheme() == QStringLiteral("qrc"))
            m_browser->setSource(url);
        else
            m_dialogs->open_url(url);
    });

    m_status_bar = new status_bar(this);
    // Just under the browser: 640 + 120 = 760.
    m_status_bar->setGeometry(0, 760, 808, status_bar::height_px);
    connect(m_status_bar, &status_bar::clicked, this, [this] {
        // A click on the status bar opens the reason log of the home, where failed runs and
        // exports are written.
        m_dialogs->open_url(QUrl::fromLocalFile(path_to_qstring(reason_log_file(m_setup.home))));
    });
    connect(m_tabs, &tab_control::current_changed, m_status_bar, &status_bar::follow_page);

    // The window's outer size; the frame is added once the platform knows it (fix_outer_size).
    move(initial_left, initial_top);
    resize(initial_outer_width, initial_outer_height);

    // Wiring precedes start_runs, but no connected signal fires before the run objects exist.
    wire_events();
    // start_runs must come before on_main_window_created, whose refresh_resume_button asks
    // m_rank_words, and before report_settings_fault, which reads m_network.
    start_runs();
    on_main_window_created();
    report_settings_fault();
}

main_window::~main_window()
{
    // Every wait of a run (network, pause, a call for this window, its message box) ends at
    // the stop, so joining the workers here is quick; nothing waits on the network.
    request_stops();
    // Each reset joins that object's workers; all are gone before on_main_window_destroyed closes
    // the library, so no filter, export or run touches a closed library.
    m_exports.reset();
    m_filter.reset();
    m_baidu.reset();
    m_rank_words.reset();
    on_main_window_destroyed();
}

// Four page actions whose index matches the order of the tabs, then the settings action; each page
// action passes its index to on_toolbar_click.
void main_window::build_tool_bar()
{
    m_tool_bar = place(new QToolBar(this), "工具条1", 0, 0, 600, 28);
    m_tool_bar->setMovable(false);
    m_tool_bar->setFloatable(false);
    m_tool_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The icons are drawn at 32 x 32; the 28-pixel bar shows them smaller.
    m_tool_bar->setIconSize(QSize(20, 20));
    const QIcon icons[4] = {baidu_results_icon(), rank_words_icon(), library_icon(),
                            rank_history_icon()};
    const QString texts[4] = {QStringLiteral("百度结果采集"), QStringLiteral("关键词采集"),
                              QStringLiteral("关键词库"), QStringLiteral("排名历史")};
    for (int index = 0; index < 4; ++index) {
        auto* action = m_tool_bar->addAction(icons[index], texts[index]);
        connect(action, &QAction::triggered, this, [this, index] { on_toolbar_click(index); });
    }
    // After the page buttons: the settings of the network (proxies, cookie files).
    auto* settings = m_tool_bar->addAction(settings_icon(), QStringLiteral("设置"));
    settings->setObjectName(QStringLiteral("按钮_设置"));
    // The tool button that shows the action gets the same object name, so both the action and its
    // button can be found by it.
    m_tool_bar->widgetForAction(settings)->setObjectName(QStringLiteral("按钮_设置"));
    connect(settings, &QAction::triggered, this, [this] { open_settings(); });
}

void main_window::build_baidu_page(QWidget* page)
{
    label(page, "标签3", "关键词", 8, 32, 48, 24);
    m_baidu_keyword_box = edit_box(page, "编辑框_百度采集关键词", 64, 32, 112, 24);
    m_baidu_button = button(page, "按钮_采集百度", "采集百度", 200, 32, 80, 24);
    m_seo_box =
        check_box(page, "选择框_同时采集SEO信息", "同时采集SEO信息", false, 304, 32, 112, 24);
    m_baidu_stop_button = button(page, "按钮_停止采集百度", "停止采集", 424, 32, 80, 24);
    m_baidu_export_button = button(page, "按钮_导出百度快照", "导出结果", 528, 32, 80, 24);
    // The list fills the page below the row of controls; relayout_main_window resizes it with the
    // window.
    m_baidu_list = place(new list_view(page), "超级列表框_百度快照", 0, 72, 808, 496);
}

void main_window::build_rank_word_page(QWidget* page)
{
    // Coordinates of the radios are relative to the group box, not the page.
    auto* group = place(new QGroupBox(page), "分组框1", 8, 24, 344, 40);
    m_site_a_radio =
        place(new QRadioButton(QStringLiteral("晴岚"), group), "单选框_晴岚", 8, 8, 48, 24);
    m_site_b_radio = place(new QRadioButton(QStringLiteral("站长工具"), group), "单选框_站长工具",
                           64, 8, 80, 24);
    m_site_c_radio =
        place(new QRadioButton(QStringLiteral("去查网"), group), "单选框_去查网", 144, 8, 80, 24);
    m_site_a_radio->setChecked(true); // the three are one group: selecting one clears the others

    m_store_box = check_box(page, "选择框_关键词入库", "关键词入库", true, 360, 32, 80, 24);
    // Its font is set explicitly to 12 px and normal weight rather than left to the inherited one.
    m_hint_label = label(page, "标签_提示", "", 456, 32, 224, 24);
    QFont hint_font = font();
    hint_font.setPixelSize(12);
    hint_font.setWeight(QFont::Normal);
    m_hint_label->setFont(hint_font);

    // Large bold red text; its palette's window-text colour is what the label paints with.
    m_progress_label = label(page, "标签_进度", "", 688, 32, 120, 32);
    QFont progress_font = font();
    // Where the face is missing the nearest CJK face of the system stands in.
    progress_font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                               QStringLiteral("WenQuanYi Micro Hei"),
                               QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    progress_font.setPixelSize(32);
    progress_font.setWeight(QFont::Bold);
    m_progress_label->setFont(progress_font);
    QPalette red = m_progress_label->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_progress_label->setPalette(red);

    label(page, "标签1", "域名", 16, 80, 32, 24);
    m_domain_box = edit_box(page, "编辑框_域名", 56, 80, 112, 24);
    m_domain_box->setText(QStringLiteral("www.example.com"));
    m_import_button = button(page, "按钮_导入域名", "导入域名", 192, 80, 80, 24);
    m_collect_button = button(page, "按钮_采集", "采集", 296, 80, 80, 24);
    m_stop_button = button(page, "按钮_停止采集", "停止采集", 392, 80, 80, 24);
    m_articles_box =
        check_box(page, "选择框_同时采集文章", "同时采集文章", false, 488, 80, 104, 24);
    m_export_button = button(page, "按钮_导出", "导出当前列表框中的结果", 592, 80, 152, 24);
    // In the free strip between the domain row and the list.
    m_resume_button = button(page, "按钮_继续上次采集", "继续上次采集", 296, 104, 96, 24);
    // Stays disabled until refresh_resume_button finds a resumable run for the chosen site.
    m_resume_button->setEnabled(false);
    m_rank_word_list = place(new list_view(page), "超级列表框_权重词结果", 0, 128, 808, 440);
}

void main_window::build_library_page(QWidget* page)
{
    // The filter controls sit inside this group, and their coordinates are relative to it;
    // relayout_main_window widens the group with the window.
    m_filter_group =
        place(new QGroupBox(QStringLiteral("条件筛选"), page), "分组框_条件筛选", 0, 32, 808, 80);
    label(m_filter_group, "标签2", "关键词包含", 8, 16, 72, 24);
    m_filter_box = edit_box(m_filter_group, "编辑框_筛选关键词", 80, 16, 112, 20);
    m_filter_button = button(m_filter_group, "按钮_筛选", "筛选", 200, 16, 80, 24);
    label(m_filter_group, "标签_结果", "", 312, 16, 80, 24);
    m_library_export_button =
        button(m_filter_group, "按钮_导出词库", "导出当前数据", 472, 16, 80, 24);
    m_count_label = label(m_filter_group, "标签_数据库容量", "", 8, 48, 184, 24);
    m_refresh_button = button(m_filter_group, "按钮_刷新库存", "刷新库存", 200, 48, 80, 24);
    m_library_list = place(new list_view(page), "超级列表框_关键词库展示", 0, 112, 808, 456);
}

void main_window::wire_events()
{
    connect(m_collect_button, &QPushButton::clicked, this, &main_window::start_rank_word_run);
    connect(m_stop_button, &QPushButton::clicked, this, &main_window::stop_rank_word_run);
    connect(m_resume_button, &QPushButton::clicked, this, &main_window::resume_rank_word_run);
    // toggled fires for the radio being cleared and for the one being set, so one switch refreshes
    // the button twice; the second call already sees the new choice.
    for (QRadioButton* radio : {m_site_a_radio, m_site_b_radio, m_site_c_radio})
        connect(radio, &QRadioButton::toggled, this, &main_window::refresh_resume_button);
    connect(this, &main_window::rank_word_run_finished, this, &main_window::refresh_resume_button);
    connect(m_baidu_button, &QPushButton::clicked, this, &main_window::start_baidu_run);
    connect(m_baidu_stop_button, &QPushButton::clicked, this, &main_window::stop_baidu_run);
    connect(m_import_button, &QPushButton::clicked, this, &main_window::import_domains);
    connect(m_export_button, &QPushButton::clicked, this,
            [this] { export_list_of(list_id::rank_words); });
    connect(m_baidu_export_button, &QPushButton::clicked, this,
            [this] { export_list_of(list_id::baidu); });
    connect(m_library_export_button, &QPushButton::clicked, this,
            [this] { export_list_of(list_id::library); });
    connect(m_filter_button, &QPushButton::clicked, this, &main_window::filter_action);
    connect(m_refresh_button, &QPushButton::clicked, this, &main_window::refresh_library_count);
    // Enter in the filter box is handled by eventFilter rather than a returnPressed connection.
    m_filter_box->installEventFilter(this);
    // Enter in the domain box or the keyword box does what the page's collect button does,
    // when that button can be clicked.
    connect(m_domain_box, &QLineEdit::returnPressed, this, [this] {
        if (m_collect_button->isEnabled())
            m_collect_button->click();
    });
    connect(m_baidu_keyword_box, &QLineEdit::returnPressed, this, [this] {
        if (m_baidu_button->isEnabled())
            m_baidu_button->click();
    });
    // The rank word run was given a pointer to m_domains, so the queue tip is rebuilt when a run
    // ends.
    connect(this, &main_window::rank_word_run_finished, this, &main_window::refresh_queue_tip);
    // Links come from notices such as the one export_done shows; when the folder cannot be opened
    // its path is put in the notice for the user to open by hand.
    connect(m_status_bar, &status_bar::link_clicked, this, [this](const QUrl& link) {
        if (!m_dialogs->open_url(link))
            m_status_bar->show_notice(QStringLiteral("无法打开文件夹，请手动打开：") +
                                      link.toLocalFile());
    });
}

// Called from a worker's completion callback. The queued invocation with this window as context
// runs the lambda on the window's thread, which then emits the given member signal there, so slots
// of that signal may touch widgets.
void main_window::post_finished(void (main_window::*signal)())
{
    QMetaObject::invokeMethod(
        this, [this, signal] { emit(this->*signal)(); }, Qt::QueuedConnection);
}

void main_window::start_runs()
{
    // Builds, for one status bar kind, the factory a run uses to get a view of its state bound to
    // this window and to the run's guard.
    auto make_view = [this](status_bar_kind kind) {
        return [this, kind](run_guard& guard) -> std::unique_ptr<run_view> {
            return std::make_unique<window_run_view>(*this, guard, kind);
        };
    };
    rank_word_runs::setup setup;
    setup.library = m_library.get();
    setup.domains = &m_domains;
    setup.home = m_setup.home;
    setup.hosts = m_setup.hosts;
    setup.make_pacer = m_setup.make_pacer;
    // A network plan from the setup wins; otherwise it is read from the home. The same plan is
    // shared by both runs until reload_settings replaces it.
    m_network = m_setup.network ? m_setup.network : network_plan::for_home(m_setup.home);
    setup.network = m_network;
    m_rank_words =
        std::make_unique<rank_word_runs>(std::move(setup), make_view(status_bar_kind::rank_words));
    m_baidu = std::make_unique<baidu_runs>(m_setup.hosts, make_view(status_bar_kind::baidu),
                                           m_setup.home);
    m_baidu->set_network(m_network);
    // Each slot runs one job at a time; filter_action and export_source_rows check busy() before
    // starting.
    m_filter = std::make_unique<run_slot>();
    m_exports = std::make_unique<run_slot>();
}

// Maps an id to its control; a value outside the listed cases gives nullptr.
QWidget* main_window::control(control_id id) const
{
    switch (id) {
    case control_id::domain_box:
        return m_domain_box;
    case control_id::baidu_keyword_box:
        return m_baidu_keyword_box;
    case control_id::filter_box:
        return m_filter_box;
    case control_id::store_box:
        return m_store_box;
    case control_id::articles_box:
        return m_articles_box;
    case control_id::seo_box:
        return m_seo_box;
    case control_id::hint_label:
        return m_hint_label;
    case control_id::progress_label:
        return m_progress_label;
    case control_id::count_label:
        return m_count_label;
    case control_id::collect_button:
        return m_collect_button;
    case control_id::baidu_button:
        return m_baidu_button;
    case control_id::filter_button:
        return m_filter_button;
    }
    return nullptr;
}

// The three list views by id; a value outside the listed cases gives nullptr.
list_view* main_window::list(list_id id) const
{
    switch (id) {
    case list_id::rank_words:
        return m_rank_word_list;
    case list_id::baidu:
        return m_baidu_list;
    case list_id::library:
        return m_library_list;
    }
    return nullptr;
}

void main_window::on_main_window_created()
{
    // The library is opened first, so a missing file can be offered for creation before the user
    // starts anything.
    open_window_library();
    refresh_resume_button();
    // The tab control keeps its size and only moves up under the tool bar.
    m_tabs->move(m_tabs->x(), tab_top);
    m_browser->setSource(QUrl(guide_address));
}

// Nothing is shown when the network plan has no refusal text; otherwise its text is copied now and
// shown once the event loop runs.
void main_window::report_settings_fault()
{
    if (m_network->refusal().empty())
        return;
    // Queued: the box comes up over the shown window, not inside its construction.
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(m_network->refusal())] {
            m_dialogs->message(text, QStringLiteral("提示"));
        },
        Qt::QueuedConnection);
}

// Called when the settings dialog is accepted: the plan is read again from the home and handed to
// both run objects, and a refusal in the new settings is shown.
void main_window::reload_settings()
{
    m_network = network_plan::for_home(m_setup.home);
    m_rank_words->set_network(m_network);
    m_baidu->set_network(m_network);
    report_settings_fault();
}

void main_window::open_window_library()
{
    // A team library on a PostgreSQL server (CIKU_LIBRARY) is opened as the command line opens
    // it: a server that is down or refuses us is said in a box, and nothing is made anywhere
    // else in its place.
    if (!library_server().empty()) {
        // open_library reports through m_controls, so no local file is opened or made when a
        // server library is configured.
        open_library(*m_library, m_setup.home, m_controls);
        return;
    }
    const std::filesystem::path file = library_file(m_setup.home);
    if (m_library->open(file))
        return;
    const QString text = to_qstring(CIKU_GBK("data.mdb数据库不存在额"));
    const QString caption = QStringLiteral("提示");
    std::error_code error;
    // A dangling symbolic link makes exists() false but is_symlink() true, so it counts as present
    // and is not replaced by a new file.
    const bool missing =
        !std::filesystem::exists(file, error) && !std::filesystem::is_symlink(file, error);
    // Only a missing file may be made anew: a file that is there but unusable is the user's.
    if (!missing) {
        m_dialogs->message(text, caption);
        return;
    }
    // Returns only when the user chose the offered action of making an empty library.
    if (!m_dialogs->offer_action(text, caption, path_to_qstring(file),
                                 QStringLiteral("新建空词库")))
        return;
    // A failure here is not checked on its own; creating the file then fails and the box below
    // reports it.
    std::filesystem::create_directories(m_setup.home, error);
    // Created and then opened; the count is refreshed only when both succeed.
    if (keyword_library::create(file) && m_library->open(file)) {
        m_status_bar->show_notice(QStringLiteral("已新建空词库：") + path_to_qstring(file));
        refresh_library_count();
    } else {
        m_dialogs->message(QStringLiteral("新建词库失败：") + path_to_qstring(file), caption);
    }
}

void main_window::on_main_window_destroyed()
{
    close_library(*m_library);
}

// Sizes everything from the outer size, frame included. An outer height of 788 plus the status bar
// gives a tab control 584 px tall, rank word and Baidu lists 564 px, the library list 520 px and
// the browser at y 648; an outer width of 815 gives lists 795 px wide.
void main_window::relayout_main_window()
{
    const QSize outer = frameGeometry().size();
    const int width = outer.width();
    const int height = outer.height();
    // Kept so moveEvent can tell whether a late frame changed the outer size since this layout.
    m_laid_out_size = outer;

    m_tabs->resize(width, height - 204 - status_bar::height_px);
    const int tab_height = m_tabs->height();
    m_rank_word_list->resize(width - 20, tab_height - 20);
    m_filter_group->resize(width, m_filter_group->height());
    m_library_list->resize(width - 20, tab_height - 64);
    m_baidu_list->resize(width - 20, tab_height - 20);
    m_history_page->resize_to(width, tab_height);
    m_browser->setGeometry(m_browser->x(), tab_height + 64, width - 12, m_browser->height());
    m_status_bar->setGeometry(0, m_browser->y() + m_browser->height(), width - 12,
                              status_bar::height_px);

    // The lists were just resized, so their columns are fitted again, keeping a shown last row in
    // view.
    m_baidu_list->fit_list_columns();
    m_rank_word_list->fit_list_columns();
    m_library_list->fit_list_columns();
}

void main_window::on_toolbar_click(int index)
{
    switch (index) {
    case 0:
        m_tabs->set_current_index(0);
        m_baidu_keyword_box->setFocus(Qt::OtherFocusReason);
        break;
    case 1:
        m_tabs->set_current_index(1);
        break;
    case 3:
        m_tabs->set_current_index(3);
        break;
    // Index 2 and any other value land on the library page, with focus in the filter box and a
    // fresh count.
    default:
        m_tabs->set_current_index(2);
        m_filter_box->setFocus(Qt::OtherFocusReason);
        refresh_library_count();
        break;
    }
}

// Only Enter runs the filter; other keys change nothing here.
void main_window::on_filter_key(filter_key key)
{
    if (key == filter_key::enter)
        filter_action();
}

// Checked in order a, b, c; none only when no radio is checked.
rank_word_site main_window::chosen_site() const
{
    if (m_site_a_radio->isChecked())
        return rank_word_site::site_a;
    if (m_site_b_radio->isChecked())
        return rank_word_site::site_b;
    if (m_site_c_radio->isChecked())
        return rank_word_site::site_c;
    return rank_word_site::none;
}

void main_window::start_rank_word_run()
{
    const rank_word_site site = chosen_site();
    // Decided before the call: the status bar is reset only when no run is going and a site is
    // chosen, so a click during a run leaves its state alone.
    const bool starting = !m_rank_words->running() && site != rank_word_site::none;
    if (starting)
        m_status_bar->reset(status_bar_kind::rank_words);
    // The domain is passed to the run in GBK, the encoding the rest of the run works in.
    const std::string domain = to_gbk(m_domain_box->text());
    // The callback runs when the run ends, on its worker, and posts rank_word_run_finished back to
    // the window thread.
    m_rank_words->start_rank_word_run(site, m_articles_box->isChecked(), domain, [this] {
        post_finished(&main_window::rank_word_run_finished);
    });
    // Rows of a run cannot be stored while no library is open: said once for the run, where
    // its state shows and in the log, rather than failing silently row by row.
    if (starting && m_rank_words->running() && m_store_box->isChecked() && !m_library->is_open()) {
        const std::string text = CIKU_GBK("词库没有打开，本次采集的关键词不会入库");
        m_status_bar->show_run_note(status_bar_kind::rank_words, to_qstring(text));
        // The chosen site's caption names the source in the log entry.
        const auto* radio = site == rank_word_site::site_a   ? m_site_a_radio
                            : site == rank_word_site::site_b ? m_site_b_radio
                                                             : m_site_c_radio;
        reason_log(reason_log_file(m_setup.home))
            .write(reason_entry{
                reason_code::store_failed, "rank-words", to_gbk(radio->text()), domain, {}, text});
    }
    // A run that started is running, so the resume button is disabled again.
    refresh_resume_button();
}

void main_window::resume_rank_word_run()
{
    if (!m_rank_words->running())
        m_status_bar->reset(status_bar_kind::rank_words);
    // Passes no domain, unlike start_rank_word_run; site and article choice come from the controls
    // as they stand.
    m_rank_words->resume_rank_word_run(
        chosen_site(), m_articles_box->isChecked(), std::nullopt,
        [this] { post_finished(&main_window::rank_word_run_finished); });
    refresh_resume_button();
}

void main_window::refresh_resume_button()
{
    // A run winding down after its stop is not resumable yet: its end is written when it has
    // wound down, and the finished signal comes back here.
    m_resume_button->setEnabled(!m_rank_words->running() &&
                                m_rank_words->resumable_run(chosen_site()).has_value());
}

void main_window::stop_rank_word_run()
{
    // False means nothing was running: the status bar and controls are left as they are.
    if (!m_rank_words->stop_rank_word_run())
        return;
    refresh_queue_tip();
    m_status_bar->show_stopped(status_bar_kind::rank_words);
    // The box and button are enabled again right away, so a new domain can be entered while the
    // stopped run winds down.
    m_domain_box->setEnabled(true);
    m_collect_button->setEnabled(true);
    // A stopped run fits its list no more; no row is added after the stop.
    m_rank_word_list->fit_list_columns();
}

// As with rank words, the status bar is reset only when no Baidu run is going.
void main_window::start_baidu_run()
{
    if (!m_baidu->running())
        m_status_bar->reset(status_bar_kind::baidu);
    m_baidu->start_baidu_run([this] { post_finished(&main_window::baidu_run_finished); });
}

void main_window::stop_baidu_run()
{
    // Nothing changes when no Baidu run was going.
    if (!m_baidu->stop_baidu_run())
        return;
    m_status_bar->show_stopped(status_bar_kind::baidu);
    m_baidu_keyword_box->setEnabled(true);
    m_baidu_button->setEnabled(true);
    m_baidu_list->fit_list_columns();
}

void main_window::filter_action()
{
    // An empty filter text starts nothing and leaves the list as it is.
    if (m_filter_box->text().isEmpty())
        return;
    // While a query runs the button is disabled and Enter is ignored: a second query must not
    // fill the list at the same time.
    if (m_filter->busy())
        return;
    m_filter_button->setEnabled(false);
    // The query runs on the filter slot's worker with a view bound to this window; the guard's
    // token lets request_stops end it.
    m_filter->start(
        [this](run_guard& guard) {
            window_run_view view(*this, guard);
            filter_library(*m_library, view, guard.token());
        },
        [this] {
            // The completion may run on the worker, so the button, the count and the signal are
            // handled on the window thread through a queued call.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_filter_button->setEnabled(true);
#ifdef __GLIBC__
                    // A large result passes through the worker as many small blocks that the
                    // allocator keeps after they are freed; hand them back to the system.
                    malloc_trim(0);
#endif
                    show_filter_count();
                    emit filter_finished();
                },
                Qt::QueuedConnection);
        });
}

// Reads the count after announce_rows, the same order export_list_of and fit_list_columns keep
// before using rowCount.
void main_window::show_filter_count()
{
    auto* model = m_library_list->model();
    model->announce_rows();
    m_status_bar->show_notice(QStringLiteral("筛选出%1条").arg(model->rowCount()));
}

void main_window::refresh_library_count()
{
    show_library_count(*m_library, m_controls);
}

void main_window::export_list_of(list_id id)
{
    auto* view = list(id);
    view->model()->announce_rows();
    // An empty list opens no dialog and exports nothing.
    if (view->model()->rowCount() == 0)
        return;
    // The rows are taken as they stand before the dialog opens (read in place, not copied); a
    // run may go on adding rows meanwhile.
    export_source_rows(view->model()->export_source());
}

namespace
{
// A copied list that owns its rows, for lists that are not a list model (the history page's).
class owned_snapshot_source final : public list_source
{
public:
    // m_list is declared before m_source, so it has taken the rows before m_source is built over
    // it; swapping the two declarations would build m_source over a list not yet constructed.
    explicit owned_snapshot_source(list_snapshot list) : m_list(std::move(list)), m_source(m_list)
    {
    }
    // Every call forwards to m_source, which reads the rows held in m_list.
    const std::vector<std::string>& headings() const override { return m_source.headings(); }
    size_t row_count() const override { return m_source.row_count(); }
    void row(size_t index, std::vector<std::string_view>& cells) const override
    {
        m_source.row(index, cells);
    }

private:
    // Owns the rows for as long as the export's worker holds this source through its shared
    // pointer.
    list_snapshot m_list;
    snapshot_source m_source;
};
} // namespace

void main_window::export_rows(list_snapshot snapshot)
{
    // The shared pointer keeps the copied rows alive on the export's worker after this call
    // returns.
    export_source_rows(std::make_shared<const owned_snapshot_source>(std::move(snapshot)));
}

void main_window::export_source_rows(std::shared_ptr<const list_source> rows)
{
    // One export at a time: a second is refused with a box before any file dialog opens.
    if (m_exports->busy()) {
        m_dialogs->message(QStringLiteral("上一次导出还没有完成，请等它完成后再导出。"),
                           QStringLiteral("提示"));
        return;
    }
    QString file = m_dialogs->choose_file(export_request(m_setup.home));
    // An empty name means the dialog was cancelled; nothing is written.
    if (file.isEmpty())
        return;
    auto path = to_path(file);
    // The file is written on the export's worker, so the window stays usable meanwhile; the
    // message comes when it is done.
    m_exports->start([this, rows = std::move(rows), path](run_guard& guard) {
        // The format follows the path's suffix, and the token lets a stop end the write early.
        auto result = export_list(*rows, path, export_type_for(path), guard.token());
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result), path, stopped = guard.stop_requested()] {
                export_done(result, path, stopped);
            },
            Qt::QueuedConnection);
    });
}

void main_window::export_done(const export_result& result, const std::filesystem::path& path,
                              bool stopped)
{
    // A stopped export shows neither success nor failure, but export_finished is emitted in every
    // case.
    if (!stopped) {
        if (result.ok) {
            // Where the file went, with a link to its folder, stays in view after the box.
            const QString folder = path_to_qstring(path.parent_path());
            m_status_bar->show_notice(QStringLiteral("已导出到 ") + path_to_qstring(path),
                                      QUrl::fromLocalFile(folder),
                                      QStringLiteral("打开所在文件夹"));
            m_dialogs->message(QStringLiteral("导出成功！"), QStringLiteral("提示"));
        } else {
            // The failure goes to the log and the status bar as well as into the box.
            reason_log(reason_log_file(m_setup.home))
                .write({reason_code::export_failed,
                        "export",
                        {},
                        {},
                        to_gbk(path_to_qstring(path)),
                        result.message});
            // The Baidu page is index 0; a failure on any other page, the library and history
            // pages included, is shown under the rank word kind.
            m_status_bar->show_reason(m_tabs->current_index() == 0 ? status_bar_kind::baidu
                                                                   : status_bar_kind::rank_words,
                                      result.message);
            m_dialogs->message(to_qstring(result.message), QStringLiteral("提示"));
        }
    }
    emit export_finished();
}

// A cancelled dialog imports nothing.
void main_window::import_domains()
{
    QString file = m_dialogs->choose_file(import_request(m_setup.home));
    if (file.isEmpty())
        return;
    const auto path = to_path(file);
    // The domains are added to the queue first; the file is then read a second time only to count
    // its distinct lines for the notice.
    import_lines(path, m_domains);
    // What the import did: the file's domains without repeats, and the queue now.
    std::vector<std::string> imported = read_lines(path);
    const size_t distinct = remove_duplicates(imported);
    m_status_bar->show_notice(
        QStringLiteral("已导入%1个域名（去重后），队列共%2个").arg(distinct).arg(m_domains.size()));
    refresh_queue_tip();
}

// The tip lists at most 50 queued domains: with 120 queued it shows the count, the first 50 names
// and a line counting the other 70.
void main_window::refresh_queue_tip()
{
    constexpr size_t shown = 50;
    // Works on a copy of the queue, so a run taking domains meanwhile does not change the list
    // being built.
    const std::vector<std::string> queued = m_domains.snapshot();
    if (queued.empty()) {
        m_import_button->setToolTip(QStringLiteral("队列中没有域名"));
        return;
    }
    QString tip = QStringLiteral("队列中的域名（共%1个）：").arg(queued.size());
    for (size_t i = 0; i < queued.size() && i < shown; ++i)
        tip += QLatin1Char('\n') + to_qstring(queued[i]);
    if (queued.size() > shown)
        tip += QStringLiteral("\n……还有%1个").arg(queued.size() - shown);
    m_import_button->setToolTip(tip);
}

settings_dialog* main_window::settings_window() const
{
    return m_settings_dialog.data();
}

// A dialog already open is raised and activated instead of a second one being made.
settings_dialog* main_window::open_settings()
{
    if (m_settings_dialog) {
        m_settings_dialog->raise();
        m_settings_dialog->activateWindow();
        return m_settings_dialog.data();
    }
    auto* dialog = new settings_dialog(m_setup.home, *m_dialogs, this);
    m_settings_dialog = dialog;
    // The dialog deletes itself when closed, and the next open_settings call makes a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, &main_window::reload_settings);
    // open() shows the dialog window-modal and returns at once; settings are reloaded only on
    // acceptance.
    dialog->open();
    return dialog;
}

// Each member is checked, so the call is valid both from closeEvent and from the destructor.
void main_window::request_stops()
{
    if (m_rank_words)
        m_rank_words->stop_rank_word_run();
    if (m_baidu)
        m_baidu->stop_baidu_run();
    if (m_filter)
        m_filter->stop();
    if (m_exports)
        m_exports->stop();
}

// Runs until it succeeds once: the first time the shown window's frame differs from its inside,
// the pending flag is cleared.
void main_window::fix_outer_size()
{
    // The place and size are the outer ones, frame included; the frame is known only once
    // the window is shown (and never where no window manager draws one).
    if (!m_outer_size_pending || !isVisible())
        return;
    QRect outer = frameGeometry();
    QRect inner = geometry();
    if (outer.size() == inner.size())
        return;
    m_outer_size_pending = false;
    int frame_width = outer.width() - inner.width();
    int frame_height = outer.height() - inner.height();
    // Only a window still at the initial numbers is shrunk. A frame adding 10 px across and 37 px
    // down turns an inside of 815 wide into 805, so the outer size is 815; a size the user already
    // changed is kept.
    if (size() == QSize(initial_outer_width, initial_outer_height))
        resize(initial_outer_width - frame_width, initial_outer_height - frame_height);
}

void main_window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The frame correction may resize the window, which comes back here and lays out again.
    fix_outer_size();
    relayout_main_window();
}

void main_window::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    fix_outer_size();
    // A frame that arrives late changes the outer size without resizing the inside.
    if (isVisible() && frameGeometry().size() != m_laid_out_size)
        relayout_main_window();
}

void main_window::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The frame is often known only once the window is shown, so the outer size is checked here
    // too.
    fix_outer_size();
}

void main_window::closeEvent(QCloseEvent* event)
{
    // Runs are asked to stop before the close is decided, so their workers are winding down while
    // the window goes.
    request_stops();
    QWidget::closeEvent(event);
    // closed is emitted only when the close was accepted; main connects it, queued, to quitting
    // the application.
    if (event->isAccepted())
        emit closed();
}

bool main_window::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_filter_box && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            on_filter_key(filter_key::enter);
            // Returning true consumes the key, so the line edit does not act on Enter as well.
            return true;
        }
        // A carriage return typed some other way (Ctrl+M) runs the filter like Enter does.
        if (!key->text().isEmpty())
            on_filter_key(key->text().front() == u'\r' ? filter_key::enter : filter_key::other);
    }
    // Every other key and object goes through the base filter unchanged.
    return QWidget::eventFilter(watched, event);
}

} // namespace ciku
