// Date-times as text: the library rows' time stamps and the other styles of the formatter.
// Pure functions over their arguments (and the clock): any thread may call them at once.
#include "text/time_text.h"

#include <array>
#include <ctime>

#include "text/charset.h"

namespace ciku
{
namespace
{

// Left-pads with zeros to at least two characters: 7 gives "07", while 123 stays "123".
std::string two_digits(int value)
{
    std::string text = std::to_string(value);
    if (text.size() < 2)
        text.insert(0, 2 - text.size(), '0');
    return text;
}

// The fields each time_part selects, as indexes into year, month, day, hour, minute, second.
struct field_range {
    int first;
    int last;
};
// Indexed by the value of time_part, so its order must follow that enum. For example, time (index
// 3) covers fields 3 to 5, which are hour, minute and second.
constexpr std::array<field_range, 6> part_fields{{{0, 5}, {0, 2}, {1, 2}, {3, 5}, {3, 4}, {4, 5}}};

} // namespace

date_time local_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, the result has every field zero.
    if (!localtime_r(&now, &local))
        return {};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string time_to_text(std::optional<date_time> time, time_style style_choice,
                         time_part part_choice)
{
    const auto style = static_cast<int>(style_choice);
    const auto part = static_cast<int>(part_choice);
    // The casts let a value outside the enums arrive here, and this check catches it before it can
    // index any of the tables below.
    if (style < 0 || style > static_cast<int>(time_style::digits_only) || part < 0 ||
        part >= static_cast<int>(part_fields.size()))
        return CIKU_GBK("时间_到文本() 命令参数填写有误");
    const date_time t = time ? *time : local_now();

    static const std::array<std::string, 6> units{CIKU_GBK("年"), CIKU_GBK("月"), CIKU_GBK("日"),
                                                  CIKU_GBK("时"), CIKU_GBK("分"), CIKU_GBK("秒")};

    if (style_choice == time_style::chinese_units && part_choice == time_part::date_and_time) {
        // Plain numbers, and the time only as far as it is not zero from the right.
        std::string text = std::to_string(t.year) + units[0] + std::to_string(t.month) + units[1] +
                           std::to_string(t.day) + units[2];
        // Checked from the seconds upward. With hour 9, minute 0 and second 0, only "9时" is added.
        // With hour 0 and minute 5, both "0时5分" are written.
        if (t.second != 0)
            return text + std::to_string(t.hour) + units[3] + std::to_string(t.minute) + units[4] +
                   std::to_string(t.second) + units[5];
        if (t.minute != 0)
            return text + std::to_string(t.hour) + units[3] + std::to_string(t.minute) + units[4];
        if (t.hour != 0)
            return text + std::to_string(t.hour) + units[3];
        return text;
    }

    const std::array<std::string, 6> fields{std::to_string(t.year), two_digits(t.month),
                                            two_digits(t.day),      two_digits(t.hour),
                                            two_digits(t.minute),   two_digits(t.second)};
    // Each array is indexed by style. chinese_units (index 0) joins with nothing, because its unit
    // follows each field.
    static constexpr std::array<const char*, 4> date_joins{"", "-", "/", ""};
    static constexpr std::array<const char*, 4> time_joins{"", ":", "/", ""};
    static constexpr std::array<const char*, 4> middles{"", " ", " ", ""};

    const field_range range = part_fields[static_cast<size_t>(part)];
    std::string text;
    for (int f = range.first; f <= range.last; ++f) {
        if (f > range.first) {
            // Reached only when the range starts in the date and runs into the time, which is
            // date_and_time. With dashes this gives "-" inside the date, a space here and ":"
            // inside the time.
            if (f == 3)
                text += middles[static_cast<size_t>(style)];
            else
                text += f < 3 ? date_joins[static_cast<size_t>(style)]
                              : time_joins[static_cast<size_t>(style)];
        }
        text += fields[static_cast<size_t>(f)];
        // So the other chinese_units parts keep the padded digits: hour_minute with 9:05 gives
        // "09时05分".
        if (style_choice == time_style::chinese_units)
            text += units[static_cast<size_t>(f)];
    }
    return text;
}

} // namespace ciku
