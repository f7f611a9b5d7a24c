// The settings dialog 设置, driven offscreen: it opens from the tool bar button after the page
// buttons, writes ciku.toml from its fields (and nothing when a field is wrong), shows a
// faulty file's fault, fills a field from a file dialog, tests a proxy against the fixture
// server through microsocks, and what it saves is what the next run goes out by.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <fstream>

#include "app/settings_dialog.h"
#include "tests/app/window_fixture.h"
#include "tests/support/fixture_server.h"
#include "tests/support/proxy_process.h"

using namespace ciku;
using namespace ciku::testing;

class settings_dialog_test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_qt_translations(); }
    void init() { fixture_server::shared().reset(); }

    void the_button_follows_the_page_buttons();
    void saving_writes_the_file_the_next_run_reads();
    void a_wrong_proxy_is_a_message_and_nothing_is_written();
    void a_faulty_file_is_shown_and_replaced_on_saving();
    void a_file_dialog_fills_the_cookie_field();
    void the_test_button_fetches_through_the_proxy();
    void the_test_of_a_dead_proxy_says_why();
    void the_environment_proxy_is_told_above_the_fields();

private:
    static QLineEdit* box(settings_dialog* dialog, const char* name)
    {
        return dialog->findChild<QLineEdit*>(QString::fromUtf8(name));
    }
    static QPushButton* button(settings_dialog* dialog, const char* name)
    {
        return dialog->findChild<QPushButton*>(QString::fromUtf8(name));
    }
    static settings_dialog* open(window_under_test& window)
    {
        auto* tool_button = window.find<QToolButton>("按钮_设置");
        if (!tool_button)
            return nullptr;
        QTest::mouseClick(tool_button, Qt::LeftButton);
        return window->settings_window();
    }
};

void settings_dialog_test::the_button_follows_the_page_buttons()
{
    window_under_test window;
    QVERIFY(window.show());
    const auto actions = window->tool_bar()->actions();
    QVERIFY(actions.size() > 3);
    QCOMPARE(actions.last()->text(), QStringLiteral("设置"));
    QCOMPARE(actions[0]->text(), QStringLiteral("百度结果采集"));
    auto* dialog = open(window);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("设置"));
    // A second click brings the same dialog forward.
    QCOMPARE(open(window), dialog);
    dialog->reject();
    QTRY_VERIFY(window->settings_window() == nullptr);
}

void settings_dialog_test::saving_writes_the_file_the_next_run_reads()
{
    proxy_process proxy(proxy_kind::socks5);
    QVERIFY2(proxy.running(), proxy.why().c_str());
    auto& server = fixture_server::shared();
    server.on_default(fixture_response::ok("<html><body>none</body></html>"));
    site_hosts hosts;
    hosts.baidu = server.host();
    window_under_test window(true, hosts);
    QVERIFY(window.show());
    std::ofstream(window.home / "proxies.txt") << proxy.address() << "\n";

    auto* dialog = open(window);
    QVERIFY(dialog);
    box(dialog, "编辑框_代理")->setText(QStringLiteral(" http://10.0.0.1:3128 "));
    box(dialog, "编辑框_代理列表")->setText(QStringLiteral("proxies.txt"));
    box(dialog, "编辑框_代理_baidu")->setText(QString::fromStdString(proxy.address()));
    box(dialog, "编辑框_Cookie_b")->setText(QStringLiteral("/cookies/站长.txt"));
    QTest::mouseClick(button(dialog, "按钮_保存设置"), Qt::LeftButton);
    QTRY_VERIFY(window->settings_window() == nullptr);
    QVERIFY(window.dialogs->messages.empty());

    const settings_read read = read_settings(settings_file(window.home));
    QVERIFY(!read.error);
    QCOMPARE(read.settings.proxy, std::string("http://10.0.0.1:3128"));
    QCOMPARE(read.settings.proxy_list, (window.home / "proxies.txt").string());
    QCOMPARE(read.settings.baidu.proxy, proxy.address());
    QCOMPARE(read.settings.site_b.cookies, std::string("/cookies/站长.txt"));
    QCOMPARE(read.settings.site_a, site_settings{});
    // Nothing else is left in the home by the writing.
    QVERIFY(!std::filesystem::exists(window.home / "ciku.toml.tmp"));

    // The next Baidu run goes out through the saved proxy.
    QSignalSpy finished(window.window.get(), &main_window::baidu_run_finished);
    window.find<QLineEdit>("编辑框_百度采集关键词")->setText(QStringLiteral("ab"));
    QTest::mouseClick(window.find<QPushButton>("按钮_采集百度"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QVERIFY(server.request_count() > 0);
    QVERIFY(proxy.wait_for_log("connected to " + server.host()));
}

void settings_dialog_test::a_wrong_proxy_is_a_message_and_nothing_is_written()
{
    window_under_test window;
    QVERIFY(window.show());
    auto* dialog = open(window);
    QVERIFY(dialog);
    box(dialog, "编辑框_代理_c")->setText(QStringLiteral("127.0.0.1:1080"));
    QVERIFY(!dialog->save());
    QCOMPARE(window.dialogs->messages.size(), size_t(1));
    QVERIFY(window.dialogs->messages[0].first.contains(QStringLiteral("去查网")));
    QVERIFY(!std::filesystem::exists(settings_file(window.home)));
    QVERIFY(dialog->isVisible());

    // A proxy list file that is not there is caught before the file is written too.
    box(dialog, "编辑框_代理_c")->clear();
    box(dialog, "编辑框_代理列表")->setText(QStringLiteral("nowhere.txt"));
    QVERIFY(!dialog->save());
    QCOMPARE(window.dialogs->messages.size(), size_t(2));
    QVERIFY(window.dialogs->messages[1].first.contains(QStringLiteral("nowhere.txt")));
    QVERIFY(!std::filesystem::exists(settings_file(window.home)));
    dialog->reject();
}

void settings_dialog_test::a_faulty_file_is_shown_and_replaced_on_saving()
{
    window_under_test window;
    std::ofstream(settings_file(window.home)) << "[network]\nproxy = 3128\n";
    window->reload_settings();
    // The window says so once it is up, and its runs send nothing meanwhile.
    QTRY_COMPARE(window.dialogs->messages.size(), size_t(1));
    QVERIFY(window.dialogs->messages[0].first.contains(QStringLiteral("network.proxy")));
    QVERIFY(!window->network()->refusal().empty());

    auto* dialog = open(window);
    QVERIFY(dialog);
    auto* fault = dialog->findChild<QLabel*>(QStringLiteral("标签_设置文件错误"));
    QVERIFY(fault && !fault->isHidden());
    QVERIFY(fault->text().contains(QStringLiteral("第2行")));
    QVERIFY(box(dialog, "编辑框_代理")->text().isEmpty());

    box(dialog, "编辑框_代理")->setText(QStringLiteral("socks5h://127.0.0.1:1080"));
    QVERIFY(dialog->save());
    QTRY_VERIFY(window->settings_window() == nullptr);
    QVERIFY(window->network()->refusal().empty());
    QCOMPARE(window->network()->next_proxy(network_site::site_a),
             std::string("socks5h://127.0.0.1:1080"));
}

void settings_dialog_test::a_file_dialog_fills_the_cookie_field()
{
    window_under_test window;
    auto* dialog = open(window);
    QVERIFY(dialog);
    window.dialogs->answers << QStringLiteral("/home/me/cookies.txt");
    QTest::mouseClick(button(dialog, "按钮_浏览Cookie_a"), Qt::LeftButton);
    QCOMPARE(box(dialog, "编辑框_Cookie_a")->text(), QStringLiteral("/home/me/cookies.txt"));
    QCOMPARE(window.dialogs->requests.size(), size_t(1));
    QVERIFY(!window.dialogs->requests[0].save);
    // Cancelled: the field keeps its text.
    QTest::mouseClick(button(dialog, "按钮_浏览Cookie_a"), Qt::LeftButton);
    QCOMPARE(box(dialog, "编辑框_Cookie_a")->text(), QStringLiteral("/home/me/cookies.txt"));
    dialog->reject();
}

void settings_dialog_test::the_test_button_fetches_through_the_proxy()
{
    proxy_process proxy(proxy_kind::socks5, "me", "pa55word");
    QVERIFY2(proxy.running(), proxy.why().c_str());
    auto& server = fixture_server::shared();
    server.on("/probe", fixture_response::ok("12345"));
    window_under_test window;
    auto* dialog = open(window);
    QVERIFY(dialog);
    box(dialog, "编辑框_代理")->setText(QString::fromStdString(proxy.address()));
    box(dialog, "编辑框_测试地址")->setText(QString::fromStdString(server.url("/probe")));
    QSignalSpy finished(dialog, &settings_dialog::test_finished);
    QTest::mouseClick(button(dialog, "按钮_测试"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    const QString outcome = dialog->findChild<QLabel*>(QStringLiteral("标签_测试结果"))->text();
    QVERIFY2(outcome.startsWith(QStringLiteral("成功")), qPrintable(outcome));
    QVERIFY(outcome.contains(QStringLiteral("200")));
    QVERIFY(outcome.contains(QStringLiteral("5 字节")));
    QVERIFY(!outcome.contains(QStringLiteral("pa55word")));
    QVERIFY(proxy.wait_for_log("connected to " + server.host()));
    // Testing writes nothing.
    QVERIFY(!std::filesystem::exists(settings_file(window.home)));
    dialog->reject();
}

void settings_dialog_test::the_test_of_a_dead_proxy_says_why()
{
    proxy_process proxy(proxy_kind::http);
    QVERIFY2(proxy.running(), proxy.why().c_str());
    proxy.stop();
    auto& server = fixture_server::shared();
    server.on_default(fixture_response::ok("direct"));
    window_under_test window;
    auto* dialog = open(window);
    QVERIFY(dialog);
    std::ofstream(window.home / "list.txt") << "# the first one is tested\n"
                                            << proxy.address() << "\n";
    box(dialog, "编辑框_代理列表")->setText(QStringLiteral("list.txt"));
    box(dialog, "编辑框_测试地址")->setText(QString::fromStdString(server.url("/probe")));
    QSignalSpy finished(dialog, &settings_dialog::test_finished);
    QTest::mouseClick(button(dialog, "按钮_测试"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    const QString outcome = dialog->findChild<QLabel*>(QStringLiteral("标签_测试结果"))->text();
    QVERIFY2(outcome.startsWith(QStringLiteral("失败")), qPrintable(outcome));
    QVERIFY(outcome.contains(QString::fromStdString(proxy.address())));
    QCOMPARE(server.request_count(), size_t(0));
    dialog->reject();
}

void settings_dialog_test::the_environment_proxy_is_told_above_the_fields()
{
    window_under_test window;
    auto* plain = open(window);
    QVERIFY(plain);
    QVERIFY(!plain->findChild<QLabel*>(QStringLiteral("标签_代理环境变量")));
    plain->reject();
    QTRY_VERIFY(window->settings_window() == nullptr);

    ::setenv("CIKU_PROXY", "socks5h://me:pa55word@127.0.0.1:1080", 1);
    auto* dialog = open(window);
    ::unsetenv("CIKU_PROXY");
    QVERIFY(dialog);
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("标签_代理环境变量"));
    QVERIFY(note && !note->isHidden());
    QVERIFY(note->text().contains(QStringLiteral("socks5h://127.0.0.1:1080")));
    QVERIFY(!note->text().contains(QStringLiteral("pa55word")));
    dialog->reject();
}

QTEST_MAIN(settings_dialog_test)
#include "settings_dialog_test.moc"
