// What a run asks of the window: read a box, set a label, enable a control, fill a list, show
// a message, open an address. The window implements it by carrying each call to the window
// thread and waiting for it; ciku-cli by printing; tests by recording.
//
// A view serves one run and is called from that run's thread only. Texts are GBK.
//
// Stopping: once the stop of the run has been handled (run_guard::request_stop returned), a
// view carries out no further effect of that run: append_row returns -1, the other effects do
// nothing, message returns at once. An implementation checks this on the thread that carries
// out the effect (the window thread for the window), so that no effect slips through between
// the stop click and the act. message also returns when a stop is requested while it waits.
#pragma once

#include <string>
#include <vector>

#include "run/reasons.h"

namespace ciku
{

// The three result lists.
enum class list_id {
    rank_words, // 超级列表框_权重词结果
    baidu,      // 超级列表框_百度快照
    library,    // 超级列表框_关键词库展示
};

// The controls a run reads or writes.
enum class control_id {
    domain_box,        // 编辑框_域名
    baidu_keyword_box, // 编辑框_百度采集关键词
    filter_box,        // 编辑框_筛选关键词
    store_box,         // 选择框_关键词入库
    articles_box,      // 选择框_同时采集文章
    seo_box,           // 选择框_同时采集SEO信息
    hint_label,        // 标签_提示
    progress_label,    // 标签_进度
    count_label,       // 标签_数据库容量
    collect_button,    // 按钮_采集
    baidu_button,      // 按钮_采集百度
    filter_button,     // 按钮_筛选
};

// The control's name in the window (its objectName), UTF-8.
const char* control_name(control_id id);
const char* list_name(list_id id);

class run_view
{
public:
    virtual ~run_view() = default;

    // Text of an edit box; ticked state of a check box.
    virtual std::string text(control_id box) = 0;
    virtual bool ticked(control_id box) = 0;

    virtual void set_enabled(control_id control, bool enabled) = 0;
    // Caption of a label. Every call is one write, also when the text is unchanged.
    virtual void set_caption(control_id label, const std::string& text) = 0;
    virtual void set_focus(control_id control) = 0;

    // Deletes every row; with remove_columns every column too.
    virtual void clear_list(list_id list, bool remove_columns) = 0;
    // Appends a column with its heading and sets its width in pixels.
    virtual void add_column(list_id list, const std::string& heading, int width) = 0;
    // Appends an empty row; its 0-based index, or -1 when the run's stop has been handled.
    virtual int append_row(list_id list) = 0;
    // Sets the row's cells from column 0 on, then scrolls the row into view. The row is then
    // complete: the command line prints it here.
    virtual void set_row(list_id list, int row, const std::vector<std::string>& cells) = 0;
    // Appends complete rows at once (the library query's batches).
    virtual void append_rows(list_id list, std::vector<std::vector<std::string>> rows) = 0;
    // Every column as wide as its heading's and longest cell's byte length x 6 + 12.
    virtual void fit_columns(list_id list) = 0;

    // A message box with one OK button; returns when it is dismissed or the run is stopped.
    virtual void message(const std::string& text, const std::string& caption) = 0;
    // Opens an address in the user's web browser; does not wait for it.
    virtual void browse(const std::string& url) = 0;

    // Why a step produced nothing: the code, a short text (the error, the status) and the
    // address concerned (may be empty). Shown, never asked about; does not wait.
    virtual void report_reason(reason_code code, const std::string& text,
                               const std::string& address) = 0;
    // Where the run stands now (see run/reasons.h); called whenever it changes.
    virtual void report_progress(const run_progress& progress) = 0;
};

} // namespace ciku
