// The picture of the browser's add-file guide (image 38500): as large as
// the picture, painted at (0, 0).
//
//   auto* picture = new AddFileWizard(guide_view);
//   picture->setGeometry(QRect(origin, picture->sizeHint()));
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QWidget>

class AddFileWizard : public QWidget {
 public:
  static constexpr int kImage = 38500;

  explicit AddFileWizard(QWidget* parent = nullptr);

  // The picture's size; nothing without a picture.
  QSize sizeHint() const override;
  const QImage& background() const { return background_bmp_; }

 protected:
  // A missing picture is a failed check ("background_bmp_").
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage background_bmp_;
};
