/*
 * Keeps a table of text cells in memory and writes it out as one worksheet. save opens the file,
 * write_all emits the records in order through write_values, and the file is closed before the
 * result is reported. m_row and m_column carry the current cell's position into each label or
 * blank record, so they matter only during write_all.
 */
#include "library/xls_writer.h"

#include <algorithm>
#include <system_error>

namespace ciku
{

void xls_writer::set_rows(size_t n, bool keep)
{
    if (!keep)
        m_table.clear();
    // Without keep every row has no cells, and such a row writes no records; with keep, only the
    // rows added get m_columns empty cells.
    m_table.resize(n, std::vector<std::string>(keep ? m_columns : 0));
}

void xls_writer::set_columns(size_t n, bool keep)
{
    // Every existing row is resized to n, so cells beyond n are dropped even with keep.
    m_columns = n;
    for (auto& row : m_table) {
        if (!keep)
            row.clear();
        row.resize(n);
    }
}

void xls_writer::add_row()
{
    m_table.emplace_back(m_columns);
}

bool xls_writer::set_cell(size_t row, size_t column, const std::string& text)
{
    if (row < 1 || row > m_table.size() || column < 1 || column > m_columns)
        return false;
    auto& cells = m_table[row - 1];
    // A row left without cells by set_rows is grown here, on its first write.
    if (cells.size() < m_columns)
        cells.resize(m_columns);
    cells[column - 1] = text;
    return true;
}

std::string xls_writer::get_cell(size_t row, size_t column) const
{
    if (row < 1 || row > m_table.size() || column < 1 || column > m_columns)
        return {};
    const auto& cells = m_table[row - 1];
    return column <= cells.size() ? cells[column - 1] : std::string();
}

bool xls_writer::save(const std::filesystem::path& file)
{
    std::error_code ignored;
    // Mode "x" creates the file exclusively and fails when the name exists, so the old file is
    // removed first; if that removal fails, fopen fails and save returns false.
    std::filesystem::remove(file, ignored);
    m_file = std::fopen(file.c_str(), "wbx");
    if (!m_file)
        return false;
    // A large buffer: a big table is a great many small records.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    write_all();
    // A failed fwrite sets the stream's error flag, so one check after all records covers every
    // write.
    const bool written = !std::ferror(m_file);
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return written && closed;
}

bool xls_writer::save_table(const table& cells, const std::filesystem::path& file)
{
    m_table = cells;
    return save(file);
}

void xls_writer::write_values(std::initializer_list<uint16_t> values)
{
    // Sixteen bytes hold eight values; the longest list passed has six.
    unsigned char bytes[16];
    size_t n = 0;
    for (uint16_t v : values) {
        bytes[n++] = static_cast<unsigned char>(v & 0xFF);
        bytes[n++] = static_cast<unsigned char>(v >> 8);
    }
    std::fwrite(bytes, 1, n, m_file);
}

void xls_writer::write_bof()
{
    write_values({0x0809, 8, 0x0000, 0x0010, 0x0000, 0x0000});
}

void xls_writer::write_codepage()
{
    write_values({0x0042, 2, gbk_codepage});
}

void xls_writer::write_eof()
{
    write_values({0x000A, 0});
}

void xls_writer::write_label(const std::string& text)
{
    // The record's length field is n + 8 in 16 bits; the export refuses longer texts, and
    // this cut keeps any other caller from writing a broken record.
    const auto n = static_cast<uint16_t>(std::min<size_t>(text.size(), max_label_bytes));
    // A 10-byte text gives a length field of 18, followed by the 10 bytes.
    write_values({0x0204, static_cast<uint16_t>(n + 8), m_row, m_column, 0x0000, n});
    std::fwrite(text.data(), 1, n, m_file);
}

void xls_writer::write_blank()
{
    write_values({0x0201, 6, m_row, m_column, 0x0017});
}

void xls_writer::write_all()
{
    write_bof();
    write_codepage();
    m_row = 0;
    m_column = 0;
    // Rows go first to last and cells left to right; an empty text gives a blank record, any other
    // a label.
    for (const auto& row : m_table) {
        for (const auto& text : row) {
            if (text.empty())
                write_blank();
            else
                write_label(text);
            ++m_column;
        }
        ++m_row;
        m_column = 0;
    }
    write_eof();
}

} // namespace ciku
