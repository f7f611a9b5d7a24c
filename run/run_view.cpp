/*
 * Maps control and list identifiers to the names of the window's controls, as written in the
 * window's own language, one case per identifier.
 */
#include "run/run_view.h"

namespace ciku
{

const char* control_name(control_id id)
{
    switch (id) {
    case control_id::domain_box:
        return "编辑框_域名";
    case control_id::baidu_keyword_box:
        return "编辑框_百度采集关键词";
    case control_id::filter_box:
        return "编辑框_筛选关键词";
    case control_id::store_box:
        return "选择框_关键词入库";
    case control_id::articles_box:
        return "选择框_同时采集文章";
    case control_id::seo_box:
        return "选择框_同时采集SEO信息";
    case control_id::hint_label:
        return "标签_提示";
    case control_id::progress_label:
        return "标签_进度";
    case control_id::count_label:
        return "标签_数据库容量";
    case control_id::collect_button:
        return "按钮_采集";
    case control_id::baidu_button:
        return "按钮_采集百度";
    case control_id::filter_button:
        return "按钮_筛选";
    }
    // An identifier outside the listed cases gives the empty string.
    return "";
}

const char* list_name(list_id id)
{
    switch (id) {
    case list_id::rank_words:
        return "超级列表框_权重词结果";
    case list_id::baidu:
        return "超级列表框_百度快照";
    case list_id::library:
        return "超级列表框_关键词库展示";
    }
    // An identifier outside the listed cases gives the empty string.
    return "";
}

} // namespace ciku
