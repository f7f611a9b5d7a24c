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

// style 0 (年月日时分秒), 1 ("-", " ", ":"), 2 ("/", " ", "/"), 3 (run together);
// part 0 (all), 1 (date), 2 (month, day), 3 (time), 4 (hour, minute), 5 (minute, second).
// An omitted time is the current local time. Out-of-range style or part gives the error text
// "时间_到文本() 命令参数填写有误". Result in GBK.
std::string time_to_text(std::optional<date_time> time = std::nullopt, int style = 0, int part = 0);

} // namespace ciku
