// The cookie merge: folds the cookies a response sets into a caller's cookie text.
// Pure functions over their arguments: any thread may call them.
#include <algorithm>

#include "net/fetch_steps.h"
#include "net/web_client.h"
#include "text/gbk_text.h"

namespace ciku
{

// The name is the text before the first '=', with blanks stripped; an item without '=' is its own
// name.
std::string cookie_name(const std::string& item)
{
    return strip_blanks(item.substr(0, item.find('=')));
}

// Keeps the first copy of each exact piece, in order, and drops the trailing delimiter; empty text
// gives empty text.
std::string dedupe_list(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> kept;
    for (auto& item : net_detail::split_pieces(text, delimiter)) {
        if (std::find(kept.begin(), kept.end(), item) == kept.end())
            kept.push_back(std::move(item));
    }
    std::string out;
    for (const auto& item : kept)
        out += item + delimiter;
    out.resize(out.size() - std::min(out.size(), delimiter.size()));
    return out;
}

// Both arguments lose their blanks first, so splitting at ";" yields bare items. New cookies come
// first, then each old one whose name is not set again. For example, "a=1; b=2" with "b=3" gives
// "b=3; a=1".
std::string merge_cookies(std::string& cookie, std::string& new_cookies)
{
    cookie = net_detail::remove_blanks(cookie);
    new_cookies = net_detail::remove_blanks(new_cookies);

    auto merged = net_detail::split_pieces(new_cookies, ";");
    for (auto& item : net_detail::split_pieces(cookie, ";")) {
        auto name = cookie_name(item);
        bool set_again = std::any_of(merged.begin(), merged.end(),
                                     [&](const std::string& m) { return cookie_name(m) == name; });
        if (!set_again)
            merged.push_back(std::move(item));
    }

    std::string joined;
    for (const auto& item : merged) {
        // A cookie ending in "=deleted" is dropped rather than sent.
        if (!item.ends_with("=deleted"))
            joined += item + "; ";
    }
    joined.resize(joined.size() - std::min<size_t>(joined.size(), 2));
    cookie = dedupe_list(joined, "; ");
    return cookie;
}

} // namespace ciku
