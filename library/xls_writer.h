// The table writer behind the .xls export: a table of text cells written as a worksheet of
// BIFF records (beginning of file, code page, one label or blank record per cell, end of
// file).
//
// Record layout, every number a 16-bit little-endian value:
//   beginning of file  0x0809, 8, 0x0000, 0x0010, 0x0000, 0x0000
//   code page          0x0042, 2, 936 (the labels are GBK; without this record a reader
//                      guesses the code page from its own system and garbles Chinese text)
//   label (text cell)  0x0204, n + 8, row, column, 0x0000, n, then the n GBK bytes
//   blank (empty cell) 0x0201, 6, row, column, 0x0017
//   end of file        0x000A, 0
// Row 0 is the table's first row. Row and column numbers are 16 bits: the export refuses a
// table that would wrap them.
//
// One writer serves one export on one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ciku
{

class xls_writer
{
public:
    using table = std::vector<std::vector<std::string>>;

    // The most rows and columns (the first row included) and the longest text a worksheet of
    // this kind can hold without wrapping its 16-bit fields.
    static constexpr size_t max_rows = 65536;
    static constexpr size_t max_columns = 65536;
    static constexpr size_t max_label_bytes = 65535 - 8;
    // The Windows code page number of GBK, the labels' encoding.
    static constexpr uint16_t gbk_codepage = 936;

    // The writer's table: n rows; without keep every row starts empty (no cells).
    void set_rows(size_t n, bool keep = false);
    // Records n as the column count and gives every row n cells (without keep all empty).
    void set_columns(size_t n, bool keep = false);
    // Appends one row of column-count empty cells.
    void add_row();
    // 1-based. Stores a copy of text; false and nothing stored when row < 1 or beyond the
    // table, column < 1 or column > the column count.
    bool set_cell(size_t row, size_t column, const std::string& text);
    // 1-based; the empty text out of range as in set_cell.
    std::string get_cell(size_t row, size_t column) const;

    // Writes the table to file, replacing a file of that name. False when the file cannot be
    // created or written completely.
    bool save(const std::filesystem::path& file);
    // Replaces the table by a copy of the given one, then saves as save does.
    bool save_table(const table& cells, const std::filesystem::path& file);
    bool export_table(const table& cells, const std::filesystem::path& file)
    {
        return save_table(cells, file);
    }

    const table& cells() const { return m_table; }

private:
    // The records, written to m_file at the current row and column.
    void write_bof();
    void write_codepage();
    void write_eof();
    void write_label(const std::string& text);
    void write_blank();
    void write_all();
    void write_values(std::initializer_list<uint16_t> values);

    std::FILE* m_file = nullptr;
    uint16_t m_row = 0;
    uint16_t m_column = 0;
    table m_table;
    size_t m_columns = 0;
};

} // namespace ciku
