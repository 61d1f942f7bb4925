// Test ground of the client's event sinks, web pages and update handling:
// the account model's fixture (private home, UI loop on the manual clock,
// recording engine, locale texts "m<id>"), the shell's step record that the
// not-joined receivers write to, the account model's commands written into
// the same record ("command N (arg, data)" and what the payload holds), a
// recording browser, and a stand-in desktop opener that appends its
// arguments to a file.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/common/shell_trace.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/web_helper.h"
#include "client/coresync/finder_events.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace client_test {

// Every browser call, one line each.
class RecordingFinder : public FinderEvents {
 public:
  std::vector<std::string> calls;
  static std::string U8(const std::u16string& t) {
    return platform::utf16_to_utf8(t);
  }
  void OnIconsChanged(const std::set<std::u16string>& paths) override {
    std::string line = "icons";
    for (const auto& p : paths)
      line.append(" ").append(U8(p));
    calls.push_back(line);
  }
  void OnSendPhoneSMSResult(int32_t r, const std::u16string& t) override {
    calls.push_back("sms " + std::to_string(r) + " " + U8(t));
  }
  void OnCreateShareFolderResult(int32_t r,
                                 const std::u16string& p,
                                 int64_t id,
                                 const std::u16string& a,
                                 const std::u16string& b) override {
    calls.push_back("share folder " + std::to_string(r) + " " + U8(p) + " " +
                    std::to_string(id) + " " + U8(a) + " " + U8(b));
  }
  void OnDeleteCloudFiles(int32_t r) override {
    calls.push_back("delete " + std::to_string(r));
  }
  void OnRenameCloudFile(int32_t r) override {
    calls.push_back("rename " + std::to_string(r));
  }
  void OnPastedItems(const std::vector<std::u16string>& paths) override {
    std::string line = "pasted";
    for (const auto& p : paths)
      line.append(" ").append(U8(p));
    calls.push_back(line);
  }
  void OnCopyCloudFiles(int32_t r) override {
    calls.push_back("copy " + std::to_string(r));
  }
  void OnMoveCloudFiles(int32_t r) override {
    calls.push_back("move " + std::to_string(r));
  }
  void OnCacheCloudFiles(int32_t r) override {
    calls.push_back("cache " + std::to_string(r));
  }
  void OnAddCloudDir(int32_t r) override {
    calls.push_back("add dir " + std::to_string(r));
  }
  void OnSearchFile(int32_t code) override {
    calls.push_back("search " + std::to_string(code));
  }
  void OnOperationItems(const std::vector<cloud_item>& items,
                        int32_t flags) override {
    std::string line = "items " + std::to_string(flags);
    for (const cloud_item& item : items)
      line.append(" ").append(U8(item.name) + ":" + std::to_string(item.size));
    calls.push_back(line);
  }
};

class EventsTest : public AccountTest {
 protected:
  EventsTest() {
    process_->process_launcher_thread();
    UserMgr::SetCommandObserverForTesting(
        [](unsigned c, int64_t arg, int64_t data, const CommandData& d) {
          std::string line = "command " + std::to_string(c) + " (" +
                             std::to_string(arg) + ", " + std::to_string(data) +
                             ")";
          if (d.status)
            line += " status " + std::to_string(d.status->first) + "," +
                    std::to_string(d.status->second);
          // The merge lists: " handle:kind:a|b|c" per account.
          auto accounts = [](const std::vector<MergeAccount>& list) {
            std::string out;
            for (const MergeAccount& a : list) {
              const uint64_t handle =
                  (static_cast<uint64_t>(static_cast<uint32_t>(a.values[1]))
                   << 32) |
                  static_cast<uint32_t>(a.values[0]);
              out.append(" ").append(
                  std::to_string(handle) + ":" + std::to_string(a.values[2]) +
                  ":" + a.texts[0] + "|" + a.texts[1] + "|" + a.texts[2]);
            }
            return out;
          };
          if (d.record)
            line += " record";
          if (d.record && c == 50)
            line += " adjust " + std::to_string(d.record->adjust_param_1) +
                    "," + std::to_string(d.record->adjust_param_2) + " id " +
                    std::to_string(d.record->user_id) + " kind " +
                    std::to_string(d.record->adjust_kind) + " accounts" +
                    accounts(d.record->merge_accounts);
          if (d.merge_accounts)
            line += " accounts" + accounts(*d.merge_accounts);
          if (d.user_id)
            line += " id " + std::to_string(*d.user_id);
          if (d.folders) {
            line += " folders";
            for (const SelSyncFolderItem& f : *d.folders)
              line.append(" ").append(std::to_string(f.id) + "<" +
                                      std::to_string(f.parent_id) + ":" +
                                      platform::utf16_to_utf8(f.name) +
                                      (f.checked ? "+" : "-"));
          }
          ShellStep(line);
        });
    // The signed pages go to a runtime folder of the test's own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    old_runtime_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    runtime_dir_ = home_.root + "/run";
    ::mkdir(runtime_dir_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    opener_dir_ = home_.root + "/opener";
    ::mkdir(opener_dir_.c_str(), 0700);
    opened_file_ = opener_dir_ + "/opened.txt";
    const std::string script = opener_dir_ + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s|%s\\n' \"$#\" \"$1\" >> '"
                          << opened_file_ << "'\n";
    ::chmod(script.c_str(), 0700);
    SetBrowserOpenerForTesting(script);
    // In-process, so that the order of the opens is kept; tests of the
    // opener program itself set the hook to null.
    opens().clear();
    SetOpenHookForTesting(&RecordOpenHook);
    sites_.www = u"http://w.test";
    sites_.www_bare = u"https://bare.test";
    sites_.passport = u"https://p.test";
    WebSites::SetForTesting(&sites_);
  }
  ~EventsTest() override {
    if (old_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    UserMgr::SetCommandObserverForTesting(nullptr);
    SetBrowserOpenerForTesting("");
    SetOpenHookForTesting(nullptr);
    WebSites::SetForTesting(nullptr);
    WebHelper::ClearParkedForTesting();
  }

  // Runs `raise` on a thread of the "engine" and waits for it.
  static void OnEngineThread(const std::function<void()>& raise) {
    std::thread engine(raise);
    engine.join();
  }

  // What was handed to the desktop, in order.
  static std::vector<std::string>& opens() {
    static std::vector<std::string> v;
    return v;
  }
  // The address a signed page (WebHelper's page of an address with the
  // session) sends the browser to, read from its refresh; "" for any
  // other target.
  static std::string PageAddress(const std::string& target) {
    const std::string folder = std::string("/") + kSignedPageFolder + "/";
    if (target.find(folder) == std::string::npos)
      return std::string();
    std::string text;
    if (!platform::read_whole_file(target, &text))
      return std::string();
    const std::string mark = "content=\"0;url=";
    const size_t start = text.find(mark);
    if (start == std::string::npos)
      return std::string();
    const size_t end = text.find('"', start + mark.size());
    std::string address = text.substr(start + mark.size(),
                                      end - start - mark.size());
    for (const auto& [entity, c] :
         std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
             {"&#39;", "'"}, {"&amp;", "&"}}) {
      for (size_t at = address.find(entity); at != std::string::npos;
           at = address.find(entity, at + c.size()))
        address.replace(at, entity.size(), c);
    }
    return address;
  }
  // A signed page is recorded as the address it leads to.
  static bool RecordOpenHook(const std::string& target) {
    const std::string page = PageAddress(target);
    opens().push_back(page.empty() ? target : page);
    return open_works();
  }
  static bool& open_works() {
    static bool works = true;
    return works;
  }

  // The lines the opener program wrote ("<argument count>|<first
  // argument>"), once `count` are there.
  std::vector<std::string> Opened(size_t count) {
    std::vector<std::string> lines;
    test_kit::eventually([&] {
      std::string text;
      platform::read_whole_file(opened_file_, &text);
      lines.clear();
      size_t start = 0;
      for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
           start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
      return lines.size() >= count;
    });
    return lines;
  }

  // A signed-in account.
  User* SignIn() {
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.signed_in = true;
    return u;
  }

  ScopedShellTrace trace_;
  WebSites sites_;
  std::string opener_dir_;
  std::string opened_file_;
  std::string runtime_dir_;
  std::optional<std::string> old_runtime_;
};

// A BSTR that is freed as soon as the event returns, as the engine does.
inline BSTR Text(const char16_t* t) {
  return SysAllocString(t);
}

}  // namespace client_test
