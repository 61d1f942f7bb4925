/*
 * Answers questions about the client's live widgets over a user socket. StartIfAsked listens and
 * hooks a notifier into the Qt event loop; each activation runs Serve, which takes one peer, reads
 * one request, sends what Answer returns and closes the connection. Answer picks the function that
 * walks the widgets and builds the JSON. All of it runs inside the event loop, so the widgets are
 * read without locks, and the interface stands still while a request is served.
 */
#include "client/app/test_control.h"

#include <cxxabi.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/coresync/status_tray_handler.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/edit.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/detail_list/sync_history_list_item.h"
#include "client/qui/views/status_icon/status_icon.h"
#include "client/qui/views/status_icon/status_icon_win.h"
#include "client/qui/views/status_icon/status_tray_win.h"
#include "platform/log/log.h"
#include "platform/ipc/user_socket.h"

namespace test_control {

namespace {

using json = nlohmann::json;

// Bounds how long a peer that connects and sends nothing can hold up the event loop, since Serve
// waits in place.
constexpr int kRequestWaitMs = 10000;
constexpr size_t kMaxRequest = 64 * 1024;

// The order of the members matters: the notifier is declared last and so destroyed first, while
// the descriptor it watches still belongs to the socket.
struct Server {
  platform::user_socket_server socket;
  std::unique_ptr<QSocketNotifier> notifier;
};

// Set only while the control is served. It owns the Server: StartIfAsked releases it into here and
// Stop deletes it.
Server* g_server = nullptr;

std::string Utf8(const QString& s) { return s.toStdString(); }
std::string Utf8(const std::u16string& s) {
  return QString::fromStdU16String(s).toStdString();
}

// __cxa_demangle returns a malloc'ed buffer, hence free and not delete; on failure the mangled
// name is answered instead. The dereference in typeid gives the object's dynamic type, so w must
// not be null.
std::string TypeName(const QWidget* w) {
  const char* mangled = typeid(*w).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  return name;
}

// What the widget shows as its text; nothing of a password box.
std::string TextOf(const QWidget* w) {
  if (auto* b = dynamic_cast<const qui::TextButton*>(w))
    return Utf8(b->text());
  if (auto* b = dynamic_cast<const qui::LocalTextButton*>(w))
    return Utf8(b->text());
  // Stands before the EditText test, so that a password box which is also an EditText answers
  // nothing instead of its text.
  if (dynamic_cast<const qui::PasswordEditText*>(w))
    return std::string();
  // Here and for a plain QLineEdit, text is given only in Normal echo mode; a field that masks its
  // input answers an empty string.
  if (auto* e = dynamic_cast<const qui::EditText*>(w))
    return e->textfield() && e->textfield()->echoMode() == QLineEdit::Normal
               ? Utf8(e->text())
               : std::string();
  if (auto* e = dynamic_cast<const qui::EditSingleLine*>(w))
    return Utf8(e->DisplayedText());
  if (auto* e = qobject_cast<const QLineEdit*>(w))
    return e->echoMode() == QLineEdit::Normal ? Utf8(e->text()) : std::string();
  if (auto* l = qobject_cast<const QLabel*>(w))
    return Utf8(l->text());
  if (auto* b = qobject_cast<const QAbstractButton*>(w))
    return Utf8(b->text());
  return std::string();
}

// internalWinId only reports an existing native window, where winId would create one and so change
// the widget being looked at. 0 means there is none.
uint64_t NativeId(const QWidget* w) {
  return w->internalWinId() ? static_cast<uint64_t>(w->internalWinId()) : 0;
}

// Adds the screen position and size to an item the caller has begun; the item is taken by value
// and returned.
json Place(const QWidget* w, json item) {
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  item["x"] = at.x();
  item["y"] = at.y();
  item["w"] = w->width();
  item["h"] = w->height();
  return item;
}

json Windows() {
  json list = json::array();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Open menus are left to Menu(). A window without a native id is skipped, as no "widgets"
    // request could name it.
    if (!w->isVisible() || qobject_cast<QMenu*>(w) || !NativeId(w))
      continue;
    uint64_t owner = 0;
    if (const QWindow* handle = w->windowHandle()) {
      if (const QWindow* parent = handle->transientParent())
        owner = static_cast<uint64_t>(parent->winId());
    }
    list.push_back(Place(w, {{"title", Utf8(w->windowTitle())},
                             {"class", TypeName(w)},
                             {"id", NativeId(w)},
                             {"transient_for", owner},
                             {"modal", w->isModal()},
                             {"active", w->isActiveWindow()}}));
  }
  return {{"windows", list}};
}

json Widgets(uint64_t id) {
  // The id is only compared with those of the visible windows and never turned into a pointer, so
  // the id of a closed window gives an error answer.
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && NativeId(w) == id)
      window = w;
  if (!window)
    return {{"error", "no such window"}};
  json list = json::array();
  // findChildren searches recursively, so nested widgets of every depth come in one flat list; the
  // window itself is not in it.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible())
      continue;
    std::string kit_class;
    if (auto* b = dynamic_cast<const qui::Button*>(w))
      kit_class = b->GetClassName();
    json item = Place(w, {{"class", w->metaObject()->className()},
                          {"type", TypeName(w)},
                          {"kit_class", kit_class},
                          {"name", Utf8(w->objectName())},
                          {"text", TextOf(w)},
                          {"enabled", w->isEnabled()}});
    if (auto* b = dynamic_cast<const qui::CustomTextButton*>(w))
      item["checked"] = b->checked();
    // A history row: its path, and its action link where it is painted.
    if (auto* row = dynamic_cast<const SyncHistoryListItem*>(w)) {
      // Replaces what TextOf gave for the row.
      item["text"] = Utf8(row->path());
      const QRect link = row->link_rect();
      // An empty rectangle leaves the "link" key out. link_rect is relative to the row, so its
      // corner is mapped to the screen like the widget's own.
      if (!link.isEmpty()) {
        const QPoint at = w->mapToGlobal(link.topLeft());
        item["link"] = {{"x", at.x()},
                        {"y", at.y()},
                        {"w", link.width()},
                        {"h", link.height()}};
      }
    }
    // A tab strip: its tabs in order.
    if (auto* tabs = dynamic_cast<const qui::TabControls*>(w)) {
      // Stays an empty array for a strip without tabs, so the "tabs" key is present for every tab
      // strip.
      json rects = json::array();
      for (int i = 0; i < tabs->tab_count(); ++i) {
        const QRect r = tabs->GetTabRect(i);
        const QPoint at = w->mapToGlobal(r.topLeft());
        rects.push_back({{"x", at.x()},
                         {"y", at.y()},
                         {"w", r.width()},
                         {"h", r.height()},
                         {"selected", tabs->selected() == i}});
      }
      item["tabs"] = rects;
    }
    list.push_back(std::move(item));
  }
  return {{"widgets", list}};
}

json Tray() {
  StatusTrayHandler* tray = StatusTrayHandler::GetInstance();
  // Filled with the status first, so that both early returns below still tell icon, state and
  // text, with "shown" false and no position. The icon is -1 while none is set.
  json answer = {{"shown", false},
                 {"icon", tray->icon() ? tray->icon()->image_id() : -1},
                 {"state", tray->GetStatus().state},
                 {"activity", tray->GetStatus().activity},
                 {"status", Utf8(tray->GetStatus().text)}};
  // The cast gives null both when there is no tray window and when it is of another class.
  auto* win = dynamic_cast<StatusTrayWin*>(tray->tray_window());
  if (!win || win->icons().empty())
    return answer;
  TrayIconHost::Shown shown;
  if (!win->icons().front()->host()->Describe(&shown))
    return answer;
  answer["shown"] = true;
  answer["x"] = shown.x;
  answer["y"] = shown.y;
  answer["w"] = shown.w;
  answer["h"] = shown.h;
  answer["tooltip"] = Utf8(shown.tooltip);
  return answer;
}

json Menu() {
  json entries = json::array();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    if (!menu || !menu->isVisible())
      continue;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || !a->isVisible())
        continue;
      const QRect r = menu->actionGeometry(a);
      const QPoint at = menu->mapToGlobal(r.topLeft());
      QString text = a->text();
      // The & marks the shortcut letter and is not seen as text: "&Quit" is answered as "Quit".
      text.remove(QLatin1Char('&'));
      entries.push_back({{"text", Utf8(text)},
                         {"x", at.x()},
                         {"y", at.y()},
                         {"w", r.width()},
                         {"h", r.height()},
                         {"enabled", a->isEnabled()},
                         {"checked", a->isChecked()},
                         {"submenu", a->menu() != nullptr}});
    }
  }
  return {{"entries", entries}};
}

void Serve() {
  // Handles one peer per activation, waiting for its request at most kRequestWaitMs. A timeout (0)
  // or a poll error (-1) goes straight to the close without an answer.
  bool refused = false;
  const int fd = g_server->socket.accept_peer(&refused);
  if (fd < 0)
    return;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kRequestWaitMs) == 1) {
    std::vector<char> buffer(kMaxRequest);
    // One recv is taken as the whole request; nothing is joined from a second one. When the peer
    // has hung up, n is 0 and no answer is made.
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      // MSG_NOSIGNAL turns a peer that has already gone into an error result; without it SIGPIPE
      // could end the client. The result is dropped, as there is no one left to tell.
      const std::string answer =
          Answer(std::string(buffer.data(), static_cast<size_t>(n)));
      (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }
  ::close(fd);
}

}  // namespace

std::string Answer(const std::string& request) {
  // With false as the third argument a malformed text gives a discarded value instead of an
  // exception. That is no object, so cmd stays empty and the answer is "unknown request".
  const json r = json::parse(request, nullptr, false);
  json answer;
  const std::string cmd =
      r.is_object() && r.contains("cmd") && r["cmd"].is_string()
          ? r["cmd"].get<std::string>()
          : std::string();
  // A cmd that matches proves r is an object. contains must still come before r["window"], because
  // reading an absent key of a const object is undefined. A negative or textual window falls
  // through to "unknown request".
  if (cmd == "windows")
    answer = Windows();
  else if (cmd == "widgets" && r.contains("window") &&
           r["window"].is_number_unsigned())
    answer = Widgets(r["window"].get<uint64_t>());
  else if (cmd == "tray")
    answer = Tray();
  else if (cmd == "menu")
    answer = Menu();
  else
    answer = {{"error", "unknown request"}};
  return answer.dump() + "\n";
}

void StartIfAsked() {
  const char* name = std::getenv(kVariable);
  // An unset and an empty variable both mean not asked; a second call while serving changes
  // nothing.
  if (!name || !*name || g_server)
    return;
  // Held by the unique_ptr until everything is set up, so a failed listen frees it and g_server
  // stays null.
  auto server = std::make_unique<Server>();
  if (!server->socket.listen(kFolder, name)) {
    ZLOG_WARNING("test control not served: " + server->socket.error());
    return;
  }
  server->notifier = std::make_unique<QSocketNotifier>(
      server->socket.fd(), QSocketNotifier::Read);
  // The lambda captures nothing: Serve reads g_server, which is set below before control returns
  // to the event loop that delivers the signal.
  QObject::connect(server->notifier.get(), &QSocketNotifier::activated,
                   [] { Serve(); });
  g_server = server.release();
}

void Stop() {
  // Deleting null does nothing, so Stop may be called when the control was never started.
  delete g_server;
  g_server = nullptr;
}

}  // namespace test_control
