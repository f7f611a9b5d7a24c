// The article folder of a rank-word run and the names of the files in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ciku
{

// Makes every missing level of a folder path ("/"-separated, UTF-8; path is changed in place).
// Returns -1 when the path is blank or a level cannot be made, 0 when the folder existed
// (a "/" is appended), 1 when it was made (a "/" is appended). After a failure below the
// second level, the first folder this call made is removed again when an earlier level
// existed; a folder that existed before the call is never removed.
int make_folder_path(std::string& path);

// A GBK title or host as a file name inside one folder: its UTF-8 form with "/", "\" and
// control bytes replaced by "_". A name too long for 255 bytes with suffix is cut on a
// character boundary and followed by "~" and 16 hex digits of a hash of the whole title, so
// two titles that differ only after the cut still get two files. Empty, "." and ".." are
// refused (std::nullopt): such a name never leaves its folder.
std::optional<std::string> safe_file_name(std::string_view gbk_name, std::string_view suffix = {});

} // namespace ciku
