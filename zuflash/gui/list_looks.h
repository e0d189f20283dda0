// Small helpers for how the dialogs' report lists look.
#pragma once

#include <initializer_list>

class QTreeView;

// Full-row selection with a line between rows and between columns.
void show_grid_lines(QTreeView* list);
// Gives the columns these widths, each widened where its header text would be
// cut, and keeps the list at least that wide and `rows` rows high, so that a
// smaller dialog never crushes it.
void set_columns(QTreeView* list, std::initializer_list<int> widths, int rows);
