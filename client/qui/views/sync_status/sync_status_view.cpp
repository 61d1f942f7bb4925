/*
 * Turns a stored JSON object into rows of coloured text and icons and paints them. Setting a
 * status or the panel-only flag only stores it and asks for a repaint; painting then calls Layout,
 * which reads both afresh, so no rows are cached. The row count behind the size hint is set
 * separately and is not derived from the rows, so the caller has to keep the two in step.
 */
#include "client/qui/views/sync_status/sync_status_view.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <nlohmann/json.hpp>

#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"
#include "common/cmd/json_reader.h"
#include "platform/text/utf.h"

namespace {

constexpr QRgb kLabelColor = 0xFF808080;
constexpr QRgb kNumberColor = 0xFF4C4C4C;
constexpr QRgb kSpeedColor = 0xFF808080;
constexpr int kTimeIcon = 37500;
constexpr int kUploadIcon = 37501;
constexpr int kDownloadIcon = 37502;

// The type is checked first because get<std::string> throws on a value of another type; a missing
// or wrongly typed field reads as empty text.
std::u16string Text(const nlohmann::json& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end() || !it->is_string())
    return {};
  return platform::utf8_to_utf16(it->get<std::string>());
}

// Takes JSON integers only: 3 gives "3", while 3.0, "3" or a missing key gives "0".
std::u16string Count(const nlohmann::json& dict, const char* key) {
  const auto it = dict.find(key);
  if (it == dict.end() || !it->is_number_integer())
    return u"0";
  return platform::utf8_to_utf16(std::to_string(it->get<int64_t>()));
}

// A dictionary counts when present and not empty.
const nlohmann::json* Dict(const nlohmann::json& status, const char* key) {
  const auto it = status.find(key);
  if (it == status.end() || !it->is_object() || it->empty())
    return nullptr;
  // Points into the caller's JSON, so it holds only while that JSON is neither changed nor
  // destroyed.
  return &*it;
}

}  // namespace

// Defined here so that the header does not need the JSON library. The destructor is therefore
// defaulted below this point, where unique_ptr can see the complete type.
struct SyncStatusView::Status {
  nlohmann::json json;
};

SyncStatusView::SyncStatusView(WizardBoxOwner* owner)
    : owner_(owner), status_(std::make_unique<Status>()) {}

SyncStatusView::~SyncStatusView() = default;

void SyncStatusView::SetStatus(const std::u16string& json) {
  status_->json = read_json(platform::utf16_to_utf8(json));
  update();
}

void SyncStatusView::SetPanelOnly(bool panel_only) {
  panel_only_ = panel_only;
  update();
}

void SyncStatusView::SetLineCount(int lines) {
  line_count_ = lines;
  // Only the size hint depends on the count, so the parent layout is told to ask for it again;
  // nothing is repainted.
  updateGeometry();
}

QSize SyncStatusView::sizeHint() const {
  // Three lines give 22 * 3 + 2 = 68 pixels of height.
  return QSize(kWidth, kLineStep * line_count_ + 2);
}

std::vector<SyncStatusView::Line> SyncStatusView::Layout() const {
  std::vector<Line> lines;
  const nlohmann::json& s = status_->json;
  // Also the state before the first SetStatus, when the JSON is still null.
  if (!s.is_object())
    return lines;
  if (panel_only_) {
    lines.push_back({{Text(s, "sync_status_panel"), kLabelColor, 0}});
    return lines;
  }
  if (const nlohmann::json* d = Dict(s, "sync_time_remaining")) {
    lines.push_back({{u"", 0, kTimeIcon},
                     {Text(*d, "head"), kLabelColor, 0},
                     {Text(*d, "time"), kNumberColor, 0},
                     {Text(*d, "tail"), kLabelColor, 0}});
  }
  const std::u16string down_list = Text(s, "sync_get_down_list");
  if (!down_list.empty())
    lines.push_back({{down_list, kLabelColor, 0}});
  for (const char* key : {"sync_indexing_file", "sync_change_count"}) {
    if (const nlohmann::json* d = Dict(s, key)) {
      lines.push_back({{Text(*d, "head"), kLabelColor, 0},
                       {Count(*d, "count"), kNumberColor, 0},
                       {Text(*d, "tail"), kLabelColor, 0}});
    }
  }
  const std::pair<const char*, int> transfers[] = {
      {"sync_uploading", kUploadIcon}, {"sync_downloading", kDownloadIcon}};
  for (const auto& [key, icon] : transfers) {
    const nlohmann::json* d = Dict(s, key);
    if (!d)
      continue;
    Line line = {{u"", 0, icon},
                 {Text(*d, "head"), kLabelColor, 0},
                 {Count(*d, "count"), kNumberColor, 0},
                 {Text(*d, "tail"), kLabelColor, 0}};
    const std::u16string speed = Text(*d, "speed");
    // The separator is added only together with a speed, so a row without one does not end in a
    // dangling separator. The key's spelling has to match the JSON.
    if (!speed.empty()) {
      line.push_back({Text(*d, "seperator"), kLabelColor, 0});
      line.push_back({speed, kSpeedColor, 0});
    }
    lines.push_back(std::move(line));
  }
  if (const nlohmann::json* d = Dict(s, "sync_cannot_sync")) {
    lines.push_back({{Count(*d, "count"), kNumberColor, 0},
                     {Text(*d, "tail"), kLabelColor, 0}});
  }
  return lines;
}

void SyncStatusView::paintEvent(QPaintEvent*) {
  const std::vector<Line> lines = Layout();
  if (lines.empty())
    return;
  QPainter painter(this);
  const QFont font = qui::BaseFont();
  painter.setFont(font);
  const QFontMetrics metrics(font);
  // Text starts in one column on every row, with or without an icon. The time icon's width stands
  // for all icons: at 16 pixels wide, text starts at 26.
  const int text_x = 10 + qui::ThemeImage(kTimeIcon).width();
  int y = 1;
  for (const Line& line : lines) {
    int x = text_x;
    for (const Piece& piece : line) {
      // An icon does not advance x; it sits in the left margin, centred in the row. At 16 pixels
      // high it is drawn (21 - 16) / 2 = 2 pixels below the row's top.
      if (piece.image) {
        const QImage image = qui::ThemeImage(piece.image);
        painter.drawImage(5, y + (kLineHeight - image.height()) / 2, image);
        continue;
      }
      const QString text = qui::ToQString(piece.text);
      const int width =
          std::min(metrics.horizontalAdvance(text), kMaxPieceWidth);
      painter.setPen(QColor::fromRgba(piece.color));
      painter.drawText(QRect(x, y, width, kLineHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, text);
      x += width;
    }
    // Rows start at 1, 23, 45 and so on; each is 21 high, which leaves one pixel between them.
    y += kLineStep;
  }
}

void SyncStatusView::mouseReleaseEvent(QMouseEvent* event) {
  // Accepted so that the release does not travel on to the parent widget.
  event->accept();
  if (owner_)
    owner_->CloseBox();
}
