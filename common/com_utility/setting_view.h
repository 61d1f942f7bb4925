// Settings and statistics by name. The slots of ISetting and of the statistics
// interfaces (IStatDat, IStatDat2, IStatDatEncrpyt) take every section, key
// and text as a (length, pointer) pair; the calls here take string views and
// pass each view's own length, so that no length is ever counted by hand:
//
//   int64_t limit = 0;
//   setting_view::get_int64(settings, setting_name::kEnv,
//                           setting_name::kUserDownloadSpeedLimit, &limit);
//
// Each call answers what its slot answers. A view longer than a 32-bit length
// can carry is refused with E_INVALIDARG before the slot is called, so that a
// name or a text is never cut short on its way.
//
// setting_name lists the settings that more than one place reads or writes.
//
// Thread-safety: that of the slot called.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "interfaces/surfload.h"

namespace setting_name {

// Sections.
inline constexpr std::string_view kEnv = "env";
inline constexpr std::string_view kProfiles = "profiles";
inline constexpr std::string_view kPlexa = "plexa";

// Keys of section "profiles".
inline constexpr std::string_view kUserDataDir = "user_data_dir";

// Keys of section "env".
inline constexpr std::string_view kProductReleaseId = "product_release_id";
inline constexpr std::string_view kVexalVersion = "vexal_version";
inline constexpr std::string_view kUserName = "user_name";
inline constexpr std::string_view kUserUploadSpeedLimit =
    "user_upload_speed_limit";
inline constexpr std::string_view kUserDownloadSpeedLimit =
    "user_download_speed_limit";
// The modules the host was asked for and could not load, one line each
// ("cannot load the module <name> (<path>): <reason>"), written by the host
// and announced to the settings service's sinks (docs/host.md).
inline constexpr std::string_view kMissingModules = "missing_modules";

}  // namespace setting_name

namespace setting_view {

namespace detail {

inline bool fit() {
  return true;
}
template <class... Rest>
bool fit(std::string_view text, Rest... rest) {
  return text.size() <= std::numeric_limits<uint32_t>::max() && fit(rest...);
}

// A view as a slot takes it. A slot may read from the pointer it is given even
// for a length of 0, so an empty view made without text passes the empty text.
struct counted {
  explicit counted(std::string_view text)
      : length(static_cast<uint32_t>(text.size())),
        data(text.data() ? text.data() : "") {}
  uint32_t length;
  const char* data;
};

}  // namespace detail

// `Store` is ISetting or one of the statistics interfaces: they share the six
// value slots.
template <class Store>
HRESULT set_int64(Store* store,
                  std::string_view section,
                  std::string_view key,
                  int64_t value) {
  if (!detail::fit(section, key))
    return E_INVALIDARG;
  const detail::counted s(section), k(key);
  return store->SetInt64(s.length, s.data, k.length, k.data, value);
}

template <class Store>
HRESULT get_int64(Store* store,
                  std::string_view section,
                  std::string_view key,
                  int64_t* value) {
  if (!detail::fit(section, key))
    return E_INVALIDARG;
  const detail::counted s(section), k(key);
  return store->GetInt64(s.length, s.data, k.length, k.data, value);
}

template <class Store>
HRESULT set_int(Store* store,
                std::string_view section,
                std::string_view key,
                int32_t value) {
  if (!detail::fit(section, key))
    return E_INVALIDARG;
  const detail::counted s(section), k(key);
  return store->SetInt(s.length, s.data, k.length, k.data, value);
}

template <class Store>
HRESULT get_int(Store* store,
                std::string_view section,
                std::string_view key,
                int32_t* value) {
  if (!detail::fit(section, key))
    return E_INVALIDARG;
  const detail::counted s(section), k(key);
  return store->GetInt(s.length, s.data, k.length, k.data, value);
}

template <class Store>
HRESULT set_string(Store* store,
                   std::string_view section,
                   std::string_view key,
                   std::string_view value) {
  if (!detail::fit(section, key, value))
    return E_INVALIDARG;
  const detail::counted s(section), k(key), v(value);
  return store->SetString(s.length, s.data, k.length, k.data, v.length, v.data);
}

template <class Store>
HRESULT get_string(Store* store,
                   std::string_view section,
                   std::string_view key,
                   IStringSetter* setter) {
  if (!detail::fit(section, key))
    return E_INVALIDARG;
  const detail::counted s(section), k(key);
  return store->GetString(s.length, s.data, k.length, k.data, setter);
}

inline HRESULT remove(IStatDat2* store,
                      std::string_view section,
                      std::string_view key) {
  if (!detail::fit(section, key))
    return E_INVALIDARG;
  const detail::counted s(section), k(key);
  return store->Remove(s.length, s.data, k.length, k.data);
}

}  // namespace setting_view
