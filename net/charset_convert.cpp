// Charset conversion for fetched bodies on ICU (text/charset.h): the substituting conversion
// that turns UTF-8 pages into GBK text, and the strict recode that reports invalid input.
// Pure functions: any thread may call them.
#include "net/web_client.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

bool names_utf8(const std::string& charset)
{
    auto name = ascii_lower(charset);
    return name == "utf-8" || name == "utf8";
}

} // namespace

std::string convert_charset(const std::string& data, const std::string& from, const std::string& to,
                            std::optional<int64_t> start_position)
{
    try {
        const std::string source = from.empty() ? std::string("UTF-8") : from;
        const std::string target = to.empty() ? std::string("GBK") : to;
        std::string_view input(data);
        // A byte-order mark says how the text is stored; it is not part of the text (and GBK
        // has no character for it).
        if (names_utf8(source) && input.starts_with("\xEF\xBB\xBF"))
            input.remove_prefix(3);
        auto converted = convert_bytes(input, source, target, true);
        if (!converted)
            return {};
        if (!start_position)
            return std::move(*converted);
        if (*start_position < 0 || static_cast<uint64_t>(*start_position) > converted->size())
            return {};
        return converted->substr(static_cast<size_t>(*start_position));
    } catch (...) {
        return {};
    }
}

std::string utf8_to_gbk(const std::string& data, const std::string& from, const std::string& to,
                        std::optional<int64_t> start_position)
{
    return convert_charset(data, from, to, start_position);
}

std::string recode_bytes(const std::string& data, const std::string& from, const std::string& to)
{
    try {
        return convert_bytes(data, from, to, false).value_or(std::string());
    } catch (...) {
        return {};
    }
}

} // namespace ciku
