#include "process/memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_support.hpp"

namespace {

void* take(const block_source& source, std::size_t bytes, std::size_t alignment) {
  return source.take(source.context, bytes, alignment);
}

void give_back(const block_source& source, void* block, std::size_t bytes, std::size_t alignment) {
  source.give_back(source.context, block, bytes, alignment);
}

// take_or_end() passes a block on from its source, which it goes back to; where the
// source has none, the process says so and ends with -3, keeping what it printed.
TEST(take_or_end, GivesTheSourcesBlockOrEndsTheProcessWithMinusThree) {
  test_support::counting_source counted;
  const block_source source = counted.source();
  void* const block = take_or_end(source, 64, 16);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
  EXPECT_EQ(counted.live, 1);
  give_back(source, block, 64, 16);
  EXPECT_EQ(counted.live, 0);

  const auto run = test_support::run_in_child([] {
    std::printf("before\n");
    std::fflush(stdout);
    test_support::counting_source exhausted;
    exhausted.exhausted = true;
    static_cast<void>(take_or_end(exhausted.source(), 64, 8));
    std::printf("after\n");
  });
  EXPECT_EQ(run.status, -3);
  EXPECT_EQ(run.output, "before\n");
  EXPECT_EQ(run.errors, "associations: out of memory\n");
}

// The heap's blocks keep every alignment asked for, up to a page's, whatever their
// size, a size of nothing included.
TEST(heap_blocks, GivesBlocksOfEveryAlignment) {
  for (const std::size_t alignment :
       {std::size_t{1}, std::size_t{8}, std::size_t{64}, std::size_t{4096}}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{100000}}) {
      auto* const block = static_cast<unsigned char*>(take(heap_blocks(), size, alignment));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
      if (size > 0) {
        block[size - 1] = 1;
      }
      give_back(heap_blocks(), block, size, alignment);
    }
  }
}

// A size no heap holds gives null, which take_or_end() turns into the end of the
// process.
TEST(heap_blocks, GivesNullForASizeNoHeapHolds) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' heaps end the process on such a size";
  }
  const volatile std::size_t too_large = SIZE_MAX - 8;
  EXPECT_EQ(take(heap_blocks(), too_large, 64), nullptr);
}

// Blocks start on a page whatever their size, hold what is written to them, and
// an impossible size or alignment is refused with null.
TEST(system_pages, GivesAlignedBlocksOfEverySize) {
  const block_source& memory = system_pages();
  const std::size_t page = page_size();
  for (const std::size_t size : {std::size_t{2}, page, std::size_t{1} << 20,
                                 (std::size_t{2} << 20) + 64, std::size_t{5} << 20}) {
    auto* const block = static_cast<unsigned char*>(take(memory, size, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % page, 0u) << size;
    block[0] = 1;
    block[size - 1] = 2;
    EXPECT_EQ(block[0] + block[size - 1], 3) << size;
    give_back(memory, block, size, 64);
  }
  // Any alignment up to a page's is kept, and a block of no bytes is a block too.
  for (const std::size_t alignment : {std::size_t{1}, std::size_t{64}, page}) {
    void* const aligned = take(memory, 64, alignment);
    ASSERT_NE(aligned, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % page, 0u);
    give_back(memory, aligned, 64, alignment);
  }
  void* const empty = take(memory, 0, 64);
  ASSERT_NE(empty, nullptr);
  give_back(memory, empty, 0, 64);
  // More than the address space holds.
  const std::size_t too_large = SIZE_MAX / 16 * 15;
  EXPECT_EQ(take(memory, too_large, 64), nullptr);
  // A size whose rounding up to whole pages would wrap round to a small one (read at
  // run time: the compiler refuses a size it can see is that large).
  const volatile std::size_t wrapping = SIZE_MAX - page;
  EXPECT_EQ(take(memory, wrapping, 64), nullptr);
  EXPECT_EQ(take(memory, 64, 2 * page), nullptr);
}

// A block maps exactly its whole pages, and giving it back unmaps them all.
TEST(system_pages, MapsNothingButTheBlocksPages) {
  const block_source& memory = system_pages();
  ASSERT_NE(test_support::mapped_bytes(), 0u);
  const std::size_t page = page_size();
  for (const std::size_t size : {std::size_t{1}, page, page + 1, (std::size_t{2} << 20) - 1,
                                 (std::size_t{2} << 20) + 1, (std::size_t{5} << 20) + 100}) {
    const std::size_t before = test_support::mapped_bytes();
    void* const block = take(memory, size, 64);
    EXPECT_EQ(test_support::mapped_bytes() - before, (size + page - 1) / page * page) << size;
    give_back(memory, block, size, 64);
    EXPECT_EQ(test_support::mapped_bytes(), before) << size;
  }
}

}  // namespace
