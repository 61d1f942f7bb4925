// CCtData: the analytics record every module fills and hands to the
// statistics service. Its content is a bencoding::var dictionary holding
// "name", "event", "properties" (the JSON text of the record's properties)
// and typed members (64-bit integers, texts, nested records); Encode hands it
// out as bencode.
//
// Records made by the host own their content. A view (made inside SetData and
// CopyTo only, never handed out) exposes one nested dictionary as a record
// without owning it.
//
// Thread-safety: a record may be shared between threads; its own lock
// serialises its slots. SetData and CopyTo never hold their own lock while
// they call the other record: CopyTo works from a snapshot of its content,
// and SetData lets the source copy itself into a private value before taking
// the lock to store it. So two records copying into each other cannot block
// each other, and a record may copy itself into one of its own members.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/com_utility/setter.h"
#include "common/values/bencoding.h"
#include "interfaces/surfload.h"

namespace host {

class CCtData : public ICtData, public CUnknownMultiThread {
 public:
  // A record made by the host: owns a new dictionary holding "name" = "".
  CCtData();
  // A view over `content`, which stays the caller's.
  explicit CCtData(bencoding::var* content);
  ~CCtData() override;

  // Makes a record and hands it out as `iid` (the creation reference is
  // released, so the caller holds the only one).
  static HRESULT CreateInstance(REFIID iid, void** object);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }

  HRESULT SetName(uint32_t length, const char* name) override;
  HRESULT GetName(IStringSetter* setter) override;
  HRESULT SetInt64(uint32_t key_length,
                   const char* key,
                   int64_t value) override;
  HRESULT GetInt64(uint32_t key_length,
                   const char* key,
                   int64_t* value) override;
  HRESULT SetString(uint32_t key_length,
                    const char* key,
                    uint32_t value_length,
                    const char* value) override;
  HRESULT GetString(uint32_t key_length,
                    const char* key,
                    IStringSetter* setter) override;
  HRESULT SetData(uint32_t key_length,
                  const char* key,
                  ICtData* source) override;
  HRESULT GetData(uint32_t key_length, const char* key, ICtData** out) override;
  HRESULT Encode(IStringSetter* setter) override;
  HRESULT Decode(uint32_t length, const char* text) override;
  HRESULT CopyTo(ICtData* target) override;
  HRESULT Clear() override;
  HRESULT SetEvent(uint32_t length, const char* event) override;
  HRESULT GetEvent(IStringSetter* setter) override;
  HRESULT SetProperty(uint32_t key_length,
                      const char* key,
                      uint32_t value_length,
                      const char* value) override;
  HRESULT GetProperties(IStringSetter* setter) override;

  // The JSON text of `properties` in the writer's layout: "{", a line feed,
  // each member as a tab, the quoted name, " : ", the quoted value, "," after
  // all but the last, a line feed; then "}". No members: "{}".
  static std::string properties_text(
      const std::vector<std::pair<std::string, std::string>>& properties);

 private:
  // The content as a dictionary (made one first). Lock held.
  bencoding::var::dict_type& dict();
  // Hands out a text member, or "" when it is absent or not a text. Lock held.
  HRESULT hand_out(const char* key, IStringSetter* setter);
  // Finds the member `key` holding a value of `type`: E_FAIL when the key is
  // absent, E_UNEXPECTED when it holds another type. Lock held.
  HRESULT find_member(uint32_t key_length,
                      const char* key,
                      int32_t type,
                      bencoding::var** member);

  std::unique_ptr<bencoding::var> owned_;  // null for a view
  bencoding::var* content_;                // guarded by object_lock()
  // Insertion order kept; guarded by object_lock().
  std::vector<std::pair<std::string, std::string>> properties_;
};

}  // namespace host
