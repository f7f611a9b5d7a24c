// Lists out as worksheet files, and the table writer behind the .xls form.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ciku
{

// A copy of a list: its headings and rows (GBK).
struct list_snapshot {
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
};

// What an export reads: a list's headings and rows (GBK), read in place. An export may read it
// on another thread than the one that made it; the rows it covers must not change meanwhile.
class list_source
{
public:
    virtual ~list_source() = default;
    virtual const std::vector<std::string>& headings() const = 0;
    virtual size_t row_count() const = 0;
    // The cells of row index, as many as there are headings (a missing cell empty). The views
    // stay valid until the next call.
    virtual void row(size_t index, std::vector<std::string_view>& cells) const = 0;
};

// A snapshot read as a source.
class snapshot_source final : public list_source
{
public:
    explicit snapshot_source(const list_snapshot& list) : m_list(list) {}
    const std::vector<std::string>& headings() const override { return m_list.headings; }
    size_t row_count() const override { return m_list.rows.size(); }
    void row(size_t index, std::vector<std::string_view>& cells) const override;

private:
    const list_snapshot& m_list;
};

enum class export_type { xls, xlsx, csv };
// By the file's extension (ASCII case ignored); .xls for any other.
export_type export_type_for(const std::filesystem::path& file);

struct export_result {
    bool ok = false;
    std::string message; // GBK; why the file was not written, when ok is false
};

// Writes the list (headings in the first row) to file in the given type, through a temporary
// file renamed into place. A list of more than 65,535 rows is refused for .xls. In .xlsx files
// the figure columns (序号, 排名, 搜索量 and the like) hold numbers where a cell is a plain
// number, and every column is as wide as its longest text. A stop request abandons the file
// (not written, ok false with an empty message).
export_result export_list(const list_source& list, const std::filesystem::path& file,
                          export_type type, std::stop_token stop = {});
export_result export_list(const list_snapshot& list, const std::filesystem::path& file,
                          export_type type);

// The refusal of an .xls export of a list of rows rows (a row count over the format's limit),
// or nothing when .xls can take that many.
std::optional<export_result> refuse_xls_rows(size_t rows);

// Writes a list as its rows arrive, for lists that are never held whole (ciku-cli's filter
// with --xls). Nothing is written before the first row; a list that gets no row writes no
// file. The file appears under its name only when finish() succeeds; a writer destroyed
// unfinished leaves nothing behind. One thread.
class list_writer
{
public:
    list_writer(std::filesystem::path file, export_type type);
    ~list_writer();
    list_writer(const list_writer&) = delete;
    list_writer& operator=(const list_writer&) = delete;

    // Appends a row; the first row brings the headings. False once the file has failed (the
    // later rows are then ignored).
    bool add_row(const std::vector<std::string>& headings, const std::vector<std::string>& cells);
    // Completes the file; ok with no file when no row came.
    export_result finish();

    class sheet;

private:
    std::filesystem::path m_file;
    export_type m_type;
    std::unique_ptr<sheet> m_sheet;
    std::optional<export_result> m_failure;
    size_t m_rows = 0;
};

} // namespace ciku
