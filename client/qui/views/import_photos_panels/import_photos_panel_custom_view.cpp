#include "client/qui/views/import_photos_panels/import_photos_panel_custom_view.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "client/qui/views/import_photos_panels/import_photos_panel_frame_view.h"
#include "client/qui/views/kit.h"

ImportPhotosPanelCustomView::ImportPhotosPanelCustomView(int width,
                                                         int height,
                                                         bool transparent)
    : preferred_(width, height),
      base_font_(qui::BaseFont()),
      bold_font_(qui::BoldFont()) {
  qui::Widget::Params params;
  params.transparent = transparent;
  widget_ = new qui::PanelWidget(this, params);
  widget_->setWindowOpacity(1.0);

  auto* icon = new QLabel();
  icon->setPixmap(QPixmap::fromImage(qui::ThemeImage(38699)));
  frame_->AddChildView(icon);
  title_label_ = new QLabel();
  title_label_->setFont(base_font_);
  title_label_->setTextFormat(Qt::PlainText);  // device names are text
  title_label_->setStyleSheet("color: #FFFFFF; background: transparent;");
  frame_->AddChildView(title_label_);
  close_button_ = AddTitleButton(38700, 38701, 38702);
}

ImportPhotosPanelCustomView::~ImportPhotosPanelCustomView() = default;

QSize ImportPhotosPanelCustomView::GetPreferredSize() const {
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
  title_label_->setText(qui::ToQString(title));
  title_label_->adjustSize();
  widget_->setWindowTitle(qui::ToQString(title));
  widget_->setWindowIcon(qui::AppIcon());
  frame_->Layout();
}

std::u16string ImportPhotosPanelCustomView::title() const {
  return qui::FromQString(title_label_->text());
}

qui::ImageButton* ImportPhotosPanelCustomView::AddTitleButton(int normal,
                                                              int hot,
                                                              int pressed) {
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
