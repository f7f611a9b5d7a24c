// Date-times written as text in four separator styles and six field selections.
// Pure functions: any thread may call them at once.
#pragma once

#include <optional>
#include <string>

namespace ciku
{

struct date_time {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

date_time local_now();

// How the fields are joined: 年月日时分秒 after the fields; "-" in the date, ":" in the
// time and " " between them; "/" everywhere with " " between; or the digits run together.
enum class time_style { chinese_units, dashes, slashes, digits_only };
// Which fields are written.
enum class time_part { date_and_time, date, month_day, time, hour_minute, minute_second };

// A date-time as text. In the chinese_units style, date_and_time is written with plain
// numbers and the time only as far as it is not zero from the right; every other form writes
// each field with two digits (the year as it is). An omitted time is the current local time.
// A style or part outside the enums gives the error text "时间_到文本() 命令参数填写有误".
// Result in GBK.
std::string time_to_text(std::optional<date_time> time = std::nullopt,
                         time_style style = time_style::chinese_units,
                         time_part part = time_part::date_and_time);

} // namespace ciku
