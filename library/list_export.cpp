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
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <xlsxwriter.h>

#include "library/xls_writer.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

// .xlsx: the most rows of a worksheet and the most characters of a cell.
constexpr size_t xlsx_max_rows = LXW_ROW_MAX;
// The most columns of an .xlsx worksheet, as libxlsxwriter defines it; refuse_shape compares the
// heading count against it.
constexpr size_t xlsx_max_columns = LXW_COL_MAX;
// Compared with the UTF-8 code point count from utf8_length, not with GBK bytes.
constexpr size_t xlsx_max_cell_chars = 32767;

// Only ASCII capitals are folded, so ".XLSX" gives ".xlsx"; the extension keeps its leading dot,
// and a name without one gives the empty text.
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
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which is one per code
    // point: "搜索" is six bytes and counts 2.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string file_name_text(const std::filesystem::path& file)
{
    // The path's own text is taken as UTF-8 and turned into GBK, so it can be joined to the GBK
    // messages.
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
        // The name is ".<target name>.tmp-<pid>-<counter>" in the target's folder, so rename in
        // commit stays on one file system. O_EXCL makes a name already taken fail with EEXIST, and
        // the counter then gives the next name, for up to 100 tries. Any other error gives up at
        // once with m_path empty, which made() reports.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate =
                folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                          "-" + std::to_string(counter.fetch_add(1)));
            // Mode 0666 is narrowed by the process umask, as for any newly made file.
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
        // A released file has its path cleared by commit, so only an unfinished or failed
        // temporary is removed here; errors are ignored because a destructor cannot report them.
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
        // The writer has already closed its own handle, so the file is opened again only to fsync
        // it. The rename comes after the sync so the target name never points at unsynced data.
        // When the rename fails, m_path stays set and the destructor removes the temporary.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced || std::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        // Cleared so the destructor leaves the renamed file alone.
        m_path.clear();
        return true;
    }

private:
    std::filesystem::path m_path;
};

std::string xls_rows_message(size_t rows)
{
    return CIKU_GBK("列表有") + std::to_string(rows) +
           CIKU_GBK("行，超过了.xls文件最多65535行的上限：.xls的行号只有16位，"
                    "多出的行会覆盖前面的行，文件就坏了。请把文件名的扩展名改为"
                    ".xlsx或.csv再导出。");
}

const std::string& xls_columns_message()
{
    return CIKU_GBK("列表的列数超过了.xls文件的上限，请导出为.xlsx或.csv文件。");
}

const std::string& xls_cell_message()
{
    return CIKU_GBK("有单元格的文字超过了.xls文件能存的长度，请导出为.xlsx或.csv文件。");
}

const std::string& xlsx_cell_message()
{
    return CIKU_GBK("有单元格的文字超过了.xlsx文件每格32767个字的上限，请导出为.csv文件。");
}

std::string xlsx_rows_message(size_t rows)
{
    return CIKU_GBK("列表有") + std::to_string(rows) +
           CIKU_GBK("行，超过了.xlsx文件最多1048575行的上限，请导出为.csv文件。");
}

const std::string& xlsx_columns_message()
{
    return CIKU_GBK("列表的列数超过了.xlsx文件的上限，请导出为.csv文件。");
}

// The headings of the columns that hold figures (ranks, volumes, counts): in an .xlsx file
// their plain numbers are numbers, so that a spreadsheet sorts them as numbers.
bool is_figure_heading(const std::string& heading)
{
    static const std::vector<std::string> figures = {CIKU_GBK("序号"),
                                                     CIKU_GBK("排名"),
                                                     CIKU_GBK("搜索量"),
                                                     CIKU_GBK("指数"),
                                                     CIKU_GBK("PC端"),
                                                     CIKU_GBK("移动端"),
                                                     CIKU_GBK("收录量"),
                                                     "PR",
                                                     "BR",
                                                     CIKU_GBK("外链"),
                                                     CIKU_GBK("百度流量最小"),
                                                     CIKU_GBK("百度流量最大"),
                                                     CIKU_GBK("出站链接"),
                                                     CIKU_GBK("首页内链"),
                                                     CIKU_GBK("百度收录"),
                                                     CIKU_GBK("百度反向链接"),
                                                     CIKU_GBK("原排名"),
                                                     CIKU_GBK("现排名"),
                                                     CIKU_GBK("排名变化"),
                                                     CIKU_GBK("词数")};
    return std::find(figures.begin(), figures.end(), heading) != figures.end();
}

// A figure that a spreadsheet keeps exactly as a number: an optional minus, digits without a
// leading zero (a lone 0 aside), at most 15 of them, an optional fraction.
std::optional<double> plain_figure(std::string_view text)
{
    // Example "-12.50": the minus is skipped, there are two integer digits, the fraction ".50" is
    // read, and from_chars gives -12.5. "007", "1.", "1e5" and "12a" are all refused.
    size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    const size_t first_digit = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    const size_t digits = i - first_digit;
    if (digits == 0 || digits > 15 || (digits > 1 && text[first_digit] == '0'))
        return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        // i - first_digit counts integer digits, the dot and fraction digits, so the limit of 16
        // allows at most 15 digits in all.
        if (i == fraction || i - first_digit > 16)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    double value = 0;
    // from_chars reads the whole text, minus included; the checks above have already limited it to
    // this decimal form.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// How wide a GBK text shows, in the width of a digit: a Chinese character as two.
size_t shown_width(std::string_view gbk)
{
    // In GBK an ASCII character is one byte and a Chinese character is two, so the byte count is
    // the width.
    return gbk.size();
}

} // namespace

// One worksheet file being written: opened on a temporary file beside the target with the
// headings as its first row, then row by row, then finished (renamed into place).
class list_writer::sheet
{
public:
    explicit sheet(const std::filesystem::path& target) : m_temporary(target) {}
    virtual ~sheet() = default;
    // A sheet counts as made only when the temporary file exists and the subclass opened its
    // writer on it.
    bool made() const { return m_temporary.made() && m_open; }
    // False when the row could not be written; why() may then say why.
    virtual bool add(const std::vector<std::string_view>& cells) = 0;
    const std::string& why() const { return m_failure; }

    export_result finish(const std::filesystem::path& target)
    {
        // close() runs first so all buffered output reaches the temporary before commit syncs and
        // renames it. When either step fails, the reason recorded by add or close is preferred
        // over the generic write failure.
        if (!close() || !m_temporary.commit(target))
            return m_failure.empty() ? write_failure(target) : failure(m_failure);
        return export_result{true, {}};
    }

protected:
    virtual bool close() = 0;
    const std::filesystem::path& path() const { return m_temporary.path(); }

    temporary_file m_temporary;
    bool m_open = false;
    std::string m_failure;
};

namespace
{

class csv_sheet final : public list_writer::sheet
{
public:
    // Cells go into the file as UTF-8 after a byte-order mark, with the headings as the first
    // line. When fopen fails, m_open stays false and made() reports the failure.
    csv_sheet(const std::filesystem::path& target, const std::vector<std::string>& headings)
        : sheet(target), m_columns(headings.size())
    {
        if (!m_temporary.made())
            return;
        m_out = std::fopen(path().c_str(), "wb");
        if (!m_out)
            return;
        m_open = true;
        std::setvbuf(m_out, nullptr, _IOFBF, 1 << 16);
        // A byte-order mark, so spreadsheet programs read the text as UTF-8.
        std::fputs("\xEF\xBB\xBF", m_out);
        add(std::vector<std::string_view>(headings.begin(), headings.end()));
    }
    ~csv_sheet() override
    {
        if (m_out)
            std::fclose(m_out);
    }

    // Every line has exactly m_columns fields: missing cells are written empty and extra ones are
    // dropped. The line ends with CRLF.
    bool add(const std::vector<std::string_view>& cells) override
    {
        for (size_t c = 0; c < m_columns; ++c) {
            if (c > 0)
                m_line += ',';
            append_cell(c < cells.size() ? cells[c] : std::string_view());
        }
        m_line += "\r\n";
        std::fwrite(m_line.data(), 1, m_line.size(), m_out);
        m_line.clear();
        // Output is fully buffered, so a write error may show only in close(), which checks ferror
        // and fclose again.
        return !std::ferror(m_out);
    }

private:
    void append_cell(std::string_view gbk)
    {
        const std::string utf8 = gbk_to_utf8(gbk);
        // A field is quoted only when it holds a quote, comma, CR or LF, and each quote inside it
        // is doubled: a"b,c becomes "a""b,c".
        if (utf8.find_first_of("\",\r\n") == std::string::npos) {
            m_line += utf8;
            return;
        }
        m_line += '"';
        for (char c : utf8) {
            if (c == '"')
                m_line += '"';
            m_line += c;
        }
        m_line += '"';
    }

    bool close() override
    {
        const bool written = !std::ferror(m_out);
        // m_out is cleared so the destructor does not close the stream a second time.
        const bool closed = std::fclose(m_out) == 0;
        m_out = nullptr;
        return written && closed;
    }

    size_t m_columns;
    std::FILE* m_out = nullptr;
    std::string m_line;
};

class xlsx_sheet final : public list_writer::sheet
{
public:
    // m_folder is kept as a member because options.tmpdir points into its text while the workbook
    // lives.
    xlsx_sheet(const std::filesystem::path& target, const std::vector<std::string>& headings)
        : sheet(target), m_folder(target.parent_path().string()), m_columns(headings.size()),
          m_widths(headings.size(), 0)
    {
        if (!m_temporary.made())
            return;
        lxw_workbook_options options{};
        // Rows go straight to a temporary file in the target's folder, so a big list does
        // not sit in memory twice.
        options.constant_memory = LXW_TRUE;
        // A target without a folder part gives an empty folder; tmpdir is then null and the
        // library uses its own default.
        options.tmpdir = m_folder.empty() ? nullptr : const_cast<char*>(m_folder.c_str());
        m_workbook = workbook_new_opt(path().c_str(), &options);
        if (!m_workbook)
            return;
        m_sheet = workbook_add_worksheet(m_workbook, nullptr);
        if (!m_sheet)
            return;
        m_open = true;
        // The headings are text whatever they say.
        m_figures.assign(m_columns, false);
        // m_figures is all false while the headings row is written, so the headings are always
        // stored as strings. Only after that are the figure columns marked.
        add(std::vector<std::string_view>(headings.begin(), headings.end()));
        for (size_t c = 0; c < m_columns; ++c)
            m_figures[c] = is_figure_heading(headings[c]);
    }
    // This runs when close() never did, as after a failed row or a stop. The closed output goes to
    // the temporary, which temporary_file then removes.
    ~xlsx_sheet() override
    {
        // The workbook is closed (and its memory freed) whatever happened.
        if (m_workbook)
            workbook_close(m_workbook);
    }

    bool add(const std::vector<std::string_view>& cells) override
    {
        // An empty cell is not written at all, so it stays blank and does not widen its column.
        // Columns past the cells given are left blank too.
        for (size_t c = 0; c < m_columns && c < cells.size(); ++c) {
            const std::string_view gbk = cells[c];
            if (gbk.empty())
                continue;
            const auto column = static_cast<lxw_col_t>(c);
            m_widths[c] = std::max(m_widths[c], shown_width(gbk));
            lxw_error written;
            // A figure column whose text is not a plain figure, such as "-" or "1,234", is still
            // written as a string.
            if (auto figure = m_figures[c] ? plain_figure(gbk) : std::nullopt) {
                written = worksheet_write_number(m_sheet, m_row, column, *figure, nullptr);
            } else {
                const std::string utf8 = gbk_to_utf8(gbk);
                // The limit is checked on the UTF-8 code point count, so a long Chinese text is
                // measured in characters rather than bytes.
                if (utf8_length(utf8) > xlsx_max_cell_chars) {
                    m_failure = xlsx_cell_message();
                    return false;
                }
                written = worksheet_write_string(m_sheet, m_row, column, utf8.c_str(), nullptr);
            }
            if (written != LXW_NO_ERROR)
                return false;
        }
        ++m_row;
        return true;
    }

private:
    bool close() override
    {
        // Every column as wide as its longest text, within reason.
        for (size_t c = 0; c < m_columns; ++c)
            worksheet_set_column(m_sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 static_cast<double>(std::clamp<size_t>(m_widths[c] + 2, 4, 80)),
                                 nullptr);
        const bool closed = workbook_close(m_workbook) == LXW_NO_ERROR;
        // Cleared so the destructor does not close the workbook twice.
        m_workbook = nullptr;
        return closed;
    }

    std::string m_folder;
    size_t m_columns;
    std::vector<size_t> m_widths;
    std::vector<bool> m_figures;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_row_t m_row = 0;
};

// The .xls table is written whole at the end (its rows are at most 65,535).
class xls_sheet final : public list_writer::sheet
{
public:
    xls_sheet(const std::filesystem::path& target, const std::vector<std::string>& headings)
        : sheet(target), m_columns(headings.size())
    {
        if (!m_temporary.made())
            return;
        m_open = true;
        m_writer.set_rows(0);
        m_writer.set_columns(m_columns);
        add(std::vector<std::string_view>(headings.begin(), headings.end()));
    }

    bool add(const std::vector<std::string_view>& cells) override
    {
        // m_rows counts the rows added so far, headings included, so a row past
        // xls_writer::max_rows is refused before anything is added to the writer.
        if (m_rows + 1 > xls_writer::max_rows) {
            m_failure = xls_rows_message(m_rows);
            return false;
        }
        m_writer.add_row();
        ++m_rows;
        // After the increment the new row's number is m_rows, and cells go into columns counted
        // from 1; empty cells are skipped.
        for (size_t c = 0; c < m_columns && c < cells.size(); ++c) {
            // In export_to this limit is also checked ahead of time by has_long_xls_cell;
            // list_writer relies on this check alone.
            if (cells[c].size() > xls_writer::max_label_bytes) {
                m_failure = xls_cell_message();
                return false;
            }
            if (!cells[c].empty())
                m_writer.set_cell(m_rows, c + 1, std::string(cells[c]));
        }
        return true;
    }

private:
    bool close() override { return m_writer.save(path()); }

    size_t m_columns;
    size_t m_rows = 0;
    xls_writer m_writer;
};

std::unique_ptr<list_writer::sheet> make_sheet(export_type type,
                                               const std::filesystem::path& target,
                                               const std::vector<std::string>& headings)
{
    // csv and any other value of export_type get the CSV writer.
    switch (type) {
    case export_type::xls:
        return std::make_unique<xls_sheet>(target, headings);
    case export_type::xlsx:
        return std::make_unique<xlsx_sheet>(target, headings);
    case export_type::csv:
        break;
    }
    return std::make_unique<csv_sheet>(target, headings);
}

// What the type cannot hold, before anything is written.
std::optional<export_result> refuse_shape(export_type type, size_t rows, size_t columns)
{
    if (type == export_type::xls) {
        // rows + 1 counts the headings row as well. For .xlsx, LXW_ROW_MAX is 1048576, so up to
        // 1048575 list rows pass.
        if (auto refused = refuse_xls_rows(rows))
            return refused;
        if (columns > xls_writer::max_columns)
            return failure(xls_columns_message());
    } else if (type == export_type::xlsx) {
        if (rows + 1 > xlsx_max_rows)
            return failure(xlsx_rows_message(rows));
        if (columns > xlsx_max_columns)
            return failure(xlsx_columns_message());
    }
    return std::nullopt;
}

// An .xls cell too long for its record is refused before any file is made.
bool has_long_xls_cell(const list_source& list)
{
    // Headings and every cell are scanned before any file exists, so an over-long cell anywhere
    // leaves nothing on disk.
    auto too_long = [](std::string_view text) { return text.size() > xls_writer::max_label_bytes; };
    if (std::any_of(list.headings().begin(), list.headings().end(),
                    [&](const std::string& h) { return too_long(h); }))
        return true;
    std::vector<std::string_view> cells;
    for (size_t r = 0; r < list.row_count(); ++r) {
        list.row(r, cells);
        if (std::any_of(cells.begin(), cells.end(), too_long))
            return true;
    }
    return false;
}

export_result export_to(const list_source& list, const std::filesystem::path& file,
                        export_type type, std::stop_token stop)
{
    if (auto refused = refuse_shape(type, list.row_count(), list.headings().size()))
        return *refused;
    if (type == export_type::xls && has_long_xls_cell(list))
        return failure(xls_cell_message());

    auto sheet = make_sheet(type, file, list.headings());
    // No row has been added yet, so why() is normally empty here and the generic write failure
    // names the file.
    if (!sheet->made())
        return sheet->why().empty() ? write_failure(file) : failure(sheet->why());
    std::vector<std::string_view> cells;
    for (size_t r = 0; r < list.row_count(); ++r) {
        // A stop is checked between rows. It returns a failure with an empty message, and
        // unwinding the sheet removes its temporary, so the target is untouched.
        if (stop.stop_requested())
            return failure({});
        list.row(r, cells);
        if (!sheet->add(cells))
            return sheet->why().empty() ? write_failure(file) : failure(sheet->why());
    }
    return sheet->finish(file);
}

} // namespace

export_type export_type_for(const std::filesystem::path& file)
{
    const std::string extension = ascii_lower_extension(file);
    if (extension == ".xlsx")
        return export_type::xlsx;
    if (extension == ".csv")
        return export_type::csv;
    // Any other extension, or none, is written as .xls.
    return export_type::xls;
}

export_result export_list(const list_source& list, const std::filesystem::path& file,
                          export_type type, std::stop_token stop)
{
    // An exception such as bad_alloc unwinds the sheet, which removes its temporary; it is
    // reported as a write failure of the file.
    try {
        return export_to(list, file, type, stop);
    } catch (const std::exception&) {
        return write_failure(file);
    }
}

export_result export_list(const list_snapshot& list, const std::filesystem::path& file,
                          export_type type)
{
    // Exports through a snapshot_source view of the snapshot, so the same row and cell rules
    // apply.
    return export_list(snapshot_source(list), file, type);
}

std::optional<export_result> refuse_xls_rows(size_t rows)
{
    if (rows + 1 > xls_writer::max_rows)
        return failure(xls_rows_message(rows));
    return std::nullopt;
}

void snapshot_source::row(size_t index, std::vector<std::string_view>& cells) const
{
    const auto& row = m_list.rows[index];
    // Every row is given exactly as many cells as there are headings: cells past the headings are
    // dropped and missing ones stay empty views. The views point into m_list, so they are valid
    // only while the snapshot lives.
    cells.assign(m_list.headings.size(), std::string_view());
    for (size_t c = 0; c < cells.size() && c < row.size(); ++c)
        cells[c] = row[c];
}

list_writer::list_writer(std::filesystem::path file, export_type type)
    : m_file(std::move(file)), m_type(type)
{
}

list_writer::~list_writer() = default;

bool list_writer::add_row(const std::vector<std::string>& headings,
                          const std::vector<std::string>& cells)
{
    // Any failure is kept: every later add_row returns false, and finish returns that first
    // failure.
    if (m_failure)
        return false;
    try {
        // The sheet is made on the first row, with that call's headings; later calls' headings
        // only set how many cells are taken. With no rows added, finish writes no file and reports
        // success.
        if (!m_sheet) {
            // Zero rows are passed, so only the column count is checked here; row limits are
            // checked per row below and, for .xls, inside xls_sheet::add.
            if (auto refused = refuse_shape(m_type, 0, headings.size())) {
                m_failure = refused;
                return false;
            }
            m_sheet = make_sheet(m_type, m_file, headings);
            if (!m_sheet->made()) {
                m_failure = write_failure(m_file);
                m_sheet.reset();
                return false;
            }
        }
        // The rows already written, plus the headings row and the new one, make m_rows + 2. The
        // message counts the list rows including the new one (m_rows + 1).
        if (m_type == export_type::xlsx && m_rows + 2 > xlsx_max_rows) {
            m_failure = failure(xlsx_rows_message(m_rows + 1));
            // Resetting the sheet destroys its temporary file, so a refused export leaves no
            // partial file behind.
            m_sheet.reset();
            return false;
        }
        std::vector<std::string_view> views(headings.size());
        for (size_t c = 0; c < views.size() && c < cells.size(); ++c)
            views[c] = cells[c];
        if (!m_sheet->add(views)) {
            m_failure = m_sheet->why().empty() ? write_failure(m_file) : failure(m_sheet->why());
            m_sheet.reset();
            return false;
        }
        ++m_rows;
        return true;
    } catch (const std::exception&) {
        m_failure = write_failure(m_file);
        m_sheet.reset();
        return false;
    }
}

export_result list_writer::finish()
{
    if (m_failure)
        return *m_failure;
    if (!m_sheet)
        return export_result{true, {}};
    try {
        // The sheet is reset after finishing; on a failed finish this removes the temporary.
        auto result = m_sheet->finish(m_file);
        m_sheet.reset();
        return result;
    } catch (const std::exception&) {
        m_sheet.reset();
        return write_failure(m_file);
    }
}

} // namespace ciku
