// Standard base-64 (RFC 4648 alphabet, "=" padding, no line breaks).
//
// Decoding reads whole groups of 4 characters only: characters after the last
// whole group are ignored, and a character outside the alphabet reads as the
// value 0. "=" at a position ends the bytes that position completes (so "YQ=="
// gives one byte). Thread-safe: no shared state.
#pragma once

#include <string>

std::string base64_encode(const std::string& bytes);
std::string base64_decode(const std::string& text);
