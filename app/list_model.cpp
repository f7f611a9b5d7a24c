/*
 * Stores a result list's rows as length-prefixed byte blobs in shared blocks and serves them as a
 * Qt table model. row_store keeps 64-bit references (block index in the high 32 bits, offset in
 * the low 32). push and replace write new blobs into the last block, and adopt takes over a block
 * built by row_batch::pack. list_model adds the headings and tracks the longest cell of each
 * column, flagging a column stale when its longest cell shrinks. Its announced row count may trail
 * the stored rows until announce_rows or the 100 ms timer catches up. frozen shares the blocks, so
 * a reader keeps them alive after the store moves on.
 */
#include "app/list_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/qt_text.h"

namespace ciku
{
namespace
{

// Writes the value seven bits at a time, low bits first, with the high bit set on every byte but
// the last: 300 becomes 0xAC, 0x02.
void put_number(char*& out, size_t value)
{
    while (value >= 0x80) {
        *out++ = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
}

// Reverses put_number and advances in past the number: 0xAC, 0x02 gives 0x2C | 2 << 7 = 300. It
// stops only at a byte with the high bit clear.
size_t get_number(const char*& in)
{
    size_t value = 0;
    int shift = 0;
    for (;;) {
        auto byte = static_cast<unsigned char>(*in++);
        value |= static_cast<size_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
        shift += 7;
    }
}

// The byte count put_number writes: 127 takes 1, 128 takes 2, 16384 takes 3.
size_t number_size(size_t value)
{
    size_t bytes = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}

} // namespace

// Dropping the chunks frees their blocks unless a frozen reader still shares them.
void row_store::clear()
{
    m_chunks.clear();
    m_rows.clear();
    m_rows.shrink_to_fit();
}

char* row_store::allocate(size_t bytes, uint64_t& reference)
{
    // Space left at the end of a chunk that is too full is never used; the next blob starts a new
    // chunk.
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < bytes) {
        // A row larger than a block gets a block of its own.
        size_t capacity = std::max(chunk_size, bytes);
        // Not zeroed: every byte is written before it is read.
        m_chunks.push_back(chunk{std::shared_ptr<char[]>(new char[capacity]), capacity, 0});
    }
    auto& last = m_chunks.back();
    // Chunk 2 with 1000 bytes used gives 2 << 32 | 1000, the layout that blob splits again.
    reference = (static_cast<uint64_t>(m_chunks.size() - 1) << 32) | last.used;
    char* place = last.bytes.get() + last.used;
    last.used += bytes;
    return place;
}

// The blob of the first count cells is a count prefix, then a length prefix and the bytes for each
// cell: cells "ab", "c" take 1 + (1 + 2) + (1 + 1) = 6 bytes.
static size_t blob_size(const std::vector<std::string>& cells, size_t count)
{
    size_t bytes = number_size(count);
    for (size_t i = 0; i < count; ++i)
        bytes += number_size(cells[i].size()) + cells[i].size();
    return bytes;
}

// The caller supplies exactly blob_size bytes for the same cells and count; this writes them in
// that layout.
static void write_blob(char* out, const std::vector<std::string>& cells, size_t count)
{
    put_number(out, count);
    for (size_t i = 0; i < count; ++i) {
        put_number(out, cells[i].size());
        std::memcpy(out, cells[i].data(), cells[i].size());
        out += cells[i].size();
    }
}

// Two passes: the first sizes a single block for all rows and finds the widest row, and the second
// writes each blob, records its start and updates the longest cell per column.
row_batch row_batch::pack(const std::vector<std::vector<std::string>>& rows)
{
    row_batch batch;
    batch.offsets.reserve(rows.size());
    size_t bytes = 0;
    for (const auto& cells : rows) {
        bytes += blob_size(cells, cells.size());
        batch.most_cells = std::max(batch.most_cells, cells.size());
    }
    // The block's rows are found by 32-bit offsets.
    if (bytes > 0xFFFFFFFFu)
        throw std::length_error("row batch too large");
    batch.longest.assign(batch.most_cells, 0);
    // At least one byte is allocated, so the block exists even for an empty rows vector.
    batch.bytes = std::shared_ptr<char[]>(new char[std::max<size_t>(bytes, 1)]);
    batch.size = bytes;
    size_t at = 0;
    for (const auto& cells : rows) {
        batch.offsets.push_back(static_cast<uint32_t>(at));
        write_blob(batch.bytes.get() + at, cells, cells.size());
        at += blob_size(cells, cells.size());
        for (size_t i = 0; i < cells.size(); ++i)
            batch.longest[i] = std::max(batch.longest[i], cells[i].size());
    }
    return batch;
}

// The batch block becomes a chunk with used equal to capacity, so a later push opens a new chunk
// instead of writing into it; each offset becomes a reference into this chunk.
void row_store::adopt(row_batch&& batch)
{
    const uint64_t index = m_chunks.size();
    m_chunks.push_back(chunk{std::move(batch.bytes), batch.size, batch.size});
    for (uint32_t offset : batch.offsets)
        m_rows.push_back(index << 32 | offset);
}

void row_store::push(const std::vector<std::string>& cells, size_t max_cells)
{
    // Cells past max_cells are not stored; append_row passes 0 and stores a row with no cells.
    size_t count = std::min(cells.size(), max_cells);
    uint64_t reference = 0;
    char* place = allocate(blob_size(cells, count), reference);
    write_blob(place, cells, count);
    m_rows.push_back(reference);
}

// The new blob goes elsewhere and only the reference changes, so a frozen reader holding the old
// reference still sees the old cells.
void row_store::replace(size_t row, const std::vector<std::string>& cells, size_t max_cells)
{
    size_t count = std::min(cells.size(), max_cells);
    uint64_t reference = 0;
    char* place = allocate(blob_size(cells, count), reference);
    write_blob(place, cells, count);
    m_rows[row] = reference;
}

const char* row_store::blob(size_t row) const
{
    uint64_t reference = m_rows[row];
    return m_chunks[reference >> 32].bytes.get() + (reference & 0xFFFFFFFFu);
}

std::string_view row_store::cell(size_t row, size_t column) const
{
    // Skips the length prefixes from the row start, so column n costs n skips; a column past the
    // row's count gives an empty view.
    const char* in = blob(row);
    size_t count = get_number(in);
    if (column >= count)
        return {};
    for (size_t i = 0;; ++i) {
        size_t length = get_number(in);
        if (i == column)
            return std::string_view(in, length);
        in += length;
    }
}

// One pass over the blob, where calling cell for each column would rescan from the row start every
// time.
template <typename Visit> void row_store::for_each_cell(size_t row, Visit&& visit) const
{
    const char* in = blob(row);
    const size_t count = get_number(in);
    for (size_t column = 0; column < count; ++column) {
        const size_t length = get_number(in);
        visit(column, std::string_view(in, length));
        in += length;
    }
}

std::vector<std::string> row_store::cells(size_t row) const
{
    // Returns only the stored cells, which may be fewer than the headings.
    const char* in = blob(row);
    size_t count = get_number(in);
    std::vector<std::string> result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        size_t length = get_number(in);
        result.emplace_back(in, length);
        in += length;
    }
    return result;
}

namespace
{

// Rows of a row_store frozen at one moment: their references and the blocks they live in.
class frozen_rows final : public list_source
{
public:
    frozen_rows(std::vector<std::string> headings, std::vector<std::shared_ptr<char[]>> blocks,
                std::vector<uint64_t> rows)
        : m_headings(std::move(headings)), m_blocks(std::move(blocks)), m_rows(std::move(rows))
    {
    }
    const std::vector<std::string>& headings() const override { return m_headings; }
    size_t row_count() const override { return m_rows.size(); }
    void row(size_t index, std::vector<std::string_view>& cells) const override
    {
        // cells is first sized to the headings with empty views, so a short row leaves trailing
        // empties and cells past the headings are skipped.
        cells.assign(m_headings.size(), std::string_view());
        const uint64_t reference = m_rows[index];
        // m_blocks shares the store's blocks, so these pointers stay valid after the store is
        // cleared.
        const char* in = m_blocks[reference >> 32].get() + (reference & 0xFFFFFFFFu);
        const size_t count = get_number(in);
        for (size_t i = 0; i < count; ++i) {
            const size_t length = get_number(in);
            if (i < cells.size())
                cells[i] = std::string_view(in, length);
            in += length;
        }
    }

private:
    std::vector<std::string> m_headings;
    std::vector<std::shared_ptr<char[]>> m_blocks;
    std::vector<uint64_t> m_rows;
};

} // namespace

std::unique_ptr<list_source> row_store::frozen(std::vector<std::string> headings) const
{
    // Copies the block pointers and the reference vector, not the bytes; the copied references fix
    // which rows and blobs the reader sees.
    std::vector<std::shared_ptr<char[]>> blocks;
    blocks.reserve(m_chunks.size());
    for (const auto& c : m_chunks)
        blocks.push_back(c.bytes);
    return std::make_unique<frozen_rows>(std::move(headings), std::move(blocks), m_rows);
}

list_model::list_model(QObject* parent) : QAbstractTableModel(parent)
{
    // Single-shot: the first append starts it, and rows appended before it fires are announced
    // together on timeout.
    m_announce_timer.setSingleShot(true);
    m_announce_timer.setInterval(100);
    connect(&m_announce_timer, &QTimer::timeout, this, &list_model::announce_rows);
}

int list_model::rowCount(const QModelIndex& parent) const
{
    // Only announced rows count, which may be fewer than those stored.
    return parent.isValid() ? 0 : m_announced;
}

void list_model::announce_rows()
{
    // Announces the pending range in one insertion: 1000 announced and 5000 stored inserts rows
    // 1000 to 4999; nothing happens when none are pending.
    int stored = static_cast<int>(m_rows.size());
    if (stored <= m_announced)
        return;
    beginInsertRows({}, m_announced, stored - 1);
    m_announced = stored;
    endInsertRows();
}

int list_model::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

QVariant list_model::data(const QModelIndex& index, int role) const
{
    // Only display text is served; a column past a short row shows empty.
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return to_qstring(
        m_rows.cell(static_cast<size_t>(index.row()), static_cast<size_t>(index.column())));
}

QVariant list_model::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= columnCount())
        return {};
    return to_qstring(m_headings[static_cast<size_t>(section)]);
}

void list_model::clear(bool remove_columns)
{
    // Stopped first so that no pending announcement fires into the emptied store.
    m_announce_timer.stop();
    if (remove_columns) {
        beginResetModel();
        m_rows.clear();
        m_announced = 0;
        m_headings.clear();
        m_longest.clear();
        m_stale.clear();
        endResetModel();
        return;
    }
    // Rows only: a reset would also throw away the widths of the columns that stay.
    std::fill(m_longest.begin(), m_longest.end(), 0);
    std::fill(m_stale.begin(), m_stale.end(), false);
    // With nothing announced, the views have no rows to remove; rows stored but not yet announced
    // are dropped silently.
    if (m_announced == 0) {
        m_rows.clear();
        return;
    }
    beginRemoveRows({}, 0, m_announced - 1);
    m_rows.clear();
    m_announced = 0;
    endRemoveRows();
}

int list_model::add_column(std::string heading)
{
    // Announcing first keeps the views' row count equal to the store before the column change;
    // existing rows read empty in the new column.
    announce_rows();
    int column = columnCount();
    beginInsertColumns({}, column, column);
    m_headings.push_back(std::move(heading));
    m_longest.push_back(0);
    m_stale.push_back(false);
    endInsertColumns();
    return column;
}

int list_model::append_row()
{
    announce_rows();
    // The row index follows any pending rows, which were just announced, so it is the last row;
    // set_cells fills it later.
    int row = rowCount();
    beginInsertRows({}, row, row);
    m_rows.push({}, 0);
    m_announced = row + 1;
    endInsertRows();
    return row;
}

void list_model::note_lengths(const std::vector<std::string>& cells)
{
    // Cells beyond the headings do not count toward any column.
    size_t count = std::min(cells.size(), m_longest.size());
    for (size_t i = 0; i < count; ++i)
        m_longest[i] = std::max(m_longest[i], cells[i].size());
}

void list_model::set_cells(int row, const std::vector<std::string>& cells)
{
    announce_rows();
    if (row < 0 || row >= rowCount())
        return;
    // When a cell holding the column's longest length shrinks, the true longest is unknown:
    // longest 20, old cell 20, new 5 marks the column stale so that longest_text recounts it.
    auto old_cells = m_rows.cells(static_cast<size_t>(row));
    for (size_t i = 0; i < old_cells.size() && i < m_longest.size(); ++i) {
        size_t new_size = i < cells.size() ? cells[i].size() : 0;
        if (old_cells[i].size() == m_longest[i] && new_size < m_longest[i])
            m_stale[i] = true;
    }
    // The new cells are capped at the column count; the old blob stays in its chunk.
    m_rows.replace(static_cast<size_t>(row), cells, m_headings.size());
    note_lengths(cells);
    emit dataChanged(index(row, 0), index(row, std::max(0, columnCount() - 1)));
}

void list_model::append_rows(const std::vector<std::vector<std::string>>& rows)
{
    if (rows.empty())
        return;
    // Rows are stored now but reach the views only through announce_rows.
    for (const auto& cells : rows) {
        m_rows.push(cells, m_headings.size());
        note_lengths(cells);
    }
    // The first batch shows at once; later ones gather until the timer announces them.
    if (!m_announce_timer.isActive()) {
        announce_rows();
        m_announce_timer.start();
    }
}

void list_model::append_rows(row_batch&& rows)
{
    if (rows.offsets.empty())
        return;
    // Adopted blobs keep every cell, so a batch wider than the headings is unpacked through a
    // scratch store and pushed again under the cap.
    if (rows.most_cells > m_headings.size()) {
        // Cells beyond the columns are dropped, as a list view drops them: row by row.
        std::vector<std::vector<std::string>> unpacked;
        row_store scratch;
        scratch.adopt(std::move(rows));
        for (size_t r = 0; r < scratch.size(); ++r)
            unpacked.push_back(scratch.cells(r));
        append_rows(unpacked);
        return;
    }
    // longest has most_cells entries, which here do not exceed the heading count, so every index
    // is within m_longest.
    for (size_t i = 0; i < rows.longest.size(); ++i)
        m_longest[i] = std::max(m_longest[i], rows.longest[i]);
    m_rows.adopt(std::move(rows));
    if (!m_announce_timer.isActive()) {
        announce_rows();
        m_announce_timer.start();
    }
}

std::string list_model::heading(int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    return m_headings[static_cast<size_t>(column)];
}

std::string list_model::cell(int row, int column) const
{
    // Checks against stored rows, not announced ones, so rows the views do not show yet are
    // readable.
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || column < 0)
        return {};
    return std::string(m_rows.cell(static_cast<size_t>(row), static_cast<size_t>(column)));
}

size_t list_model::longest_text(int column) const
{
    if (column < 0 || column >= columnCount())
        return 0;
    auto c = static_cast<size_t>(column);
    // A stale column is recounted over every stored row once and cached; the mutable members allow
    // this in a const method. The heading's length counts too.
    if (m_stale[c]) {
        size_t longest = 0;
        for (size_t row = 0; row < m_rows.size(); ++row)
            longest = std::max(longest, m_rows.cell(row, c).size());
        m_longest[c] = longest;
        m_stale[c] = false;
    }
    return std::max(m_headings[c].size(), m_longest[c]);
}

std::vector<int>
list_model::widest_cells(const std::function<int(std::string_view)>& width_of) const
{
    // Cells past the headings are ignored; a column with no cells stays 0.
    std::vector<int> widest(m_headings.size(), 0);
    for (size_t row = 0; row < m_rows.size(); ++row)
        m_rows.for_each_cell(row, [&](size_t column, std::string_view cell) {
            if (column < widest.size())
                widest[column] = std::max(widest[column], width_of(cell));
        });
    return widest;
}

list_snapshot list_model::snapshot() const
{
    list_snapshot copy;
    copy.headings = m_headings;
    copy.rows.reserve(m_rows.size());
    for (size_t row = 0; row < m_rows.size(); ++row) {
        auto cells = m_rows.cells(row);
        // Each row is padded or cut to the heading count.
        cells.resize(m_headings.size());
        copy.rows.push_back(std::move(cells));
    }
    return copy;
}

std::unique_ptr<list_source> list_model::export_source() const
{
    return m_rows.frozen(m_headings);
}

} // namespace ciku
