// The photo import's preview, made on FILE for each picture shown in the
// progress panel:
//
//   ScaledPreview  a 4000 x 3000 JPEG decoded scaled to 88 x 66 (the size
//                  the 100 x 66 request gives it) by MakeImportPreview, with
//                  the desktop's thumbnail cache empty, beside
//   FullDecode     the same file decoded whole by QImageReader
//
// The picture is made once, in a fresh temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <string>

#include "client/coresync/import_preview.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  Picture() {
    dir = fs::temp_directory_path() /
          ("photo_import_preview_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "cache");
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        line[x] = qRgb((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255);
    }
    path = (dir / "IMG_4000x3000.jpg").string();
    image.save(QString::fromStdString(path), "JPG", 90);
  }
  ~Picture() { fs::remove_all(dir); }
  fs::path dir;
  std::string path;
};

Picture& ThePicture() {
  static Picture picture;
  return picture;
}

void BM_ScaledPreview(benchmark::State& state) {
  const std::u16string path = platform::utf8_to_utf16(ThePicture().path);
  for (auto _ : state) {
    QImage preview = MakeImportPreview(path);
    if (preview.size() != QSize(88, 66))
      state.SkipWithError("the preview has another size");
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_ScaledPreview)->Unit(benchmark::kMillisecond);

void BM_FullDecode(benchmark::State& state) {
  const QString path = QString::fromStdString(ThePicture().path);
  for (auto _ : state) {
    QImageReader reader(path, "jpeg");
    QImage image = reader.read();
    if (image.size() != QSize(4000, 3000))
      state.SkipWithError("the picture was not decoded whole");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

}  // namespace
