// Engine notices that concern only the cloud file browser window: banners,
// the activities update and thumbnails. Each arrives through the client's
// event sink, re-posted to the UI thread, and reaches the open browser
// window, if any (a controller in FinderList with its window; nothing
// happens without one).
//
//   BannerStore::GetInstance()->SetBanners(std::move(records));
//   BannerStore::GetInstance()->TakeBanners(&mine);   // the banner view
//   NotifyActivitiesUpdate();
//   ThumbnailRelay::GetInstance()->OnThumbnail(path, bytes);
//
// Thread-safety: the UI thread; the sink copies what it passes before
// posting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

template <class T>
class LazyInstance;

// One banner as the browser's banner view reads it.
struct BannerRecord {
  int64_t id = 0;
  std::string h5_url;      // the web address (UTF-8)
  std::string name;
  std::string position;
  int64_t stoped_at = 0;   // seconds since 1970-01-01 UTC
  std::string image_url;
  std::string image_data;  // the picture's bytes
  std::string image_type;  // "jpg" or "png"
};

// The latest banner list, exactly as the engine delivered it.
class BannerStore {
 public:
  static BannerStore* GetInstance();

  // Replaces the held list; with a browser window open and a non-empty
  // list, tells the window that banners are ready.
  void SetBanners(std::vector<BannerRecord> records);
  // A non-empty held list is exchanged with *out; otherwise nothing.
  void TakeBanners(std::vector<BannerRecord>* out);
  size_t size() const { return banners_.size(); }
  static void ResetForTesting();

 private:
  friend class LazyInstance<BannerStore>;
  BannerStore() = default;
  ~BannerStore() = default;

  std::vector<BannerRecord> banners_;
};

// The engine's activities update: with a browser window open, the engine's
// activities operation (slot 73 of IPlexa2, empty in this system).
void NotifyActivitiesUpdate();

class ThumbnailRelay {
 public:
  static ThumbnailRelay* GetInstance();
  // Hands the bytes to the open browser window's picture preview
  // (Finder::ForwardToPreview); with no window open they are dropped (the
  // last reference goes here).
  void OnThumbnail(const std::u16string& path,
                   std::shared_ptr<const std::vector<uint8_t>> bytes);

 private:
  friend class LazyInstance<ThumbnailRelay>;
  ThumbnailRelay() = default;
  ~ThumbnailRelay() = default;
};

// Whether a browser window is open (FinderList's first entry with its
// window).
bool IsBrowserWindowOpen();
