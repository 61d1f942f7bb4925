// The banner records of IPlexaEvents::OnGetBannerInfo (interfaces/plexa.h
// declares the list; this header lays it out).
//
// Each banner has the service's id, the time it stops showing (seconds
// since 1970-01-01 UTC) and six byte strings as the service sent them
// (UTF-8 expected, not checked): `sizes[i]` bytes at `data[i]`, not
// NUL-terminated, indexed by banner_field. The picture's bytes are the
// downloaded picture itself. The list is the engine's for the event's
// duration: sinks copy what they keep.
//
//   for (uint32_t i = 0; list && i < list->count; ++i) {
//     const banner_entry& b = list->entries[i];
//     std::string url(b.data[kBannerUrl], b.sizes[kBannerUrl]);
//   }
#pragma once

#include <cstdint>

#include "interfaces/plexa.h"

enum banner_field : uint32_t {
  kBannerUrl = 0,  // the web page the banner opens
  kBannerName = 1,
  kBannerPosition = 2,
  kBannerImageUrl = 3,   // where the picture was downloaded from
  kBannerImageData = 4,  // the picture's bytes
  kBannerImageType = 5,  // "jpg" or "png"
  kBannerFieldCount = 6,
};

struct banner_entry {
  int64_t id;
  int64_t stoped_at;
  uint32_t sizes[kBannerFieldCount];
  const char* data[kBannerFieldCount];
};

struct banner_list {
  uint32_t count;
  const banner_entry* entries;
};
