/*
 * Turns a skin layout into a live widget tree and gives the frameless window the dragging,
 * resizing and border a system frame would provide. CreateWindowContent parses the file, copies
 * the root's attributes into members, and lets Build recurse through the nodes; InitWindow runs
 * last, whether or not a layout was read. Those members drive later events: caption and size box
 * feed HitTest on a press, the corner size feeds the mask on a resize, the colours feed painting.
 * Button clicks come back through Notify, and Close stores its result before closeEvent runs
 * OnFinalMessage and schedules deletion.
 */
#include "client/qui/qdgui/window_impl_base.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegion>
#include <QWindow>

#include <memory>

#include "client/common/check.h"
#include "client/qui/qdgui/qd_resource_bundle.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"

namespace {

// Dynamic property that carries the layout class on each built widget. Build writes it and
// ControlClass reads it, so HitTest can tell buttons from labels without casts.
constexpr char kClassProperty[] = "zembraLayoutClass";

// The text of the attribute `id_attribute` (a locale-pack id) when it names
// a text, else the literal of `attribute`.
QString Localized(const LayoutNode& node,
                  const char* id_attribute,
                  const char* attribute) {
  const std::string id = node.Get(id_attribute);
  if (!id.empty()) {
    // An id that is not a decimal number, or one whose text is empty, falls through to the literal
    // attribute.
    bool ok = false;
    const int number = QString::fromStdString(id).toInt(&ok);
    if (ok) {
      const std::u16string text = qui::LocalizedString(number);
      if (!text.empty())
        return qui::ToQString(text);
    }
  }
  return QString::fromStdString(node.Get(attribute));
}

bool SameNoCase(const std::string& a, const char* b) {
  return QString::fromStdString(a).compare(QLatin1String(b),
                                           Qt::CaseInsensitive) == 0;
}

QColor ToColor(uint32_t argb) {
  return QColor::fromRgba(argb);
}

}  // namespace

FadeButtonUI::FadeButtonUI(QWidget* parent) : QPushButton(parent) {
  setProperty(kClassProperty, "FadeButtonUI");
}

WindowImplBase::WindowImplBase(WindowClosedListener* listener)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      listener_(listener) {
  // closeEvent does the deletion itself, after the final message, so Qt must not delete the window
  // as well.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The window itself must be able to hold the focus, since the layout's buttons refuse it and Esc
  // is handled in keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
}

WindowImplBase::~WindowImplBase() = default;

std::string WindowImplBase::ControlClass(const QWidget* control) {
  if (!control)
    return "";
  // A widget without the property yields an invalid variant, which converts to an empty string.
  return control->property(kClassProperty).toString().toStdString();
}

QWidget* WindowImplBase::FindControl(const std::string& name) const {
  if (name.empty())
    return nullptr;
  return findChild<QWidget*>(QString::fromStdString(name));
}

std::string WindowImplBase::PrepareSkin() {
  std::string skin = GetSkinFile();
  // Unless the skin is a test folder, the archive is read once.
  if (GetSkinFolder().empty() && GetSkinArchiveName().empty() &&
      !CQDResourceBundle::LoadSkinArchiveFromModule()) {
    // Clearing the name is how a failed archive load reaches CreateWindowContent, which then
    // builds nothing.
    skin.clear();
  }
  ZDCHECK(!skin.empty());
  return skin;
}

void WindowImplBase::CreateWindowContent() {
  const std::string file = PrepareSkin();
  if (file.empty()) {
    // InitWindow runs even without a layout, so subclasses must expect FindControl to return null
    // there; layout_loaded_ stays false.
    InitWindow();
    return;
  }
  std::unique_ptr<unsigned char[]> bytes;
  size_t length = 0;
  LayoutNode root;
  std::string error;
  if (!CQDResourceBundle::GetSharedInstance()->ReadSkinFile(
          QString::fromStdString(file).toStdU16String(), &bytes, &length) ||
      !ReadLayout(bytes.get(), length, &root, &error)) {
    client_check::Report(__FILE__, __LINE__, "layout",
                         file + ": " + (error.empty() ? "unreadable" : error));
    InitWindow();
    return;
  }
  // Caption and size box use QRect only as a holder for four numbers. Built from two points,
  // right() and bottom() give back the third and fourth number unchanged: "0,0,40,30" reads back
  // as right 40 and bottom 30, while width() would be 41. Use the edges, not the width or height.
  int v[4];
  if (ParseInts(root.Get("size"), 2, v))
    resize(v[0], v[1]);
  if (ParseInts(root.Get("caption"), 4, v))
    caption_ = QRect(QPoint(v[0], v[1]), QPoint(v[2], v[3]));
  if (ParseInts(root.Get("sizebox"), 4, v))
    size_box_ = QRect(QPoint(v[0], v[1]), QPoint(v[2], v[3]));
  if (ParseInts(root.Get("roundcorner"), 2, v))
    round_corner_ = QSize(v[0], v[1]);
  uint32_t color;
  if (ParseColor(root.Get("bkcolor"), &color))
    background_ = color;
  if (ParseColor(root.Get("bordercolor"), &color))
    border_ = color;
  // The window already has its layout size here; a child without "pos" copies its parent's size,
  // so resizing later would leave it at the old one.
  BuildChildren(root, this);
  // Set before InitWindow so that an override can ask layout_loaded().
  layout_loaded_ = true;
  InitWindow();
}

QWidget* WindowImplBase::BuildSkinFile(const std::string& file,
                                       LayoutNode* cache,
                                       QWidget* parent) {
  // An empty root element marks a cache not parsed yet. A failed read resets the cache to that
  // state, so the next call tries the file again instead of building from a half-filled tree.
  if (cache->element.empty()) {
    std::unique_ptr<unsigned char[]> bytes;
    size_t length = 0;
    std::string error;
    if (!CQDResourceBundle::GetSharedInstance()->ReadSkinFile(
            QString::fromStdString(file).toStdU16String(), &bytes, &length) ||
        !ReadLayout(bytes.get(), length, cache, &error)) {
      client_check::Report(__FILE__, __LINE__, "layout",
                           file + ": " + (error.empty() ? "unreadable" : error));
      *cache = LayoutNode();
      return nullptr;
    }
  }
  auto* element = new QWidget(parent);
  element->setProperty(kClassProperty, QStringLiteral("ContainerUI"));
  int v[2];
  if (ParseInts(cache->Get("size"), 2, v))
    element->setFixedSize(v[0], v[1]);
  uint32_t color;
  if (ParseColor(cache->Get("bkcolor"), &color)) {
    // A plain child widget lets its parent show through unless it fills its own background, so the
    // palette colour alone would not appear.
    element->setAutoFillBackground(true);
    QPalette p = element->palette();
    p.setColor(QPalette::Window, ToColor(color));
    element->setPalette(p);
  }
  BuildChildren(*cache, element);
  return element;
}

void WindowImplBase::BuildChildren(const LayoutNode& node, QWidget* parent) {
  for (const LayoutNode& child : node.children)
    Build(child, parent);
}

// Picks a widget for the element, applies the attributes shared by all kinds, then those that
// depend on the widget's type, and finally builds the children inside it.
void WindowImplBase::Build(const LayoutNode& node, QWidget* parent) {
  const std::string& e = node.element;
  if (SameNoCase(e, "Font") || SameNoCase(e, "Image"))
    return;  // resources the skin lists; images load on demand
  // The subclass is asked first, so it can replace a built-in element as well as add new ones. Its
  // widget should already carry a layout class, because that is read back here and not derived
  // from the element.
  QWidget* w = CreateControl(e, parent);
  std::string cls;
  if (w) {
    cls = ControlClass(w);
  } else if (SameNoCase(e, "Button")) {
    w = new QPushButton(parent);
    cls = "ButtonUI";
  } else if (SameNoCase(e, "Label") || SameNoCase(e, "Text")) {
    auto* label = new QLabel(parent);
    // Labels show what they are given as it is (a cloud name, a sender's
    // words), never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(SameNoCase(e, "Text"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    w = label;
    cls = SameNoCase(e, "Text") ? "TextUI" : "LabelUI";
  } else if (SameNoCase(e, "Control")) {
    w = new QWidget(parent);
    cls = "ControlUI";
  } else if (SameNoCase(e, "Edit")) {
    w = new QLineEdit(parent);
    cls = "EditUI";
  } else if (SameNoCase(e, "RichEdit")) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setTabChangesFocus(true);
    w = edit;
    cls = "RichEditUI";
  } else {
    // An unknown element still becomes a container, so the controls nested in it are built.
    w = new QWidget(parent);
    cls = "ContainerUI";
  }
  w->setProperty(kClassProperty, QString::fromStdString(cls));
  w->setObjectName(QString::fromStdString(node.Get("name")));
  // Right and bottom in "pos" are exclusive while QRect's corner points are inclusive, hence the
  // -1: "10,20,110,50" covers x 10 to 109 and y 20 to 49, a size of 100 by 30. Coordinates are
  // relative to the parent.
  int v[4];
  if (ParseInts(node.Get("pos"), 4, v))
    w->setGeometry(QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1)));
  else
    w->setGeometry(QRect(QPoint(0, 0), parent->size()));
  uint32_t color;
  if (ParseColor(node.Get("bkcolor"), &color)) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ToColor(color));
    w->setPalette(p);
  }
  // A text of the locale pack ("textid") goes before a literal one.
  const QString text = Localized(node, "textid", "text");
  // The cast also matches FadeButtonUI and other subclasses of QPushButton, so controls from
  // CreateControl get the same text, click handler and style.
  if (auto* button = qobject_cast<QPushButton*>(w)) {
    button->setText(text);
    button->setFocusPolicy(Qt::NoFocus);
    // With the window as context object, the connection ends when the window is destroyed.
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, button] { Notify("click", button); });
    // The kit's look: "primary" (the default answer), "close" (the
    // caption's close button), any other button "secondary".
    const std::string kit_style = node.Get("kitstyle");
    if (kit_style == "close")
      qui::style::StyleCaptionCloseButton(button);
    else
      qui::style::StylePushButton(button, kit_style == "primary");
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(text);
  } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
    line->setPlaceholderText(text);
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
    edit->setPlaceholderText(text);
  }
  if (ParseColor(node.Get("textcolor"), &color)) {
    // Starts from the widget's current palette to keep a background set above. Labels draw with
    // WindowText and buttons with ButtonText, so both roles are set.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ToColor(color));
    p.setColor(QPalette::ButtonText, ToColor(color));
    w->setPalette(p);
  }
  // Only the exact lower-case "false" has an effect; a missing or different value leaves the
  // control enabled, and "visible" works the same way.
  if (node.Get("enabled") == "false")
    w->setEnabled(false);
  // An explicitly hidden child stays hidden when the window is shown, until code shows it.
  if (node.Get("visible") == "false")
    w->hide();
  const QString tip = Localized(node, "tooltipid", "tooltip");
  if (!tip.isEmpty())
    w->setToolTip(tip);  // the skin's own text
  w->setFont(qui::BaseFont());
  // Children come last because one without "pos" takes the size this widget was given above.
  BuildChildren(node, w);
}

QWidget* WindowImplBase::CreateControl(const std::string& class_name,
                                       QWidget* parent) {
  if (SameNoCase(class_name, "FadeButton"))
    return new FadeButtonUI(parent);
  // Null hands the choice back to Build's own list of elements.
  return nullptr;
}

bool WindowImplBase::ResponseDefaultKeyEvent(int key) {
  if (key == Qt::Key_Escape) {
    Close(1);
    return true;
  }
  return false;
}

void WindowImplBase::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
    // The answer is ignored: Esc, Return and Enter are consumed here even when the handler does
    // nothing with them. An override can still act on Enter.
    ResponseDefaultKeyEvent(key);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool WindowImplBase::IsCursorInRect(int left,
                                    int top,
                                    int right,
                                    int bottom) const {
  // Works on the stored press, not the live cursor. It starts at (-1, -1), so before the first
  // press a rectangle with non-negative edges does not match. A press that a button accepts never
  // reaches the window and leaves the old position in place.
  return last_press_.x() >= left && last_press_.x() <= right &&
         last_press_.y() >= top && last_press_.y() <= bottom;
}

// Resize borders are tested before the caption, so they win where the two overlap. With size
// 400x300 and box 4,4,4,4, the point (397, 2) is east (397 >= 396) and above 4, giving kTopRight.
// A default QRect has right and bottom at -1, so without "sizebox" or "caption" no point inside
// the window matches either.
WindowImplBase::Hit WindowImplBase::HitTest(const QPoint& p,
                                            const QSize& size,
                                            const QRect& box,
                                            const QRect& caption,
                                            const std::string& control_class,
                                            bool maximized) {
  // A maximized window cannot be resized by its edges, but its caption can still be dragged.
  if (!maximized) {
    const int l = box.left(), t = box.top();
    const int r = box.right(), b = box.bottom();
    const bool west = p.x() < l;
    const bool east = p.x() >= size.width() - r;
    if (p.y() < t)
      return west ? Hit::kTopLeft : east ? Hit::kTopRight : Hit::kTop;
    if (p.y() >= size.height() - b)
      return west ? Hit::kBottomLeft : east ? Hit::kBottomRight : Hit::kBottom;
    if (west)
      return Hit::kLeft;
    if (east)
      return Hit::kRight;
  }
  // The caption's right value is a margin from the window's right edge, but its bottom is a
  // coordinate: in a 400-wide window "0,0,40,30" covers x 0 to 359 and y 0 to 29.
  if (p.x() >= caption.left() && p.x() < size.width() - caption.right() &&
      p.y() >= caption.top() && p.y() < caption.bottom()) {
    if (SameNoCase(control_class, "ButtonUI") ||
        SameNoCase(control_class, "OptionUI") ||
        SameNoCase(control_class, "FadeButtonUI"))
      return Hit::kClient;
    return Hit::kCaption;
  }
  return Hit::kClient;
}

void WindowImplBase::mousePressEvent(QMouseEvent* event) {
  // Recorded for every mouse button before any filtering, because IsCursorInRect relies on it.
  last_press_ = event->position().toPoint();
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // Null over bare window area; ControlClass then answers an empty string, which HitTest treats as
  // draggable inside the caption.
  QWidget* under = childAt(last_press_);
  const Hit hit = HitTest(last_press_, size(), size_box_, caption_,
                          ControlClass(under), isMaximized());
  QWindow* native = windowHandle();
  Qt::Edges edges;
  switch (hit) {
    case Hit::kClient:
      QWidget::mousePressEvent(event);
      return;
    case Hit::kCaption:
      // Counts the press even when there is no native window to move, so the counter is not proof
      // that a move began.
      ++system_moves_;
      if (native)
        native->startSystemMove();
      return;
    case Hit::kLeft: edges = Qt::LeftEdge; break;
    case Hit::kRight: edges = Qt::RightEdge; break;
    case Hit::kTop: edges = Qt::TopEdge; break;
    case Hit::kBottom: edges = Qt::BottomEdge; break;
    case Hit::kTopLeft: edges = Qt::TopEdge | Qt::LeftEdge; break;
    case Hit::kTopRight: edges = Qt::TopEdge | Qt::RightEdge; break;
    case Hit::kBottomLeft: edges = Qt::BottomEdge | Qt::LeftEdge; break;
    case Hit::kBottomRight: edges = Qt::BottomEdge | Qt::RightEdge; break;
  }
  ++system_moves_;
  if (native)
    native->startSystemResize(edges);
}

void WindowImplBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A layout without "roundcorner" leaves the size invalid, which counts as empty, and the window
  // keeps its square shape. The attribute gives the full corner ellipse, so 10,10 means a radius
  // of 5.
  if (isMinimized() || round_corner_.isEmpty())
    return;
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1),
                      round_corner_.width() / 2.0,
                      round_corner_.height() / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void WindowImplBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ToColor(background_));
  if (border_ != 0) {
    painter.setPen(ToColor(border_));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom lines one pixel beyond the rectangle's size.
    // Shrinking by 1 keeps them visible: a 400-wide window gets its right line at x 399.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void WindowImplBase::Close(int result) {
  // Must precede close(), which runs closeEvent synchronously; the listener may read result() from
  // there.
  result_ = result;
  close();
}

void WindowImplBase::closeEvent(QCloseEvent* event) {
  event->accept();
  // A second close is accepted but neither notifies nor schedules deletion again. The flag is set
  // before OnFinalMessage so that a close made from inside the listener stops here too.
  if (final_)
    return;
  final_ = true;
  OnFinalMessage();
  // Deferred because close() and its callers are still running on this object.
  deleteLater();
}

void WindowImplBase::OnFinalMessage() {
  if (listener_)
    listener_->OnWindowClosed(this);
}
