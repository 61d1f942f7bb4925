/*
 * Merges config file and command line into server_options, then brings the test cloud up and down
 * as one unit. start() goes in order of dependency: data folder, state database, log, TLS context,
 * routes, and then the listeners that point at those routes. The service handlers work on one
 * shared route_env, kept by env_keeper_. A start() that fails returns at once and leaves what it
 * built to stop(), which the destructor also calls.
 */
#include "tests/cloud_server/cloud_server.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

#include "platform/fs/whole_file.h"
#include "tests/cloud_server/data_folder.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/routes.h"

namespace cloud {
namespace {

using json = nlohmann::json;

bool parse_port(const std::string& text, uint16_t& out) {
  // Empty text would make std::stoul throw, and the limit of five digits keeps it from
  // overflowing. Values from 65536 to 99999 pass here and are refused by the range check below.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long v = std::stoul(text);
  if (v > 65535)
    return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// The config file is shared with the client's test build and holds constants
// of many services: keys this program does not know are left alone.
bool read_config(const std::string& file,
                 server_options& out,
                 std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read config " + file;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  json j = read_json_text(text.str());
  if (j.is_discarded() || !j.is_object()) {
    *error = "config " + file + " is not a JSON object";
    return false;
  }
  const std::pair<const char*, uint16_t*> ports[] = {
      {"http_port", &out.http_port},
      {"https_port", &out.https_port},
      {"control_port", &out.control_port},
      {"stat_port", &out.stat_port}};
  for (const auto& [key, field] : ports) {
    if (!j.contains(key))
      continue;
    // The type check refuses negative numbers, fractions and quoted digits before get() runs.
    // Comparing in 64 bits matters: 70000 cast straight to uint16_t would pass as port 4464.
    if (!j[key].is_number_unsigned() || j[key].get<uint64_t>() > 65535) {
      *error = std::string("config ") + key + " is not a port";
      return false;
    }
    *field = static_cast<uint16_t>(j[key].get<uint64_t>());
  }
  if (j.contains("host_names")) {
    if (!j["host_names"].is_array()) {
      *error = "config host_names is not a list";
      return false;
    }
    for (const auto& h : j["host_names"]) {
      if (!h.is_string()) {
        *error = "config host_names holds a non-text entry";
        return false;
      }
      out.host_names.push_back(h.get<std::string>());
    }
  }
  return true;
}

}  // namespace

bool parse_options(int argc,
                   char** argv,
                   server_options& out,
                   std::string* error) {
  std::string config;
  std::vector<std::pair<std::string, uint16_t*>> port_args;
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Arguments come strictly in pairs of name and value, so a name at the end of the line fails
    // here, before anything is written to the options.
    if (i + 1 >= argc) {
      *error = "missing value after " + arg;
      return false;
    }
    values.emplace_back(arg, argv[++i]);
  }
  // The config file is found and read before the other options are applied, wherever --config
  // stands on the line. So "--http-port 0 --config F" still ends with port 0 even if F names
  // another. If --config is repeated, the last one counts.
  for (const auto& [arg, value] : values) {
    if (arg == "--config")
      config = value;
  }
  if (!config.empty() && !read_config(config, out, error))
    return false;
  for (const auto& [arg, value] : values) {
    // Picks the field a port option writes to; null means the name is not a port option and is
    // looked at further below.
    uint16_t* port = arg == "--http-port"      ? &out.http_port
                     : arg == "--https-port"   ? &out.https_port
                     : arg == "--control-port" ? &out.control_port
                     : arg == "--stat-port"    ? &out.stat_port
                                               : nullptr;
    if (port) {
      if (!parse_port(value, *port)) {
        *error = "not a port: " + value;
        return false;
      }
    } else if (arg == "--data") {
      out.data_dir = value;
    } else if (arg != "--config") {
      *error = "unknown option " + arg;
      return false;
    }
  }
  if (out.data_dir.empty()) {
    *error = "--data DIR is required";
    return false;
  }
  return true;
}

cloud_server::cloud_server(server_options options)
    : options_(std::move(options)) {}

cloud_server::~cloud_server() {
  stop();
}

bool cloud_server::start(std::string* error) {
  if (!make_folders(options_.data_dir)) {
    *error = "cannot create data folder " + options_.data_dir;
    return false;
  }
  char resolved[PATH_MAX];
  // realpath needs an existing folder, hence the make_folders call before it. The absolute path
  // replaces the option, so the routes and ports.json do not depend on the working directory.
  if (!realpath(options_.data_dir.c_str(), resolved)) {
    *error = "cannot resolve data folder " + options_.data_dir;
    return false;
  }
  options_.data_dir = resolved;
  const std::string& dir = options_.data_dir;
  if (!make_folders(dir + "/log") || !make_folders(dir + "/content/dl") ||
      !make_folders(dir + "/spool")) {
    *error = "cannot create folders in " + dir;
    return false;
  }
  // Bodies a killed server was receiving belong to no connection any more.
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir + "/spool", ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
  if (!state_.open(dir + "/cloud.db", error))
    return false;
  log_ = std::make_unique<request_log>(dir + "/log/requests.jsonl");
  if (!prepare_test_ca(dir + "/tls", options_.host_names, tls_, error))
    return false;
  tls_context_ = make_server_context(tls_, error);
  if (!tls_context_)
    return false;
  // Must come after the log is created and the data folder resolved, since the environment built
  // there takes both.
  add_routes();

  server_ = std::make_unique<http_server>();
  listener_config http{"http",  options_.http_port, nullptr, &service_routes_,
                       &rules_, log_.get()};
  listener_config https{"https",      options_.https_port,
                        tls_context_, &service_routes_,
                        &rules_,      log_.get()};
  // The control listener gets neither the fault rules nor the log, so a rule cannot cut off the
  // API that would clear it, and control requests do not mix with the recorded service traffic.
  listener_config control{"control", options_.control_port,
                          nullptr,   &control_routes_,
                          nullptr,   nullptr};
  http.spool_dir = https.spool_dir = control.spool_dir = dir + "/spool";
  if (!server_->add(http, error) || !server_->add(https, error) ||
      !server_->add(control, error))
    return false;
  if (!stat_.start_listener(options_.stat_port, error))
    return false;
  // A configured port may be 0, meaning any free one, so the real number is asked of the server
  // once the listeners are added, and stored before requests are served.
  env_keeper_->http_port = server_->port("http");
  server_->start();
  // Written after the server has started, so the ports it names are already being served.
  if (!platform::write_file_atomic(dir + "/ports.json", ports_json() + "\n")) {
    *error = "cannot write " + dir + "/ports.json";
    return false;
  }
  return true;
}

void cloud_server::add_routes() {
  auto env = std::make_shared<route_env>(
      route_env{state_, rules_, *log_, options_.data_dir, {}});
  // The routers keep handlers that refer to the environment; it lives as long
  // as the handlers that captured it.
  env_keeper_ = env;
  add_service_routes(service_routes_, *env);
  add_sync_frame_routes(service_routes_, *env);
  add_control_routes(control_routes_, *env);
  add_account_routes(service_routes_, control_routes_, *env);
  add_storage_routes(service_routes_, control_routes_, *env);
  add_sync_control_routes(control_routes_, *env);
  add_push_routes(service_routes_, control_routes_, *env);
  add_notice_routes(service_routes_, control_routes_, *env);
  add_notification_item_routes(service_routes_, control_routes_, *env);
  add_cloudtally_routes(service_routes_, control_routes_, *env);
  add_update_routes(service_routes_, control_routes_, *env);
  stat_.add_routes(service_routes_, control_routes_, *env);
}

void cloud_server::stop() {
  // The callbacks run while the server still exists, and the TLS context is freed only after the
  // server whose https listener uses it is gone. Both pointers are null afterwards, so a
  // destructor that follows an explicit stop() passes over these steps.
  if (server_ && env_keeper_) {
    for (const auto& fn : env_keeper_->on_stop)
      fn();
  }
  if (server_) {
    server_->stop();
    server_.reset();
  }
  stat_.stop();
  if (tls_context_) {
    SSL_CTX_free(tls_context_);
    tls_context_ = nullptr;
  }
}

std::string cloud_server::ports_json() const {
  // Without a server, before start() or after stop(), the three HTTP ports read 0. nlohmann::json
  // sorts object keys, so the text begins with ca_file whatever the order here.
  json j = {{"http", server_ ? server_->port("http") : 0},
            {"https", server_ ? server_->port("https") : 0},
            {"control", server_ ? server_->port("control") : 0},
            {"stat", stat_.listener_port()},
            {"ca_file", tls_.ca_cert},
            {"data", options_.data_dir}};
  return j.dump();
}

}  // namespace cloud
