// The two exports by which the host reaches a module's classes, written once
// for every module. A module lists its classes in a table and writes, once,
// in one of its own source files (outside any namespace):
//
//   const platform::class_entry kClasses[] = {
//       {CLSID_Thing, platform::create_class_factory<CThing>},
//   };
//   ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
//
// which defines DllGetClassObject over the table and DllCanUnloadNow from the
// module's lock count (platform::can_unload_now). A module that decides
// unloading otherwise writes the two halves:
//
//   ZEMBRA_DLL_GET_CLASS_OBJECT_EXPORT(kClasses)
//   ZEMBRA_DLL_CAN_UNLOAD_NOW_EXPORT(my_can_unload_now())
//
// The exports have to live in the module's own sources: symbols of the static
// libraries a module links are kept local to it (--exclude-libs,ALL).
#pragma once

#include "platform/com/class_factory.h"
#include "platform/com/com.h"

// DllGetClassObject: the factory of a class of `classes` (an array of
// platform::class_entry); CLASS_E_CLASSNOTAVAILABLE for any other class.
#define ZEMBRA_DLL_GET_CLASS_OBJECT_EXPORT(classes)                   \
  ZEMBRA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, \
                                          void** object) {            \
    return ::platform::get_class_object(classes, clsid, iid, object); \
  }

// DllCanUnloadNow answering `answer` (an expression giving S_OK or S_FALSE).
#define ZEMBRA_DLL_CAN_UNLOAD_NOW_EXPORT(answer) \
  ZEMBRA_EXPORT HRESULT DllCanUnloadNow() {      \
    return answer;                               \
  }

// Both exports, for a module whose code is needed only while it is locked.
#define ZEMBRA_MODULE_CLASS_EXPORTS(classes)  \
  ZEMBRA_DLL_GET_CLASS_OBJECT_EXPORT(classes) \
  ZEMBRA_DLL_CAN_UNLOAD_NOW_EXPORT(::platform::can_unload_now())
