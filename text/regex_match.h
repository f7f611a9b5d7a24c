// Regular-expression matching over whole pages on Boost.Regex: every match of a pattern with
// its groups, and the text of one group.
//
// Options fixed for every call: Perl syntax, ASCII letter case ignored ("regex_first_groups"
// respects it), "." matching every byte including CR and LF, "^" and "$" only at the start
// and the end of the whole source. Patterns and sources are GBK bytes matched byte by byte.
//
// The search is driven here, one anchored attempt at each place a match can begin, so that it
// can honour a stop request and a time budget between attempts. The matches found are those
// of Boost's own repeated search. No exception leaves these functions: when the engine gives
// up (complexity limit, memory) or the budget runs out, the matches found so far are kept.
//
// Pure functions: any thread may call them at once.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace ciku
{

struct regex_group {
    bool matched = false;
    size_t offset = 0; // 0-based byte offset in the source
    size_t length = 0;
};

// One match: group 0 is the whole match, group k the k-th capturing group.
struct regex_match {
    std::vector<regex_group> groups;
};

struct regex_limits {
    std::stop_token stop;                   // a stop request ends the search
    std::chrono::milliseconds budget{4000}; // time allowed for one search
};

// Replaces matches with every match of pattern in source and returns the status text: the
// number of matches in decimal, or one of three failure texts whose integer value is 0
// ("错误：原文本为空", "错误：正则创建失败，请检查正则表达式语句是否有误！",
// "匹配失败，请检检查正则语句是否有误，数量：0"; GBK). On the first two matches is untouched.
std::string regex_all_matches(const std::string& pattern, const std::string& source,
                              std::vector<regex_match>& matches, const regex_limits& limits = {});

// The bytes of group k of match in source; empty when the group did not take part or the
// pattern has no group k.
std::string group_text(const regex_match& match, const std::string& source, int k);

// Runs pattern over source (letter case respected); empties items, then appends for every
// match the text of group 1 when the pattern has exactly one group, the whole match when it
// has none, nothing when it has more. Returns the number of items.
int regex_first_groups(const std::string& pattern, const std::string& source,
                       std::vector<std::string>& items, const regex_limits& limits = {});

} // namespace ciku
