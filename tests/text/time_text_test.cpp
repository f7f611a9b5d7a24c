// Tests of the time-to-text formatter: every style and part, the style-0 full form that drops
// zero time fields from the right, and the error text.
#include "text/time_text.h"

#include <gtest/gtest.h>

#include "text/charset.h"

namespace ciku
{
namespace
{

// The fields are year, month, day, hour, minute and second. Single-digit values show where a style
// pads to two digits.
constexpr date_time sample{2014, 3, 5, 8, 7, 9};

struct time_case {
    const char* name;
    date_time time;
    time_style style;
    time_part part;
    // The expected text is written in UTF-8 and converted to GBK before the compare, since
    // time_to_text writes GBK.
    std::string expected; // UTF-8; compared in GBK
};

class time_to_text_test : public ::testing::TestWithParam<time_case>
{
};

TEST_P(time_to_text_test, writes)
{
    const time_case& c = GetParam();
    EXPECT_EQ(time_to_text(c.time, c.style, c.part), utf8_to_gbk_text(c.expected));
}

// Chinese units with the full part drop zero-padding and then drop zero fields from the right
// only. 8:07:00 loses the seconds, 8:00:00 keeps only the hour, midnight keeps only the date, and
// 0:00:09 keeps 0时0分 before the seconds. The other Chinese parts pad to two digits. Slashes also
// separate the time fields. The year is never padded, so 987 stays three digits. A style or part
// outside its range, negative included, gives the error text.
INSTANTIATE_TEST_SUITE_P(
    styles, time_to_text_test,
    ::testing::Values(
        time_case{"dash_all", sample, time_style::dashes, time_part::date_and_time,
                  "2014-03-05 08:07:09"},
        time_case{"dash_date", sample, time_style::dashes, time_part::date, "2014-03-05"},
        time_case{"dash_month_day", sample, time_style::dashes, time_part::month_day, "03-05"},
        time_case{"dash_time", sample, time_style::dashes, time_part::time, "08:07:09"},
        time_case{"dash_hour_minute", sample, time_style::dashes, time_part::hour_minute, "08:07"},
        time_case{"dash_minute_second", sample, time_style::dashes, time_part::minute_second,
                  "07:09"},
        time_case{"chinese_full", sample, time_style::chinese_units, time_part::date_and_time,
                  "2014年3月5日8时7分9秒"},
        time_case{"chinese_full_no_second",
                  {2014, 3, 5, 8, 7, 0},
                  time_style::chinese_units,
                  time_part::date_and_time,
                  "2014年3月5日8时7分"},
        time_case{"chinese_full_hour_only",
                  {2014, 3, 5, 8, 0, 0},
                  time_style::chinese_units,
                  time_part::date_and_time,
                  "2014年3月5日8时"},
        time_case{"chinese_full_midnight",
                  {2014, 3, 5, 0, 0, 0},
                  time_style::chinese_units,
                  time_part::date_and_time,
                  "2014年3月5日"},
        time_case{"chinese_full_second_only",
                  {2014, 3, 5, 0, 0, 9},
                  time_style::chinese_units,
                  time_part::date_and_time,
                  "2014年3月5日0时0分9秒"},
        time_case{"chinese_full_two_digit_fields",
                  {2014, 12, 25, 23, 59, 58},
                  time_style::chinese_units,
                  time_part::date_and_time,
                  "2014年12月25日23时59分58秒"},
        time_case{"chinese_date", sample, time_style::chinese_units, time_part::date,
                  "2014年03月05日"},
        time_case{"chinese_month_day", sample, time_style::chinese_units, time_part::month_day,
                  "03月05日"},
        time_case{"chinese_time", sample, time_style::chinese_units, time_part::time,
                  "08时07分09秒"},
        time_case{"chinese_hour_minute", sample, time_style::chinese_units, time_part::hour_minute,
                  "08时07分"},
        time_case{"chinese_minute_second", sample, time_style::chinese_units,
                  time_part::minute_second, "07分09秒"},
        time_case{"slash_all", sample, time_style::slashes, time_part::date_and_time,
                  "2014/03/05 08/07/09"},
        time_case{"slash_date", sample, time_style::slashes, time_part::date, "2014/03/05"},
        time_case{"slash_hour_minute", sample, time_style::slashes, time_part::hour_minute,
                  "08/07"},
        time_case{"digits_all", sample, time_style::digits_only, time_part::date_and_time,
                  "20140305080709"},
        time_case{"digits_month_day", sample, time_style::digits_only, time_part::month_day,
                  "0305"},
        time_case{"digits_time", sample, time_style::digits_only, time_part::time, "080709"},
        time_case{"short_year",
                  {987, 1, 2, 3, 4, 5},
                  time_style::dashes,
                  time_part::date_and_time,
                  "987-01-02 03:04:05"},
        time_case{"style_4", sample, static_cast<time_style>(4), time_part::date_and_time,
                  "时间_到文本() 命令参数填写有误"},
        time_case{"part_6", sample, time_style::dashes, static_cast<time_part>(6),
                  "时间_到文本() 命令参数填写有误"},
        time_case{"negative_style", sample, static_cast<time_style>(-1), time_part::date_and_time,
                  "时间_到文本() 命令参数填写有误"},
        time_case{"negative_part", sample, time_style::chinese_units, static_cast<time_part>(-1),
                  "时间_到文本() 命令参数填写有误"}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

TEST(time_to_text_now, omitted_time_is_the_local_time_in_the_stamp_form)
{
    // With no time given, the current local time is written; the part left out yields the full
    // date-and-time form.
    const std::string stamp = time_to_text(std::nullopt, time_style::dashes);
    // 19 characters is "YYYY-MM-DD HH:MM:SS": dashes at 4 and 7, the space at 10, colons at 13 and
    // 16.
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    for (size_t i : {4u, 7u})
        EXPECT_EQ(stamp[i], '-');
    EXPECT_EQ(stamp[10], ' ');
    for (size_t i : {13u, 16u})
        EXPECT_EQ(stamp[i], ':');

    const date_time now = local_now();
    EXPECT_GE(now.year, 2000);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.minute >= 0 && now.minute <= 59);
    // A second of 60 is allowed so that a leap second passes.
    EXPECT_TRUE(now.second >= 0 && now.second <= 60);
}

} // namespace
} // namespace ciku
