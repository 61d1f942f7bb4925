/*
 * Shows a running import and passes the user's wishes on to ImportPhotosMgr and the import
 * service. The setters store or convert what they are given, and the two text setters then run
 * Layout, which places the child widgets by hand. Hiding leaves the import running, whereas a
 * window that goes away without CloseByManager ends it through Gone, which acts once although both
 * closing and destruction call it.
 */
#include "client/qui/views/import_photos_panels/importing_panel_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/import_photos_panels/import_photos_panel_frame_view.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"

namespace {

// ImportingLabel's style sheet spells out this same colour, so the two have to change together.
constexpr QRgb kImportingText = 0xFF4D4D4D;
constexpr QRgb kImportingLink = 0xFF0D98DB;
constexpr QSize kImportingPreviewSize(90, 56);

QLabel* ImportingLabel(QWidget* parent, const QFont& font) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  label->setStyleSheet("color: #4D4D4D; background: transparent;");
  // Folder names are shown literally; Qt's automatic format could read one as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

void ReportImportingValue(int value) {
  zembra_task_statistic::GetInstance()->ReportEventValue(
      "tavsync_usb_import_key", value);
}

}  // namespace

ImportProgressBar::ImportProgressBar() = default;

void ImportProgressBar::SetDisplayRange(double min, double max) {
  // Written as a negation so that NaN is refused too; a refused range leaves the old one in force.
  if (!(min < max))
    return;
  min_ = min;
  max_ = max;
  update();
}

void ImportProgressBar::SetValue(double value) {
  value_ = value;
  update();
}

// Clamps the value into the range, then rounds to the nearest pixel: range -1000 to 0, value -250
// and width 166 give 0.75 * 166 + 0.5 = 125. The test comes first because std::clamp requires
// ordered bounds.
int ImportProgressBar::FilledWidth() const {
  if (!(min_ < max_))
    return 0;
  const double v = std::clamp(value_, min_, max_);
  return static_cast<int>((v - min_) / (max_ - min_) * width() + 0.5);
}

void ImportProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xDD, 0xDD, 0xDD));
  painter.fillRect(QRect(0, 0, FilledWidth(), height()),
                   QColor(kImportingLink));
}

ImportingPanelView::ImportingPanelView()
    : ImportPhotosPanelCustomView(kWidth, kHeight, /*transparent=*/true) {
  SetPanelSize(kWidth, kHeight, kTitleHeight);
  QFont heading_font = base_font();
  // pixelSize() is -1 for a font sized in points; the max keeps the result positive.
  heading_font.setPixelSize(std::max(1, heading_font.pixelSize()) + 4);
  heading_ = ImportingLabel(this, heading_font);
  heading_->setText(qui::ToQString(qui::LocalizedString(14551)));
  preview_ = new QLabel(this);
  preview_->setAlignment(Qt::AlignCenter);
  SetPreview(qui::ThemeImage(38712));
  // Forgets the placeholder, which stays on show, so preview() is null until a real picture is
  // set.
  preview_image_ = QImage();
  folder_ = ImportingLabel(this, base_font());
  time_ = ImportingLabel(this, base_font());
  progress_ = new ImportProgressBar();
  progress_->setParent(this);
  stop_ = new qui::CustomTextButton(this, qui::LocalizedString(14555));
  stop_->setParent(this);
  stop_->SetEnabledColor(kImportingText);
  stop_->SetHoverColor(kImportingText);
  hide_ = new qui::CustomTextButton(this, qui::LocalizedString(14554));
  hide_->setParent(this);
  hide_->SetEnabledColor(kImportingLink);
  hide_->SetHoverColor(kImportingLink);
  for (QWidget* w : std::initializer_list<QWidget*>{stop_, hide_})
    w->setCursor(Qt::PointingHandCursor);
  // These setters run Layout, which uses the child widgets unchecked, so they come after all of
  // them are made.
  SetFolderText(u"");
  SetTimeText(u"");
}

ImportingPanelView::~ImportingPanelView() {
  Gone();
}

// The values count down, so they are negated to make the bar grow: a range of 1000 becomes -1000
// to 0, and a later value of 250 becomes -250, three quarters full. A range of zero or less is
// ignored.
void ImportingPanelView::SetProgress(int64_t value, bool is_range) {
  if (is_range) {
    if (value > 0)
      progress_->SetDisplayRange(-static_cast<double>(value), 0);
    return;
  }
  progress_->SetValue(-static_cast<double>(value));
}

void ImportingPanelView::SetFolderText(const std::u16string& folder) {
  // Kept whole because Layout shortens it afresh for the width at hand; the tip holds the bare
  // folder without the sentence around it.
  folder_text_ = ImportText(14552, {folder});
  folder_->setToolTip(qui::PlainToolTip(folder));
  Layout();
}

void ImportingPanelView::SetTimeText(const std::u16string& time) {
  time_->setText(qui::ToQString(ImportText(14553, {time})));
  Layout();
}

std::u16string ImportingPanelView::folder_text() const {
  return folder_text_;
}

std::u16string ImportingPanelView::time_text() const {
  return qui::FromQString(time_->text());
}

// Only shrinks: at a pixel ratio of 1, a 1800 x 560 picture becomes 90 x 28, while a smaller one
// is centred at its own size. The unscaled image is what preview() returns.
void ImportingPanelView::SetPreview(const QImage& image) {
  preview_image_ = image;
  QImage shown = image;
  if (!shown.isNull() &&
      (qui::LogicalSize(shown).width() > kImportingPreviewSize.width() ||
       qui::LogicalSize(shown).height() > kImportingPreviewSize.height()))
    shown = shown.scaled(kImportingPreviewSize, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  preview_->setPixmap(QPixmap::fromImage(shown));
}

// The bounds include the title row, 308 x 184 in all: a work area of 1920 x 1040 at the origin
// puts the window at (1612, 856).
void ImportingPanelView::ShowAtCorner() {
  const QRect work = qui::PrimaryWorkArea();
  const QSize size(kWidth, kHeight + kTitleHeight);
  widget_->SetBounds(QRect(work.x() + work.width() - size.width(),
                           work.y() + work.height() - size.height(),
                           size.width(), size.height()));
  // Qt reads this attribute when the window is shown, so it has to be set before Show().
  widget_->setAttribute(Qt::WA_ShowWithoutActivating);
  widget_->Show();
}

void ImportingPanelView::HideByUser(int value) {
  widget_->hide();
  ImportPhotosMgr::GetInstance()->set_importing_panel_visible(false);
  ReportImportingValue(value);
}

// Unlike HideByUser, leaves the manager's visible flag alone and reports nothing.
void ImportingPanelView::HideWindow() {
  widget()->hide();
}

void ImportingPanelView::ShowAgain() {
  widget_->Show();
  ImportPhotosMgr::GetInstance()->set_importing_panel_visible(true);
}

void ImportingPanelView::CloseByManager() {
  // Set before the close, since closing runs Gone, which would otherwise stop the import.
  closed_by_manager_ = true;
  ClosePanel();
}

void ImportingPanelView::ButtonPressed(QWidget* sender) {
  if (sender == close_button()) {
    HideByUser(4);
  } else if (sender == hide_) {
    HideByUser(5);
  } else if (sender == stop_) {
    // The service may be null, in which case the press is still reported.
    if (IUsbImport* service = ImportPhotosMgr::ImportService())
      service->StopImport(static_cast<uint32_t>(db_index_));
    ReportImportingValue(6);
  }
}

void ImportingPanelView::WindowClosing() {
  Gone();
  ImportPhotosPanelCustomView::WindowClosing();
}

void ImportingPanelView::Gone() {
  if (gone_)
    return;
  // Set before calling out, so a nested or later call returns at once.
  gone_ = true;
  if (closed_by_manager_)
    return;
  ImportPhotosMgr::GetInstance()->OnImportingPanelGone(this);
  if (IUsbImport* service = ImportPhotosMgr::ImportService())
    service->StopImport(static_cast<uint32_t>(db_index_));
}

void ImportingPanelView::resizeEvent(QResizeEvent*) {
  Layout();
}

void ImportingPanelView::Layout() {
  // Falls back to the design size while the view has no size of its own.
  const int w = width() > 0 ? width() : kWidth;
  const int h = height() > 0 ? height() : kHeight;
  heading_->adjustSize();
  heading_->move(20, 14);
  const int top = heading_->y() + heading_->height() + 10;
  preview_->setGeometry(20, top, kImportingPreviewSize.width(),
                        kImportingPreviewSize.height());
  const int right_x = 20 + kImportingPreviewSize.width() + 12;
  // At the design width this is 308 - 122 - 20 = 166 pixels, shared by the bar and both texts.
  const int right_w = std::max(0, w - right_x - 20);
  progress_->setGeometry(right_x, top + 4, right_w, 8);
  // A long folder keeps its start and its end; the tip holds it whole.
  folder_->setText(QFontMetrics(folder_->font())
                       .elidedText(qui::ToQString(folder_text_),
                                   Qt::ElideMiddle, right_w));
  folder_->setGeometry(right_x, top + 18, right_w,
                       folder_->sizeHint().height());
  time_->setGeometry(right_x, folder_->y() + folder_->height() + 4, right_w,
                     time_->sizeHint().height());
  // The buttons are placed from the right edge inwards, so Hide depends on where Stop ended up.
  const QSize stop = stop_->sizeHint();
  const QSize hide = hide_->sizeHint();
  stop_->setGeometry(w - 20 - stop.width(), h - 20 - stop.height(),
                     stop.width(), stop.height());
  hide_->setGeometry(stop_->x() - 12 - hide.width(), h - 20 - hide.height(),
                     hide.width(), hide.height());
}
