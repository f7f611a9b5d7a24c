// Pages as the three keyword-data sites serve them, for the fixture server: count pages and
// result pages built from rows, in the charset each site uses (site A UTF-8, sites B and C
// GBK). Used by the collector suites and the site A benchmark.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fixture_server.h"
#include "text/charset.h"

namespace ciku::testing
{

// One result row; texts in UTF-8 (converted to the site's charset when the page is built).
struct site_row {
    std::string keyword;
    std::string rank;          // ranking position
    std::string search_volume; // search volume (site B: the index figure)
    std::string pc_volume;     // site A only
    std::string mobile_volume; // site A only
    std::string indexed_pages;
    std::string link;  // the Baidu link the run resolves; "/..." is on the fixture server
    std::string title; // as the site writes it, markup included
};

inline std::string gbk(const std::string& utf8)
{
    return utf8_to_gbk_text(utf8);
}

// The address a row's link is written with: a target on the shared fixture server as a full
// address, anything else as it is.
inline std::string link_address(const std::string& link)
{
    return link.starts_with("/") ? fixture_server::shared().url(link) : link;
}

// Site A (UTF-8): every page carries the record count after "<span class="red"> " and its
// rows; the count page is result page 1.
inline std::string site_a_row_html(int number, const site_row& r)
{
    return "<td>" + std::to_string(number) +
           "</td>\r\n"
           "<td class=\"blue t_l word\">\r\n"
           "<a rel=\"nofollow\" target=\"_blank\" href=\"/q?w=" +
           std::to_string(number) + "\">" + r.keyword +
           "</a> <i>new</i>\r\n"
           "<td class=\"blue\" align=\"center\"><span class=\"pos\">" +
           r.rank +
           "</span></td>\r\n"
           "<td align=\"right\">\r\n"
           "<a target=\"_blank\" class=\"zhishu\" href=\"/z\">" +
           r.search_volume +
           "</a>\r\n"
           "</td>\r\n"
           "<td align=\"right\">" +
           r.pc_volume +
           "</td>\r\n"
           "<td align=\"right\">" +
           r.mobile_volume +
           "</td>\r\n"
           "<td align=\"right\">\r\n"
           "<a rel=\"nofollow\" target=\"_blank\" href=\"/s\">" +
           r.indexed_pages +
           "</a>\r\n"
           "</td>\r\n"
           "<td class=\"blue t_l\">\r\n"
           "</a>\r\n"
           "<a name=\"baiduLink\" rel=\"nofollow\" target=\"_blank\" href=\"" +
           link_address(r.link) + "\">" + r.title + "\n</td>";
}

// A site A page as the server answers it (UTF-8).
inline fixture_response site_a_response(std::string body,
                                        std::string content_type = "text/html; charset=utf-8")
{
    return fixture_response::ok(std::move(body), std::move(content_type));
}

inline std::string site_a_page(const std::string& count, const std::vector<site_row>& rows,
                               int first_number = 1)
{
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body>"
                       "<div>找到 <span class=\"red\"> " +
                       count + "</span> 条</div><table>\r\n";
    for (size_t i = 0; i < rows.size(); ++i)
        page += "<tr>\r\n" + site_a_row_html(first_number + static_cast<int>(i), rows[i]) +
                "\r\n</tr>\r\n";
    return page + "</table></body></html>";
}

// Site B (GBK). The count sits between "关键词数：<font color="blue">" and "</font>".
inline std::string site_b_count_page(const std::string& count, const std::string& error = {})
{
    std::string page = "<html><body>";
    if (!error.empty())
        page += "<div class=\"errormsg\">" + error + "</div>";
    page += "<p>关键词数：<font color=\"blue\">" + count + "</font></p></body></html>";
    return gbk(page);
}

inline std::string site_b_row_html(int number, const site_row& r)
{
    const std::string b48(48, ' ');
    return "<tr >\r\n" + std::string(49, ' ') + "<td class=\"rowid\">" + std::to_string(number) +
           "</td>" + b48 + "<td nowrap=\"nowrap\"><a href=\"/kw\" target=\"_blank\">" + r.keyword +
           "</a></td>\r\n" + b48 + "<td nowrap=\"nowrap\"><a href=\"/idx\" target=\"_blank\">" +
           r.search_volume + "</a></td>\r\n" + b48 + "<td nowrap=\"nowrap\">" + r.rank +
           "</td>\r\n" + b48 + "<td nowrap=\"nowrap\">" + r.indexed_pages + "</td>\r\n" +
           std::string(96, ' ') + "<td colspan=\"2\" nowrap=\"nowrap\"><a href=\"" +
           link_address(r.link) + "\" target=\"_blank\">" + r.title + "</a></td>\r\n" + b48 +
           "</tr>\r\n";
}

inline std::string site_b_result_page(const std::vector<site_row>& rows, int first_number = 1)
{
    std::string page = "<html><body><table>\r\n";
    for (size_t i = 0; i < rows.size(); ++i)
        page += site_b_row_html(first_number + static_cast<int>(i), rows[i]);
    return gbk(page + "</table></body></html>");
}

// Site C (GBK): every page carries the record count between "累计找到<strong>" and
// "</strong>条记录</td>" and its rows; the count page is result page 1.
inline std::string site_c_row_html(int number, const site_row& r)
{
    return "<tr  bgcolor=\"#F7F7F7\">\r\n<td height=\"34\" align=\"center\">" +
           std::to_string(number) +
           "</td>\r\n<td height=\"34\" align=\"left\"><a href=\"/kw\" target=\"_blank\">" +
           r.keyword + "</a></td>\r\n<td height=\"34\" align=\"center\">第" + r.rank +
           "位</td>\r\n<td height=\"34\" align=\"right\">" + r.search_volume +
           "</td>\r\n<td height=\"34\" align=\"right\">" + r.indexed_pages +
           "</td>\r\n<td height=\"34\" align=\"left\"><a href=\"" + link_address(r.link) +
           "\" target=\"_blank\">" + r.title + "</a> <span>x</span></td>\r\n</tr>\r\n";
}

inline std::string site_c_page(const std::string& count, const std::vector<site_row>& rows,
                               int first_number = 1, const std::string& notice = {})
{
    std::string page = "<html><body>" + notice + "<table><tr><td>累计找到<strong>" + count +
                       "</strong>条记录</td></tr>\r\n";
    for (size_t i = 0; i < rows.size(); ++i)
        page += site_c_row_html(first_number + static_cast<int>(i), rows[i]);
    return gbk(page + "</table></body></html>");
}

// An article page (GBK) whose one paragraph is the article.
inline std::string article_page(const std::string& sentence)
{
    return gbk("<html><head><title>t</title></head><body><div class=\"nav\">首页</div>"
               "<div class=\"content\"><p>" +
               sentence + "</p></div></body></html>");
}

} // namespace ciku::testing
