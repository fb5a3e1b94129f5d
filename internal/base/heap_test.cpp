#include "base/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::base {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTOREL_ASAN 1
#endif

// Built with AddressSanitizer, whose allocator has no glibc arenas to tune.
constexpr bool sanitized() {
#ifdef VANTOREL_ASAN
  return true;
#else
  return false;
#endif
}

// The arenas malloc_info lists.
size_t arenas() {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = ::open_memstream(&buf, &len);
  if (f == nullptr) return 0;
  ::malloc_info(0, f);
  std::fclose(f);
  const std::string xml(buf, len);
  std::free(buf);
  size_t n = 0;
  for (size_t at = xml.find("<heap nr="); at != std::string::npos;
       at = xml.find("<heap nr=", at + 1))
    ++n;
  return n;
}

// Resident bytes of this process.
size_t resident() {
  long pages = 0, rss = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
  std::fclose(f);
  return size_t(rss) * size_t(::sysconf(_SC_PAGESIZE));
}

// In a fresh process of its own (the arenas of earlier tests stay): threads allocating at once
// share the arenas; a picture's buffer freed and taken again comes back from the arena instead of
// a fresh mapping; a block past the threshold is mapped afresh each time instead of raising the
// threshold and staying in an arena. The blocks are volatile, so the compiler keeps them although
// nothing reads them.
TEST(Heap, ThreadsShareArenasAndLargeBlocksGoBack) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TuneHeap();
        constexpr int kThreads = 8;
        std::barrier all(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&all] {
            void* volatile p = std::malloc(1000);
            all.arrive_and_wait();  // every thread holds a block at once
            std::free(p);
          });
        }
        for (auto& t : threads) t.join();
        if (const size_t n = arenas(); n > size_t(kHeapArenas)) {
          std::fprintf(stderr, "%zu arenas\n", n);
          std::_Exit(1);
        }
        // The rows of a 480 × 320 picture, twice: the second time nothing is mapped.
        const size_t rows = 480 * 320 * 4 + 320;
        void* volatile picture = std::malloc(rows);
        std::free(picture);
        const size_t held = ::mallinfo2().hblks;
        picture = std::malloc(rows);
        const bool reused = ::mallinfo2().hblks == held;
        std::free(picture);
        if (!reused) {
          std::fputs("a picture's rows were mapped on their own\n", stderr);
          std::_Exit(2);
        }
        const size_t big = 2 * kHeapMapFrom;
        void* volatile first = std::malloc(big);
        std::free(first);
        const size_t before = ::mallinfo2().hblks;
        void* volatile again = std::malloc(big);
        const bool mapped = ::mallinfo2().hblks == before + 1;
        std::free(again);
        if (!mapped) std::fputs("the block came from an arena\n", stderr);
        std::_Exit(mapped ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Blocks freed between blocks still in use stay resident in the arena (only its free end goes
// back by itself): a small burst stays for the next one, a large one goes back with GiveBackHeap.
TEST(Heap, GiveBackReturnsLargeBurstsBetweenLiveBlocks) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TuneHeap();
        constexpr size_t kBlock = 256 << 10;
        std::vector<char*> pins;
        // n blocks written and freed between blocks in use: the resident bytes GiveBackHeap
        // returned.
        const auto burst = [&pins](size_t n) {
          // Every other block stays, so the freed ones are not the arena's free end.
          std::vector<char*> big;
          for (size_t i = 0; i < 2 * n; ++i) {
            big.push_back(static_cast<char*>(std::malloc(kBlock)));
            std::memset(big.back(), 1, kBlock);
            // The block escapes, so the compiler keeps the writes though nothing reads them.
            asm volatile("" : : "r"(big.back()) : "memory");
          }
          for (size_t i = 0; i < big.size(); ++i) {
            if (i % 2 == 0) {
              std::free(big[i]);
            } else {
              pins.push_back(big[i]);
            }
          }
          const size_t kept = resident();
          GiveBackHeap();
          const size_t after = resident();
          return kept > after ? kept - after : 0;
        };
        const size_t small = burst(kHeapGiveBackFrom / kBlock / 2);
        const size_t large = burst(4 * kHeapGiveBackFrom / kBlock);
        for (char* p : pins) std::free(p);
        if (small > kHeapGiveBackFrom / 4 || large < 2 * kHeapGiveBackFrom) {
          std::fprintf(stderr, "given back %zu KiB of a small burst, %zu KiB of a large one\n",
                       small >> 10, large >> 10);
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void failWith(const char* what, size_t bytes) {
  std::fprintf(stderr, "%s: %zu KiB resident\n", what, bytes >> 10);
  std::_Exit(1);
}

// The burst test's process: exits 0 when every step holds.
[[noreturn]] void burstUntilQuiet() {
  TuneHeap();
  constexpr size_t kBurst = 32 << 20;
  const size_t base = resident();
  // The first thread gets the second arena, as a handler on the pool does: blocks written and
  // freed there one after another, so they join the arena's free end.
  std::thread([] {
    const HeapBurst burst;
    constexpr size_t kBlock = 256 << 10;
    std::vector<char*> blocks;
    for (size_t i = 0; i < kBurst / kBlock; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
      std::memset(blocks.back(), 1, kBlock);
      asm volatile("" : : "r"(blocks.back()) : "memory");
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  }).join();
  const auto kept = [&] { return resident() > base + kBurst * 3 / 4; };
  if (!kept()) failWith("freed during the burst, not kept", resident() - base);

  // The keeper's looks, as the program's periodic task makes them, on a clock of the test's.
  FakeClock clock;
  std::optional<HeapBurst> other(std::in_place);
  KeepHeap(clock);
  clock.Advance(2 * kHeapQuiet);
  KeepHeap(clock);
  if (!kept()) failWith("given back while a burst lived", resident() - base);
  other.reset();
  // Quiet is counted from the first look that finds no burst alive.
  KeepHeap(clock);
  clock.Advance(kHeapQuiet - std::chrono::milliseconds(1));
  KeepHeap(clock);
  if (!kept()) failWith("given back before the quiet time", resident() - base);
  // Another burst, begun and ended between two looks, starts the quiet time again.
  { const HeapBurst brief; }
  clock.Advance(std::chrono::milliseconds(1));
  KeepHeap(clock);
  clock.Advance(kHeapQuiet - std::chrono::milliseconds(1));
  KeepHeap(clock);
  if (!kept()) failWith("given back before the quiet time after the last end", resident() - base);
  clock.Advance(std::chrono::milliseconds(1));
  KeepHeap(clock);
  if (resident() >= base + kBurst / 4)
    failWith("not given back after the quiet time", resident() - base);
  std::_Exit(0);
}

// Blocks freed during a burst stay resident, also at the end of an arena other than the first
// (which malloc_trim does not reach); KeepHeap gives them back once no burst has lived for the
// quiet time, and not while one still lives or before the quiet time after the last end.
TEST(Heap, BurstKeepsFreedBlocksUntilItsQuietEnd) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(burstUntilQuiet(), ::testing::ExitedWithCode(0), "");
}

// The keeper's blocks go back with ReleaseHeap, and at the latest at the process's exit: a
// program stopped within the quiet time after a burst leaves nothing behind, which the leak
// check at exit of a sanitized build would report.
TEST(Heap, TheKeepersBlocksGoBackAtTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!sanitized()) {
    EXPECT_EXIT(
        {
          TuneHeap();
          const size_t before = ::mallinfo2().uordblks;
          std::thread([] { const HeapBurst burst; }).join();
          { const HeapBurst burst; }
          const size_t kept = ::mallinfo2().uordblks;
          ReleaseHeap();
          const size_t after = ::mallinfo2().uordblks;
          if (kept < before + (64 << 10) || after > before + (16 << 10)) {
            std::fprintf(stderr, "in use: %zu, %zu with the bursts, %zu released\n", before, kept,
                         after);
            std::_Exit(1);
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  EXPECT_EXIT(
      {
        TuneHeap();
        std::thread([] { const HeapBurst burst; }).join();
        { const HeapBurst burst; }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantorel::base
