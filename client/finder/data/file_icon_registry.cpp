/*
 * Maps file names to small icon numbers and those numbers back to theme icons. A name is resolved
 * to its MIME type, and the first name of each type appends that type's icon names to a shared
 * table; later names of the type get the same index. Entries are never removed or reordered, which
 * keeps issued indexes valid.
 */
#include "client/finder/data/file_icon_registry.h"

#include <QApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QStyle>

#include <map>
#include <mutex>
#include <vector>

#include "platform/text/utf.h"

namespace {

struct IconType {
  std::string icon;
  std::string generic;
};

std::mutex g_lock;
std::vector<IconType>& Types() {  // guarded by g_lock; index - 1
  static std::vector<IconType> v;
  return v;
}
std::map<std::string, int>& ByMime() {  // guarded by g_lock
  static std::map<std::string, int> m;
  return m;
}

}  // namespace

int FileIconIndexForName(const std::u16string& name) {
  if (name.empty())
    return 0;
  static const QMimeDatabase db;
  // MatchExtension makes the lookup use the name only, so the file need not exist.
  const QMimeType type = db.mimeTypeForFile(
      QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())),
      QMimeDatabase::MatchExtension);
  const std::string mime = type.name().toStdString();
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = ByMime().find(mime);
  if (it != ByMime().end())
    return it->second;
  Types().push_back(
      {type.iconName().toStdString(), type.genericIconName().toStdString()});
  // Taken after the push, so the first type gets 1 and 0 stays free for an empty name.
  const int index = static_cast<int>(Types().size());
  ByMime()[mime] = index;
  return index;
}

std::string FileIconNameForIndex(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (index < 1 || index > static_cast<int>(Types().size()))
    return std::string();
  return Types()[static_cast<size_t>(index - 1)].icon;
}

QIcon FileIconForIndex(int index) {
  // Copied under the lock, because another thread's push_back may move the table's elements; the
  // theme lookups below then run without holding it.
  IconType type;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (index >= 1 && index <= static_cast<int>(Types().size()))
      type = Types()[static_cast<size_t>(index - 1)];
  }
  QIcon icon = QIcon::fromTheme(QString::fromStdString(type.icon));
  if (icon.isNull())
    icon = QIcon::fromTheme(QString::fromStdString(type.generic));
  if (icon.isNull() && QApplication::instance())
    icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}
