#pragma once
// The bytes of a transposed block, stored column after column: byte `column` of record `row` lies
// at column * rows + row, and the bytes behind the last whole record lie as they are.
#include <cstdint>

namespace mdf::detail {

// Calls slice(column, from_row, to_row) for each column with bytes in the record-order range
// [offset, offset + count), which lies before the bytes that lie as they are; the rows
// [from_row, to_row) of a column lie together. Columns come in ascending order, so the slices
// do as well, and only columns touched are visited: at most `count` of them.
template <typename Slice>
void ForColumnSlices(uint64_t columns, uint64_t offset, uint64_t count, Slice&& slice) {
  if (count == 0) return;
  const uint64_t last = offset + count - 1;
  const uint64_t first_row = offset / columns;
  const uint64_t last_row = last / columns;
  const uint64_t first_column = offset % columns;
  const uint64_t last_column = last % columns;
  const auto visit = [&](uint64_t column) {
    const uint64_t from = first_row + (column < first_column ? 1 : 0);
    const uint64_t to = last_row + 1 - (column > last_column ? 1 : 0);
    if (from < to) slice(column, from, to);
  };
  if (count >= columns) {
    for (uint64_t column = 0; column < columns; ++column) visit(column);
  } else if (first_row == last_row) {
    for (uint64_t column = first_column; column <= last_column; ++column) visit(column);
  } else {
    // Less than a record over the end of one: the columns of the next one first.
    for (uint64_t column = 0; column <= last_column; ++column) visit(column);
    for (uint64_t column = first_column; column < columns; ++column) visit(column);
  }
}

}  // namespace mdf::detail
