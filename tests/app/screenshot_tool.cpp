// Saves a picture of each of the window's four pages, with a few example rows in the lists,
// and one of the settings dialog after a proxy test through microsocks:
//   ciku_screenshot OUTPUT_FOLDER
// scripts/screenshot runs it under Xvfb with a CJK font, over an empty home folder in which it
// makes a library holding the example rows. Last, a real site B run against the loopback
// fixture server is pictured during its pause and after its stop. The pictures are taken from
// the screen, as the window is drawn there.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <fstream>
#include <utility>

#include "app/history_page.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/settings_dialog.h"
#include "app/status_bar.h"
#include "app/window_dialogs.h"
#include "library/keyword_library.h"
#include "library/run_store.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_server.h"
#include "tests/support/proxy_process.h"
#include "text/charset.h"

namespace
{

class quiet_dialogs final : public ciku::window_dialogs
{
public:
    QString answer; // what the next file dialog answers
    QString choose_file(const ciku::file_request&) override { return std::exchange(answer, {}); }
    void message(const QString&, const QString&) override {}
    bool open_url(const QUrl&) override { return true; }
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
    view.fit_columns(list_id::rank_words);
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

// Site B on the loopback fixture server for example.com: 60 records (three pages), the first
// page's rows, their links; the fourth link answers without a Location, so the run has a
// reason to show.
void serve_site_b(ciku::testing::fixture_server& server)
{
    using ciku::testing::fixture_response;
    server.on(
        "/baidusort.aspx?host=example.com&sortType=0",
        fixture_response::ok(ciku::testing::site_b_count_page("60"), "text/html; charset=gbk"));
    const std::vector<ciku::testing::site_row> rows = {
        {"手机报价", "1", "5400", "", "", "1250000", "/link/1", "手机报价大全_最新手机报价"},
        {"手机参数", "3", "1800", "", "", "860000", "/link/2", "手机参数对比"},
        {"手机壳", "2", "3200", "", "", "412000", "/link/3", "手机壳定制"},
        {"二手手机", "13", "900", "", "", "98000", "/link/4", "二手手机回收"},
        {"手机排行榜", "8", "2600", "", "", "530000", "/link/5", "手机排行榜2024"},
    };
    server.on(
        "/baidusort.aspx?host=example.com&st=0&c=&sortType=0&page=1",
        fixture_response::ok(ciku::testing::site_b_result_page(rows), "text/html; charset=gbk"));
    const char* real_links[] = {"baojia/", "canshu/", "ke/", nullptr, "paihang/"};
    for (int i = 0; i < 5; ++i)
        if (real_links[i])
            server.on(
                "/link/" + std::to_string(i + 1),
                fixture_response::redirect(std::string("http://www.example.com/") + real_links[i]));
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

    auto& server = ciku::testing::fixture_server::shared();
    serve_site_b(server);
    auto setup = ciku::window_setup::from_environment();
    setup.hosts.site_b = server.host();
    const std::filesystem::path home = setup.home;
    if (!std::filesystem::exists(ciku::library_file(setup.home)))
        store_examples(setup.home);
    auto owned_dialogs = std::make_unique<quiet_dialogs>();
    quiet_dialogs* dialogs = owned_dialogs.get();
    setup.dialogs = std::move(owned_dialogs);
    ciku::main_window window(std::move(setup));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    fill_examples(window);

    auto save = [&](const char* name) {
        QTest::qWait(300); // let the screen catch up
        QPixmap picture = window.screen()->grabWindow(window.winId());
        if (picture.isNull())
            picture = window.grab();
        return picture.save(output.filePath(QString::fromLatin1(name)));
    };
    const char* names[4] = {"screenshot-baidu.png", "screenshot-rank-words.png",
                            "screenshot-library.png", "screenshot-rank-history.png"};
    for (int page = 0; page < 4; ++page) {
        window.on_toolbar_click(page);
        if (!save(names[page]))
            return 1;
    }

    // The status bar in daily use: a filter's count, an export's path, an import's summary.
    window.on_toolbar_click(2);
    QSignalSpy filtered(&window, &ciku::main_window::filter_finished);
    window.filter_action();
    filtered.wait(10000);
    if (!save("screenshot-filter-count.png"))
        return 1;
    dialogs->answer = ciku::path_to_qstring(home / "keywords.xlsx");
    QSignalSpy exported(&window, &ciku::main_window::export_finished);
    window.export_list_of(ciku::list_id::library);
    exported.wait(10000);
    if (!save("screenshot-export-path.png"))
        return 1;
    window.on_toolbar_click(1);
    std::ofstream(home / "domains.txt") << "a.example.com\nb.example.com\na.example.com\n";
    dialogs->answer = ciku::path_to_qstring(home / "domains.txt");
    window.import_domains();
    if (!save("screenshot-import.png"))
        return 1;

    // The box of a missing library, with its path and the button that makes one.
    std::unique_ptr<QMessageBox> box(
        ciku::make_message_box(QStringLiteral("data.mdb数据库不存在额\n") +
                                   ciku::path_to_qstring(ciku::library_file(home)),
                               QStringLiteral("提示")));
    box->addButton(QStringLiteral("新建空词库"), QMessageBox::AcceptRole);
    box->show();
    QTest::qWait(300);
    if (!box->grab().save(output.filePath(QStringLiteral("screenshot-missing-library.png"))))
        return 1;
    box.reset();

    // The settings dialog, with example proxies and cookie files in its fields (not saved), after
    // a real 测试 through a SOCKS5 proxy (microsocks) to the fixture server.
    ciku::testing::proxy_process socks(ciku::testing::proxy_kind::socks5);
    if (!socks.running()) {
        std::fprintf(stderr, "ciku_screenshot: %s\n", socks.why().c_str());
        return 1;
    }
    server.on("/", ciku::testing::fixture_response::ok("<html><body>ok</body></html>"));
    ciku::settings_dialog* settings = window.open_settings();
    ciku::program_settings examples;
    examples.proxy = socks.address();
    examples.proxy_list = "/home/me/ciku/proxies.txt";
    examples.site_a.cookies = "/home/me/ciku/qinglan-cookies.txt";
    examples.site_b.proxy = "http://10.0.0.8:3128";
    examples.baidu.cookies = "/home/me/ciku/baidu-cookies.txt";
    settings->fill_fields(examples);
    if (!QTest::qWaitForWindowExposed(settings))
        return 1;
    settings->findChild<QLineEdit*>(QStringLiteral("编辑框_测试地址"))
        ->setText(QString::fromStdString(server.url("/")));
    QSignalSpy tested(settings, &ciku::settings_dialog::test_finished);
    settings->start_test();
    if (!tested.wait(20000))
        return 1;
    QTest::qWait(300);
    QPixmap picture = settings->screen()->grabWindow(settings->winId());
    if (picture.isNull())
        picture = settings->grab();
    if (!picture.save(output.filePath(QStringLiteral("screenshot-settings.png"))))
        return 1;
    settings->close();

    // A real site B run on the loopback fixture server: the status bar during the pause after
    // the first page, and after the stop button was clicked in that pause. The domains imported
    // above are not part of it.
    window.domains().clear();
    window.on_toolbar_click(1);
    window.findChild<QRadioButton*>(QStringLiteral("单选框_站长工具"))->setChecked(true);
    window.findChild<QLineEdit*>(QStringLiteral("编辑框_域名"))
        ->setText(QStringLiteral("example.com"));
    QSignalSpy finished(&window, &ciku::main_window::rank_word_run_finished);
    window.findChild<QPushButton*>(QStringLiteral("按钮_采集"))->click();
    const auto* bar = window.bar();
    if (!QTest::qWaitFor([bar] { return bar->text().contains(QStringLiteral("等待")); }, 20000))
        return 1;
    if (!save("screenshot-site-b-pause.png"))
        return 1;
    window.findChild<QPushButton*>(QStringLiteral("按钮_停止采集"))->click();
    if (!finished.wait(20000) || !save("screenshot-stopped.png"))
        return 1;
    return 0;
}
