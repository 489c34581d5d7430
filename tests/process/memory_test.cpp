#include "process/memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

TEST(exhaustion_ending_resource, PassesBlocksToAndFromItsUpstream) {
  test_support::counting_resource upstream;
  exhaustion_ending_resource resource(&upstream);
  void* block = resource.allocate(64, 16);
  EXPECT_EQ(upstream.live, 1);
  resource.deallocate(block, 64, 16);
  EXPECT_EQ(upstream.live, 0);
  EXPECT_TRUE(resource.is_equal(resource));
  EXPECT_FALSE(resource.is_equal(upstream));
  EXPECT_TRUE(process_heap().is_equal(process_heap()));
}

TEST(exhaustion_ending_resource, EndsTheProcessWithMinusThreeWhenItsUpstreamIsExhausted) {
  const auto run = test_support::run_in_child([] {
    std::printf("before\n");
    test_support::counting_resource upstream;
    upstream.exhausted = true;
    exhaustion_ending_resource resource(&upstream);
    static_cast<void>(resource.allocate(64, 8));
    std::printf("after\n");
  });
  EXPECT_EQ(run.status, -3);
  EXPECT_EQ(run.output, "before\n");
}

}  // namespace

namespace {

// Blocks start on a page whatever their size, hold what is written to them, and
// an impossible size or alignment is refused with std::bad_alloc.
TEST(system_pages, GivesAlignedBlocksOfEverySize) {
  std::pmr::memory_resource& memory = system_pages();
  for (const std::size_t size : {std::size_t{2}, std::size_t{4096}, std::size_t{1} << 20,
                                 (std::size_t{2} << 20) + 64, std::size_t{5} << 20}) {
    auto* const block = static_cast<unsigned char*>(memory.allocate(size, 64));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0u) << size;
    block[0] = 1;
    block[size - 1] = 2;
    EXPECT_EQ(block[0] + block[size - 1], 3) << size;
    memory.deallocate(block, size, 64);
  }
  // Any alignment up to a page's is kept.
  void* const aligned = memory.allocate(64, 4096);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 4096, 0u);
  memory.deallocate(aligned, 64, 4096);
  // More than the address space holds.
  const std::size_t too_large = std::size_t{1} << 62;
  EXPECT_THROW(static_cast<void>(memory.allocate(too_large, 64)), std::bad_alloc);
  // A size whose rounding up to whole pages would wrap round to a small one (read at
  // run time: the compiler refuses a size it can see is that large).
  const volatile std::size_t wrapping = SIZE_MAX - 4096;
  EXPECT_THROW(static_cast<void>(memory.allocate(wrapping, 64)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(memory.allocate(64, 8192)), std::bad_alloc);
  EXPECT_TRUE(memory.is_equal(system_pages()));
  EXPECT_FALSE(memory.is_equal(process_heap()));
}

// The process's mapped address space in bytes, read without allocating.
std::size_t mapped_bytes() {
  char text[16384];
  const int status = ::open("/proc/self/status", O_RDONLY);
  const ssize_t size = ::read(status, text, sizeof text - 1);
  ::close(status);
  text[size > 0 ? size : 0] = '\0';
  const char* const line = std::strstr(text, "VmSize:");
  return line == nullptr ? 0 : std::strtoull(line + 7, nullptr, 10) * 1024;
}

// A block maps exactly its whole pages, and giving it back unmaps them all.
TEST(system_pages, MapsNothingButTheBlocksPages) {
  std::pmr::memory_resource& memory = system_pages();
  ASSERT_NE(mapped_bytes(), 0u);
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4096}, std::size_t{4097}, (std::size_t{2} << 20) - 1,
        (std::size_t{2} << 20) + 1, (std::size_t{5} << 20) + 100}) {
    const std::size_t before = mapped_bytes();
    void* const block = memory.allocate(size, 64);
    EXPECT_EQ(mapped_bytes() - before, (size + 4095) / 4096 * 4096) << size;
    memory.deallocate(block, size, 64);
    EXPECT_EQ(mapped_bytes(), before) << size;
  }
}

}  // namespace

namespace {

// Whether the page holding `address` is resident.
bool resident(const unsigned char* address) {
  unsigned char vector = 0;
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095};
  return ::mincore(reinterpret_cast<void*>(page), 4096, &vector) == 0 && (vector & 1) != 0;
}

// Once a point of the newest block is reached, the helper makes the pages up to
// ahead_bytes past it resident, and none further; what the block holds, written
// or not, stays as it was. The blocks themselves come from and go back to the
// upstream.
TEST(pages_ahead_resource, MakesTheNextPagesOfTheNewestBlockReadyAndNoMore) {
  use_threads(true);
  test_support::counting_resource counted;
  pages_ahead_resource counting(&counted);
  void* const small = counting.allocate(64, 8);
  EXPECT_EQ(counted.live, 1);
  counting.deallocate(small, 64, 8);
  EXPECT_EQ(counted.live, 0);

  EXPECT_TRUE(counting.is_equal(counting));
  EXPECT_FALSE(counting.is_equal(counted));

  pages_ahead_resource pages(&system_pages());
  constexpr std::size_t ahead = pages_ahead_resource::ahead_bytes;
  const std::size_t size = 4 * ahead;
  auto* const block = static_cast<unsigned char*>(pages.allocate(size, 64));
  block[0] = 7;
  pages.reached(block + 4096);
  // The last page asked for, made ready by the helper in its own time.
  const unsigned char* const last_asked = block + ahead;
  for (int tries = 0; tries < 5000 && !resident(last_asked); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(resident(block + 8192));
  EXPECT_TRUE(resident(last_asked));
  EXPECT_FALSE(resident(block + 2 * ahead + 4096));
  EXPECT_EQ(block[0], 7);
  EXPECT_EQ(block[ahead], 0);
  // A point outside the newest block asks for nothing.
  pages.reached(block + size + 4096 * 16);
  pages.reached(block - 4096);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(resident(block + 3 * ahead));
  pages.deallocate(block, size, 64);
}

}  // namespace
