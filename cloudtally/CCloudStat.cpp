/*
 * Copies the counted text of each call and runs a lambda on a component that exists only while
 * singleton_ex keeps it; with no instance the lambda is skipped and the method still answers S_OK.
 */
#include "cloudtally/CCloudStat.h"

#include <string>

#include "cloudtally/deploy_stat.h"
#include "cloudtally/singleton_ex.h"
#include "cloudtally/upload_stat.h"
#include "common/com_utility/setter.h"

namespace cloudtally {

namespace {

std::string text_of(int32_t length, const char* text) {
  // The length rules, not a terminator: 7 with "t.test!" gives seven characters, while a null
  // pointer or a length below 1 gives empty text.
  if (length <= 0 || !text)
    return std::string();
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace

HRESULT CCloudStat::QueryUploadStat(int32_t key_length,
                                    const char* key,
                                    IStringSetter* setter) {
  const std::string given = text_of(key_length, key);
  std::string answer;
  singleton_ex<upload_stat>::use(
      [&](upload_stat* u) { u->QueryUploadStat(given, &answer); });
  // An empty answer is set too, so it replaces stale text the caller held.
  if (setter)
    setter->Set(static_cast<uint32_t>(answer.size()), answer.data());
  return S_OK;
}

HRESULT CCloudStat::AddProbeHost(int32_t length, const char* text) {
  const std::string host = text_of(length, text);
  singleton_ex<deploy_stat>::use(
      [&](deploy_stat* d) { d->AddPingProbeHost(host); });
  return S_OK;
}

HRESULT CCloudStat::AddProbeHost2(int32_t length, const char* text) {
  const std::string host = text_of(length, text);
  singleton_ex<deploy_stat>::use(
      [&](deploy_stat* d) { d->AddTraceProbeHost(host); });
  return S_OK;
}

}  // namespace cloudtally
