// Runs hosted by the window: the worker's view carried to the window thread, its message
// boxes, the stop buttons, the second-click guard and closing the window during a run.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <thread>

#include "app/list_view.h"
#include "app/tab_control.h"
#include "app/window_view.h"
#include "tests/app/window_fixture.h"
#include "text/charset.h"

using namespace ciku;
using namespace ciku::testing;

class run_test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_qt_translations(); }
    void cleanup() { QTRY_VERIFY(open_message_boxes().isEmpty()); }

    void worker_calls_are_carried_to_the_window();
    void stop_wakes_a_worker_the_window_has_not_served();
    void no_effect_after_the_stop();
    void worker_message_box_waits_for_ok();
    void stop_closes_the_worker_message_box();
    void stop_before_any_run_changes_nothing();
    void rank_word_message_box_with_stop_button();
    void rank_word_message_dismissed_keeps_the_queue();
    void baidu_message_box_and_focus();
    void second_click_starts_no_second_run();
    void collect_click_makes_the_article_folder();
    void close_during_runs();
};

namespace
{

// A worker thread with a view bound to its own guard, as a run has.
struct worker {
    run_guard guard;
    std::unique_ptr<window_run_view> view;
    std::thread thread;

    template <class F> void start(main_window& window, F body)
    {
        view = std::make_unique<window_run_view>(window, guard);
        thread = std::thread([this, body] { body(*view); });
    }
    ~worker()
    {
        guard.request_stop();
        if (thread.joinable())
            thread.join();
    }
};

QMessageBox* single_open_box()
{
    auto boxes = open_message_boxes();
    return boxes.size() == 1 ? boxes.front() : nullptr;
}

} // namespace

void run_test::worker_calls_are_carried_to_the_window()
{
    window_under_test window;
    QVERIFY(window.show());
    window.find<QLineEdit>("编辑框_域名")->setText(QStringLiteral("例子.com"));

    std::atomic<bool> done{false};
    std::string read;
    int row = -2;
    worker w;
    w.start(*window, [&](run_view& view) {
        read = view.text(control_id::domain_box);
        view.set_caption(control_id::hint_label, utf8_to_gbk_text("晴岚网：词条26页码2"));
        view.set_enabled(control_id::collect_button, false);
        view.add_column(list_id::rank_words, utf8_to_gbk_text("序号"), 50);
        row = view.append_row(list_id::rank_words);
        view.set_row(list_id::rank_words, row, {"1"});
        done = true;
    });
    QTRY_VERIFY(done.load());
    w.thread.join();

    QCOMPARE(read, utf8_to_gbk_text("例子.com"));
    QCOMPARE(window.find<QLabel>("标签_提示")->text(), QStringLiteral("晴岚网：词条26页码2"));
    QVERIFY(!window.find<QPushButton>("按钮_采集")->isEnabled());
    QCOMPARE(row, 0);
    QCOMPARE(window->list(list_id::rank_words)->model()->cell(0, 0), std::string("1"));
}

void run_test::stop_wakes_a_worker_the_window_has_not_served()
{
    window_under_test window;
    QVERIFY(window.show());
    std::atomic<bool> calling{false};
    std::atomic<int> row{-2};
    worker w;
    w.start(*window, [&](run_view& view) {
        calling = true;
        row = view.append_row(list_id::rank_words);
    });
    // The window thread does not serve events here; the stop alone must free the worker.
    while (!calling.load())
        std::this_thread::yield();
    w.guard.request_stop();
    w.thread.join();
    QCOMPARE(row.load(), -1);

    // The call that may still be queued has no effect once served.
    QCoreApplication::processEvents();
    QCOMPARE(window->list(list_id::rank_words)->model()->rowCount(), 0);
}

void run_test::no_effect_after_the_stop()
{
    window_under_test window;
    QVERIFY(window.show());
    auto* hint = window.find<QLabel>("标签_提示");
    std::atomic<int> step{0};
    worker w;
    w.start(*window, [&](run_view& view) {
        view.set_caption(control_id::hint_label, "before");
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        view.set_caption(control_id::hint_label, "after");
        view.set_enabled(control_id::collect_button, false);
        view.message("text", "caption");
        step = 3;
    });
    QTRY_COMPARE(step.load(), 1);
    QCOMPARE(hint->text(), QStringLiteral("before"));
    w.guard.request_stop();
    step = 2;
    QTRY_COMPARE(step.load(), 3);
    QCoreApplication::processEvents();
    QCOMPARE(hint->text(), QStringLiteral("before"));
    QVERIFY(window.find<QPushButton>("按钮_采集")->isEnabled());
    QVERIFY(open_message_boxes().isEmpty());
}

void run_test::worker_message_box_waits_for_ok()
{
    window_under_test window;
    QVERIFY(window.show());
    std::atomic<bool> returned{false};
    worker w;
    w.start(*window, [&](run_view& view) {
        view.message(utf8_to_gbk_text("您所在IP今天已经提交次数超过限制！"),
                     utf8_to_gbk_text("友情提示"));
        returned = true;
    });
    QTRY_VERIFY(single_open_box());
    QMessageBox* box = single_open_box();
    QCOMPARE(box->windowTitle(), QStringLiteral("友情提示"));
    QCOMPARE(box->text(), QStringLiteral("您所在IP今天已经提交次数超过限制！"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QVERIFY(box->parentWidget() == nullptr);
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().front()->text(), QStringLiteral("确定"));
    QVERIFY(!returned.load());

    // The window stays usable meanwhile.
    window->tool_bar()->actions()[1]->trigger();
    QCOMPARE(window->tabs()->current_index(), 1);
    QVERIFY(!returned.load());

    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    QTRY_VERIFY(returned.load());
}

void run_test::stop_closes_the_worker_message_box()
{
    window_under_test window;
    QVERIFY(window.show());
    std::atomic<bool> returned{false};
    worker w;
    w.start(*window, [&](run_view& view) {
        view.message("a", "b");
        returned = true;
    });
    QTRY_VERIFY(single_open_box());
    w.guard.request_stop();
    QTRY_VERIFY(returned.load());
    QTRY_VERIFY(open_message_boxes().isEmpty());
}

void run_test::stop_before_any_run_changes_nothing()
{
    window_under_test window;
    QVERIFY(window.show());
    auto* domain_box = window.find<QLineEdit>("编辑框_域名");
    auto* collect = window.find<QPushButton>("按钮_采集");
    auto* keyword_box = window.find<QLineEdit>("编辑框_百度采集关键词");
    auto* baidu = window.find<QPushButton>("按钮_采集百度");
    domain_box->setEnabled(false);
    collect->setEnabled(false);
    keyword_box->setEnabled(false);
    baidu->setEnabled(false);
    window->domains().append("a.com");

    window.find<QPushButton>("按钮_停止采集")->click();
    window.find<QPushButton>("按钮_停止采集百度")->click();

    QVERIFY(!domain_box->isEnabled());
    QVERIFY(!collect->isEnabled());
    QVERIFY(!keyword_box->isEnabled());
    QVERIFY(!baidu->isEnabled());
    QCOMPARE(window->domains().size(), size_t(1));
}

void run_test::rank_word_message_box_with_stop_button()
{
    window_under_test window;
    QVERIFY(window.show());
    window->tool_bar()->actions()[1]->trigger();
    QSignalSpy finished(window.window.get(), &main_window::rank_word_run_finished);
    window.find<QLineEdit>("编辑框_域名")->clear();
    window->domains().append("imported.com");

    window.find<QPushButton>("按钮_采集")->click();
    QTRY_VERIFY(single_open_box());
    QMessageBox* box = single_open_box();
    QCOMPARE(box->text(), QStringLiteral("请输入域名"));
    QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
    QCOMPARE(box->buttons().front()->text(), QStringLiteral("确定"));

    // The stop button works while the run's box is open: the box goes, the run ends, the two
    // controls are enabled and the queue is emptied.
    QTest::mouseClick(window.find<QPushButton>("按钮_停止采集"), Qt::LeftButton);
    QVERIFY(finished.wait());
    QTRY_VERIFY(open_message_boxes().isEmpty());
    QVERIFY(window.find<QLineEdit>("编辑框_域名")->isEnabled());
    QVERIFY(window.find<QPushButton>("按钮_采集")->isEnabled());
    QCOMPARE(window->domains().size(), size_t(0));
}

void run_test::rank_word_message_dismissed_keeps_the_queue()
{
    window_under_test window;
    QVERIFY(window.show());
    QSignalSpy finished(window.window.get(), &main_window::rank_word_run_finished);
    window.find<QLineEdit>("编辑框_域名")->clear();
    window->domains().append("imported.com");

    window.find<QPushButton>("按钮_采集")->click();
    QTRY_VERIFY(single_open_box());
    single_open_box()->buttons().front()->click();
    QVERIFY(finished.wait());
    QCOMPARE(window->domains().snapshot(), std::vector<std::string>{"imported.com"});
}

void run_test::baidu_message_box_and_focus()
{
    window_under_test window;
    QVERIFY(window.show());
    window->tool_bar()->actions()[1]->trigger();
    QSignalSpy finished(window.window.get(), &main_window::baidu_run_finished);
    auto* keyword_box = window.find<QLineEdit>("编辑框_百度采集关键词");
    window->tabs()->set_current_index(0);

    window.find<QPushButton>("按钮_采集百度")->click();
    QTRY_VERIFY(single_open_box());
    QCOMPARE(single_open_box()->text(), QStringLiteral("请输入关键词"));
    QCOMPARE(keyword_box->window()->focusWidget(), keyword_box);

    QTest::mouseClick(window.find<QPushButton>("按钮_停止采集百度"), Qt::LeftButton);
    QVERIFY(finished.wait());
    QTRY_VERIFY(open_message_boxes().isEmpty());
    QVERIFY(keyword_box->isEnabled());
    QVERIFY(window.find<QPushButton>("按钮_采集百度")->isEnabled());
}

void run_test::second_click_starts_no_second_run()
{
    window_under_test window;
    QVERIFY(window.show());
    window.find<QLineEdit>("编辑框_域名")->clear();
    window.find<QLineEdit>("编辑框_百度采集关键词")->clear();
    QSignalSpy rank_finished(window.window.get(), &main_window::rank_word_run_finished);

    // Both clicks arrive before the first run has done anything: one run, one box.
    window.find<QPushButton>("按钮_采集")->click();
    window.find<QPushButton>("按钮_采集")->click();
    window.find<QPushButton>("按钮_采集百度")->click();
    window.find<QPushButton>("按钮_采集百度")->click();
    QTRY_COMPARE(open_message_boxes().size(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(open_message_boxes().size(), 2);

    for (auto* box : open_message_boxes())
        box->buttons().front()->click();
    QVERIFY(rank_finished.wait());
    QTRY_VERIFY(open_message_boxes().isEmpty());
    QCoreApplication::processEvents();
    QVERIFY(open_message_boxes().isEmpty());
}

void run_test::collect_click_makes_the_article_folder()
{
    window_under_test window;
    QVERIFY(window.show());
    QSignalSpy finished(window.window.get(), &main_window::rank_word_run_finished);
    window.find<QLineEdit>("编辑框_域名")
        ->setText(QStringLiteral("HTTP://WWW.Example.COM:8080/a/b"));
    window.find<QAbstractButton>("选择框_同时采集文章")->setChecked(true);
    window.find<QPushButton>("按钮_采集")->click();
    // The folder is made by the click itself, before the run reads anything.
    QVERIFY(std::filesystem::is_directory(window.home / "www.example.com"));
    QVERIFY(finished.wait());

    // Not ticked: no folder.
    window.find<QLineEdit>("编辑框_域名")->setText(QStringLiteral("other.example.org"));
    window.find<QAbstractButton>("选择框_同时采集文章")->setChecked(false);
    window.find<QPushButton>("按钮_采集")->click();
    QVERIFY(finished.wait());
    QVERIFY(!std::filesystem::exists(window.home / "other.example.org"));
}

void run_test::close_during_runs()
{
    window_under_test window;
    QVERIFY(window.show());
    window.find<QLineEdit>("编辑框_域名")->clear();
    window.find<QPushButton>("按钮_采集")->click();
    window.find<QPushButton>("按钮_采集百度")->click();
    QTRY_COMPARE(open_message_boxes().size(), 2);

    // Closing ends everything: the boxes go with the stops, and destroying the window joins
    // workers that have nothing left to wait for.
    QSignalSpy closed(window.window.get(), &main_window::closed);
    QVERIFY(window->close());
    QCOMPARE(closed.size(), 1);
    window.window.reset();
    QTRY_VERIFY(open_message_boxes().isEmpty());
}

QTEST_MAIN(run_test)
#include "run_test.moc"
