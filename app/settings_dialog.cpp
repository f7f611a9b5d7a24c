/*
 * Shows the program's network settings (a shared proxy, a proxy list file, and a proxy and cookie
 * file per site), checks them, and writes them back to the home's settings file. The constructor
 * builds the fields, then reads the file and fills them, and save() checks them and writes them.
 * The test button runs one fetch on a jthread. Its outcome comes back to the dialog's thread by a
 * queued call that emits test_finished. The test button's enabled state is the only record that a
 * test is running.
 */
#include "app/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt_text.h"
#include "app/window_dialogs.h"
#include "net/web_client.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

// sites, site_keys and site_caption are parallel by index 0–3. The per-site box arrays follow the
// same index, so row i of the grid always stands for the same site.
constexpr network_site sites[4] = {network_site::site_a, network_site::site_b, network_site::site_c,
                                   network_site::baidu};
const char* const site_keys[4] = {"a", "b", "c", "baidu"};

// Index 3, and any other index above 2, falls to the default case.
QString site_caption(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("晴岚");
    case 1:
        return QStringLiteral("站长工具");
    case 2:
        return QStringLiteral("去查网");
    default:
        return QStringLiteral("百度");
    }
}

// The settings hold UTF-8 text, unlike the core's GBK, so they convert with fromStdString rather
// than to_qstring.
QString utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Trimmed so that a stray space around a proxy or file name neither fails the proxy check nor
// lands in the file.
std::string field_text(const QLineEdit* box)
{
    return box->text().trimmed().toStdString();
}

// The outcome of one test fetch, as the dialog shows it (UTF-8).
std::string test_fetch(const std::string& proxy, const std::string& address, std::stop_token stop)
{
    web_client web(stop);
    web.set_proxy(proxy);
    std::string headers;
    fetch_options options;
    // The raw headers are kept only so the status line can be shown.
    options.raw_headers_out = &headers;
    const std::string body = web.fetch_page(address, options);
    // A stopped fetch yields nothing, and the worker then posts no result.
    if (stop.stop_requested())
        return {};
    const std::string route =
        proxy.empty() ? std::string("直接连接") : "经代理 " + proxy_without_credentials(proxy);
    // The client's error text is GBK and is converted so the whole outcome stays UTF-8.
    if (const std::string& failure = web.last_outcome().error; !failure.empty())
        return "失败：" + gbk_to_utf8(failure);
    // The status is the first header line. For "HTTP/1.1 200 OK\r\nServer: …" that is "HTTP/1.1
    // 200 OK". With no CRLF, find gives npos and the whole header text is kept.
    const std::string status = headers.substr(0, headers.find("\r\n"));
    return "成功（" + route + "）：" + status + "，" + std::to_string(body.size()) + " 字节";
}

} // namespace

settings_dialog::settings_dialog(std::filesystem::path home, window_dialogs& dialogs,
                                 QWidget* parent)
    : QDialog(parent), m_home(std::move(home)), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("设置"));
    setWindowTitle(QStringLiteral("设置"));
    auto* layout = new QVBoxLayout(this);

    // Stays hidden unless reading the file below reports a fault.
    m_fault_label = new QLabel(this);
    m_fault_label->setObjectName(QStringLiteral("标签_设置文件错误"));
    m_fault_label->setWordWrap(true);
    m_fault_label->setStyleSheet(QStringLiteral("color: #b00000"));
    m_fault_label->hide();
    layout->addWidget(m_fault_label);

    // CIKU_PROXY stands over every proxy of the file: say so, or the fields below would seem
    // to work and not.
    if (const std::string over = proxy_from_environment(); !over.empty()) {
        auto* note = new QLabel(QStringLiteral("环境变量 CIKU_PROXY 已设置（") +
                                    utf8(proxy_without_credentials(over)) +
                                    QStringLiteral("）：所有请求都经它发出，下面的代理设置在"
                                                   "它取消之前不起作用。"),
                                this);
        note->setObjectName(QStringLiteral("标签_代理环境变量"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    auto* network = new QGroupBox(QStringLiteral("网络"), this);
    auto* network_grid = new QGridLayout(network);
    network_grid->addWidget(new QLabel(QStringLiteral("代理（所有请求）"), network), 0, 0);
    m_proxy_box = new QLineEdit(network);
    m_proxy_box->setObjectName(QStringLiteral("编辑框_代理"));
    m_proxy_box->setPlaceholderText(QStringLiteral("socks5h://主机:端口 或 http://主机:端口"));
    network_grid->addWidget(m_proxy_box, 0, 1, 1, 2);
    // add_file_row returns the edit box. Its browse button is already wired to fill it.
    m_proxy_list_box =
        add_file_row(network_grid, 1, QStringLiteral("代理列表文件"), "编辑框_代理列表",
                     QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    m_proxy_list_box->setPlaceholderText(QStringLiteral("每行一个代理，每个域名或关键词轮换"));
    layout->addWidget(network);

    auto* site_group = new QGroupBox(QStringLiteral("各站点（代理优先于上面的设置）"), this);
    auto* site_grid = new QGridLayout(site_group);
    site_grid->addWidget(new QLabel(QStringLiteral("代理"), site_group), 0, 1);
    site_grid->addWidget(new QLabel(QStringLiteral("Cookie文件（cookies.txt）"), site_group), 0, 2);
    // Each row i gets a caption, a proxy box, a cookie box and a browse button, each named with
    // site_keys[i]. Row 3, for example, gets 编辑框_代理_baidu and 编辑框_Cookie_baidu.
    for (int i = 0; i < 4; ++i) {
        site_grid->addWidget(new QLabel(site_caption(i), site_group), i + 1, 0);
        auto* proxy = new QLineEdit(site_group);
        proxy->setObjectName(QStringLiteral("编辑框_代理_") + QString::fromLatin1(site_keys[i]));
        site_grid->addWidget(proxy, i + 1, 1);
        m_site_proxy_boxes[i] = proxy;
        auto* cookies = new QLineEdit(site_group);
        cookies->setObjectName(QStringLiteral("编辑框_Cookie_") +
                               QString::fromLatin1(site_keys[i]));
        site_grid->addWidget(cookies, i + 1, 2);
        m_site_cookie_boxes[i] = cookies;
        auto* browse = new QPushButton(QStringLiteral("浏览…"), site_group);
        browse->setObjectName(QStringLiteral("按钮_浏览Cookie_") +
                              QString::fromLatin1(site_keys[i]));
        connect(browse, &QPushButton::clicked, this, [this, cookies] {
            choose_into(cookies, QStringLiteral("Cookie文件 (*.txt);;所有文件 (*)"));
        });
        site_grid->addWidget(browse, i + 1, 3);
    }
    site_grid->setColumnStretch(1, 2);
    site_grid->setColumnStretch(2, 3);
    layout->addWidget(site_group);

    auto* test_group = new QGroupBox(QStringLiteral("测试代理"), this);
    auto* test_grid = new QGridLayout(test_group);
    test_grid->addWidget(new QLabel(QStringLiteral("测试地址"), test_group), 0, 0);
    m_test_address_box = new QLineEdit(QStringLiteral("http://www.baidu.com/"), test_group);
    m_test_address_box->setObjectName(QStringLiteral("编辑框_测试地址"));
    test_grid->addWidget(m_test_address_box, 0, 1);
    m_test_button = new QPushButton(QStringLiteral("测试"), test_group);
    m_test_button->setObjectName(QStringLiteral("按钮_测试"));
    connect(m_test_button, &QPushButton::clicked, this, &settings_dialog::start_test);
    test_grid->addWidget(m_test_button, 0, 2);
    m_test_label =
        new QLabel(QStringLiteral("经“代理”一栏的代理（为空时用代理列表的第一个）取一次测试地址。"),
                   test_group);
    m_test_label->setObjectName(QStringLiteral("标签_测试结果"));
    m_test_label->setWordWrap(true);
    m_test_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    test_grid->addWidget(m_test_label, 1, 0, 1, 3);
    layout->addWidget(test_group);

    auto* buttons = new QDialogButtonBox(this);
    auto* save_button = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    save_button->setObjectName(QStringLiteral("按钮_保存设置"));
    auto* cancel_button = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel_button->setObjectName(QStringLiteral("按钮_取消设置"));
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The signal is emitted on the dialog's thread. Re-enabling the button here is what ends the
    // testing state that start_test and testing() depend on.
    connect(this, &settings_dialog::test_finished, this, [this](const QString& outcome) {
        m_test_label->setText(outcome);
        m_test_button->setEnabled(true);
    });

    // The width is fixed at 640. The height comes from the finished layout's hint.
    resize(640, sizeHint().height());

    // The read comes after every box exists, because fill_fields writes into all of them. A faulty
    // file still fills the fields with whatever read.settings holds, and the label warns that
    // saving replaces it.
    const settings_read read = read_settings(settings_file(m_home));
    if (read.error) {
        m_fault_label->setText(QStringLiteral("设置文件有误，保存将替换它：") +
                               utf8(read.error->text()));
        m_fault_label->show();
    }
    fill_fields(read.settings);
}

settings_dialog::~settings_dialog()
{
    // Lets a running fetch return early and skip posting its result to a dialog that is going
    // away. The jthread member then joins as it is destroyed.
    m_test.request_stop();
}

QLineEdit* settings_dialog::add_file_row(QGridLayout* grid, int row, const QString& caption,
                                         const char* name, const QString& filter)
{
    QWidget* owner = grid->parentWidget();
    grid->addWidget(new QLabel(caption, owner), row, 0);
    auto* box = new QLineEdit(owner);
    box->setObjectName(QString::fromUtf8(name));
    grid->addWidget(box, row, 1);
    auto* browse = new QPushButton(QStringLiteral("浏览…"), owner);
    // The button's name is the box's name without its first four characters. 编辑框_代理列表 gives
    // 按钮_浏览代理列表.
    browse->setObjectName(QStringLiteral("按钮_浏览") + QString::fromUtf8(name).mid(4));
    connect(browse, &QPushButton::clicked, this, [this, box, filter] { choose_into(box, filter); });
    grid->addWidget(browse, row, 2);
    return box;
}

void settings_dialog::choose_into(QLineEdit* box, const QString& filter)
{
    file_request request;
    request.name = QStringLiteral("通用对话框_打开");
    request.save = false;
    // An empty box starts the dialog in the home folder. Otherwise it starts in the folder of the
    // file already named.
    request.folder =
        box->text().isEmpty() ? path_to_qstring(m_home) : QFileInfo(box->text()).absolutePath();
    // "文本文件 (*.txt);;所有文件 (*)" splits into two filter entries.
    request.filters = filter.split(QStringLiteral(";;"));
    const QString file = m_dialogs.choose_file(request);
    // A cancelled dialog returns an empty name, which leaves the box as it was.
    if (!file.isEmpty())
        box->setText(file);
}

program_settings settings_dialog::settings_from_fields() const
{
    program_settings settings;
    settings.proxy = field_text(m_proxy_box);
    settings.proxy_list = field_text(m_proxy_list_box);
    for (int i = 0; i < 4; ++i) {
        site_settings& site = settings.site(sites[i]);
        site.proxy = field_text(m_site_proxy_boxes[i]);
        site.cookies = field_text(m_site_cookie_boxes[i]);
    }
    return settings;
}

void settings_dialog::fill_fields(const program_settings& settings)
{
    m_proxy_box->setText(utf8(settings.proxy));
    m_proxy_list_box->setText(utf8(settings.proxy_list));
    for (int i = 0; i < 4; ++i) {
        const site_settings& site = settings.site(sites[i]);
        m_site_proxy_boxes[i]->setText(utf8(site.proxy));
        m_site_cookie_boxes[i]->setText(utf8(site.cookies));
    }
}

bool settings_dialog::save()
{
    // Checks run in order: the shared proxy, each site's proxy in row order, then the proxy list.
    // The first failure shows a message and returns false with the dialog still open. Only a
    // successful write accepts it.
    const program_settings settings = settings_from_fields();
    auto check = [this](const std::string& proxy, const QString& field) {
        // An empty proxy passes, since it means no proxy for that field.
        if (proxy.empty() || valid_proxy_address(proxy))
            return true;
        m_dialogs.message(field + QStringLiteral("的代理地址须以 http://、https://、socks5:// 或 "
                                                 "socks5h:// 开头，后接主机和端口。"),
                          QStringLiteral("提示"));
        return false;
    };
    if (!check(settings.proxy, QStringLiteral("“代理”")))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!check(settings.site(sites[i]).proxy,
                   QStringLiteral("“") + site_caption(i) + QStringLiteral("”")))
            return false;

    // A proxy list that cannot be used is caught here, not at the next run.
    if (!settings.proxy_list.empty()) {
        std::optional<settings_error> fault;
        // The list itself is dropped. Only whether reading it found a fault matters here.
        read_proxy_list(list_path(settings.proxy_list), fault);
        if (fault) {
            m_dialogs.message(utf8(fault->text()), QStringLiteral("提示"));
            return false;
        }
    }

    std::string why;
    if (!write_settings(settings_file(m_home), settings, why)) {
        m_dialogs.message(QStringLiteral("设置未保存：") + utf8(why), QStringLiteral("提示"));
        return false;
    }
    accept();
    return true;
}

std::filesystem::path settings_dialog::list_path(const std::string& name) const
{
    // As the settings file reads it: relative names count from the home.
    const std::filesystem::path path(name);
    // "proxies.txt", for example, becomes home/proxies.txt, and an absolute path is kept as is.
    return path.is_absolute() ? path : m_home / path;
}

void settings_dialog::start_test()
{
    // A second click while a test runs is ignored, so only one worker exists at a time.
    if (testing())
        return;
    std::string proxy = field_text(m_proxy_box);
    // With the 代理 field empty, the test takes the first entry of the proxy list, as the label
    // under the button says.
    if (proxy.empty() && !field_text(m_proxy_list_box).empty()) {
        std::optional<settings_error> fault;
        const auto listed = read_proxy_list(list_path(field_text(m_proxy_list_box)), fault);
        if (fault) {
            m_test_label->setText(QStringLiteral("失败：") + utf8(fault->text()));
            return;
        }
        proxy = listed.front();
    }
    if (!proxy.empty() && !valid_proxy_address(proxy)) {
        m_test_label->setText(QStringLiteral("失败：代理地址须以 http://、https://、socks5:// 或 "
                                             "socks5h:// 开头"));
        return;
    }
    const std::string address = field_text(m_test_address_box);
    m_test_button->setEnabled(false);
    m_test_label->setText(QStringLiteral("正在测试…"));
    // The earlier worker has already posted its result, since the button stayed disabled until
    // then. This join only waits for that thread to exit before its jthread is replaced.
    if (m_test.joinable())
        m_test.join();
    // proxy and address are copied into the worker, so later edits to the fields do not change a
    // running test.
    m_test = std::jthread([this, proxy, address](std::stop_token stop) {
        const std::string outcome = test_fetch(proxy, address, stop);
        // A requested stop means the dialog is being destroyed, so nothing is posted back to it.
        if (stop.stop_requested())
            return;
        const QString text = QString::fromStdString(outcome);
        // The result travels to the dialog's thread through a queued call on this, and the signal
        // is emitted there.
        QMetaObject::invokeMethod(
            this, [this, text] { emit test_finished(text); }, Qt::QueuedConnection);
    });
}

bool settings_dialog::testing() const
{
    // The button is disabled from start_test until the test_finished handler re-enables it.
    return !m_test_button->isEnabled();
}

} // namespace ciku
