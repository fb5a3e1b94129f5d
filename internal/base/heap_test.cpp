#include "base/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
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

// In a fresh process of its own (the arenas of earlier tests stay): threads allocating at once
// share the arenas, and a large block freed and taken again is mapped afresh each time instead
// of raising the threshold and staying in an arena. The blocks are volatile, so the compiler
// keeps them although nothing reads them.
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
        const size_t big = 4 * kHeapKeepFree;
        void* volatile first = std::malloc(big);
        std::free(first);
        const size_t before = ::mallinfo2().hblks;
        void* volatile again = std::malloc(big);
        const bool mapped = ::mallinfo2().hblks == before + 1;
        std::free(again);
        if (!mapped) std::fputs("the block came from an arena\n", stderr);
        std::_Exit(mapped ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantorel::base
