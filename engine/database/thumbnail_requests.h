// thumbnail_requests: the engine side of the client's thumbnail requests.
// The client asks for the thumbnail of a synced picture in a size kind and
// gets it, or an empty answer, through the engine event OnGetThumbnail.
//
// Thumbnails are kept in a thumbnail index keyed by the picture's content id
// (the journal entry's local content hash, else the cloud one) and the kind,
// so one picture shown under two paths is stored once. A request the index
// cannot answer goes to the thumbnail downloader, which later hands the
// image to deliver(); deliver() stores it and tells the client.
//
//   requests->handle_request(server_path(u"/photos/a.jpg"), 1);
//   ... the downloader, later:
//   requests->deliver({path, key, 1, bytes.size(), bytes.data()});
//
// Every request gets exactly one answer: the image from the index, the
// downloader's delivery, or an empty event (no journal entry, no content id,
// the downloader refused, an empty delivery, or no index open).
//
// The index, the downloader and the event are reached through
// thumbnail_links, so the parts that provide them plug in (the engine facade
// raises the event, the leveldb thumbnail index and the downloader are their
// own classes); the neutral links have no index, refuse every download and
// drop the event.
//
// Thread-safety: handle_request and open_index run on the sync thread;
// deliver may run on the downloader's thread. The index is used and
// replaced under the object's lock; events are raised with no lock held, with
// image bytes lent for the call only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/database/sync_path.h"

namespace engine {

class comp_tree;

// The thumbnail index: images by (content id, kind).
class thumbnail_index {
 public:
  virtual ~thumbnail_index();
  // Opens the index kept in `folder` (the account's configuration folder).
  virtual void open(const std::u16string& folder) = 0;
  // False when absent (or the index is not open).
  virtual bool get(const std::string& key,
                   int32_t kind,
                   std::string* image) = 0;
  virtual bool put(const std::string& key,
                   int32_t kind,
                   const std::string& image) = 0;
};

// Every member is pure: the running engine's object is in engine/assembly/
// engine_thumbnails.cpp; until one is set the requests stand alone
// (thumbnail_requests.cpp: no index, no download, no event, the journal
// singleton).
class thumbnail_links {
 public:
  virtual ~thumbnail_links();
  // A new, unopened index; null when the engine has none.
  virtual std::unique_ptr<thumbnail_index> make_index() = 0;
  // dl_thumbnail_manager::get_thumbnail: true when it takes the request (the
  // image will come to deliver()).
  virtual bool get_thumbnail(const server_path& path, int32_t kind) = 0;
  // CPlexa::Fire_OnGetThumbnail: `data` (null when `length` is 0) is lent
  // for the call only.
  virtual void fire_on_get_thumbnail(const server_path& path,
                                     int32_t kind,
                                     const uint8_t* data,
                                     uint64_t length) = 0;
  // The journal that gives a path's content id.
  virtual comp_tree* journal() = 0;
};

// What the downloader hands over; the bytes stay the caller's.
struct thumbnail_delivery {
  server_path path;
  std::string key;  // the content id the request was made for
  int32_t kind = 0;
  uint64_t length = 0;
  const uint8_t* data = nullptr;
};

class thumbnail_requests {
 public:
  // The engine's instance (engine_singleton). Tests may make their own.
  static thumbnail_requests* GetInstance();

  thumbnail_requests();
  ~thumbnail_requests();
  thumbnail_requests(const thumbnail_requests&) = delete;
  thumbnail_requests& operator=(const thumbnail_requests&) = delete;

  // Not owned; null restores the neutral links. Set before use.
  void set_links(thumbnail_links* links);

  // Replaces the index by a new one opened on `folder`.
  void open_index(const std::u16string& folder);
  // Answers one client request (see above).
  void handle_request(server_path path, int32_t kind);
  // Stores a fetched thumbnail and reports it; an empty delivery, or one
  // before the index is open, is reported empty and not stored.
  void deliver(const thumbnail_delivery& delivery);

 private:
  thumbnail_links* links() const;
  void answer_empty(const server_path& path, int32_t kind);

  std::atomic<thumbnail_links*> links_;
  std::mutex lock_;
  std::unique_ptr<thumbnail_index> index_;  // guarded by lock_
};

}  // namespace engine
