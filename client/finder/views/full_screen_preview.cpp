/*
 * Shows one picture at a time from a list of paths, using bytes fetched from the engine.
 * ShowPicture looks up the path's index, so SetPictures has to come first; it then adjusts the
 * kept neighbours and either decodes kept bytes or clears the view and waits. Answers return
 * through OnThumbnail, while the throbber's period drives the retries. DecodeAndShow fills
 * bitmap_, and paintEvent derives scaled_ from it. For the controls, hide_check_ polls for
 * idleness, then slide_timer_ moves slide_value_ from 0 to 1, which Layout turns into positions.
 */
#include "client/finder/views/full_screen_preview.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "client/coresync/download_service.h"
#include "client/coresync/outside_chain_handler.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/finder.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"

namespace {

const char16_t kErrorText[] =
    u"无法打开此图片，因为文件可能已损坏或当前网络存在问题。";
const char16_t kNoPictureText[] = u"没有图片可以预览";

// The time of the last key or mouse input the application saw (the
// preview's idle check).
class LastInputTracker : public QObject {
 public:
  // Made on the first call, so qApp must exist by then, and not deleted afterwards. A filter on
  // qApp sees events before their receivers do, so input to the buttons and the toolbar counts as
  // activity too, not just input to the preview itself.
  static LastInputTracker* Get() {
    static LastInputTracker* tracker = [] {
      auto* t = new LastInputTracker;
      qApp->installEventFilter(t);
      return t;
    }();
    return tracker;
  }
  uint64_t last_input_ms() const { return last_ms_; }
  void Touch() { last_ms_ = platform::current_clock().now_ms(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
        Touch();
        break;
      default:
        break;
    }
    // False lets the event travel on to its receiver; true would swallow the input of the whole
    // application.
    return false;
  }

 private:
  uint64_t last_ms_ = 0;
};

// The images of the three states have consecutive numbers: 40801 as first_image loads 40801, 40802
// and 40803 for states 0, 1 and 2.
qui::ImageButton* MakeImageButton(qui::ButtonListener* listener,
                                  QWidget* parent,
                                  int first_image) {
  auto* button = new qui::ImageButton(listener);
  button->setParent(parent);
  for (int state = 0; state < 3; ++state)
    button->SetImage(state, qui::ThemeImage(first_image + state));
  button->resize(button->GetPreferredSize());
  return button;
}

QLabel* WhiteLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(qui::ApplyDefaultUIFont());
  label->setStyleSheet("color: #ffffff; background: transparent;");
  label->setAlignment(Qt::AlignCenter);
  return label;
}

void Report(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

}  // namespace

// ---- PreviewToolbar ----

PreviewToolbar::PreviewToolbar(FullScreenPreview* preview)
    : preview_(preview) {
  // The entries follow the order of the Button enum, since buttons_ is indexed with it. That is
  // why 40798 for kPublicLink stands before 40795 for kDelete.
  const int first_images[5] = {40786, 40789, 40792, 40798, 40795};
  for (int i = 0; i < 5; ++i) {
    buttons_[i] = MakeImageButton(this, this, first_images[i]);
    // Disabled (no picture left): the normal image, faded.
    buttons_[i]->SetImage(qui::kDisabled,
                          Faded(qui::ThemeImage(first_images[i])));
  }
  resize(kWidth, kHeight);
}

void PreviewToolbar::SetButtonsEnabled(bool enabled) {
  for (qui::ImageButton* b : buttons_)
    b->SetEnabled(enabled);
}

QImage PreviewToolbar::Faded(const QImage& image) {
  QImage faded = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  faded.setDevicePixelRatio(image.devicePixelRatio());
  QPainter painter(&faded);
  // DestinationIn keeps the pixels already there and multiplies them by the alpha of what is
  // painted. The fill's colour therefore doesn't matter, and its alpha of 90 out of 255 leaves
  // about 35 percent of the opacity. The image needs an alpha channel for this, hence the
  // conversion above.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.fillRect(faded.rect(), QColor(0, 0, 0, 90));
  return faded;
}

void PreviewToolbar::ButtonPressed(QWidget* sender) {
  // A copy, so the path stays valid if the preview moves to another picture during one of the
  // calls below. It is empty once the last picture is removed, and then a press does nothing.
  const std::u16string path = preview_->current_path();
  if (path.empty())
    return;
  std::shared_ptr<Finder> finder = FinderList::GetFirst().lock();
  if (sender == buttons_[kRotateLeft] || sender == buttons_[kRotateRight]) {
    Report("E1147");
    preview_->Rotate(sender == buttons_[kRotateLeft] ? -90 : 90);
    Report("E1147");
  } else if (sender == buttons_[kDownload]) {
    if (finder)
      finder->DownloadItemToChosenFolder(path, preview_->widget());
  } else if (sender == buttons_[kPublicLink]) {
    std::u16string server;
    if (Finder::ToServerPath(path, &server))
      OutsideChainHandler::GetInstance()->ShowOutsideChain(preview_->widget(),
                                                           server);
  } else if (sender == buttons_[kDelete]) {
    if (finder)
      finder->DeleteInView(path, preview_->widget());
  }
}

void PreviewToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(rect(), qui::ThemeImage(40804));
}

void PreviewToolbar::resizeEvent(QResizeEvent*) {
  // A gap of 31, five columns 38 apart, a gap of 31.
  const int column = std::max(0, (width() - 2 * 31 - 4 * 38) / 5);
  int x = 31;
  for (qui::ImageButton* b : buttons_) {
    const QSize size = b->GetPreferredSize();
    b->setGeometry(x + (column - size.width()) / 2,
                   (height() - size.height()) / 2, size.width(),
                   size.height());
    x += column + 38;
  }
}

// ---- FullScreenPreview ----

FullScreenPreview::FullScreenPreview(QWidget* owner) : owner_(owner) {
  LastInputTracker::Get();
  // Without tracking, Qt sends move events just while a button is held, and a plain move could not
  // bring the controls back.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  qui::Widget::Params params;
  params.parent = owner ? owner->window() : nullptr;
  params.popup = true;
  widget_ = new qui::Widget(this, params);
  QScreen* screen = owner && owner->screen() ? owner->screen()
                                             : QGuiApplication::primaryScreen();
  widget_->SetBounds(screen ? screen->geometry() : QRect(0, 0, 1024, 768));

  name_label_ = WhiteLabel(this);
  close_button_ = MakeImageButton(this, this, 40801);
  previous_button_ = MakeImageButton(this, this, 40780);
  next_button_ = MakeImageButton(this, this, 40783);
  error_label_ = WhiteLabel(this);
  error_label_->setText(QString::fromStdU16String(kErrorText));
  error_label_->hide();
  throbber_ = new qui::CustomThrobber(50, /*paint_while_stopped=*/true);
  throbber_->setParent(this);
  throbber_frames_ = qui::ThemeImage(38757);
  throbber_->SetFrames(&throbber_frames_);
  throbber_->SetTimeout(kRetryMs);
  throbber_->SetListener(this);
  throbber_->hide();
  toolbar_ = new PreviewToolbar(this);
  toolbar_->setParent(this);
  Layout();
}

FullScreenPreview::~FullScreenPreview() {
  // Both timers run lambdas that capture this, so they are stopped before anything else is torn
  // down.
  hide_check_.stop();
  slide_timer_.stop();
  if (std::shared_ptr<Finder> finder = FinderList::GetFirst().lock())
    finder->OnPreviewClosed(this);
}

void FullScreenPreview::WindowClosing() {
  // The window is on its way out, so the pointer is dropped here; the null checks on widget_
  // elsewhere in this class rely on it.
  widget_ = nullptr;
}

std::u16string FullScreenPreview::CloudPath(const std::u16string& local) {
  std::u16string server;
  Finder::ToServerPath(local, &server);
  return server;
}

void FullScreenPreview::SetPictures(std::vector<std::u16string> pictures) {
  pictures_.swap(pictures);
}

std::vector<std::u16string> FullScreenPreview::CachedPaths() const {
  std::vector<std::u16string> out;
  for (const auto& [path, bytes] : cache_) {
    if (!bytes.empty())
      out.push_back(path);
  }
  return out;
}

// The index must lie within pictures_, as it isn't checked here; Uncache does check its own. An
// entry with empty bytes counts as not cached.
bool FullScreenPreview::IsCached(int index) const {
  auto it = cache_.find(CloudPath(pictures_[index]));
  return it != cache_.end() && !it->second.empty();
}

void FullScreenPreview::Uncache(int index) {
  if (index >= 0 && index < static_cast<int>(pictures_.size()))
    cache_.erase(CloudPath(pictures_[index]));
}

void FullScreenPreview::RequestIfNotCached(int index) {
  if (!IsCached(index))
    pending_.push_back(pictures_[index]);
}

// With touch_cache false this just sets the visibility of the previous and next buttons, which is
// what ShowControls needs. With true it also rebuilds pending_ from scratch, so requests queued
// for an earlier position are not sent.
void FullScreenPreview::UpdateNavigation(bool touch_cache) {
  if (touch_cache)
    pending_.clear();
  const int n = static_cast<int>(pictures_.size());
  const int i = current_index_;
  if (n == 1) {
    previous_button_->hide();
    next_button_->hide();
    if (touch_cache)
      pending_.push_back(current_path_);
    return;
  }
  if (i < 0 || i >= n)
    return;
  previous_button_->setVisible(i > 0);
  next_button_->setVisible(i < n - 1);
  if (!touch_cache)
    return;
  // Steps move by one, so what falls out of the window lies two away. Going from index 4 to 5
  // drops 3, keeps 4 and 5 and requests 6; the check on the other side does the same for steps
  // back.
  if (i >= 2)
    Uncache(i - 2);
  if (i + 2 <= n - 1)
    Uncache(i + 2);
  // The current picture is queued before its neighbours, so it is the first one asked for.
  RequestIfNotCached(i);
  if (i > 0)
    RequestIfNotCached(i - 1);
  if (i < n - 1)
    RequestIfNotCached(i + 1);
}

void FullScreenPreview::SendPendingRequests() {
  platform::com_ptr<IPlexa2> engine(DownloadService::GetInstance()->plexa2());
  for (const std::u16string& path : pending_) {
    // Recorded before the engine is checked, so requested_ also lists paths for which there was no
    // engine to ask.
    requested_.push_back(path);
    if (engine)
      engine->GetThumbnail(path.c_str(), 1);
  }
  pending_.clear();
}

void FullScreenPreview::StartWaiting() {
  throbber_->show();
  throbber_->Stop();
  throbber_->Start();
  error_label_->hide();
}

void FullScreenPreview::ShowPicture(const std::u16string& path) {
  current_path_ = path;
  // A path that isn't in the list gets the index pictures_.size(). The range checks here, in
  // UpdateNavigation and in DecodeAndShow depend on that value being out of range.
  current_index_ = static_cast<int>(
      std::find(pictures_.begin(), pictures_.end(), path) - pictures_.begin());
  UpdateNavigation(/*touch_cache=*/true);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path serves as the
  // name. For "/p/b.png" at index 2 of 12 the label reads "b.png (3/12)".
  const std::u16string name = path.substr(path.rfind(u'/') + 1);
  name_label_->setText(QString::fromStdU16String(
      name + u" (" + qui::FromQString(QString::number(current_index_ + 1)) +
      u"/" + qui::FromQString(QString::number(pictures_.size())) + u")"));
  if (current_index_ < static_cast<int>(pictures_.size()) &&
      IsCached(current_index_)) {
    DecodeAndShow();
  } else {
    // The old picture is cleared so that it doesn't stay on view under the new name while the
    // bytes are awaited.
    bitmap_ = QImage();
    scaled_ = QImage();
    StartWaiting();
    update();
  }
  error_label_->hide();
  // Sent last, when current_path_ and the waiting state are already set, because OnThumbnail
  // compares each answer with current_path_.
  SendPendingRequests();
}

void FullScreenPreview::ShowPreview() {
  hide_check_.start(FROM_HERE, kHideCheckMs, [this] { CheckIdle(); });
  // Counts opening as input. The tracker starts at 0, or may hold an old time, and the first idle
  // check would otherwise hide the controls at once.
  LastInputTracker::Get()->Touch();
  if (widget_) {
    widget_->Show();
    widget_->Activate();
  }
  setFocus();
}

void FullScreenPreview::OnThumbnail(const std::u16string& cloud_path,
                                    const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || current_path_.empty())
    return;
  const std::u16string current = CloudPath(current_path_);
  auto folder_of = [](const std::u16string& p) {
    const size_t slash = p.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash);
  };
  // Answers can arrive after the user has moved on, so those from another folder are dropped. With
  // "/a/1.jpg" current, "/a/2.jpg" is just stored for a later step, "/b/1.jpg" is ignored, and
  // "/a/1.jpg" itself is stored and shown.
  if (current.empty() || folder_of(cloud_path) != folder_of(current))
    return;
  cache_[cloud_path] = bytes;
  if (cloud_path == current)
    DecodeAndShow();
}

QImage FullScreenPreview::DecodePicture(const std::vector<uint8_t>& bytes) {
  if (bytes.empty())
    return QImage();
  // fromRawData doesn't copy, so `bytes` must outlive `data`. That holds because the reading ends
  // within this call.
  const QByteArray data = QByteArray::fromRawData(
      reinterpret_cast<const char*>(bytes.data()),
      static_cast<qsizetype>(bytes.size()));
  for (const char* format : {"jpeg", "png"}) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The picture is shown as stored, without applying an orientation from its metadata, so size()
    // and the decoded image agree on width and height.
    reader.setAutoTransform(false);
    // The size is taken before the pixels are decoded, so an oversized picture is turned down
    // without allocating memory for it.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
      continue;
    // Within the reader's allocation limit (megabytes of 32-bit pixels).
    const int limit_mb = QImageReader::allocationLimit();
    // A limit of 0 means no limit in Qt. With 256 MB, 8192 x 8192 pixels at 4 bytes each just fit
    // and 8193 x 8192 do not. The product is computed in double because it could overflow an int.
    if (limit_mb > 0 &&
        static_cast<double>(size.width()) * size.height() * 4 >
            static_cast<double>(limit_mb) * 1024 * 1024)
      return QImage();
    QImage image = reader.read();
    if (!image.isNull() && image.width() > 0 && image.height() > 0)
      return image;
  }
  return QImage();
}

// Starts from a clean state each time: clearing scaled_ forces paintEvent to make a new copy even
// if the next picture has the same size, and stopping the throbber ends the retries. The rotation
// goes back to 0, also when a repeated answer arrives for the picture already on view. Missing or
// undecodable bytes leave bitmap_ null, which brings up the error text.
void FullScreenPreview::DecodeAndShow() {
  bitmap_ = QImage();
  scaled_ = QImage();
  throbber_->Stop();
  throbber_->hide();
  error_label_->hide();
  rotation_ = 0;
  if (current_index_ < static_cast<int>(pictures_.size())) {
    auto it = cache_.find(CloudPath(current_path_));
    if (it != cache_.end())
      bitmap_ = DecodePicture(it->second);
  }
  if (bitmap_.isNull())
    error_label_->show();
  update();
}

void FullScreenPreview::OnThrobberTimeout(qui::CustomThrobber*) {
  // Starting from a count of 0, the timeouts at 2000 and 4000 ms ask again, and the one at 6000 ms
  // gives up and resets the count.
  if (retry_count_ < 2) {
    StartWaiting();
    platform::com_ptr<IPlexa2> engine(DownloadService::GetInstance()->plexa2());
    requested_.push_back(current_path_);
    if (engine)
      engine->GetThumbnail(current_path_.c_str(), 1);
    ++retry_count_;
    return;
  }
  throbber_->Stop();
  throbber_->hide();
  error_label_->setText(QString::fromStdU16String(kErrorText));
  error_label_->show();
  bitmap_ = QImage();
  scaled_ = QImage();
  update();
  retry_count_ = 0;
}

void FullScreenPreview::Rotate(int degrees) {
  // The remainder keeps its sign in C++, so the value stays between -270 and 270 for quarter
  // turns: -270 - 90 becomes 0, and three turns to the left give -270 rather than 90. ScaleFor and
  // DrawnRect accept both signs for this reason.
  rotation_ = (rotation_ + degrees) % 360;
  update();
}

void FullScreenPreview::RemoveCurrentPicture() {
  const int n = static_cast<int>(pictures_.size());
  if (n <= 1) {
    pictures_.clear();
    current_path_.clear();
    bitmap_ = QImage();
    scaled_ = QImage();
    throbber_->Stop();
    throbber_->hide();
    name_label_->setText(QStringLiteral("0/0"));
    error_label_->setText(QString::fromStdU16String(kNoPictureText));
    error_label_->adjustSize();
    Layout();
    error_label_->show();
    has_pictures_ = false;
    previous_button_->hide();
    next_button_->hide();
    toolbar_->SetButtonsEnabled(false);
    update();
    return;
  }
  const int i = std::min(current_index_, n - 1);
  // Copied before the erase, which shifts the elements. Of five pictures, removing index 1 shows
  // the old index 2 and removing index 4 shows index 3. ShowPicture then looks up the new index
  // itself.
  const std::u16string next = i == n - 1 ? pictures_[i - 1] : pictures_[i + 1];
  pictures_.erase(pictures_.begin() + i);
  ShowPicture(next);
}

void FullScreenPreview::Step(int delta) {
  if (!has_pictures_ || pictures_.empty())
    return;
  const int n = static_cast<int>(pictures_.size());
  const int target = current_index_ + delta;
  // The ends don't wrap around; a step past the first or last picture is ignored.
  if (target < 0 || target > n - 1)
    return;
  ShowPicture(pictures_[target]);
}

// Shrinks but doesn't enlarge: a picture that fits keeps the scale 1.0. If one side is too long,
// that side sets the scale. An empty bitmap also gives 1.0, which avoids a division by zero.
double FullScreenPreview::ScaleFor(QSize view, QSize bitmap, int rotation) {
  const double W = view.width(), H = view.height();
  const double bw = bitmap.width(), bh = bitmap.height();
  if (bw <= 0 || bh <= 0)
    return 1.0;
  const int r = rotation % 360;
  if (r == 0 || r == 180 || r == -180) {
    if (W < bw && H >= bh)
      return W / bw;
    if (W >= bw && H < bh)
      return H / bh;
    if (W >= bw && H >= bh)
      return 1.0;
    // Both sides are too long. The view's shorter side over the picture's longer side fits in
    // either direction: 2000 x 1000 in a view of 1000 x 500 gives 0.25, drawn as 500 x 250.
    return std::min(W, H) / std::max(bw, bh);
  }
  if (r == 90 || r == -90 || r == 270 || r == -270) {
    // After a quarter turn the bitmap's width runs along the view's height, so the sides are
    // compared crosswise. 1000 x 400 in a view of 1000 x 500 gives 500 / 1000 = 0.5.
    if (H < bw && bh < W)
      return H / bw;
    if (bw < H && W < bh)
      return W / bh;
    if (H < bw && W < bh)
      return std::min(W, H) / std::max(bw, bh);
    return 1.0;
  }
  return 1.0;
}

QRect FullScreenPreview::DrawnRect(QSize view, QSize bitmap, int rotation) {
  const double s = ScaleFor(view, bitmap, rotation);
  const int sw = static_cast<int>(s * bitmap.width());
  const int sh = static_cast<int>(s * bitmap.height());
  const int r = rotation % 360;
  const bool turned = r == 90 || r == -90 || r == 270 || r == -270;
  // The sides swap after scaling. In the example of 1000 x 400 at 0.5 the scaled 500 x 200 becomes
  // 200 x 500, placed at (400, 0) in a view of 1000 x 500.
  const int w = turned ? sh : sw;
  const int h = turned ? sw : sh;
  return QRect((view.width() - w) / 2, (view.height() - h) / 2, w, h);
}

void FullScreenPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (bitmap_.isNull())
    return;
  if (rotation_ == 360 || rotation_ == -360)
    rotation_ = 0;
  // One scaled copy per view size and rotation, not a rescale per paint.
  if (scaled_.isNull() || scaled_for_ != size() ||
      scaled_rotation_ != rotation_) {
    const double s = ScaleFor(size(), bitmap_.size(), rotation_);
    // Computed for the unturned bitmap, since the turn comes after scaling. At least 1 pixel per
    // side keeps a very long, thin picture from scaling to an empty image.
    const QSize target(std::max(1, static_cast<int>(s * bitmap_.width())),
                       std::max(1, static_cast<int>(s * bitmap_.height())));
    scaled_ = target == bitmap_.size()
                  ? bitmap_
                  : bitmap_.scaled(target, Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation);
    if (rotation_ % 180 != 0)
      scaled_ = scaled_.transformed(QTransform().rotate(rotation_));
    else if (rotation_ != 0)
      scaled_ = scaled_.transformed(QTransform().rotate(180));
    scaled_for_ = size();
    scaled_rotation_ = rotation_;
    ++scale_count_;
  }
  const QRect drawn = DrawnRect(size(), bitmap_.size(), rotation_);
  painter.drawImage(drawn.topLeft(), scaled_);
}

void FullScreenPreview::Layout() {
  const int W = width(), H = height();
  // 0 puts the controls at their places and 1 just outside the view: the name, at y = 20 when
  // shown, ends at minus its own height, the previous button goes off to the left, the next and
  // close buttons to the right, and the toolbar down. At 0.5 the toolbar's top is at H - 40, so
  // half of its 80 is visible.
  const double v = slide_value_;
  const QSize name = name_label_->sizeHint();
  name_label_->setGeometry(0, 20 - static_cast<int>(std::floor(v * (name.height() + 20))),
                           W, name.height());
  const QSize close = close_button_->GetPreferredSize();
  close_button_->setGeometry(
      v > 0 ? W - static_cast<int>(std::floor((1 - v) * (close.width() + 35)))
            : W - close.width() - 35,
      20 - static_cast<int>(std::floor(v * (close.height() + 20))),
      close.width(), close.height());
  const QSize prev = previous_button_->GetPreferredSize();
  previous_button_->setGeometry(
      44 - static_cast<int>(std::floor(v * (prev.width() + 44))),
      (H - prev.height()) / 2, prev.width(), prev.height());
  const QSize next = next_button_->GetPreferredSize();
  next_button_->setGeometry(
      v > 0 ? W - static_cast<int>(std::floor((1 - v) * (next.width() + 44)))
            : W - next.width() - 44,
      (H - next.height()) / 2, next.width(), next.height());
  error_label_->adjustSize();
  const QSize error = error_label_->size();
  error_label_->move((W - error.width()) / 2, (H - error.height()) / 2);
  const QSize throbber = throbber_->GetPreferredSize();
  throbber_->setGeometry((W - throbber.width()) / 2,
                         (H - throbber.height()) / 2, throbber.width(),
                         throbber.height());
  toolbar_->setGeometry(
      (W - PreviewToolbar::kWidth) / 2,
      H - static_cast<int>(std::floor((1 - v) * PreviewToolbar::kHeight)),
      PreviewToolbar::kWidth, PreviewToolbar::kHeight);
}

void FullScreenPreview::resizeEvent(QResizeEvent*) {
  Layout();
}

void FullScreenPreview::ShowControls() {
  // hide_check_ runs while the controls are in view, and CheckIdle stops it when it hides them, so
  // a running check means there is nothing to restore. This also keeps the call cheap on each
  // mouse move.
  if (hide_check_.is_running() || !has_pictures_)
    return;
  // The input may come in the middle of the slide; a timer left running would push the controls
  // out again.
  slide_timer_.stop();
  slide_value_ = 0.0;
  hide_check_.start(FROM_HERE, kHideCheckMs, [this] { CheckIdle(); });
  unsetCursor();
  name_label_->show();
  close_button_->show();
  toolbar_->show();
  UpdateNavigation(/*touch_cache=*/false);
  Layout();
}

void FullScreenPreview::CheckIdle() {
  if (!widget_ || !isActiveWindow())
    return;
  const uint64_t now = platform::current_clock().now_ms();
  // Checked every 100 ms, so hiding starts at the first check that finds at least 3000 ms without
  // input.
  if (now - LastInputTracker::Get()->last_input_ms() < kHideAfterMs)
    return;
  StartHideAnimation();
  setCursor(Qt::BlankCursor);
  hide_check_.stop();
}

void FullScreenPreview::StartHideAnimation() {
  slide_value_ = 0.0;
  slide_start_ms_ = platform::current_clock().now_ms();
  slide_timer_.start(FROM_HERE, 20, [this] { AnimationProgressed(); });
}

void FullScreenPreview::AnimationProgressed() {
  const uint64_t elapsed =
      platform::current_clock().now_ms() - slide_start_ms_;
  // Taken from the clock rather than from a count of ticks, so late ticks don't stretch the slide:
  // 250 ms after the start the value is 0.5, and anything past 500 ms is held at 1.
  slide_value_ = std::min(1.0, static_cast<double>(elapsed) / kSlideMs);
  Layout();
  if (slide_value_ >= 1.0)
    slide_timer_.stop();  // the controls stay out of view
}

void FullScreenPreview::keyPressEvent(QKeyEvent* event) {
  // Runs for each key, including those not handled below. The tracker has already noted this
  // press, so the restarted idle check counts from now.
  ShowControls();
  switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Up:
      Step(-1);
      return;
    case Qt::Key_PageDown:
    case Qt::Key_Right:
    case Qt::Key_Down:
      Step(1);
      return;
    case Qt::Key_Escape:
      // Closing leads to the preview's deletion, so no member is used after Close().
      if (widget_)
        widget_->Close();
      return;
    case Qt::Key_F4:
      if (event->modifiers() & Qt::AltModifier) {
        if (widget_)
          widget_->Close();
        return;
      }
      break;
    default:
      break;
  }
  // Keys not handled here are passed on to the parent, as is F4 without Alt.
  event->ignore();
}

void FullScreenPreview::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (!has_pictures_ || pictures_.empty())
    return;
  const int offset = event->angleDelta().y();
  if (offset == 0) {
    ShowPicture(current_path_);
    return;
  }
  Step(offset > 0 ? 1 : -1);
}

void FullScreenPreview::mouseMoveEvent(QMouseEvent*) {
  ShowControls();
}

void FullScreenPreview::mousePressEvent(QMouseEvent*) {
  if (widget_)
    widget_->Activate();
  setFocus();
}

void FullScreenPreview::ButtonPressed(QWidget* sender) {
  if (sender == close_button_) {
    if (widget_)
      widget_->Close();
  } else if (sender == next_button_) {
    Step(1);
  } else if (sender == previous_button_) {
    Step(-1);
  }
}
