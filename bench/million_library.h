// A generated keyword library for the benchmarks: rows as the collectors store them, every
// keyword containing 关键词 (so that filter finds every row) and one keyword in a hundred
// containing 手机. Made with one SQL statement inside SQLite, in a few seconds; never
// committed to the repository.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "library/keyword_library.h"

namespace ciku::bench
{

// The filter text that finds every generated row, and the one that finds one in a hundred
// (UTF-8).
inline constexpr const char* every_row_filter = "关键词";
inline constexpr const char* one_in_a_hundred_filter = "手机";

// Makes a new library of rows rows at file. False when the file exists or cannot be made.
inline bool make_library(const std::filesystem::path& file, int64_t rows)
{
    if (!keyword_library::create(file))
        return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const std::string sql =
        "with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < " +
        std::to_string(rows) +
        ") insert into ciku(keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, "
        "gettime) select case when i % 100 = 0 then '手机壳定制关键词' || i else "
        "'女装连衣裙关键词' || i end, i % 50 + 1, 1380 + i % 977, 900 + i % 311, 480 + i % 97, "
        "125000 + i, 'http://www.example' || (i % 1000) || '.com/product/' || i || '.html', "
        "'连衣裙_夏季新款女装_品牌折扣价格优惠-示例网站' || (i % 1000), "
        "'2024-05-06 07:' || substr('0' || (i / 60 % 60), -2) || ':' || substr('0' || (i % 60), "
        "-2) from n";
    const bool ok =
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "pragma wal_checkpoint(truncate)", nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && ok;
}

} // namespace ciku::bench
