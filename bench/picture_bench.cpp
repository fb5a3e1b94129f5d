// Before a scene with pictures shows, every frame it can show is drawn into the picture cache; a
// scene shown before finds them all by key. While it shows, each push looks frames up without
// drawing.
//
// --heap=program (the default) runs under the program's heap settings, --heap=glibc under
// glibc's own, --heap=map64k with every block from 64 KiB on mapped afresh.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/heap.h"
#include "bench_pictures.h"
#include "display/graphic_frames.h"
#include "display/images.h"
#include "display/picture_cache.h"
#include "gfx/image.h"
#include "gfx/png.h"
#include "gfx/testing/picture_files.h"
#include "testutil/temp_dir.h"

namespace {
using namespace vantorel;

gfx::Spec gauge(int i) {
  gfx::Spec s;
  s.Kind = i % 2 == 0 ? "gauge" : "ring";
  s.Bind = "sensor." + std::to_string(i);
  s.Label = "S" + std::to_string(i);
  s.Unit = "%";
  return s;
}

gfx::Spec tile(int t) {
  gfx::Spec s;
  s.Kind = "digit";
  s.Bind = "time.hhmm";
  s.Tile = t;
  return s;
}

gfx::Image photo() {
  gfx::Image img(640, 480);
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(x * 255 / img.w);
      p[1] = uint8_t(y * 255 / img.h);
      p[2] = uint8_t((x ^ y) & 255);
      p[3] = 255;
    }
  }
  return img;
}

// 6 gauges at 88 × 88, a clock of 4 digit tiles at 60 × 88 and one library picture.
void prepareScene(display::PictureCache& c, display::ImageLib& lib) {
  size_t names = 0;
  for (int i = 0; i < 6; ++i) names += c.Prerender(88, 88, gauge(i)).size();
  for (int t = 0; t < 4; ++t) names += c.Prerender(60, 88, tile(t)).size();
  auto pic = c.UserPicture(&lib, "photo.png", 160, 120, "cover", 7744, "#000000");
  benchmark::DoNotOptimize(names);
  benchmark::DoNotOptimize(pic);
  c.Flush();
}

struct Library {
  testutil::TempDir dir;
  display::ImageLib lib{dir.path()};
  Library() { (void)lib.Add("photo.png", *gfx::EncodePNGFull(photo(), gfx::PNGLevel::Default)); }
};

void BM_PrepareSceneColdCache(benchmark::State& state) {
  Library l;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testutil::TempDir>();
    display::PictureCache c(dir->path());
    c.SetFormat("png");
    state.ResumeTiming();
    prepareScene(c, l.lib);
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareSceneColdCache)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PrepareSceneWarmCache(benchmark::State& state) {
  Library l;
  testutil::TempDir dir;
  display::PictureCache c(dir.path());
  c.SetFormat("png");
  prepareScene(c, l.lib);
  for (auto _ : state) prepareScene(c, l.lib);
}
BENCHMARK(BM_PrepareSceneWarmCache)->Unit(benchmark::kMillisecond);

// One push: a frame of every gauge and tile looked up, nothing drawn.
void BM_GraphicFrameLookup(benchmark::State& state) {
  Library l;
  testutil::TempDir dir;
  display::PictureCache c(dir.path());
  c.SetFormat("png");
  prepareScene(c, l.lib);
  gfx::Value v;
  v.HasNum = true;
  int n = 0;
  for (auto _ : state) {
    v.Num = double(n++ % 100);
    for (int i = 0; i < 6; ++i)
      benchmark::DoNotOptimize(c.GraphicFrame(88, 88, gauge(i), v, false));
    gfx::Value d;
    d.Str = "w" + std::to_string(n % 10);
    for (int t = 0; t < 4; ++t) benchmark::DoNotOptimize(c.GraphicFrame(60, 88, tile(t), d, false));
  }
}
BENCHMARK(BM_GraphicFrameLookup)->Unit(benchmark::kMicrosecond);

// One upload into the library, from the bytes to the stored file. Each input is under 1 MB.
struct Upload {
  const char* name;
  std::string bytes;
};

// A photo-like JPEG as a phone saves it, strongly compressed.
std::string phonePhoto() {
  return gfx::pictures::WriteJpeg({.w = 4000, .h = 3000, .quality = 40}, [](int y, uint8_t* row) {
    for (int x = 0; x < 4000; ++x) {
      const uint32_t n = uint32_t(x * 2654435761u ^ y * 40503u);
      row[size_t(x) * 3] = uint8_t(x / 16 + (n >> 29));
      row[size_t(x) * 3 + 1] = uint8_t(y / 12 + (n >> 28 & 7));
      row[size_t(x) * 3 + 2] = uint8_t((x + y) / 28);
    }
  });
}

const std::vector<Upload>& uploads() {
  static const auto* in = new std::vector<Upload>{
      {"png16_flat_4000x4000", gfx::pictures::FlatPng(4000, 4000, 16)},
      {"png8_flat_4000x4000", gfx::pictures::FlatPng(4000, 4000, 8)},
      {"jpeg_photo_4000x3000", phonePhoto()},
      {"photo_png_640x480", *gfx::EncodePNGFull(photo(), gfx::PNGLevel::Default)},
      {"photo_png_480x320", *gfx::EncodePNGFull(bench::Photo(), gfx::PNGLevel::Default)},
  };
  return *in;
}

// burst: the uploads are one burst, as the upload route makes them: the arenas keep what each
// frees for the next.
void addPicture(benchmark::State& state, bool burst) {
  const Upload& in = uploads()[size_t(state.range(0))];
  state.SetLabel(in.name);
  testutil::TempDir dir;
  display::ImageLib lib(dir.path());
  bool ok = false;
  std::optional<base::HeapBurst> held;
  if (burst) held.emplace();
  for (auto _ : state) {
    auto info = lib.Add("upload.png", in.bytes);
    ok = bool(info);
    state.PauseTiming();
    if (info) (void)lib.Delete(info->Name);
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = double(in.bytes.size());
  state.counters["stored"] = ok ? 1 : 0;
}

void BM_AddPicture(benchmark::State& state) { addPicture(state, false); }
BENCHMARK(BM_AddPicture)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The 480 × 320 photo and the 12 MP JPEG, one upload after another in a burst.
void BM_UploadPicture(benchmark::State& state) { addPicture(state, true); }
BENCHMARK(BM_UploadPicture)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string_view heap = "program";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--heap=", 7) == 0) {
      heap = argv[i] + 7;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (heap == "program") {
    base::TuneHeap();
  } else if (heap == "map64k") {
    ::mallopt(M_ARENA_MAX, base::kHeapArenas);
    ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
    ::mallopt(M_TRIM_THRESHOLD, int(base::kHeapKeepFree));
  } else if (heap != "glibc") {
    std::fprintf(stderr, "--heap takes program, glibc or map64k\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
