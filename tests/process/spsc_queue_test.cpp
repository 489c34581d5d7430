#include "process/spsc_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct numbered {
  std::uint64_t value = 0;
  bool last = false;
  int error = 0;
};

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

// A full queue holds its producer until a slot is given back; an empty one holds
// its consumer until a slot is published.
TEST(spsc_queue, AFullQueueHoldsTheProducerAndAnEmptyOneTheConsumer) {
  spsc_queue<numbered, 2> queue;
  for (std::uint64_t i = 0; i < 2; ++i) {
    queue.slot_to_fill()->value = i;
    queue.publish();
  }
  std::atomic<bool> third_filled = false;
  std::thread producer([&] {
    queue.slot_to_fill()->value = 2;
    third_filled = true;
    queue.publish();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third_filled) << "the producer went on with every slot full";
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queue.front().value, i);
    queue.release();
  }
  producer.join();
  EXPECT_TRUE(third_filled);

  std::atomic<bool> taken = false;
  std::thread consumer([&] {
    EXPECT_EQ(queue.front().value, 7u);
    taken = true;
    queue.release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken) << "the consumer took from an empty queue";
  queue.slot_to_fill()->value = 7;
  queue.publish();
  consumer.join();
  EXPECT_TRUE(taken);
}

// A producer that meets an error publishes it as its last slot and stops; a
// consumer that stops early closes the queue, which lets a waiting producer go.
TEST(spsc_queue, AProducerStopsOnAnErrorOrWhenTheQueueIsClosed) {
  spsc_queue<numbered, 2> queue;
  std::thread producer([&] {
    for (std::uint64_t i = 0;; ++i) {
      numbered* slot = queue.slot_to_fill();
      *slot = {i, i == 4, i == 4 ? 5 : 0};
      const bool last = slot->last;
      queue.publish();
      if (last) {
        return;
      }
    }
  });
  for (std::uint64_t i = 0; i < 5; ++i) {
    const numbered& slot = queue.front();
    EXPECT_EQ(slot.value, i);
    EXPECT_EQ(slot.error, i == 4 ? 5 : 0);
    queue.release();
  }
  producer.join();

  spsc_queue<numbered, 1> closed;
  closed.slot_to_fill();
  closed.publish();
  std::atomic<bool> stopped = false;
  std::thread waiting([&] {
    EXPECT_EQ(closed.slot_to_fill(), nullptr);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  closed.close();
  waiting.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(closed.slot_to_fill(), nullptr);
}

// free_slot() never waits: it gives a slot while one is free, null while every
// slot is published and not yet released, and null once the queue is closed.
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
  for (std::uint64_t i = 1; i < 3; ++i) {
    EXPECT_EQ(queue.front().value, i);
    queue.release();
  }
  queue.close();
  EXPECT_EQ(queue.free_slot(), nullptr);
}

}  // namespace
