#include "process/memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
