// The rows and headings of one result list, as the table views show them.
//
// A list may hold a million library rows, so a row is kept as one compact blob of GBK bytes
// in large shared blocks (no object per cell); a cell becomes a QString only when a view asks
// for it. The longest cell of each column is tracked as rows arrive, so fitting the columns
// does not walk the rows. Rows that arrive in batches (a library query) are announced to the
// views at most every 100 ms: each announcement makes the views lay out all rows again, which
// for a million rows must not happen once per batch.
//
// Window thread only (a QAbstractItemModel).
#pragma once

#include <QAbstractTableModel>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/list_export.h"

namespace ciku
{

// Rows packed the way row_store keeps them, in one block: made on a run's worker from a batch of
// rows, so that the window thread only adopts the block (no copy, no allocation per cell).
struct row_batch {
    std::shared_ptr<char[]> bytes;
    size_t size = 0;
    std::vector<uint32_t> offsets; // where each row starts in bytes
    std::vector<size_t> longest;   // the longest cell per column
    size_t most_cells = 0;         // the most cells of a row

    static row_batch pack(const std::vector<std::vector<std::string>>& rows);
};

// Rows of cells stored back to back: per row a count, then per cell a length and its bytes.
class row_store
{
public:
    size_t size() const { return m_rows.size(); }
    void clear();
    // Appends a row of at most max_cells cells.
    void push(const std::vector<std::string>& cells, size_t max_cells);
    // Appends the rows of a batch, taking over its block.
    void adopt(row_batch&& batch);
    // Gives a row new cells; the old blob stays unused until the store is cleared.
    void replace(size_t row, const std::vector<std::string>& cells, size_t max_cells);
    // The cell's bytes; empty when the row has no such cell. Valid until the next change.
    std::string_view cell(size_t row, size_t column) const;
    std::vector<std::string> cells(size_t row) const;
    // Calls visit(column, bytes) for each cell of the row, in order, walking the row once.
    template <typename Visit> void for_each_cell(size_t row, Visit&& visit) const;
    // The rows as they stand, read in place on any thread: the blocks are shared, so the
    // store may be cleared, added to or changed meanwhile without disturbing the reader.
    std::unique_ptr<list_source> frozen(std::vector<std::string> headings) const;

private:
    const char* blob(size_t row) const;
    char* allocate(size_t bytes, uint64_t& reference);

    static constexpr size_t chunk_size = 256 * 1024;
    struct chunk {
        std::shared_ptr<char[]> bytes;
        size_t capacity = 0;
        size_t used = 0;
    };
    std::vector<chunk> m_chunks;
    std::vector<uint64_t> m_rows; // chunk index << 32 | offset in the chunk
};

class list_model final : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit list_model(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The list operations, texts in GBK. A cell of a column the list does not have is dropped,
    // as a list view drops it.
    void clear(bool remove_columns);
    int add_column(std::string heading);
    int append_row();
    void set_cells(int row, const std::vector<std::string>& cells);
    void append_rows(const std::vector<std::vector<std::string>>& rows);
    void append_rows(row_batch&& rows);
    // Tells the views about rows that append_rows has stored but not yet announced; every
    // other operation does this first.
    void announce_rows();

    std::string heading(int column) const;
    std::string cell(int row, int column) const;
    // The byte length of the longest of the column's heading and cells.
    size_t longest_text(int column) const;
    // For each column, the largest width that width_of gives any of its cells (0 without
    // rows). Each row is read once, whatever the number of columns.
    std::vector<int> widest_cells(const std::function<int(std::string_view)>& width_of) const;
    // Headings and rows, every row as many cells as there are columns.
    list_snapshot snapshot() const;
    // The headings and rows as they stand, for an export on another thread: the rows are read
    // in place, not copied, and later changes of the list do not reach the export.
    std::unique_ptr<list_source> export_source() const;

private:
    void note_lengths(const std::vector<std::string>& cells);

    std::vector<std::string> m_headings;
    row_store m_rows;
    int m_announced = 0; // rows the views know of (rowCount)
    QTimer m_announce_timer;
    mutable std::vector<size_t> m_longest; // longest cell per column
    mutable std::vector<bool> m_stale;     // a longest cell was replaced by a shorter one
};

} // namespace ciku
