// Placeholder body until the Baidu collector is built: the keyword check only.
#include "mining/baidu_run.h"
#include "text/charset.h"

namespace ciku
{

void collect_baidu(baidu_context& context)
{
    if (context.view.text(control_id::baidu_keyword_box).empty()) {
        context.view.set_focus(control_id::baidu_keyword_box);
        context.view.message(CIKU_GBK("请输入关键词"), CIKU_GBK("提示"));
    }
}

} // namespace ciku
