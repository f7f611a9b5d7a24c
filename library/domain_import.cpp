// The domain import: the lines of a text file appended to the domain queue. Any thread.
#include "library/domain_import.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "run/domain_list.h"

namespace ciku
{

std::vector<std::string> read_lines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return lines;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A NUL or Ctrl-Z byte ends the file: nothing after it is read.
        if (const size_t end = data.find_first_of(std::string_view("\0\x1A", 2));
            end != std::string::npos)
            data.resize(end);

        size_t begin = 0;
        while (begin < data.size()) {
            size_t end = data.find('\n', begin);
            const bool has_lf = end != std::string::npos;
            if (!has_lf)
                end = data.size();
            size_t line_end = end;
            if (has_lf && line_end > begin && data[line_end - 1] == '\r')
                --line_end;
            lines.emplace_back(data, begin, line_end - begin);
            begin = end + 1;
        }
    } catch (const std::exception&) {
        lines.clear();
    }
    return lines;
}

size_t remove_duplicates(std::vector<std::string>& list)
{
    // Walk from the last entry to the first; an entry already seen further down goes.
    std::vector<bool> keep;
    try {
        keep.assign(list.size(), false);
        std::unordered_set<std::string_view> seen;
        seen.reserve(list.size());
        for (size_t i = list.size(); i-- > 0;)
            keep[i] = seen.insert(list[i]).second;
    } catch (const std::exception&) {
        return list.size(); // out of memory: the list stays as it was
    }
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (keep[i]) {
            if (kept != i)
                list[kept] = std::move(list[i]);
            ++kept;
        }
    list.resize(kept);
    return kept;
}

void import_lines(const std::filesystem::path& file, domain_list& list, bool keep_duplicates)
{
    try {
        std::vector<std::string> lines = read_lines(file);
        list.update([&](std::vector<std::string>& entries) {
            entries.insert(entries.end(), std::make_move_iterator(lines.begin()),
                           std::make_move_iterator(lines.end()));
            if (!keep_duplicates)
                remove_duplicates(entries);
        });
    } catch (const std::exception&) {
        // Out of memory: the queue keeps what it had.
    }
}

} // namespace ciku
