/*
 * Finds the main view for callers that do not know it: one lookup climbs the parent chain from a
 * widget, the other starts from the first controller in the list.
 */
#include "client/finder/views/finder_view_host.h"

#include <QWidget>

#include <memory>

#include "client/finder/finder.h"

FinderViewHost* FinderViewHost::Of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* host = dynamic_cast<FinderViewHost*>(w))
      return host;
  }
  return nullptr;
}

bool FinderViewHost::ShowFileSearchInOpenBrowser() {
  std::shared_ptr<Finder> finder = FinderList::GetFirst().lock();
  auto* host =
      finder ? dynamic_cast<FinderViewHost*>(finder->window()) : nullptr;
  if (!host)
    return false;
  host->ShowFileSearch();
  return true;
}
