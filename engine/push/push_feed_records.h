// The records the notice feed, the notice pictures and the banners carry
// between the push-message manager's steps (sync thread) and their request
// handlers (frame thread). Every record that crosses a thread is a fresh
// heap copy owned by its receiver.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace engine {

// The paging state of one notice type.
struct activity_paging {
  uint64_t oldest_id = 0;  // smallest id of the type seen so far
  uint64_t newest_id = 0;  // largest id of the type seen so far
  bool fetch_old = false;  // older notices of the type remain on the server
  bool fetch_new = false;  // newer ones remain
};

// Per type name, in byte order of the names.
using activity_paging_map = std::map<std::string, activity_paging>;

// The input of one feed request.
struct activities_req_params {
  bool force = false;  // ask a type without fetch_old for newer notices
  activity_paging_map paging;
};

// One notice: the reply's texts exactly as sent (UTF-8). The times are local
// "YYYY-MM-DD HH:MM:SS".
struct activity_notice {
  std::string body;
  std::string created_at;
  std::string expired_at;
  std::string h5_url;
  std::string img_url;
  std::string title;
  std::string type;

  bool operator==(const activity_notice&) const = default;
};

// Per type, the notices by ascending id.
using activity_notice_map =
    std::map<std::string, std::map<uint64_t, activity_notice>>;

// One decoded page.
struct activities_resp_info {
  int32_t code = 0;
  bool have_new = false;
  bool have_old = false;
  activity_notice_map notifications;
};

// What the request of a page asked for.
struct last_req_params {
  bool has_type = false;
  bool is_new = true;  // "&fetch_more=new", or a request without type
  uint64_t id = 0;
  std::string type;

  bool operator==(const last_req_params&) const = default;
};

// One picture of a notice to fetch.
struct notification_image_req {
  uint64_t id = 0;
  std::string type;
  std::string img_url;

  bool operator==(const notification_image_req&) const = default;
};

// A stored notice with its id, for the client's list of current notices.
struct stored_notice {
  uint64_t id = 0;
  activity_notice notice;
};

// One banner, its fields in the order the client reads them.
struct banner_item {
  int64_t id = 0;
  std::string h5_url;
  std::string name;
  std::string position;
  int64_t stoped_at = 0;  // seconds since 1970-01-01 UTC
  std::string image_url;
  std::string image_data;            // the picture's bytes once downloaded
  std::string image_format = "jpg";  // "jpg" or "png"
};

// One banner list (in practice at most one banner).
struct get_banner_resp {
  int32_t code = 0;
  std::vector<banner_item> banners;
};

}  // namespace engine

// The banners for IPlexaEvents::OnGetBannerInfo (the facade lays them out
// as the interface's banner_list, interfaces/plexa_banners.h) and the
// current stored notices of IPlexaEvents::OnPushActivityRecords. The
// receiver owns them.
struct banner_set {
  std::vector<engine::banner_item> items;
};
struct activity_record_set {
  std::vector<engine::stored_notice> notices;
};
