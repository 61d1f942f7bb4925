// activities_store: every notice the engine has received, kept in the
// leveldb database "activities_list" under the account's database folder,
// so that the feed's paging, the queue of notice pictures and the client's
// list of current notices can be rebuilt at the next start.
//
// Key: the notice's type, "__", the id in decimal ("news__1017"); the walk
// splits a key at its last "__", so a type may itself hold "__". Value
// (little-endian): u32 payload length, then the seven texts body,
// created_at, expired_at, h5_url, img_url, title, type, each as an i32
// length and its bytes, padded with zeros to a multiple of 4 counted from
// the start of the payload, except the last, which ends the value.
//
// Expiry: a notice's expired_at is a local "YYYY-MM-DD HH:MM:SS"; it has
// expired when the current local time is later. The fields are read at
// their fixed positions; a text too short to hold a field reads 0 for it.
//
// The database opens on first use and stays open. A failure to open leaves
// put false and the walk empty, and the next call tries again.
//
// Thread-safety: sync thread only (the store takes no lock).
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/push/push_feed_records.h"

namespace leveldb {
class DB;
}

namespace engine {

class activities_store {
 public:
  activities_store();
  ~activities_store();
  activities_store(const activities_store&) = delete;
  activities_store& operator=(const activities_store&) = delete;

  // The engine's store (engine_singleton: deleted at the engine's exit).
  static activities_store* GetInstance();

  // The account's database folder. A new folder closes the open database,
  // so that the next use opens the one below it.
  void set_folder(const std::u16string& folder);
  bool has_folder() const { return !folder_.empty(); }
  bool open();
  bool put(const std::string& key, const activity_notice& notice);
  // Rebuilds `paging`, appends the pictures of current notices to `images`
  // and (when given) their notices to `notices` in id, then type order.
  // With `pictures_kept` clear, the picture files of expired notices are
  // deleted from `picture_folder`.
  void load_all(activity_paging_map& paging,
                std::vector<notification_image_req>& images,
                std::vector<stored_notice>* notices,
                bool pictures_kept);

  // The folder the walk deletes pictures from (the user-data folder's
  // notification pictures when empty).
  void set_picture_folder_for_testing(std::string folder) {
    picture_folder_ = std::move(folder);
  }

  static bool is_expired(std::string_view expired_at);
  // As is_expired, against the given local time.
  static bool is_expired_at(std::string_view expired_at, const std::tm& now);
  static std::string encode_notice(const activity_notice& notice);
  // A text that does not fit in the value reads empty, and so do all after
  // it.
  static activity_notice decode_notice(std::string_view value);
  // "type__id".
  static std::string notice_key(const std::string& type, uint64_t id);
  // Splits at the last "__"; false without one or without a decimal id.
  static bool split_key(std::string_view key, std::string* type, int64_t* id);

 private:
  std::string db_path() const;
  std::string picture_folder() const;

  std::u16string folder_;
  std::string picture_folder_;
  bool opened_ = false;
  std::unique_ptr<leveldb::DB> db_;
};

}  // namespace engine
