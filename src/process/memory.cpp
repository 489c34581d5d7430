#include "process/memory.hpp"

#include <cstdlib>
#include <new>

#include "process/exit_status.hpp"

namespace {

class exhaustion_ending_heap final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    void* block = ::operator new (bytes, std::align_val_t{alignment}, std::nothrow);
    if (block == nullptr) {
      end_process(exit_status::out_of_memory);
    }
    return block;
  }

  void do_deallocate(void* block, std::size_t, std::size_t alignment) override {
    ::operator delete (block, std::align_val_t{alignment});
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource& process_heap() noexcept {
  // Built in place and never destroyed: blocks made from it may be in use until
  // the very end of the process, exit handlers included.
  alignas(exhaustion_ending_heap) static unsigned char storage[sizeof(exhaustion_ending_heap)];
  static auto* const heap = new (storage) exhaustion_ending_heap;
  return *heap;
}
