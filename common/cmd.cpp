/*
 * Encodes into a fresh string through the subclass's encode_string().
 */
#include "common/cmd.h"

std::string cmd::encode_to_string() {
  std::string out;
  encode_string(out);
  return out;
}
