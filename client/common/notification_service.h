// Numbered in-process notifications, delivered synchronously on the posting
// thread.
//
//   class Watcher : public NotificationObserver {
//     void Observe(int type, NotificationSource source,
//                  NotificationDetails details) override { ... }
//     NotificationRegistrar registrar_;
//   };
//   registrar_.Add(this, NOTIFICATION_PROFILE_DESTROYED,
//                  NotificationSource(profile));
//   NotificationServiceImpl::current()->Notify(
//       NOTIFICATION_PROFILE_DESTROYED, NotificationSource(profile),
//       NotificationService::NoDetails());
//
// A source is the posting object's address, used only as an identity; the
// all-sources source is null. An observer of (type, all sources) hears that
// type from every source; NOTIFICATION_ALL stands for every type and may be
// observed, never posted. A notification reaches the lists (ALL, all
// sources), (ALL, source), (type, all sources), (type, source) in that
// order, each once: one posted from the all-sources source reaches the
// all-sources lists once, not twice. Within a list observers are called in
// the order they were added; one added during a delivery is called for it
// too, one removed during it is skipped.
//
// Thread-safety: each thread that needs one has its own service (the UI,
// FILE and PROCESS_LAUNCHER threads); everything is used on that thread only.
// A registrar's registrations are removed on the thread that made them (a
// removal elsewhere stops the process).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace common {

enum NotificationTypes {
  NOTIFICATION_ALL = 0,
  NOTIFICATION_CLIENT_EXITING = 19,
  NOTIFICATION_PROFILE_DESTROYED = 101,
  NOTIFICATION_PREF_CHANGED = 111,
  NOTIFICATION_PREF_INITIALIZATION_COMPLETED = 112,
};

}  // namespace common

class NotificationSource {
 public:
  explicit NotificationSource(const void* ptr) : ptr_(ptr) {}
  const void* map_key() const { return ptr_; }
  bool operator==(const NotificationSource& o) const { return ptr_ == o.ptr_; }

 private:
  const void* ptr_;
};

class NotificationDetails {
 public:
  explicit NotificationDetails(const void* ptr = nullptr) : ptr_(ptr) {}
  const void* map_key() const { return ptr_; }

 private:
  const void* ptr_;
};

class NotificationObserver {
 public:
  virtual ~NotificationObserver() = default;
  virtual void Observe(int type,
                       const NotificationSource& source,
                       const NotificationDetails& details) = 0;
};

class NotificationService {
 public:
  static NotificationSource AllSources() { return NotificationSource(nullptr); }
  static NotificationDetails NoDetails() { return NotificationDetails(); }
};

class NotificationServiceImpl {
 public:
  // The calling thread's service, or null.
  static NotificationServiceImpl* current();

  // Becomes the calling thread's service (a second one is reported and
  // replaces the first as current).
  NotificationServiceImpl();
  NotificationServiceImpl(const NotificationServiceImpl&) = delete;
  NotificationServiceImpl& operator=(const NotificationServiceImpl&) = delete;
  virtual ~NotificationServiceImpl();

  virtual void Notify(int type,
                      const NotificationSource& source,
                      const NotificationDetails& details);

  void AddObserver(NotificationObserver* observer,
                   int type,
                   const NotificationSource& source);
  void RemoveObserver(NotificationObserver* observer,
                      int type,
                      const NotificationSource& source);

 private:
  // One list: entries are cleared (not erased) while a delivery walks it.
  struct ObserverList {
    std::vector<NotificationObserver*> observers;
    int notify_depth = 0;
    void Compact();
  };
  using SourceMap = std::map<const void*, std::unique_ptr<ObserverList>>;

  void NotifyList(ObserverList* list,
                  int type,
                  const NotificationSource& source,
                  const NotificationDetails& details);

  std::map<int, SourceMap> observers_;
};

class NotificationRegistrar {
 public:
  NotificationRegistrar();
  NotificationRegistrar(const NotificationRegistrar&) = delete;
  NotificationRegistrar& operator=(const NotificationRegistrar&) = delete;
  ~NotificationRegistrar();

  void Add(NotificationObserver* observer,
           int type,
           const NotificationSource& source);
  void Remove(NotificationObserver* observer,
              int type,
              const NotificationSource& source);
  void RemoveAll();
  bool IsRegistered(NotificationObserver* observer,
                    int type,
                    const NotificationSource& source) const;

 private:
  struct Record {
    NotificationObserver* observer;
    int type;
    NotificationSource source;
    uint32_t thread_id;
  };
  void CheckThread(const Record& r) const;

  std::vector<Record> registered_;
};
