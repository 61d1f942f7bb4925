// The small types the statistics service shares with its two reporters: the
// record it queues and sends, the identifiers reports carry, and the
// callbacks through which the reporters hand their outcomes back.
//
// A batch of records sent as one track post carries the identifier whose
// first 32-bit word (little-endian) is the batch key (0..32767) and whose
// other twelve bytes are zero. The broadcast identifier names an answer meant
// for every passive source that has been reported.
//
// Thread-safety: the types hold no shared state; a delivery_center says on
// which thread its calls come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com.h"

struct IStatObject;

namespace stat_service {

// One queued analytics event.
struct stat_record {
  std::string userid;      // the record's string "userid", or empty
  std::string event;       // never empty for a queued record
  std::string properties;  // a JSON object's text, or empty
  int64_t time = 0;        // milliseconds since 1970-01-01 00:00 UTC
};

typedef std::vector<stat_record> stat_batch;

// Milliseconds since 1970 now, by the process clock (truncated).
int64_t stat_record_time_now();

// The identifier of the batch of `key`.
GUID batch_identifier(uint32_t key);
// The key in an identifier's first word.
uint32_t batch_key(const GUID& identifier);
// {D69684C8-7381-478C-A595-9FFBD8EA3506}.
GUID broadcast_identifier();

// What the reporters call back. Both calls may come on the frame thread or,
// for a failure found at once, on the thread that made the report.
class delivery_center {
 public:
  virtual ~delivery_center() = default;
  // The answer to a binary report of `source`: 0 and the server's answer in
  // bencoded form, or an error code and an empty text.
  virtual void deliver(IStatObject* source,
                       const GUID& identifier,
                       int32_t result,
                       const std::string& text) = 0;
  // The outcome of a track batch (`source` is null): 0 confirmed, any other
  // value a failure code.
  virtual void on_batch_done(IStatObject* source,
                             const GUID& identifier,
                             int32_t result) = 0;
};

}  // namespace stat_service
