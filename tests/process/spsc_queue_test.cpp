#include "process/spsc_queue.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

struct numbered {
  std::uint64_t value = 0;
  bool last = false;
};

// The id the kernel gives the calling thread.
pid_t thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether the thread `id` of this process sleeps in the kernel (its state is S):
// a thread of these tests that only waits on the queue does so once its spin is over
// and it waits for the other side.
bool sleeping(pid_t id) {
  const std::string stat =
      test_support::read_file("/proc/self/task/" + std::to_string(id) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Waits until the thread whose id `id` will hold, once it has one, sleeps.
void wait_until_asleep(const std::atomic<pid_t>& id) {
  while (id.load() == 0 || !sleeping(id.load())) {
    std::this_thread::yield();
  }
}

// What one thread publishes, another takes in the same order, through far more
// items than the queue holds: the producer waits while it is full, the consumer
// while it is empty.
TEST(spsc_queue, HandsOverEverySlotInOrder) {
  spsc_queue<numbered, 3> queue;
  constexpr std::uint64_t count = 100'000;
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < count; ++i) {
      numbered* slot = queue.slot_to_fill();
      ASSERT_NE(slot, nullptr);
      *slot = {i, i + 1 == count};
      queue.publish();
    }
  });
  std::vector<std::uint64_t> taken;
  for (bool last = false; !last;) {
    const numbered& slot = queue.front();
    taken.push_back(slot.value);
    last = slot.last;
    queue.release();
  }
  producer.join();
  ASSERT_EQ(taken.size(), count);
  for (std::uint64_t i = 0; i < count; ++i) {
    ASSERT_EQ(taken[i], i);
  }
}

// A full queue holds its producer asleep until a slot is given back, and an empty
// one its consumer until a slot is published: each is seen asleep in its wait
// before the other side moves, and goes on only after.
TEST(spsc_queue, AFullQueueHoldsTheProducerAndAnEmptyOneTheConsumer) {
  spsc_queue<numbered, 2> queue;
  for (std::uint64_t i = 0; i < 2; ++i) {
    queue.slot_to_fill()->value = i;
    queue.publish();
  }
  std::atomic<pid_t> producer_id = 0;
  std::atomic<bool> released = false;
  std::atomic<bool> filled_after_release = false;
  std::thread producer([&] {
    producer_id = thread_id();
    numbered* const slot = queue.slot_to_fill();
    filled_after_release = released.load();
    slot->value = 2;
    queue.publish();
  });
  wait_until_asleep(producer_id);
  EXPECT_EQ(queue.front().value, 0u);
  released = true;
  queue.release();
  producer.join();
  EXPECT_TRUE(filled_after_release) << "the producer went on with every slot full";
  for (std::uint64_t i = 1; i < 3; ++i) {
    EXPECT_EQ(queue.front().value, i);
    queue.release();
  }

  std::atomic<pid_t> consumer_id = 0;
  std::atomic<bool> published = false;
  std::atomic<bool> taken_after_publish = false;
  std::thread consumer([&] {
    consumer_id = thread_id();
    EXPECT_EQ(queue.front().value, 7u);
    taken_after_publish = published.load();
    queue.release();
  });
  wait_until_asleep(consumer_id);
  queue.slot_to_fill()->value = 7;
  published = true;
  queue.publish();
  consumer.join();
  EXPECT_TRUE(taken_after_publish) << "the consumer took from an empty queue";
}

// A consumer that stops early closes the queue: a producer asleep waiting for a
// slot then gets none, and neither does one that asks later, although close() moved
// the count of released slots as if one had been given back.
TEST(spsc_queue, AClosedQueueGivesAProducerNoSlot) {
  spsc_queue<numbered, 2> queue;
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(queue.slot_to_fill(), nullptr);
    queue.publish();
  }
  std::atomic<pid_t> producer_id = 0;
  std::atomic<bool> closed = false;
  std::atomic<bool> none_after_close = false;
  std::thread producer([&] {
    producer_id = thread_id();
    none_after_close = queue.slot_to_fill() == nullptr && closed.load();
  });
  wait_until_asleep(producer_id);
  // Closed with every slot published and the oldest still held.
  EXPECT_EQ(&queue.front(), &queue.slot(0));
  closed = true;
  queue.close();
  producer.join();
  EXPECT_TRUE(none_after_close);
  EXPECT_EQ(queue.slot_to_fill(), nullptr);
  EXPECT_EQ(queue.free_slot(), nullptr);
}

// free_slot() never waits: it gives a slot while one is free, null while every
// slot is published and not yet released, and null once the queue is closed, also
// where the count close() moved makes a slot look free.
TEST(spsc_queue, AFreeSlotIsGivenAtOnceOrNotAtAll) {
  spsc_queue<numbered, 2> queue;
  for (std::uint64_t i = 0; i < 2; ++i) {
    numbered* const slot = queue.free_slot();
    ASSERT_NE(slot, nullptr);
    slot->value = i;
    queue.publish();
  }
  EXPECT_EQ(queue.free_slot(), nullptr);
  EXPECT_EQ(queue.front().value, 0u);
  queue.release();
  numbered* const freed = queue.free_slot();
  ASSERT_NE(freed, nullptr);
  freed->value = 2;
  queue.publish();
  EXPECT_EQ(queue.free_slot(), nullptr);
  EXPECT_EQ(queue.front().value, 1u);
  queue.close();
  EXPECT_EQ(queue.free_slot(), nullptr);
}

// A slot of many cache lines, filled whole before it is published.
struct wide_slot {
  static constexpr std::size_t words = 2048;  // 16 KiB
  alignas(64) std::uint64_t word[words];
};

// Pins the calling thread to the `index`th processor it may run on, where there is
// one: the two sides then run on cores of their own.
void pin_to(unsigned index) {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return;
  }
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed) && seen++ == static_cast<int>(index)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
      return;
    }
  }
}

// Across two cores, many rounds of slots filled whole: the consumer finds every
// word of every slot it takes written with that slot's number, never a word of an
// earlier round. A publish whose order the hardware or the compiler may loosen
// would let a consumer read a slot before all its words arrive.
TEST(spsc_queue, EverySlotIsWholeWhenItIsTaken) {
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "needs two processors";
  }
  spsc_queue<wide_slot, 4> queue;
  constexpr std::uint64_t rounds = 20'000;
  std::thread producer([&] {
    pin_to(1);
    for (std::uint64_t round = 1; round <= rounds; ++round) {
      wide_slot* const slot = queue.slot_to_fill();
      for (std::uint64_t& word : slot->word) {
        word = round;
      }
      queue.publish();
    }
  });
  pin_to(0);
  std::uint64_t torn = 0;
  for (std::uint64_t round = 1; round <= rounds; ++round) {
    const wide_slot& slot = queue.front();
    for (const std::uint64_t word : slot.word) {
      torn += word != round;
    }
    queue.release();
  }
  producer.join();
  EXPECT_EQ(torn, 0u);
}

}  // namespace
