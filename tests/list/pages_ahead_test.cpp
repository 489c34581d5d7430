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

using test_support::resident;

constexpr const char* no_pages_on_request =
    "the system does not make pages ready on request (MADV_POPULATE_WRITE)";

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
  if (test_support::left_out("page_helper")) {
    GTEST_SKIP() << "built without the page helper";
  }
  if (!test_support::pages_made_ready_on_request()) {
    GTEST_SKIP() << no_pages_on_request;
  }
  const test_support::thread_mode mode(thread_use::every_file);
  const std::size_t page = page_size();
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
  pages.reached(block + page);
  // The last page asked for, made ready by the helper in its own time.
  EXPECT_TRUE(made_resident(block + ahead));
  EXPECT_TRUE(resident(block + 2 * page));
  EXPECT_FALSE(resident(block + 2 * ahead + page));
  EXPECT_EQ(block[0], 7);
  EXPECT_EQ(block[ahead], 0);
  // A point outside the newest block asks for nothing: once a request made after
  // them is served (the one helper serves them in order), the pages past it are
  // still not resident.
  pages.reached(block + size + page * 16);
  pages.reached(block - page);
  pages.reached(block + ahead);
  EXPECT_TRUE(made_resident(block + 2 * ahead - 1));
  EXPECT_FALSE(resident(block + 2 * ahead + page));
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
  pages.reached(block + page_size());
  pages.reached(block + 2 * page_size());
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
  if (!test_support::pages_made_ready_on_request()) {
    GTEST_SKIP() << no_pages_on_request;
  }
  const test_support::thread_mode mode(thread_use::none);
  const std::size_t page = page_size();
  const std::size_t size = 16 * page;
  void* const mapped =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* const block = static_cast<unsigned char*>(mapped);
  // From a byte past a page's start to a byte short of another's end.
  make_pages_ready(block + 1, size - 2);
  for (std::size_t at = 1; at < 15; ++at) {
    EXPECT_TRUE(resident(block + at * page)) << at;
  }
  EXPECT_FALSE(resident(block));
  EXPECT_FALSE(resident(block + 15 * page));
  EXPECT_EQ(block[page], 0);
  // Whole pages from the first byte to the last.
  make_pages_ready(block, size);
  EXPECT_TRUE(resident(block));
  EXPECT_TRUE(resident(block + 15 * page));
  EXPECT_EQ(mode.started(), 0u);
  ::munmap(mapped, size);
}

}  // namespace
