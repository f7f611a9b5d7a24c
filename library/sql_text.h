// Texts on their way into and out of the library's SQL: the GBK-UTF-8 edge and the writing of
// values into statements. Pure functions: any thread may call them at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ciku
{

// GBK to UTF-8 and back for the database, substituting what cannot be converted. ASCII-only
// texts (most figures and addresses) are passed through without a conversion.
std::string sql_utf8(std::string_view gbk);
std::string sql_gbk(std::string_view utf8);

// A text value for the inside of single quotes: every single quote doubled, so the text can
// neither end the quoted value nor change the statement.
std::string sql_quoted(std::string_view text);
// The text as a whole quoted value: sql_quoted inside single quotes.
std::string sql_value(std::string_view text);
// The whole number a result cell holds (0 when it holds none).
int64_t sql_integer(std::string_view text);

// True when every figure is a plain decimal number (optional "-", digits, optional fraction):
// only such a text is written bare into a statement.
bool sql_figures_valid(std::initializer_list<std::string_view> figures);

} // namespace ciku
