#include "client/coresync/flash_icon_handler.h"

#include <algorithm>

#include "client/common/check.h"
#include "client/common/lazy_instance.h"
#include "client/common/zembra_thread.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<FlashIconHandler> g_flash_icon_handler;

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Whether `path` lies strictly below `root` (a prefix at a separator),
// ASCII case ignored.
bool LiesBelow(const std::u16string& path, const std::u16string& root) {
  std::u16string base = root;
  while (base.size() > 1 && base.back() == u'/')
    base.pop_back();
  if (path.size() <= base.size() + 1)
    return false;
  for (size_t i = 0; i < base.size(); ++i) {
    if (FoldAscii(path[i]) != FoldAscii(base[i]))
      return false;
  }
  return base == u"/" || path[base.size()] == u'/';
}

// The desktop's shell notice of an attribute change: the stand-in sends
// nothing (the client has no way into the file manager yet).
void SendShellAttributeNotice(const std::u16string&) {}

}  // namespace

FlashIconHandler* FlashIconHandler::GetInstance() {
  return g_flash_icon_handler.Get([] { return new FlashIconHandler(); });
}

void FlashIconHandler::ResetForTesting() {
  FlashIconHandler* self = g_flash_icon_handler.Peek();
  if (!self)
    return;
  self->timer_.stop();
  std::lock_guard<std::mutex> hold(self->lock_);
  self->pending_.clear();
  self->running_ = false;
  self->root_.clear();
  self->notifier_ = nullptr;
}

void FlashIconHandler::SetRoot(const std::u16string& path) {
  if (path.empty() || !platform::is_directory(platform::utf16_to_utf8(path))) {
    client_check::Report(__FILE__, __LINE__, "0", "");  // "Check failed: 0. "
    return;
  }
  root_ = path;
}

void FlashIconHandler::AddIcon(const std::u16string& path) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.push_back(path);
    if (running_)
      return;
    running_ = true;
  }
  if (ZembraThread::PostTask(ZembraThread::UI,
                             FROM_HERE_NAMED("FlashIconHandler::SetMyTimer"),
                             [this] { SetMyTimer(true); }))
    return;
  // No UI loop (yet, or any more): the next path tries the start again.
  std::lock_guard<std::mutex> hold(lock_);
  running_ = false;
}

void FlashIconHandler::SetMyTimer(bool on) {
  if (on) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      running_ = true;
    }
    timer_.start(FROM_HERE_NAMED("FlashIconHandler::OnTimer"), kTickMs,
                 [this] { OnTimer(); });
    return;
  }
  timer_.stop();
  std::lock_guard<std::mutex> hold(lock_);
  running_ = false;
}

void FlashIconHandler::OnTimer() {
  size_t n;
  {
    std::lock_guard<std::mutex> hold(lock_);
    n = std::min(pending_.size(), kBatchSize);
  }
  for (size_t i = 0; i < n; ++i) {
    std::u16string path;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!pending_.empty()) {
        path = std::move(pending_.front());
        pending_.pop_front();
      }
    }
    if (path.empty())
      break;
    // Without a root nothing is sent: the path is dropped as it is taken.
    for (const std::u16string& p : NoticePaths(root_, path))
      Notify(p);
  }
  // The flag is cleared only while the list is empty, under the lock an
  // adder takes: a path added from here on starts the timer again itself.
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!pending_.empty())
      return;
    running_ = false;
  }
  timer_.stop();
}

void FlashIconHandler::Notify(const std::u16string& path) {
  if (notifier_)
    notifier_(path);
  else
    SendShellAttributeNotice(path);
}

std::vector<std::u16string> FlashIconHandler::NoticePaths(
    const std::u16string& root,
    const std::u16string& path) {
  std::vector<std::u16string> out;
  if (root.empty() || path.empty())
    return out;
  out.push_back(path);
  std::u16string parent = path;
  for (;;) {
    const size_t slash = parent.rfind(u'/');
    if (slash == std::u16string::npos || slash == 0)
      break;
    parent.resize(slash);
    if (!LiesBelow(parent, root))
      break;
    out.push_back(parent);
  }
  return out;
}

void FlashIconHandler::SetNotifierForTesting(Notifier notifier) {
  notifier_ = std::move(notifier);
}

size_t FlashIconHandler::pending_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_.size();
}

bool FlashIconHandler::running() const {
  std::lock_guard<std::mutex> hold(lock_);
  return running_;
}
