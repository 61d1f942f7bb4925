// The theme image cache over a real zip archive and a real skin folder.
#include <gtest/gtest.h>

#include <minizip/zip.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <thread>

#include "client/common/check.h"
#include "client/qui/qdgui/qd_resource_bundle.h"

namespace {

namespace fs = std::filesystem;

// The image is encoded in memory. The default 4 by 3 size is what the tests later compare against
// to tell a decoded picture from the 32 by 32 placeholder.
std::string Png(QColor color, int w = 4, int h = 3) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A zip archive of (name, bytes) pairs, written to a file and read back.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files,
                const fs::path& dir) {
  // The name is fixed, so a second call with the same folder replaces the first file. The module
  // test also relies on finding "skin.zip" in its folder.
  const std::string path = (dir / "skin.zip").string();
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : files) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0,
                        nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the zip's central directory, so the file can only be read back as a complete
  // archive after this call.
  zipClose(zip, nullptr);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks the size and two opposite corners for opaque red. No picture packed by these tests is 32
// by 32, so none can pass for the placeholder.
bool IsPlaceholder(const QImage* image) {
  return image->size() == QSize(32, 32) &&
         image->pixel(0, 0) == qRgba(255, 0, 0, 255) &&
         image->pixel(31, 31) == qRgba(255, 0, 0, 255);
}

class ResourceBundleTest : public ::testing::Test {
 protected:
  // The bundle is shared by the whole process, so state left by an earlier test is reset before
  // the instance is created again.
  void SetUp() override {
    CQDResourceBundle::ResetForTesting();
    CQDResourceBundle::InitSharedInstance();
    // Process id and test name together keep parallel runs and different tests out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("qd_bundle_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    CQDResourceBundle::ResetForTesting();
    fs::remove_all(dir_);
  }
  void UseArchive(std::vector<std::pair<std::string, std::string>> files) {
    archive_ = Zip(files, dir_);
    CQDResourceBundle::SetSkinArchiveBuffer(
        reinterpret_cast<const unsigned char*>(archive_.data()),
        archive_.size());
  }
  CQDResourceBundle* bundle() { return CQDResourceBundle::GetSharedInstance(); }

  fs::path dir_;
  // Holds the bytes handed over as a raw pointer. As a member it is destroyed only after TearDown
  // has reset the bundle.
  std::string archive_;
  client_check::ScopedCheckCapture checks_;
};

TEST_F(ResourceBundleTest, ArchiveNamesDecodeOnceAndIgnoreCaseInTheArchive) {
  UseArchive({{"a.png", Png(Qt::blue)},
              {"b.PNG", Png(Qt::green, 5, 5)},
              {"c.jpeg", Png(Qt::blue)},
              {"empty.png", ""},
              {"bad.png", "not a png"}});
  EXPECT_EQ(GetSkinArchiveName(), u"membuffer");
  EXPECT_TRUE(IsSkinArchiveHeld());
  const QImage* a = bundle()->GetBitmapNamed(u"a.png");
  // Comparing addresses rather than pixels shows that the second request returns the stored image
  // instead of a new decode.
  EXPECT_EQ(a, bundle()->GetBitmapNamed(u"a.png"));
  EXPECT_EQ(a->size(), QSize(4, 3));
  EXPECT_EQ(a->pixel(1, 1), qRgba(0, 0, 255, 255));
  // "A.png" is its own entry of the map but the same entry of the archive.
  const QImage* upper = bundle()->GetBitmapNamed(u"A.png");
  EXPECT_NE(a, upper);
  EXPECT_EQ(upper->size(), QSize(4, 3));
  EXPECT_EQ(bundle()->GetBitmapNamed(u"b.PNG")->size(), QSize(5, 5));

  // "c.jpeg" holds the same valid PNG bytes as "a.png", so its placeholder comes from the name,
  // not the data. The others cover an empty entry, undecodable bytes and a missing entry.
  for (const char16_t* name :
       {u"c.jpeg", u"empty.png", u"bad.png", u"none.png"}) {
    // The trace prints the length of the name, which is enough to identify it: 6, 9, 7 and 8 in
    // list order.
    SCOPED_TRACE(
        std::string(name, name + std::char_traits<char16_t>::length(name))
            .size());
    const QImage* image = bundle()->GetBitmapNamed(name);
    EXPECT_TRUE(IsPlaceholder(image));
    EXPECT_EQ(image, bundle()->GetEmptyImage().bitmap());
  }
  EXPECT_EQ(checks_.Count("Unable to decode theme image resource bad.png"), 1);
  // Nothing was stored: the next request tries again.
  bundle()->GetBitmapNamed(u"bad.png");
  EXPECT_EQ(checks_.Count("Unable to decode theme image resource bad.png"), 2);
}

TEST_F(ResourceBundleTest, TheFirstArchiveStays) {
  UseArchive({{"a.png", Png(Qt::blue)}});
  void* handle = GetSkinArchiveHandle();
  const std::string other = Zip({{"a.png", Png(Qt::red)}}, dir_ / "..");
  // The two archives differ only in colour, so the blue pixel below proves that the red one did
  // not replace the first.
  CQDResourceBundle::SetSkinArchiveBuffer(
      reinterpret_cast<const unsigned char*>(other.data()), other.size());
  EXPECT_EQ(GetSkinArchiveHandle(), handle);
  EXPECT_EQ(bundle()->GetBitmapNamed(u"a.png")->pixel(0, 0),
            qRgba(0, 0, 255, 255));
}

TEST_F(ResourceBundleTest, NamesStayInsideTheSkin) {
  // "../up.png" really exists in the archive, so its refusal below comes from the name and not
  // from a failed lookup.
  UseArchive({{"../up.png", Png(Qt::blue)}, {"ok/x.png", Png(Qt::blue)}});
  std::unique_ptr<unsigned char[]> bytes;
  size_t length = 0;
  EXPECT_TRUE(bundle()->ReadSkinFile(u"ok/x.png", &bytes, &length));
  for (const char16_t* name :
       {u"../up.png", u"/etc/passwd", u"ok/../x.png", u"ok//x.png", u""})
    EXPECT_FALSE(bundle()->ReadSkinFile(name, &bytes, &length));
  EXPECT_FALSE(IsSafeSkinName("a\\..\\b"));
  EXPECT_TRUE(IsSafeSkinName("panel/erroe_message.xml"));
}

TEST_F(ResourceBundleTest, SkinTestFolderReadsBeneathItsRootWithoutLinks) {
  const fs::path skin = dir_ / "skin_test";
  fs::create_directories(skin / "panel");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(skin / "panel" / "erroe_message.xml") << "<Window/>";
  std::ofstream(skin / "zero.png");
  std::ofstream(dir_ / "outside.png") << Png(Qt::blue);
  // The target exists and is a valid PNG, so a failed read of "link.png" is due to the link
  // itself.
  fs::create_symlink(dir_ / "outside.png", skin / "link.png");
  SetSkinFolder(std::u16string(u"") + std::u16string(skin.u16string()));
  std::unique_ptr<unsigned char[]> bytes;
  size_t length = 0;
  ASSERT_TRUE(
      bundle()->ReadSkinFile(u"panel/erroe_message.xml", &bytes, &length));
  // The string is built from the reported length, so the check does not depend on a terminating
  // zero after the bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), length),
            "<Window/>");
  // An existing file of zero bytes counts as a failed read, and asking for it as an image gives
  // the placeholder.
  EXPECT_FALSE(bundle()->ReadSkinFile(u"zero.png", &bytes, &length));
  EXPECT_FALSE(bundle()->ReadSkinFile(u"link.png", &bytes, &length));
  EXPECT_FALSE(bundle()->ReadSkinFile(u"../outside.png", &bytes, &length));
  EXPECT_TRUE(IsPlaceholder(bundle()->GetBitmapNamed(u"zero.png")));
}

TEST_F(ResourceBundleTest, AnEntryAboveTheCapIsRefused) {
  // One byte over the limit. A run of a single letter deflates to very little, so it is the
  // unpacked size that must be measured.
  UseArchive({{"big.png", std::string(kMaxSkinFileSize + 1, 'x')}});
  std::unique_ptr<unsigned char[]> bytes;
  size_t length = 0;
  EXPECT_FALSE(bundle()->ReadSkinFile(u"big.png", &bytes, &length));
}

TEST_F(ResourceBundleTest, TwoThreadsLoadingOneNewNameKeepOneImage) {
  UseArchive({{"a.png", Png(Qt::blue)}});
  // Each thread writes its own slot, and the joins order both writes before the comparison.
  const QImage* seen[2] = {};
  std::thread t1([&] { seen[0] = bundle()->GetBitmapNamed(u"a.png"); });
  std::thread t2([&] { seen[1] = bundle()->GetBitmapNamed(u"a.png"); });
  t1.join();
  t2.join();
  EXPECT_EQ(seen[0], seen[1]);
  // A later request must return the same pointer too, so the image both threads received is the
  // one that stayed in the map.
  EXPECT_EQ(seen[0], bundle()->GetBitmapNamed(u"a.png"));
}

TEST_F(ResourceBundleTest, TheModuleArchiveIsReadOnce) {
  const std::string bytes = Zip({{"Panel/A.xml", "<x/>"}}, dir_);
  SetSkinResourceModule((dir_ / "skin.zip").string());
  EXPECT_TRUE(CQDResourceBundle::LoadSkinArchiveFromModule());
  // The first load succeeded, so a repeated call reports false, while the archive stays readable
  // below.
  EXPECT_FALSE(CQDResourceBundle::LoadSkinArchiveFromModule());
  std::unique_ptr<unsigned char[]> out;
  size_t length = 0;
  // The entry was packed as "Panel/A.xml", so this lookup also depends on case being ignored in
  // the folder part. Its content "<x/>" gives the length 4.
  EXPECT_TRUE(bundle()->ReadSkinFile(u"panel/a.xml", &out, &length));
  EXPECT_EQ(length, 4u);
}

TEST_F(ResourceBundleTest, InitialisingTwiceIsReported) {
  CQDResourceBundle* first = bundle();
  // SetUp already made the first call. The repeat still returns true, but it reports a check and
  // keeps the existing instance, so pointers obtained earlier stay the same.
  EXPECT_TRUE(CQDResourceBundle::InitSharedInstance());
  EXPECT_EQ(checks_.Count("CQDResourceBundle initialized twice"), 1);
  EXPECT_EQ(bundle(), first);
}

}  // namespace
