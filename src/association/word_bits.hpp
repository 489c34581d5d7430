// word_bits.hpp - eight bytes at a time: loading a word, finding its zero bytes or
// its first byte that is not a digit, the value of a run of digits, comparing a
// prefix of up to sixteen bytes under a mask.
//
// Words are in the machine's own byte order, so that the byte at the lowest
// address is the lowest byte of the word on a little-endian machine. Nothing here
// reads past what its caller says may be read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The eight bytes at `p` as one word. REQUIRES: eight bytes at `p` may be read.
inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// `word`, as loaded from memory in the machine's own byte order, with its bytes
// in little-endian order: the byte from the lowest address becomes the lowest.
template <typename Word>
constexpr Word in_little_order(Word word) noexcept {
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
  if constexpr (std::endian::native == std::endian::little) {
    return word;
  } else if constexpr (sizeof(Word) == 8) {
    return __builtin_bswap64(word);
  } else {
    return __builtin_bswap32(word);
  }
}

// The eight bytes at `p` as a little-endian word, whose lowest byte is p[0], on a
// machine of either byte order. REQUIRES: eight bytes at `p` may be read.
inline std::uint64_t load_little_word(const char* p) noexcept {
  return in_little_order(load_word(p));
}

// Flags, with the top bit of each, the bytes of `word` that are not the decimal
// digits '0' to '9'. The lowest flag set is exact; flags above it may be wrong (a
// byte of 0x8a or more carries into the byte above it).
constexpr std::uint64_t nondigit_bytes(std::uint64_t word) noexcept {
  // Digits become 0 to 9, which alone stay below 0x80 when 0x76 is added.
  const std::uint64_t values = word ^ 0x3030303030303030u;
  return ((values + 0x7676767676767676u) | values) & 0x8080808080808080u;
}

// Flags, with the top bit of each, exactly the bytes of `word` whose value lies
// outside `first` to `last`: no flag is wrong. REQUIRES: 0 < first <= last < 0x80.
constexpr std::uint64_t bytes_outside(std::uint64_t word, unsigned char first,
                                      unsigned char last) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t lows = 0x7f7f7f7f7f7f7f7fu;
  // A byte's low seven bits reach the top bit with 0x80 - first added exactly when
  // they are at least `first`, and with 0x7f - last exactly when they are above
  // `last`; neither sum carries into the byte above.
  const std::uint64_t bits = word & lows;
  const std::uint64_t from_first = bits + ones * (0x80u - first);
  const std::uint64_t past_last = bits + ones * (0x7fu - last);
  return (word | ~from_first | past_last) & ~lows;
}

// The flags of a little-endian `flags` word (top bits only) as eight bits, bit i
// for byte i: one multiplication moves each flag to its place in the top byte.
constexpr unsigned flagged_bytes_mask(std::uint64_t flags) noexcept {
  return static_cast<unsigned>(((flags >> 7) * 0x0102040810204080u) >> 56);
}

// The index of the lowest byte of a little-endian `flags` word that is flagged
// (has its top bit set), or 8 when none is.
constexpr int first_flagged_byte(std::uint64_t flags) noexcept {
  return std::countr_zero(flags) >> 3;
}

// The value of the decimal number written by the first `count` bytes of the
// little-endian `word`, the most significant digit first; the bytes after them
// play no part. REQUIRES: 1 <= count <= 8, and those bytes are digits.
constexpr std::uint32_t decimal_value(std::uint64_t word, int count) noexcept {
  // The digits' values move to the top bytes, with zeros below them as leading
  // zeros; then pairs of digits, pairs of pairs and the two halves are joined by
  // multiplying, each step on all the lanes of the word at once.
  std::uint64_t digits = (word ^ 0x3030303030303030u) << (8 * (8 - count));
  digits = (digits * 10) + (digits >> 8);
  constexpr std::uint64_t lanes = 0x000000ff000000ffu;
  constexpr std::uint64_t hundreds = 100 + (std::uint64_t{1000000} << 32);
  constexpr std::uint64_t units = 1 + (std::uint64_t{10000} << 32);
  return static_cast<std::uint32_t>(
      ((digits & lanes) * hundreds + ((digits >> 16) & lanes) * units) >> 32);
}

// Flags the zero bytes of `word` with the top bit of each: the lowest flag set,
// if any, is at the word's lowest zero byte, and the word has a zero byte exactly
// when some flag is set. Flags above the lowest may be wrong (a borrow from a zero
// byte can flag a one byte after it).
template <typename Word>
constexpr Word zero_bytes(Word word) noexcept {
  constexpr Word ones = static_cast<Word>(0x0101010101010101u);
  constexpr Word highs = static_cast<Word>(0x8080808080808080u);
  return (word - ones) & ~word & highs;
}

// For a prefix of `size` bytes of sixteen, the two words whose bytes are all ones
// over the prefix and zero after it: `low` covers bytes 0 to 7, `high` 8 to 15.
struct prefix_mask {
  std::uint64_t low;
  std::uint64_t high;
};

inline constexpr std::size_t prefix_mask_bytes = 16;

inline constexpr std::array<prefix_mask, prefix_mask_bytes + 1> prefix_masks = [] {
  std::array<prefix_mask, prefix_mask_bytes + 1> masks{};
  for (std::size_t size = 0; size <= prefix_mask_bytes; ++size) {
    std::array<unsigned char, prefix_mask_bytes> bytes{};
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = 0xff;
    }
    const auto halves = std::bit_cast<std::array<std::uint64_t, 2>>(bytes);
    masks[size] = {halves[0], halves[1]};
  }
  return masks;
}();

// Whether the first `size` bytes at `a` and at `b` agree. REQUIRES: size <= 16, and
// sixteen bytes at each of `a` and `b` may be read (those past `size` play no part).
inline bool same_prefix(const char* a, const char* b, std::size_t size) noexcept {
  // Unchecked: the caller promises size <= 16.
  const prefix_mask mask = prefix_masks.data()[size];
  const std::uint64_t low = (load_word(a) ^ load_word(b)) & mask.low;
  const std::uint64_t high = (load_word(a + 8) ^ load_word(b + 8)) & mask.high;
  return (low | high) == 0;
}
