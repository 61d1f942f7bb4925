/*
 * Holds the command base's shared defaults: string encoding and the HTTP-wrapping setting, looked
 * up anew on each call.
 */
#include "common/cmd/cmd.h"

#include "common/dll_factory/setting.h"

std::string cmd::encode_to_string() {
  std::string out;
  encode_string(out);
  return out;
}

bool cmd::wrap_with_http() {
  dll_factory::setting* reader = dll_factory::setting::GetInstance();
  return reader ? reader->GetBool("system", "wrap_with_http", true) : true;
}
