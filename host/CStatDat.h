// The statistics services over the process's statistics store (stat_data):
//   CStatDat         IStatDat / IStatDat2, registered under SID_StatDat;
//   CStatDatEncrypt  IStatDatEncrpyt (and IStatDat), registered under
//                    SID_StatDatEncrypt: each value of (S, K) is kept
//                    enciphered in section S + "_encrypt".
// Each object holds one use of the store while it lives.
//
// Thread-safety: any thread; the store serialises.
#pragma once

#include "interfaces/surfload.h"
#include "platform/com/object.h"

class stat_data;

class CStatDat : public platform::com_object_root<IStatDat2> {
 public:
  CStatDat();
  ~CStatDat() override;

  HRESULT SetInt64(uint32_t sl,
                   const char* s,
                   uint32_t kl,
                   const char* k,
                   int64_t value) override;
  HRESULT GetInt64(uint32_t sl,
                   const char* s,
                   uint32_t kl,
                   const char* k,
                   int64_t* value) override;
  HRESULT SetInt(uint32_t sl,
                 const char* s,
                 uint32_t kl,
                 const char* k,
                 int32_t value) override;
  HRESULT GetInt(uint32_t sl,
                 const char* s,
                 uint32_t kl,
                 const char* k,
                 int32_t* value) override;
  HRESULT SetString(uint32_t sl,
                    const char* s,
                    uint32_t kl,
                    const char* k,
                    uint32_t vl,
                    const char* v) override;
  HRESULT GetString(uint32_t sl,
                    const char* s,
                    uint32_t kl,
                    const char* k,
                    IStringSetter* setter) override;
  HRESULT Remove(uint32_t sl,
                 const char* s,
                 uint32_t kl,
                 const char* k) override;
  HRESULT Save() override;

 protected:
  void* query_more(REFIID riid) override;

 private:
  stat_data* store_;
};

class CStatDatEncrypt : public platform::com_object_root<IStatDatEncrpyt> {
 public:
  CStatDatEncrypt();
  ~CStatDatEncrypt() override;

  HRESULT SetInt64(uint32_t sl,
                   const char* s,
                   uint32_t kl,
                   const char* k,
                   int64_t value) override;
  HRESULT GetInt64(uint32_t sl,
                   const char* s,
                   uint32_t kl,
                   const char* k,
                   int64_t* value) override;
  HRESULT SetInt(uint32_t sl,
                 const char* s,
                 uint32_t kl,
                 const char* k,
                 int32_t value) override;
  HRESULT GetInt(uint32_t sl,
                 const char* s,
                 uint32_t kl,
                 const char* k,
                 int32_t* value) override;
  HRESULT SetString(uint32_t sl,
                    const char* s,
                    uint32_t kl,
                    const char* k,
                    uint32_t vl,
                    const char* v) override;
  HRESULT GetString(uint32_t sl,
                    const char* s,
                    uint32_t kl,
                    const char* k,
                    IStringSetter* setter) override;

 protected:
  void* query_more(REFIID riid) override;

 private:
  HRESULT store(uint32_t sl,
                const char* s,
                uint32_t kl,
                const char* k,
                const std::string& text);
  HRESULT find(uint32_t sl,
               const char* s,
               uint32_t kl,
               const char* k,
               std::string* text);

  stat_data* store_;
};
