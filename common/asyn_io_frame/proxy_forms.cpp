// The pure forms of the proxy setting: the address and list parsing, the
// system proxy read from the environment, the no_proxy rule, the record of
// the network-proxy service and the saved form. They keep no state, so
// programs that are no plugin (the engine's host program) read and write the
// same forms (proxy_info.h).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/asyn_io_frame/proxy_info.h"
#include "common/utils/base64.h"
#include "interfaces/framework.h"
#include "platform/secret/user_secret.h"

namespace frame_client {

namespace {

bool contains(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

bool writable_field(const std::string& text) {
  return text.find_first_of(";\r\n") == std::string::npos;
}

void copy_text(const std::string& text, uint32_t* length, char* field) {
  size_t n = text.size() < 256 ? text.size() : 256;
  std::memcpy(field, text.data(), n);
  *length = static_cast<uint32_t>(n);
}

// Decimal text of 1 to 5 digits up to 65535; 0 otherwise.
int32_t parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5)
    return 0;
  int32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

// scheme://host:port of an environment value: credentials and any path
// dropped. `scheme` receives the scheme in lower case (empty when none).
std::string reduce_env_value(const std::string& value, std::string* scheme) {
  std::string rest = value;
  scheme->clear();
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    for (size_t i = 0; i < sep; ++i)
      scheme->push_back(
          static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i]))));
    rest = rest.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  if (slash != std::string::npos)
    rest.resize(slash);
  size_t at = rest.rfind('@');
  if (at != std::string::npos)
    rest = rest.substr(at + 1);
  return rest;
}

// The user name and password of an environment value
// ("scheme://user:password@host:port/"), percent-decoded; empty when it
// names none.
void env_credentials(const std::string& value,
                     std::string* user,
                     std::string* password) {
  user->clear();
  password->clear();
  std::string rest = value;
  const size_t sep = rest.find("://");
  if (sep != std::string::npos)
    rest = rest.substr(sep + 3);
  const size_t slash = rest.find('/');
  if (slash != std::string::npos)
    rest.resize(slash);
  const size_t at = rest.rfind('@');
  if (at == std::string::npos)
    return;
  const std::string both = rest.substr(0, at);
  const size_t colon = both.find(':');
  auto decode = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() &&
          std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out.push_back(static_cast<char>(
            std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  };
  *user = decode(both.substr(0, colon));
  if (colon != std::string::npos)
    *password = decode(both.substr(colon + 1));
}

std::string lower_text(const std::string& text) {
  std::string out;
  for (char c : text)
    out.push_back(
        static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// An IPv4 address in dotted form; false for anything else.
bool ipv4_of(const std::string& text, uint32_t* out) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' &&
           digits < 3) {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || part > 255)
      return false;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.')
        return false;
      ++i;
    }
  }
  if (i != text.size())
    return false;
  *out = value;
  return true;
}

const char* env_value(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (!v || !*v)
    v = std::getenv(upper);
  return v && *v ? v : nullptr;
}

}  // namespace

bool proxy_info::is_usable() const {
  return type == proxy_type_none || (!host.empty() && port != 0);
}

void proxy_info::to_proxy_record(proxy_record* out) const {
  std::memset(out, 0, sizeof(*out));
  out->type = static_cast<uint32_t>(type);
  copy_text(host, &out->host_length, out->host);
  out->port = static_cast<uint32_t>(port);
  copy_text(user, &out->user_length, out->user);
  copy_text(password, &out->password_length, out->password);
}

bool proxy_saveable(const proxy_info& proxy) {
  return writable_field(proxy.host) && writable_field(proxy.user);
}

proxy_info parse_proxy_address(const std::string& text) {
  proxy_info out;
  std::string address = text;
  size_t sep = text.find("://");
  if (sep != std::string::npos) {
    std::string scheme = text.substr(0, sep);
    out.type = scheme == "http"  ? proxy_type_http
               : scheme == "ftp" ? proxy_type_ftp
                                 : proxy_type_none;
    address = text.substr(sep + 3);
  } else {
    out.type = proxy_type_address;
  }
  size_t colon = address.find(':');
  if (colon == std::string::npos) {
    out.type = proxy_type_none;
    return out;
  }
  out.host = address.substr(0, colon);
  out.port = parse_port(address.substr(colon + 1));
  return out;
}

bool system_proxy_list(std::string* list) {
  list->clear();
  struct variable {
    const char* lower;
    const char* upper;
    const char* marker;
  };
  static const variable kVariables[] = {
      {"http_proxy", "HTTP_PROXY", "http="},
      {"https_proxy", "HTTPS_PROXY", "https="},
      {"ftp_proxy", "FTP_PROXY", "ftp="},
  };
  std::vector<std::string> entries;
  for (const variable& v : kVariables) {
    const char* value = env_value(v.lower, v.upper);
    if (!value)
      continue;
    std::string scheme;
    std::string address = reduce_env_value(value, &scheme);
    if (address.empty())
      continue;
    entries.push_back(std::string(v.marker) + address);
  }
  if (const char* all = env_value("all_proxy", "ALL_PROXY")) {
    std::string scheme;
    std::string address = reduce_env_value(all, &scheme);
    if (!address.empty()) {
      if (scheme.rfind("socks", 0) == 0)
        entries.push_back("socks=" + address);
      else if (entries.empty())
        entries.push_back(scheme.empty() ? address : scheme + "://" + address);
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i)
      list->push_back(' ');
    *list += entries[i];
  }
  return !entries.empty();
}

void apply_system_proxy_list(const std::string& list, proxy_info* current) {
  if (list.empty()) {
    *current = proxy_info();
    return;
  }
  if (!contains(list, "http=") && !contains(list, "ftp=") &&
      !contains(list, "https=") && !contains(list, "socks=") &&
      !contains(list, "gopher=")) {
    proxy_info p = parse_proxy_address(list);
    if (p.type != proxy_type_none) {
      if (p.type == proxy_type_address)
        p.type = proxy_type_http;
      *current = p;
    }
    return;
  }
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string::npos)
      end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    size_t http = entry.find("http=");
    size_t socks = entry.find("socks=");
    if (http == std::string::npos && socks == std::string::npos)
      continue;
    if (http != std::string::npos) {
      proxy_info p = parse_proxy_address(entry.substr(http + 5));
      if (p.type != proxy_type_none) {
        if (p.type == proxy_type_address)
          p.type = proxy_type_http;
        *current = p;
      }
    } else {
      proxy_info p = parse_proxy_address(entry.substr(socks + 6));
      if (p.type != proxy_type_none) {
        p.type = proxy_type_socks5;
        *current = p;
      }
    }
    return;
  }
}

bool system_proxy(proxy_info* current, std::vector<std::string>* bypass) {
  bypass->clear();
  if (const char* none = env_value("no_proxy", "NO_PROXY")) {
    std::string entry;
    const std::string text = std::string(none) + ",";
    for (char c : text) {
      if (c != ',' && c != ' ' && c != '\t') {
        entry.push_back(c);
        continue;
      }
      if (!entry.empty())
        bypass->push_back(lower_text(entry));
      entry.clear();
    }
  }
  std::string list;
  if (!system_proxy_list(&list)) {
    *current = proxy_info();
    return false;
  }
  apply_system_proxy_list(list, current);
  // One proxy carries every connection of a module, and an HTTP proxy
  // tunnels TLS: https_proxy serves when nothing else names an HTTP or
  // SOCKS proxy.
  if (!contains(list, "http=") && !contains(list, "socks=") &&
      contains(list, "https=")) {
    std::string scheme;
    proxy_info p = parse_proxy_address(
        reduce_env_value(env_value("https_proxy", "HTTPS_PROXY"), &scheme));
    if (p.type != proxy_type_none) {
      p.type = proxy_type_http;
      *current = p;
    }
  }
  // The credentials of the variable that named the chosen proxy.
  static const char* const kNames[][2] = {{"http_proxy", "HTTP_PROXY"},
                                          {"https_proxy", "HTTPS_PROXY"},
                                          {"all_proxy", "ALL_PROXY"},
                                          {"ftp_proxy", "FTP_PROXY"}};
  for (const auto& name : kNames) {
    const char* value = env_value(name[0], name[1]);
    if (!value)
      continue;
    std::string scheme;
    if (reduce_env_value(value, &scheme) !=
        current->host + ":" + std::to_string(current->port))
      continue;
    env_credentials(value, &current->user, &current->password);
    break;
  }
  return true;
}

bool bypass_matches(const std::vector<std::string>& bypass,
                    const std::string& host) {
  // The host alone: a port after it ("h:80", "[::1]:80") is not looked at.
  std::string name = lower_text(host);
  const size_t last_colon = name.rfind(':');
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    name = close == std::string::npos ? name.substr(1)
                                      : name.substr(1, close - 1);
  } else if (last_colon != std::string::npos &&
             name.find(':') == last_colon) {
    name.resize(last_colon);
  }
  uint32_t address = 0;
  const bool is_ipv4 = ipv4_of(name, &address);
  for (std::string entry : bypass) {
    if (entry == "*")
      return true;
    const size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      uint32_t network = 0;
      const std::string bits_text = entry.substr(slash + 1);
      if (!is_ipv4 || !ipv4_of(entry.substr(0, slash), &network) ||
          bits_text.empty() || bits_text.size() > 2 ||
          bits_text.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const int bits = std::stoi(bits_text);
      if (bits > 32)
        continue;
      const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
      if ((address & mask) == (network & mask))
        return true;
      continue;
    }
    // "name:port" counts for the name: a connection's port is not asked.
    const size_t colon = entry.find(':');
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
      entry.resize(colon);
    if (!entry.empty() && entry.front() == '.')
      entry.erase(0, 1);
    if (entry.empty())
      continue;
    if (name == entry ||
        (!is_ipv4 && name.size() > entry.size() &&
         name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
         name[name.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

bool write_saved_proxy(const proxy_info& proxy,
                       bool use_system_proxy,
                       std::string* out) {
  out->clear();
  if (!writable_field(proxy.host) || !writable_field(proxy.user))
    return false;
  std::string password;
  if (!proxy.password.empty()) {
    std::string sealed;
    // A password that cannot be sealed is not written at all: never in the
    // clear.
    if (platform::protect_for_user(proxy.password, &sealed))
      password = base64_encode(sealed);
  }
  *out = std::to_string(proxy.type) + ";" + proxy.host + ";" +
         std::to_string(proxy.port) + ";" + proxy.user + ";" + password + ";" +
         (use_system_proxy ? "1" : "0") + ";";
  return true;
}

bool read_saved_proxy(const std::string& text,
                      proxy_info* proxy,
                      bool* use_system_proxy) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos)
      return false;
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() != 6)
    return false;
  proxy_info p;
  p.type = std::atoi(fields[0].c_str());
  p.host = fields[1];
  p.port = std::atoi(fields[2].c_str());
  p.user = fields[3];
  if (!fields[4].empty() &&
      !platform::unprotect_for_user(base64_decode(fields[4]), &p.password))
    p.password.clear();
  *proxy = p;
  *use_system_proxy = fields[5] == "1";
  return true;
}

}  // namespace frame_client
