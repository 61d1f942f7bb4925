// FinderScrollBar: a thin scroll bar drawn from nine skin images, without
// arrow buttons: the browser's file views and the kit's lists scroll with
// it. Scrolling itself (track clicks, thumb drags, wheel, keys) is Qt's
// QScrollBar; the bar decides its thickness, where its track lies and how
// it paints.
//
//   auto* bar = new FinderScrollBar(/*horizontal=*/true);
//   SetFileViewImages(bar);           // images 37601-37609 (37610-37618)
//   area->setHorizontalScrollBar(bar);
//
// Parts: 0-2 the thumb's leading end, middle (its preferred length) and
// trailing end; 3-5 the same while the thumb is hovered or pressed; 6-8 the
// track's (part 6's size is the bar's). A track shorter than the thumb's
// middle hides the thumb.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QScrollBar>

#include <array>

class FinderScrollBar : public QScrollBar {
 public:
  static constexpr int PART_COUNT = 9;

  explicit FinderScrollBar(bool horizontal, QWidget* parent = nullptr);

  void SetImage(int part, const QImage& image);
  // The file views' images: 37601-37609 horizontal, 37610-37618 vertical.
  void SetFileViewImages();

  bool IsHorizontal() const { return orientation() == Qt::Horizontal; }
  // Across the bar: part 6's height (horizontal) or width (vertical).
  int GetLayoutSize() const;
  QRect GetTrackBounds() const;
  // The thumb's rectangle, empty while it is hidden.
  QRect ThumbBounds() const;
  bool thumb_hovered() const { return hovered_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QSize PartSize(int part) const;
  // Three parts (leading, middle, trailing) along the bar over `bounds`.
  void PaintThree(QPainter* painter, const QRect& bounds, int first,
                  int middle, int last) const;

  std::array<QImage, PART_COUNT> images_;
  bool hovered_ = false;
};
