// A small regular-expression object with script-style options, on ICU's regex over the UTF-16
// form of the GBK text (JavaScript-like syntax, \uXXXX escapes, "." never matching a line
// feed). The article extraction lists and counts matches with it.
//
// One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ciku
{

class script_regex
{
public:
    script_regex();
    ~script_regex();
    script_regex(const script_regex&) = delete;
    script_regex& operator=(const script_regex&) = delete;

    // Runs pattern over source and keeps the matches and a copy of source. With
    // quote_placeholder every "#引号" in the pattern stands for a double quote. False when the
    // pattern is rejected; an empty result is still true.
    bool search(const std::string& pattern, const std::string& source, bool case_sensitive = false,
                bool multiline = true, bool global = true, bool quote_placeholder = false);
    std::string pattern_text() const;
    std::string replace(const std::string& replacement) const;
    int match_count() const;
    // i is 1-based. position, when given, receives the 0-based byte offset of the returned
    // text in the stored source, looked up from the match's first byte.
    std::string match_text(int i, int64_t* position = nullptr) const;
    std::string sub_match_text(int i, int k, int64_t* position = nullptr) const;
    int sub_match_count() const;

private:
    struct state;
    std::unique_ptr<state> m_state;
};

// The byte offsets in source of the characters whose code point lies in [low, high], source
// decoded as a search decodes it: the places where a search for the one-character class
// [\uLOW-\uHIGH] (BMP code points) matches, found without running a regex.
std::vector<uint32_t> class_match_offsets(const std::string& source, char16_t low, char16_t high);

} // namespace ciku
