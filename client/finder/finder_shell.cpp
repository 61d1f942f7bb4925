/*
 * Turns requests about a folder or file into session bus calls to the user's file manager or the
 * desktop portal, makes symbolic links on the desktop, and builds the plain message boxes. A bus
 * request goes through the same stages: the test hook if one is set, a check that the service can
 * be reached, an asynchronous call, and a local substitute if the check or the call fails. That
 * substitute may therefore run long after the public function has returned, so the callbacks own
 * copies of their paths. The two hooks are process-wide and stay set until replaced.
 */
#include "client/finder/finder_shell.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "client/coresync/system_utils.h"
#include "client/coresync/web_helper.h"
#include "client/finder/data/desktop_apps.h"
#include "client/qui/views/kit.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace finder_shell {

namespace {

// While set, the file manager and chooser requests end here before touching the bus.
// CreateDesktopLink only reports its line and then still makes the link.
std::function<void(const std::string&)> g_desktop_hook;
MessageBoxHook g_box_hook;

constexpr char kFileManager[] = "org.freedesktop.FileManager1";
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";

std::string U8(const std::u16string& t) {
  return platform::utf16_to_utf8(t);
}

QString Q(const std::u16string& t) {
  return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
}

// Works on the text alone: "/home/u/a.txt" gives "/home/u", "/a" gives "/" rather than an empty
// string, and a path without a slash comes back unchanged.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return path;
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `service` is on the session bus or can be started there.
bool ServiceAvailable(const char* service) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface())
    return false;
  if (bus.interface()->isServiceRegistered(service))
    return true;
  // A service that is not running yet still counts, because the bus starts an activatable one when
  // the first message reaches it. This call waits for its reply, and an error reply counts as
  // unavailable.
  const QDBusReply<QStringList> activatable =
      bus.interface()->call("ListActivatableNames");
  return activatable.isValid() && activatable.value().contains(service);
}

// Sends `message` and runs `fallback` when it fails; the answer is not
// waited for on the UI thread.
void CallOrFallback(const QDBusMessage& message,
                    std::function<void()> fallback) {
  QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message);
  // The watcher has no parent, so the callback has to release it. It uses deleteLater because it
  // runs inside the watcher's own signal.
  auto* watcher = new QDBusPendingCallWatcher(call);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [watcher, fallback = std::move(fallback)] {
                     if (watcher->isError()) {
                       ZLOG_INFO("the file manager refused: " +
                                 watcher->error().message().toStdString());
                       fallback();
                     }
                     watcher->deleteLater();
                   });
}

// FileManager1.`method` with the item's address, else the desktop's
// opener on `fallback_target`.
void AskFileManager(const char* method,
                    const std::u16string& path,
                    const std::string& fallback_target) {
  if (g_desktop_hook) {
    g_desktop_hook(std::string(method) + " " + U8(path));
    return;
  }
  auto open = [fallback_target] { OpenWithDesktop(fallback_target); };
  if (!ServiceAvailable(kFileManager)) {
    open();
    return;
  }
  QDBusMessage m = QDBusMessage::createMethodCall(
      kFileManager, "/org/freedesktop/FileManager1", kFileManager, method);
  // The interface takes a list of URIs, here with one entry, and a startup id, left empty.
  m << QStringList{QUrl::fromLocalFile(Q(path)).toString()} << QString();
  CallOrFallback(m, open);
}

// The client's own chooser: the programs of the file's type.
void ShowProgramDialog(const std::string& file) {
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(file));
  const std::vector<DesktopApp> apps =
      AppsForMimeType(type.name().toStdString());
  // On the heap because show() returns at once and the dialog outlives this function; closing it
  // by either button deletes it.
  auto* dialog = new QDialog();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(qui::ToQString(GetLocalizedString(16095)));
  auto* list = new QListWidget(dialog);
  for (const DesktopApp& app : apps) {
    auto* item =
        new QListWidgetItem(QIcon::fromTheme(QString::fromStdString(app.icon)),
                            QString::fromStdString(app.name), list);
    // The row keeps only the program's id; the entry is read again on OK, and nothing is launched
    // if that read fails.
    item->setData(Qt::UserRole, QString::fromStdString(app.id));
  }
  // Preselects the first program so OK works straight away. With an empty list there is no current
  // item, and OK just closes the dialog.
  if (list->count() > 0)
    list->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(list);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog,
                   &QDialog::reject);
  QObject::connect(
      buttons, &QDialogButtonBox::accepted, dialog, [dialog, list, file] {
        if (QListWidgetItem* item = list->currentItem()) {
          DesktopApp app;
          if (ReadDesktopApp(item->data(Qt::UserRole).toString().toStdString(),
                             &app))
            LaunchDesktopApp(app, file);
        }
        dialog->accept();
      });
  dialog->resize(360, 300);
  dialog->show();
}

}  // namespace

void OpenFolder(const std::u16string& folder) {
  AskFileManager("ShowFolders", folder, U8(folder));
}

// The fallback opens the containing folder, since opening the path itself would launch the file in
// its program.
void ShowInExplorer(const std::u16string& path) {
  AskFileManager("ShowItems", path, ParentOf(U8(path)));
}

void ShowProperties(const std::u16string& path) {
  AskFileManager("ShowItemProperties", path, ParentOf(U8(path)));
}

void OpenWithChooser(const std::u16string& path) {
  if (g_desktop_hook) {
    g_desktop_hook("OpenWith " + U8(path));
    return;
  }
  const std::string file = U8(path);
  if (!ServiceAvailable(kPortal)) {
    ShowProgramDialog(file);
    return;
  }
  // The portal receives an open descriptor instead of a path. O_NOFOLLOW makes the open fail when
  // the last path component is a symbolic link, so links, like unreadable files, get the client's
  // own dialog.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    ShowProgramDialog(file);
    return;
  }
  QDBusMessage m = QDBusMessage::createMethodCall(
      kPortal, "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.OpenURI", "OpenFile");
  QVariantMap options;
  // Without "ask" the portal may open the file in the default program and show no chooser.
  options.insert("ask", true);
  m << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << options;
  ::close(fd);  // the descriptor object holds its own duplicate
  CallOrFallback(m, [file] { ShowProgramDialog(file); });
}

bool CreateDesktopLink(const std::u16string& target,
                       const std::u16string& name) {
  // The name must be a single path component, so that the link lands directly in the desktop
  // folder: "a/b", "." and ".." are refused before anything is reported or created.
  if (name.empty() || name.find(u'/') != std::u16string::npos || name == u"." ||
      name == u"..")
    return false;
  const std::string desktop =
      platform::known_folder_path(platform::known_folder::desktop);
  if (desktop.empty())
    return false;
  if (g_desktop_hook) {
    g_desktop_hook("DesktopLink " + desktop + "/" + U8(name) + " -> " +
                   U8(target));
  }
  // symlink() never replaces an existing entry.
  if (!platform::is_directory(desktop) ||
      ::symlink(U8(target).c_str(), (desktop + "/" + U8(name)).c_str()) != 0) {
    ZLOG_INFO("no desktop link for " + U8(name) + ": " + std::to_string(errno));
    return false;
  }
  return true;
}

std::unique_ptr<QMessageBox> MakeSystemMessageBox(const std::u16string& text,
                                                  const std::u16string& caption,
                                                  unsigned flags) {
  auto box = std::make_unique<QMessageBox>();
  box->setWindowTitle(Q(caption));
  box->setText(Q(text));
  // Plain text keeps file names containing markup characters from being rendered as rich text.
  box->setTextFormat(Qt::PlainText);
  // Flags pack two fields: 0x34 has icon bits 0x30, a warning, and button bits 0x4, Yes and No.
  // Other button values get a single OK.
  if ((flags & 0xF0) == kMbIconWarning)
    box->setIcon(QMessageBox::Warning);
  // The buttons in the words of the system's own box.
  if ((flags & 0xF) == kMbYesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
    // button() finds a button only after setStandardButtons has created it, so the captions come
    // second.
    box->button(QMessageBox::Yes)
        ->setText(qui::ToQString(qui::LocalizedStringOr(17782, u"是(&Y)")));
    box->button(QMessageBox::No)
        ->setText(qui::ToQString(qui::LocalizedStringOr(17783, u"否(&N)")));
  } else {
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)
        ->setText(qui::ToQString(qui::LocalizedStringOr(17600, u"确定")));
  }
  return box;
}

int SystemMessageBox(const std::u16string& text,
                     const std::u16string& caption,
                     unsigned flags) {
  if (g_box_hook)
    return g_box_hook(text, caption, flags);
  std::unique_ptr<QMessageBox> box = MakeSystemMessageBox(text, caption, flags);
  const int answer = box->exec();
  // Anything but Yes, including closing the box, reads as No; a box with only OK answers kIdOk
  // however it was closed.
  if ((flags & 0xF) == kMbYesNo)
    return answer == QMessageBox::Yes ? kIdYes : kIdNo;
  return kIdOk;
}

void SetDesktopHookForTesting(std::function<void(const std::string&)> hook) {
  g_desktop_hook = std::move(hook);
}

void SetMessageBoxHookForTesting(MessageBoxHook hook) {
  g_box_hook = std::move(hook);
}

}  // namespace finder_shell
