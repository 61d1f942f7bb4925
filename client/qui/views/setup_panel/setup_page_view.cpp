/*
 * Keeps a page's changed flag and background; setting the flag enables Apply, while clearing it
 * leaves the panel's button untouched.
 */
#include "client/qui/views/setup_panel/setup_page_view.h"

#include <QPainter>

SetupPageView::SetupPageView(SetupPageHost* panel)
    : QWidget(panel->content()), panel_(panel) {
  hide();
}

void SetupPageView::SetChanged(bool changed) {
  changed_ = changed;
  if (changed && panel_)
    panel_->EnableApply();
}

void SetupPageView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), QColor::fromRgba(kBackground));
}
