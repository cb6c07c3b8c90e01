// Anchored placement of a child inside its parent, as the windows are designed:
// positions and sizes in pixels at 96 DPI, and the edges the child keeps its distance
// to when the parent is resized (left+right stretches, right alone moves, and so on).
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

namespace anchors {

enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8 };

// Places `child` at `rect` inside a parent designed as `designParent` big, keeping the
// distances to the given edges (default: left and top) on every resize of the parent.
void place(QWidget* child, const QRect& rect, const QSize& designParent, int edges = Left | Top);

} // namespace anchors
