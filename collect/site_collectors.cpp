// Placeholder bodies until the collectors are built: each checks the domain box only.
#include "collect/rank_word_run.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

void domain_check_only(run_context& context)
{
    if (context.view.text(control_id::domain_box).empty())
        context.view.message(CIKU_GBK("请输入域名"), CIKU_GBK("提示"));
}

} // namespace

void collect_site_a(run_context& context)
{
    domain_check_only(context);
}
void collect_site_b(run_context& context)
{
    domain_check_only(context);
}
void collect_site_c(run_context& context)
{
    domain_check_only(context);
}

} // namespace ciku
