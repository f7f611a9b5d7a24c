// Saves a picture of each of the window's four pages, with a few example rows in the lists,
// and one of the settings dialog:
//   ciku_screenshot OUTPUT_FOLDER
// scripts/screenshot runs it under Xvfb with a CJK font, over an empty home folder in which it
// makes a library holding the example rows. The pictures are taken from the screen, as the
// window is drawn there.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include <cstdio>

#include "app/history_page.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "library/keyword_library.h"
#include "library/run_store.h"
#include "text/charset.h"

namespace
{

class quiet_dialogs final : public ciku::window_dialogs
{
public:
    QString choose_file(const ciku::file_request&) override { return {}; }
    void message(const QString&, const QString&) override {}
    void open_url(const QUrl&) override {}
};

std::string gbk(const char* utf8)
{
    return ciku::utf8_to_gbk_text(utf8);
}

const std::vector<std::vector<std::string>>& example_rows()
{
    static const std::vector<std::vector<std::string>> rows = {
        {"1", gbk("手机报价"), "1", "5400", "3200", "2200", "1250000",
         "http://www.example.com/baojia/", gbk("手机报价大全"), "2024-03-18 10:21:05"},
        {"2", gbk("手机参数"), "3", "1800", "900", "900", "860000",
         "http://www.example.com/canshu/", gbk("手机参数对比"), "2024-03-18 10:21:06"}};
    return rows;
}

void store_examples(const std::filesystem::path& home)
{
    ciku::keyword_library library;
    if (!ciku::keyword_library::create(ciku::library_file(home)) ||
        !library.open(ciku::library_file(home)))
        return;
    for (const auto& cells : example_rows()) {
        ciku::rank_word_row row{cells[1], cells[2], cells[3], cells[4], cells[5],
                                cells[6], cells[7], cells[8], cells[9]};
        library.run_sql(ciku::insert_with_device_volumes(row));
    }
    // Four weekly runs of one domain for the 排名历史 page.
    const char* keywords[] = {"手机报价", "手机参数",   "手机壳",
                              "二手手机", "手机排行榜", "手机维修"};
    const int ranks[4][6] = {
        {6, 12, 3, 0, 9, 15}, {4, 14, 3, 18, 7, 0}, {5, 9, 2, 16, 8, 0}, {2, 11, 2, 13, 0, 20}};
    const char* volumes[] = {"5400", "1800", "3200", "900", "2600", "400"};
    for (int r = 0; r < 4; ++r) {
        const std::string started = "2024-03-" + std::to_string(4 + 7 * r) + " 09:00:00";
        const auto run = ciku::record_run(library, "a", {"www.example.com"}, started);
        if (!run)
            return;
        const ciku::row_origin origin{"www.example.com", "a", *run};
        for (int k = 0; k < 6; ++k) {
            if (ranks[r][k] == 0)
                continue;
            ciku::rank_word_row row{gbk(keywords[k]),
                                    std::to_string(ranks[r][k]),
                                    volumes[k],
                                    "1",
                                    "1",
                                    "860000",
                                    "http://www.example.com/p" + std::to_string(k) + "-" +
                                        std::to_string(r) + ".html",
                                    gbk(keywords[k]),
                                    started};
            library.run_sql(ciku::insert_with_device_volumes(row, &origin));
        }
        ciku::finish_run(library, *run, ciku::run_state::done, started);
    }
}

void fill_examples(ciku::main_window& window)
{
    using ciku::list_id;
    auto& view = window.controls();

    view.clear_list(list_id::baidu, true);
    const std::pair<const char*, int> baidu_columns[] = {
        {"序号", 50},     {"关键词", 100},   {"域名", 40},    {"排名", 40},
        {"百度快照", 50}, {"网页标题", 200}, {"网页URL", 200}};
    for (auto [heading, width] : baidu_columns)
        view.add_column(list_id::baidu, gbk(heading), width);
    view.append_rows(list_id::baidu, {{"1", gbk("手机"), "www.example.com", "1", "2024-03-18",
                                       gbk("手机大全_报价_参数"), "http://www.example.com/shouji/"},
                                      {"2", gbk("手机"), "shop.example.net", "2", "2024-03-17",
                                       gbk("手机商城 正品行货"), "http://shop.example.net/"},
                                      {"3", gbk("手机"), "news.example.org", "3", "2024-03-15",
                                       gbk("手机新闻频道"), "http://news.example.org/mobile/"}});
    view.fit_columns(list_id::baidu);
    QLineEdit* keyword = window.findChild<QLineEdit*>(QStringLiteral("编辑框_百度采集关键词"));
    keyword->setText(QStringLiteral("手机"));

    view.clear_list(list_id::rank_words, true);
    const std::pair<const char*, int> site_a_columns[] = {
        {"序号", 50},   {"关键字", 100}, {"排名", 40},      {"搜索量", 50},   {"PC端", 40},
        {"移动端", 45}, {"收录量", 70},  {"真实链接", 150}, {"网页标题", 300}};
    for (auto [heading, width] : site_a_columns)
        view.add_column(list_id::rank_words, gbk(heading), width);
    for (auto cells : example_rows()) {
        cells.pop_back(); // no time stamp in this list
        view.set_row(list_id::rank_words, view.append_row(list_id::rank_words), cells);
    }
    view.set_caption(ciku::control_id::hint_label, gbk("晴岚网：词条26页码2"));
    view.set_caption(ciku::control_id::progress_label, "100%");

    // The library page as the filter fills it.
    window.findChild<QLineEdit*>(QStringLiteral("编辑框_筛选关键词"))
        ->setText(QStringLiteral("手机"));
    QSignalSpy filtered(&window, &ciku::main_window::filter_finished);
    window.filter_action();
    filtered.wait(10000);
    // The 排名历史 page with a keyword's chart.
    window.findChild<QLineEdit*>(QStringLiteral("编辑框_历史域名"))
        ->setText(QStringLiteral("www.example.com"));
    window.findChild<QPushButton*>(QStringLiteral("按钮_查询历史"))->click();
    window.findChild<QTableWidget*>(QStringLiteral("超级列表框_排名变化"))->selectRow(2);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ciku_screenshot OUTPUT_FOLDER\n");
        return 2;
    }
    QDir output(QString::fromLocal8Bit(argv[1]));
    ciku::install_qt_translations();

    auto setup = ciku::window_setup::from_environment();
    if (!std::filesystem::exists(ciku::library_file(setup.home)))
        store_examples(setup.home);
    setup.dialogs = std::make_unique<quiet_dialogs>();
    ciku::main_window window(std::move(setup));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    fill_examples(window);

    const char* names[4] = {"screenshot-baidu.png", "screenshot-rank-words.png",
                            "screenshot-library.png", "screenshot-rank-history.png"};
    for (int page = 0; page < 4; ++page) {
        window.on_toolbar_click(page);
        QTest::qWait(300); // let the screen catch up with the page switch
        QPixmap picture = window.screen()->grabWindow(window.winId());
        if (picture.isNull())
            picture = window.grab();
        if (!picture.save(output.filePath(QString::fromLatin1(names[page]))))
            return 1;
    }

    // The settings dialog, with example proxies and cookie files in its fields (not saved).
    ciku::settings_dialog* settings = window.open_settings();
    ciku::program_settings examples;
    examples.proxy = "socks5h://127.0.0.1:1080";
    examples.proxy_list = "/home/me/ciku/proxies.txt";
    examples.site_a.cookies = "/home/me/ciku/qinglan-cookies.txt";
    examples.site_b.proxy = "http://10.0.0.8:3128";
    examples.baidu.cookies = "/home/me/ciku/baidu-cookies.txt";
    settings->fill_fields(examples);
    if (!QTest::qWaitForWindowExposed(settings))
        return 1;
    QTest::qWait(300);
    QPixmap picture = settings->screen()->grabWindow(settings->winId());
    if (picture.isNull())
        picture = settings->grab();
    if (!picture.save(output.filePath(QStringLiteral("screenshot-settings.png"))))
        return 1;
    return 0;
}
