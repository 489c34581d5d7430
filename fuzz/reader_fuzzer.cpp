// Fuzzes the line reader against the C library's reading of the same bytes: the
// same results, the same stored fields after each read, the same position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reader_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Positions after every read are compared for short inputs, the final one always.
  const bool with_rests = size <= 512;
  if (test_support::oracle_trace(bytes, 1 << 16, with_rests) !=
      test_support::reader_trace(bytes, 1 << 16, with_rests)) {
    std::abort();
  }
  return 0;
}
