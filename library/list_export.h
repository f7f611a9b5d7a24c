// Lists out as worksheet files, and the table writer behind the .xls form.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ciku
{

// A copy of a list: its headings and rows (GBK).
struct list_snapshot {
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
};

enum class export_type { xls, xlsx, csv };
// By the file's extension (ASCII case ignored); .xls for any other.
export_type export_type_for(const std::filesystem::path& file);

struct export_result {
    bool ok = false;
    std::string message; // GBK; why the file was not written, when ok is false
};

// Writes the list (headings in the first row) to file in the given type, through a temporary
// file renamed into place. A list of more than 65,535 rows is refused for .xls.
export_result export_list(const list_snapshot& list, const std::filesystem::path& file,
                          export_type type);

} // namespace ciku
