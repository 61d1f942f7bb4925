/*
 * Delivers numbered notifications to observers kept in lists by type and source address. Notify
 * finds the matching lists and NotifyList calls their members on the spot. A removal only nulls
 * its entry, and the list is compacted once no delivery walks it. NotificationRegistrar sits on
 * top: it records each registration with its thread, hands it to that thread's current service,
 * and removes what is left when it is destroyed.
 */
#include "client/common/notification_service.h"

#include <algorithm>
#include <string>

#include "client/common/check.h"
#include "platform/sync/thread.h"

namespace {

// One slot per thread, so a lookup needs no lock and never returns another thread's service.
thread_local NotificationServiceImpl* t_service = nullptr;

}  // namespace

NotificationServiceImpl* NotificationServiceImpl::current() {
  return t_service;
}

NotificationServiceImpl::NotificationServiceImpl() {
  ZDCHECK(current() == NULL);
  t_service = this;
}

NotificationServiceImpl::~NotificationServiceImpl() {
  // If a second service has taken the slot, destroying the first must leave the second current.
  if (t_service == this)
    t_service = nullptr;
}

// Erasing shifts the indexes NotifyList walks by, so it waits until the outermost delivery of this
// list has ended.
void NotificationServiceImpl::ObserverList::Compact() {
  if (notify_depth == 0) {
    observers.erase(std::remove(observers.begin(), observers.end(), nullptr),
                    observers.end());
  }
}

void NotificationServiceImpl::AddObserver(NotificationObserver* observer,
                                          int type,
                                          const NotificationSource& source) {
  ZCHECK(observer);
  // The list is made on first use and stays in the map even when it empties, so the pointer
  // NotifyList holds stays valid while observers add and remove.
  std::unique_ptr<ObserverList>& list = observers_[type][source.map_key()];
  if (!list)
    list = std::make_unique<ObserverList>();
  list->observers.push_back(observer);
}

void NotificationServiceImpl::RemoveObserver(NotificationObserver* observer,
                                             int type,
                                             const NotificationSource& source) {
  auto t = observers_.find(type);
  const bool has_key =
      t != observers_.end() && t->second.count(source.map_key()) > 0;
  // A type and source that never had an observer fail this check; an observer merely absent from
  // an existing list is ignored below.
  ZCHECK(has_key);
  ObserverList& list = *t->second[source.map_key()];
  // Clears the first match only: an observer added twice needs two removals.
  auto it = std::find(list.observers.begin(), list.observers.end(), observer);
  if (it == list.observers.end())
    return;
  *it = nullptr;
  list.Compact();
}

void NotificationServiceImpl::NotifyList(ObserverList* list,
                                         int type,
                                         const NotificationSource& source,
                                         const NotificationDetails& details) {
  // A counter rather than a flag, because an observer may post again and re-enter the same list.
  ++list->notify_depth;
  // By index: observers added during the walk are reached too.
  for (size_t i = 0; i < list->observers.size(); ++i) {
    if (NotificationObserver* o = list->observers[i])
      o->Observe(type, source, details);
  }
  --list->notify_depth;
  list->Compact();
}

void NotificationServiceImpl::Notify(int type,
                                     const NotificationSource& source,
                                     const NotificationDetails& details) {
  // NOTIFICATION_ALL is 0, so this turns away negative types as well.
  if (!ZDCHECK_MSG(type > common::NOTIFICATION_ALL,
                   "Allowed for observing, but not posting."))
    return;
  const NotificationSource all = NotificationService::AllSources();
  auto list_of = [this](int t, const NotificationSource& s) -> ObserverList* {
    auto ti = observers_.find(t);
    if (ti == observers_.end())
      return nullptr;
    auto si = ti->second.find(s.map_key());
    if (si == ti->second.end() || si->second->observers.empty())
      return nullptr;
    return si->second.get();
  };
  // Each list is looked up right before its turn: an observer may add the
  // first member of a later list during the delivery.
  if (!(source == all)) {
    // Notify(101, a) visits (0, null), (0, a), (101, null), (101, a). With the null source the
    // first pair and the last pair would each be the same list, hence the two guards.
    if (ObserverList* l = list_of(common::NOTIFICATION_ALL, all))
      NotifyList(l, type, source, details);
  }
  if (ObserverList* l = list_of(common::NOTIFICATION_ALL, source))
    NotifyList(l, type, source, details);
  if (!(source == all)) {
    if (ObserverList* l = list_of(type, all))
      NotifyList(l, type, source, details);
  }
  if (ObserverList* l = list_of(type, source))
    NotifyList(l, type, source, details);
}

NotificationRegistrar::NotificationRegistrar() = default;

NotificationRegistrar::~NotificationRegistrar() {
  RemoveAll();
}

void NotificationRegistrar::Add(NotificationObserver* observer,
                                int type,
                                const NotificationSource& source) {
  ZDCHECK_MSG(!IsRegistered(observer, type, source), "Duplicate registration.");
  // The record is kept even when the thread has no service; the thread id is what CheckThread
  // compares on removal.
  registered_.push_back(
      {observer, type, source, platform::current_thread_id()});
  if (NotificationServiceImpl* service = NotificationServiceImpl::current())
    service->AddObserver(observer, type, source);
}

void NotificationRegistrar::CheckThread(const Record& r) const {
  const uint32_t current_thread_id = platform::current_thread_id();
  const uint32_t thread_id = r.thread_id;
  ZCHECK_MSG(current_thread_id == thread_id,
             "called on invalid thread: " + std::to_string(thread_id) +
                 " vs. " + std::to_string(current_thread_id));
}

void NotificationRegistrar::Remove(NotificationObserver* observer,
                                   int type,
                                   const NotificationSource& source) {
  auto it = std::find_if(
      registered_.begin(), registered_.end(), [&](const Record& r) {
        return r.observer == observer && r.type == type && r.source == source;
      });
  // An unknown registration is reported and the service is left untouched.
  if (it == registered_.end()) {
    ZNOTREACHED("Trying to remove unregistered observer of type " +
                std::to_string(type) + " from list of size " +
                std::to_string(registered_.size()) + ".");
    return;
  }
  CheckThread(*it);
  registered_.erase(it);
  if (NotificationServiceImpl* service = NotificationServiceImpl::current())
    service->RemoveObserver(observer, type, source);
}

void NotificationRegistrar::RemoveAll() {
  if (registered_.empty())
    return;
  // With no current service there are no lists to take the observers out of, so the records are
  // just dropped.
  if (NotificationServiceImpl* service = NotificationServiceImpl::current()) {
    for (const Record& r : registered_) {
      CheckThread(r);
      service->RemoveObserver(r.observer, r.type, r.source);
    }
  }
  registered_.clear();
}

bool NotificationRegistrar::IsRegistered(
    NotificationObserver* observer,
    int type,
    const NotificationSource& source) const {
  return std::any_of(
      registered_.begin(), registered_.end(), [&](const Record& r) {
        return r.observer == observer && r.type == type && r.source == source;
      });
}
