/*
 * Implements the small ready-made panels and the wait pop-up. The two OK panels share the helpers
 * below for their button and body text: the button reports to ButtonPressed, which closes the
 * panel, and the select-download panel first tells its owner to continue. The text tip leaves its
 * line to a QLabel and derives its size from it. The wait pop-up is not an InfoPanelCustomView: it
 * creates its own qui::Widget in ShowPanel and acts as that window's delegate, with widget_
 * marking whether it is open.
 */
#include "client/qui/views/info_panels/info_panels.h"

#include <QLabel>
#include <QPainter>
#include <QTextOption>

#include "client/common/check.h"
#include "client/common/shell_trace.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "platform/text/utf.h"

namespace {

constexpr int kOkText = 12632;
constexpr int kWaitText = 12633;

// Listener and parent are separate because they are different base classes of the panel, although
// both callers pass the panel itself. Setting the parent hands the button to Qt's ownership.
qui::LocalTextButton* MakeOkButton(qui::ButtonListener* listener,
                                   QWidget* parent) {
  auto* button = new qui::LocalTextButton(listener);
  button->SetText(qui::LocalizedString(kOkText));
  button->setParent(parent);
  return button;
}

// Anchored to the bottom right corner with 21 pixels left on both sides: in a 300 x 142 panel the
// button is at (209, 94) and ends at (279, 121).
void PlaceOkButton(QWidget* button, QSize panel) {
  button->setGeometry(panel.width() - 91, panel.height() - 48, 70, 27);
}

// The body text: (20, 28 + 24, W - 40, H - 48), broken where a line is
// full: between any two CJK characters, at a space in a Latin text (a word
// longer than the line anywhere).
void PaintBodyText(QWidget* panel,
                   const QFont& font,
                   const std::u16string& text) {
  QPainter painter(panel);
  painter.setFont(font);
  painter.setPen(QColor(0, 0, 0));
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  painter.drawText(QRectF(20, InfoPanelCustomView::kTitleBandHeight + 24,
                          panel->width() - 40, panel->height() - 48),
                   qui::ToQString(text), option);
}

}  // namespace

// ---- InfoPanelMessageBox ----

InfoPanelMessageBox::InfoPanelMessageBox(QWidget* owner)
    : InfoPanelCustomView(owner) {
  ok_button_ = MakeOkButton(this, this);
  // Placed for the preferred size now; resizeEvent places it again for the real one. Called from a
  // constructor, GetPreferredSize resolves to this class's own version.
  PlaceOkButton(ok_button_, GetPreferredSize());
}

void InfoPanelMessageBox::SetText(const std::u16string& text) {
  // An empty text fails the check and leaves the previous text in place.
  if (!ZDCHECK(!text.empty()))
    return;
  text_ = text;
  update();
}

void InfoPanelMessageBox::ButtonPressed(QWidget* sender) {
  if (sender == ok_button_)
    ClosePanel();
}

void InfoPanelMessageBox::paintEvent(QPaintEvent* event) {
  // The base class paints first, so the body text lands on top of the panel's background.
  InfoPanelCustomView::paintEvent(event);
  PaintBodyText(this, qui::BaseFont(), text_);
}

void InfoPanelMessageBox::resizeEvent(QResizeEvent* event) {
  InfoPanelCustomView::resizeEvent(event);
  PlaceOkButton(ok_button_, size());
}

// ---- InfoPanelSelectDownload ----

InfoPanelSelectDownload::InfoPanelSelectDownload(
    QWidget* owner,
    SelectDownloadOwner* owner_panel)
    : InfoPanelCustomView(owner), owner_panel_(owner_panel) {
  icon_ = qui::ThemeImage(38302);
  ok_button_ = MakeOkButton(this, this);
  PlaceOkButton(ok_button_, GetPreferredSize());
}

void InfoPanelSelectDownload::SetText(const std::u16string& text) {
  if (!ZDCHECK(!text.empty()))
    return;
  text_ = text;
  update();
}

void InfoPanelSelectDownload::ButtonPressed(QWidget* sender) {
  if (sender != ok_button_)
    return;
  // The owner continues before this panel closes. It is held as a plain pointer, so it must still
  // exist when OK is pressed; with a null owner OK only closes the panel.
  if (owner_panel_)
    owner_panel_->SelectDownload();
  ClosePanel();
}

void InfoPanelSelectDownload::paintEvent(QPaintEvent* event) {
  InfoPanelCustomView::paintEvent(event);
  PaintBodyText(this, MediumFont(), text_);
}

void InfoPanelSelectDownload::resizeEvent(QResizeEvent* event) {
  InfoPanelCustomView::resizeEvent(event);
  PlaceOkButton(ok_button_, size());
}

// ---- InfoPanelTextTip ----

InfoPanelTextTip::InfoPanelTextTip(QWidget* owner, const std::u16string& text)
    : InfoPanelCustomView(owner) {
  label_ = new QLabel(this);
  // QLabel's default format guesses, and would render a text that looks like HTML as markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(qui::BaseFont());
  label_->setAlignment(Qt::AlignCenter);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF808080));
  label_->setPalette(palette);
  label_->setText(qui::ToQString(text));
}

// Follows the label: a text 80 wide gives 100 x 20. Without a text the size is a fixed 120 x 15.
QSize InfoPanelTextTip::GetPreferredSize() const {
  if (!label_ || label_->text().isEmpty())
    return QSize(120, 15);
  return QSize(label_->sizeHint().width() + 20, 20);
}

void InfoPanelTextTip::resizeEvent(QResizeEvent* event) {
  InfoPanelCustomView::resizeEvent(event);
  const QSize s = label_->sizeHint();
  // The label keeps its own size and is centred: 80 x 16 in a 100 x 20 panel goes to (10, 2).
  label_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2,
                      s.width(), s.height());
}

InfoPanelMessageBox* ShowInfoMessageBox(QWidget* owner,
                                        const std::u16string& title,
                                        int icon_id,
                                        const std::u16string& text) {
  // Recorded before the box is created, so the step stands in the trace ahead of anything the
  // panel does.
  ShellStep("InfoPanelMessageBox(" + platform::utf16_to_utf8(title) + ", " +
            std::to_string(icon_id) + ", " + platform::utf16_to_utf8(text) +
            ")");
  auto* box = new InfoPanelMessageBox(owner);
  box->SetTitle(title);
  box->SetIcon(qui::ThemeImage(icon_id));
  // An empty text is refused by SetText, but the box is still shown, with no body text.
  box->SetText(text);
  box->ShowPanel();
  return box;
}

// ---- InfoPanelWait ----

InfoPanelWait::InfoPanelWait(QWidget* owner) : parent_(owner) {}

void InfoPanelWait::SetText(const std::u16string& text) {
  // Unlike the panels above, an empty text is accepted here: it brings back the default wait text
  // through ShownText.
  text_ = text;
  update();
}

std::u16string InfoPanelWait::ShownText() const {
  return text_.empty() ? qui::LocalizedString(kWaitText) : text_;
}

void InfoPanelWait::ShowPanel() {
  // One window at a time: widget_ is set below and goes back to null in WindowClosing, after which
  // the pop-up may be shown again.
  if (!ZDCHECK(!widget_))
    return;
  qui::Widget::Params params;
  params.parent = parent_ ? parent_->window() : nullptr;
  params.transparent = true;
  params.popup = true;
  widget_ = new qui::Widget(this, params);
  const QSize size = sizeHint();
  // parent_ is a QPointer, so an owner destroyed in the meantime counts as none, and the pop-up is
  // centred in the primary screen's work area.
  const QRect area =
      parent_ ? parent_->window()->geometry() : qui::PrimaryWorkArea();
  widget_->SetBounds(qui::CentredIn(area, size));
  widget_->setWindowOpacity(1.0);
  widget_->Show();
}

void InfoPanelWait::ClosePanel() {
  if (!ZDCHECK(widget_))
    return;
  // widget_ is not cleared here; WindowClosing does that, so it also happens when the window is
  // closed by another route.
  widget_->Close();
}

void InfoPanelWait::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(255, 255, 255));
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor(0, 0, 0));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                   qui::ToQString(ShownText()));
}
