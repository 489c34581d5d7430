#include "list/pages_ahead.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "process/memory.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

// Whether the page holding `address` is resident.
bool resident(const unsigned char* address) {
  unsigned char vector = 0;
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095};
  return ::mincore(reinterpret_cast<void*>(page), 4096, &vector) == 0 && (vector & 1) != 0;
}

// Waits, up to five seconds, for the helper to make the page of `address` resident;
// gives whether it did.
bool made_resident(const unsigned char* address) {
  for (int tries = 0; tries < 5000 && !resident(address); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return resident(address);
}

// Once a point of the newest block is reached, the helper makes the pages up to
// ahead_bytes past it resident, and none further; what the block holds, written
// or not, stays as it was. The blocks themselves come from and go back to the
// upstream.
TEST(pages_ahead, MakesTheNextPagesOfTheNewestBlockReadyAndNoMore) {
  const test_support::thread_mode mode(thread_use::every_file);
  test_support::counting_source counted;
  pages_ahead counting(counted.source());
  const block_source through = counting.source();
  void* const small = through.take(through.context, 64, 8);
  EXPECT_EQ(counted.live, 1);
  through.give_back(through.context, small, 64, 8);
  EXPECT_EQ(counted.live, 0);

  pages_ahead pages(system_pages());
  const block_source source = pages.source();
  constexpr std::size_t ahead = pages_ahead::ahead_bytes;
  const std::size_t size = 4 * ahead;
  auto* const block = static_cast<unsigned char*>(source.take(source.context, size, 64));
  block[0] = 7;
  pages.reached(block + 4096);
  // The last page asked for, made ready by the helper in its own time.
  EXPECT_TRUE(made_resident(block + ahead));
  EXPECT_TRUE(resident(block + 8192));
  EXPECT_FALSE(resident(block + 2 * ahead + 4096));
  EXPECT_EQ(block[0], 7);
  EXPECT_EQ(block[ahead], 0);
  // A point outside the newest block asks for nothing: once a request made after
  // them is served (the one helper serves them in order), the pages past it are
  // still not resident.
  pages.reached(block + size + 4096 * 16);
  pages.reached(block - 4096);
  pages.reached(block + ahead);
  EXPECT_TRUE(made_resident(block + 2 * ahead - 1));
  EXPECT_FALSE(resident(block + 2 * ahead + 4096));
  EXPECT_FALSE(resident(block + 3 * ahead));
  // Further requests go to the same helper: one thread for the process.
  pages.reached(block + 2 * ahead);
  EXPECT_LE(mode.started(), 1u);
  source.give_back(source.context, block, size, 64);
}

// Where threads are not used, a point reached asks no helper: none starts, and the
// pages are made ready by their writes alone.
TEST(pages_ahead, WithoutThreadsStartsNoHelper) {
  const test_support::thread_mode mode(thread_use::none);
  pages_ahead pages(system_pages());
  const block_source source = pages.source();
  const std::size_t size = 2 * pages_ahead::ahead_bytes;
  auto* const block = static_cast<unsigned char*>(source.take(source.context, size, 64));
  ASSERT_NE(block, nullptr);
  pages.reached(block + 4096);
  pages.reached(block + 8192);
  block[size - 1] = 7;
  EXPECT_EQ(block[size - 1], 7);
  EXPECT_FALSE(resident(block + pages_ahead::ahead_bytes));
  EXPECT_EQ(mode.started(), 0u);
  source.give_back(source.context, block, size, 64);
}

// Made ready at once, on the calling thread and with threads not used: the whole
// pages of the range, and not the pages it covers only in part, which may hold
// another's data.
TEST(make_pages_ready, MakesTheWholePagesOfTheRangeReadyOnTheCallingThread) {
  const test_support::thread_mode mode(thread_use::none);
  constexpr std::size_t size = 16 * 4096;
  void* const mapped =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* const block = static_cast<unsigned char*>(mapped);
#ifdef MADV_POPULATE_WRITE
  void* const probe =
      ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool populates = ::madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
  ::munmap(probe, 4096);
#else
  const bool populates = false;
#endif
  if (!populates) {
    ::munmap(mapped, size);
    GTEST_SKIP() << "the system does not make pages ready on request (MADV_POPULATE_WRITE)";
  }
  // From a byte past a page's start to a byte short of another's end.
  make_pages_ready(block + 1, size - 2);
  for (std::size_t page = 1; page < 15; ++page) {
    EXPECT_TRUE(resident(block + page * 4096)) << page;
  }
  EXPECT_FALSE(resident(block));
  EXPECT_FALSE(resident(block + 15 * 4096));
  EXPECT_EQ(block[4096], 0);
  // Whole pages from the first byte to the last.
  make_pages_ready(block, size);
  EXPECT_TRUE(resident(block));
  EXPECT_TRUE(resident(block + 15 * 4096));
  EXPECT_EQ(mode.started(), 0u);
  ::munmap(mapped, size);
}

}  // namespace
