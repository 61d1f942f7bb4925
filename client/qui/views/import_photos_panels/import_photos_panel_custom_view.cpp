/*
 * Builds a panel together with its own top-level window and fills the frame's title row in a fixed
 * order: icon, title, close button. Creating the window has to reach CreateNonClientFrameView,
 * because the rest of the constructor and the title functions use the stored frame without a null
 * check. The title label keeps the whole text and works out the shown text from it again on a
 * resize, so shortening loses nothing.
 */
#include "client/qui/views/import_photos_panels/import_photos_panel_custom_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "client/qui/views/import_photos_panels/import_photos_panel_frame_view.h"
#include "client/qui/views/kit.h"

namespace {

// The title: the whole text when its room holds it, else its start and
// its end with "…" between them (a device's name is as long as its maker
// made it), the whole in its tip. It asks for the whole text's width.
class PanelTitleLabel : public QLabel {
 public:
  void SetFullText(const QString& text) {
    full_ = text;
    Elide();
  }
  const QString& full_text() const { return full_; }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // One pixel more than the text measures, so a label given this width shows the title whole.
    return QSize(metrics.horizontalAdvance(full_) + 1,
                 QLabel::sizeHint().height());
  }
  QSize minimumSizeHint() const override {
    return QSize(0, sizeHint().height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

 private:
  // Starts from full_, not from the text on show, so a row that grows again gets its characters
  // back.
  void Elide() {
    const QString shown = QFontMetrics(font()).elidedText(
        full_, Qt::ElideMiddle, std::max(0, width()));
    if (shown != text())
      setText(shown);
    setToolTip(shown == full_ ? QString() : qui::PlainToolTip(full_));
  }

  QString full_;
};

}  // namespace

ImportPhotosPanelCustomView::ImportPhotosPanelCustomView(int width,
                                                         int height,
                                                         bool transparent)
    : preferred_(width, height),
      base_font_(qui::BaseFont()),
      bold_font_(qui::BoldFont()) {
  qui::Widget::Params params;
  params.transparent = transparent;
  // frame_ must be set by the time this returns; the calls below add to it.
  widget_ = new qui::PanelWidget(this, params);
  widget_->setWindowOpacity(1.0);

  auto* icon = new QLabel();
  icon->setPixmap(QPixmap::fromImage(qui::ThemeImage(38699)));
  frame_->AddChildView(icon);
  title_label_ = new PanelTitleLabel();
  title_label_->setFont(base_font_);
  title_label_->setTextFormat(Qt::PlainText);  // device names are text
  title_label_->setStyleSheet("color: #FFFFFF; background: transparent;");
  frame_->AddChildView(title_label_);
  close_button_ = AddTitleButton(38700, 38701, 38702);
}

ImportPhotosPanelCustomView::~ImportPhotosPanelCustomView() = default;

QSize ImportPhotosPanelCustomView::GetPreferredSize() const {
  // One zero discards both numbers: 600 x 0 gives 450 x 300, not 600 x 300.
  if (preferred_.width() != 0 && preferred_.height() != 0)
    return preferred_;
  return QSize(450, 300);
}

qui::NonClientFrameView* ImportPhotosPanelCustomView::CreateNonClientFrameView(
    qui::Widget* widget) {
  frame_ = new ImportPhotosPanelFrameView(widget);
  return frame_;
}

void ImportPhotosPanelCustomView::SetTitle(const std::u16string& title) {
  // The cast holds because the constructor makes title_label_ a PanelTitleLabel and nothing
  // replaces it.
  static_cast<PanelTitleLabel*>(title_label_)
      ->SetFullText(qui::ToQString(title));
  title_label_->adjustSize();
  widget_->setWindowTitle(qui::ToQString(title));
  widget_->setWindowIcon(qui::AppIcon());
  // The label's width hint follows the new text, so the row has to be placed again.
  frame_->Layout();
}

std::u16string ImportPhotosPanelCustomView::title() const {
  return qui::FromQString(
      static_cast<PanelTitleLabel*>(title_label_)->full_text());
}

qui::ImageButton* ImportPhotosPanelCustomView::AddTitleButton(int normal,
                                                              int hot,
                                                              int pressed) {
  // The frame becomes the button's parent, but presses are reported to this panel, whose derived
  // class handles them in ButtonPressed.
  auto* button = new qui::ImageButton(this);
  button->SetImage(qui::kNormal, qui::ThemeImage(normal));
  button->SetImage(qui::kHot, qui::ThemeImage(hot));
  button->SetImage(qui::kPushed, qui::ThemeImage(pressed));
  frame_->AddChildView(button);
  return button;
}

void ImportPhotosPanelCustomView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(255, 255, 255));
}
