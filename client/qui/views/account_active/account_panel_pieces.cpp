#include "client/qui/views/account_active/account_panel_pieces.h"

#include <QWidget>

#include "client/coresync/account/user_info.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"

BusyCover::BusyCover(QWidget* panel)
    : overlay_(new BusyOverlay(panel)), throbber_(MakePanelThrobber(panel)) {
  overlay_->hide();
  throbber_->hide();
}

bool BusyCover::Set(bool on) {
  if (visible() == on)
    return false;
  busy_ = on;
  overlay_->setVisible(on);
  if (on) {
    overlay_->raise();
    throbber_->raise();
    throbber_->Start();
    throbber_->show();
  } else {
    throbber_->Stop();
    throbber_->hide();
  }
  return true;
}

bool BusyCover::visible() const {
  return !overlay_->isHidden();
}

void BusyCover::Place(const QRect& overlay, const QRect& body) {
  overlay_->setGeometry(overlay);
  const QSize t = throbber_->GetPreferredSize();
  throbber_->setGeometry(body.x() + (body.width() - t.width()) / 2,
                         body.y() + (body.height() - t.height()) / 2,
                         t.width(), t.height());
  overlay_->raise();
  throbber_->raise();
}

std::u16string FillPlaceholders(std::u16string text,
                                std::initializer_list<std::u16string> args) {
  size_t from = 0;
  for (const std::u16string& arg : args) {
    size_t at = from;
    while (at + 1 < text.size() &&
           !(text[at] == u'%' && (text[at + 1] == u's' || text[at + 1] == u'd')))
      ++at;
    if (at + 1 >= text.size())
      break;
    text.replace(at, 2, arg);
    from = at + arg.size();
  }
  return text;
}

int64_t MergeAccountHandle(const MergeAccount& account) {
  const uint64_t low = static_cast<uint32_t>(account.values[0]);
  const uint64_t high = static_cast<uint32_t>(account.values[1]);
  return static_cast<int64_t>((high << 32) | low);
}

int32_t MergeAccountKind(const MergeAccount& account) {
  return account.values[2];
}
