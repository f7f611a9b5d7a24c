// The list export: .xls through xls_writer, .xlsx through libxlsxwriter, .csv by hand. Every
// type is written to a temporary file beside the target and renamed into place only when it is
// complete, so an export that fails or is cut short never leaves a truncated file under the
// chosen name (an existing file of that name stays as it was). Any thread; one export per call.
#include "library/list_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>

#include <xlsxwriter.h>

#include "library/xls_writer.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

// .xlsx: the most rows of a worksheet and the most characters of a cell.
constexpr size_t xlsx_max_rows = LXW_ROW_MAX;
constexpr size_t xlsx_max_columns = LXW_COL_MAX;
constexpr size_t xlsx_max_cell_chars = 32767;

std::string ascii_lower_extension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

size_t utf8_length(const std::string& utf8)
{
    size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string file_name_text(const std::filesystem::path& file)
{
    return utf8_to_gbk_text(file.string());
}

export_result failure(std::string message)
{
    return export_result{false, std::move(message)};
}

export_result write_failure(const std::filesystem::path& file)
{
    return failure(CIKU_GBK("文件写入失败，未能导出：") + file_name_text(file));
}

// A fresh, empty file beside the target, made with the usual permissions; removed again
// unless released (renamed into place).
class temporary_file
{
public:
    explicit temporary_file(const std::filesystem::path& target)
    {
        static std::atomic<unsigned> counter{0};
        const auto folder =
            target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate =
                folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                          "-" + std::to_string(counter.fetch_add(1)));
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                m_path = std::move(candidate);
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }
    ~temporary_file()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    bool made() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

    // Puts the complete file on disk and under the target's name.
    bool commit(const std::filesystem::path& target)
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced || std::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_path.clear();
        return true;
    }

private:
    std::filesystem::path m_path;
};

const std::string& cell_of(const std::vector<std::string>& row, size_t column)
{
    static const std::string empty;
    return column < row.size() ? row[column] : empty;
}

std::optional<export_result> refuse_for_xls(const list_snapshot& list)
{
    const size_t rows = list.rows.size() + 1;
    if (rows > xls_writer::max_rows)
        return failure(CIKU_GBK("列表有") + std::to_string(list.rows.size()) +
                       CIKU_GBK("行，超过了.xls文件最多65535行的上限：.xls的行号只有16位，"
                                "多出的行会覆盖前面的行，文件就坏了。请把文件名的扩展名改为"
                                ".xlsx或.csv再导出。"));
    if (list.headings.size() > xls_writer::max_columns)
        return failure(CIKU_GBK("列表的列数超过了.xls文件的上限，请导出为.xlsx或.csv文件。"));
    auto too_long = [](const std::string& text) {
        return text.size() > xls_writer::max_label_bytes;
    };
    bool long_cell = std::any_of(list.headings.begin(), list.headings.end(), too_long);
    for (size_t r = 0; r < list.rows.size() && !long_cell; ++r)
        long_cell = std::any_of(list.rows[r].begin(), list.rows[r].end(), too_long);
    if (long_cell)
        return failure(
            CIKU_GBK("有单元格的文字超过了.xls文件能存的长度，请导出为.xlsx或.csv文件。"));
    return std::nullopt;
}

bool write_xls(const list_snapshot& list, const std::filesystem::path& file)
{
    const size_t columns = list.headings.size();
    xls_writer writer;
    writer.set_rows(list.rows.size() + 1);
    writer.set_columns(columns);
    for (size_t c = 1; c <= columns; ++c)
        writer.set_cell(1, c, list.headings[c - 1]);
    for (size_t r = 1; r <= list.rows.size(); ++r)
        for (size_t c = 1; c <= columns; ++c)
            writer.set_cell(r + 1, c, cell_of(list.rows[r - 1], c - 1));
    return writer.save(file);
}

struct xlsx_outcome {
    bool ok = false;
    bool cell_too_long = false;
};

xlsx_outcome write_xlsx(const list_snapshot& list, const std::filesystem::path& file)
{
    const std::string folder = file.parent_path().string();
    lxw_workbook_options options{};
    // Rows go straight to a temporary file in the target's folder, so a big list does not
    // sit in memory twice.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = folder.empty() ? nullptr : const_cast<char*>(folder.c_str());
    lxw_workbook* workbook = workbook_new_opt(file.c_str(), &options);
    if (!workbook)
        return {};
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    xlsx_outcome outcome{sheet != nullptr, false};

    auto write_row = [&](lxw_row_t row, size_t column_count, auto&& text_of) {
        for (size_t c = 0; c < column_count && outcome.ok; ++c) {
            const std::string& gbk = text_of(c);
            if (gbk.empty())
                continue;
            const std::string utf8 = gbk_to_utf8(gbk);
            if (utf8_length(utf8) > xlsx_max_cell_chars) {
                outcome = {false, true};
                break;
            }
            outcome.ok = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), utf8.c_str(),
                                                nullptr) == LXW_NO_ERROR;
        }
    };
    const size_t columns = list.headings.size();
    write_row(0, columns, [&](size_t c) -> const std::string& { return list.headings[c]; });
    for (size_t r = 0; r < list.rows.size() && outcome.ok; ++r)
        write_row(static_cast<lxw_row_t>(r + 1), columns,
                  [&](size_t c) -> const std::string& { return cell_of(list.rows[r], c); });

    // The workbook is closed (and its memory freed) whatever happened.
    const bool closed = workbook_close(workbook) == LXW_NO_ERROR;
    outcome.ok = outcome.ok && closed;
    return outcome;
}

void write_csv_cell(std::FILE* out, const std::string& gbk)
{
    const std::string utf8 = gbk_to_utf8(gbk);
    if (utf8.find_first_of("\",\r\n") == std::string::npos) {
        std::fwrite(utf8.data(), 1, utf8.size(), out);
        return;
    }
    std::string quoted = "\"";
    for (char c : utf8) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    std::fwrite(quoted.data(), 1, quoted.size(), out);
}

bool write_csv(const list_snapshot& list, const std::filesystem::path& file)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    // A byte-order mark, so spreadsheet programs read the text as UTF-8.
    std::fputs("\xEF\xBB\xBF", out);
    const size_t columns = list.headings.size();
    auto write_row = [&](const std::vector<std::string>& row) {
        for (size_t c = 0; c < columns; ++c) {
            if (c > 0)
                std::fputc(',', out);
            write_csv_cell(out, cell_of(row, c));
        }
        std::fputs("\r\n", out);
    };
    write_row(list.headings);
    for (const auto& row : list.rows)
        write_row(row);
    const bool written = !std::ferror(out);
    return std::fclose(out) == 0 && written;
}

export_result export_to(const list_snapshot& list, const std::filesystem::path& file,
                        export_type type)
{
    if (type == export_type::xls) {
        if (auto refused = refuse_for_xls(list))
            return *refused;
    } else if (type == export_type::xlsx) {
        if (list.rows.size() + 1 > xlsx_max_rows)
            return failure(CIKU_GBK("列表有") + std::to_string(list.rows.size()) +
                           CIKU_GBK("行，超过了.xlsx文件最多1048575行的上限，请导出为.csv文件。"));
        if (list.headings.size() > xlsx_max_columns)
            return failure(CIKU_GBK("列表的列数超过了.xlsx文件的上限，请导出为.csv文件。"));
    }

    temporary_file temporary(file);
    if (!temporary.made())
        return write_failure(file);
    bool written = false;
    switch (type) {
    case export_type::xls:
        written = write_xls(list, temporary.path());
        break;
    case export_type::xlsx: {
        const xlsx_outcome outcome = write_xlsx(list, temporary.path());
        if (outcome.cell_too_long)
            return failure(
                CIKU_GBK("有单元格的文字超过了.xlsx文件每格32767个字的上限，请导出为.csv文件。"));
        written = outcome.ok;
        break;
    }
    case export_type::csv:
        written = write_csv(list, temporary.path());
        break;
    }
    if (!written || !temporary.commit(file))
        return write_failure(file);
    return export_result{true, {}};
}

} // namespace

export_type export_type_for(const std::filesystem::path& file)
{
    const std::string extension = ascii_lower_extension(file);
    if (extension == ".xlsx")
        return export_type::xlsx;
    if (extension == ".csv")
        return export_type::csv;
    return export_type::xls;
}

export_result export_list(const list_snapshot& list, const std::filesystem::path& file,
                          export_type type)
{
    try {
        return export_to(list, file, type);
    } catch (const std::exception&) {
        return write_failure(file);
    }
}

} // namespace ciku
