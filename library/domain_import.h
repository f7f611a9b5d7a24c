// Domains in from a text file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ciku
{

class domain_list;

// The lines of a GBK text file: a line ends at LF, a CR before it is dropped, the last line
// needs no LF; reading stops at a NUL or Ctrl-Z byte. Empty when the file cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& file);

// Removes every entry that equals one further down the list; of each text the last
// occurrence stays. Returns the number of entries left.
size_t remove_duplicates(std::vector<std::string>& list);

// Appends the file's lines to the list and, unless keep_duplicates, removes repeats, in one
// step under the list's lock. A missing file adds nothing (repeats are still removed).
void import_lines(const std::filesystem::path& file, domain_list& list,
                  bool keep_duplicates = false);

} // namespace ciku
