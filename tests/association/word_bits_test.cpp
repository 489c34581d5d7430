#include "association/word_bits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// A little-endian word of the first eight bytes of `text`, padded with `fill`.
std::uint64_t word_of(std::string text, char fill = 'x') {
  text.resize(8, fill);
  return load_little_word(text.data());
}

TEST(load_little_word, PutsTheFirstByteLowest) {
  EXPECT_EQ(word_of("\x01\x02\x03\x04\x05\x06\x07\x08"), 0x0807060504030201u);
  EXPECT_EQ(word_of("\xff", '\0'), 0xffu);
}

// Whatever the other bytes hold, a zero byte is found where it stands, and so is
// the first of several (the borrow from a zero byte may flag a byte of 1 above it).
TEST(zero_bytes, FlagsTheLowestZeroByteExactly) {
  for (int at = 0; at < 8; ++at) {
    for (const int other : {0x01, 0x7f, 0x80, 0xff}) {
      std::string bytes(8, static_cast<char>(other));
      bytes[static_cast<std::size_t>(at)] = '\0';
      EXPECT_EQ(first_flagged_byte(zero_bytes(load_little_word(bytes.data()))), at)
          << at << " " << other;
      if (at < 7) {
        bytes[static_cast<std::size_t>(at) + 1] = '\0';
        EXPECT_EQ(first_flagged_byte(zero_bytes(load_little_word(bytes.data()))), at);
      }
    }
  }
  EXPECT_EQ(zero_bytes(word_of("12345678")), 0u);
  EXPECT_EQ(first_flagged_byte(0), 8);
}

// The first byte that is not a digit, for every byte value after every run of
// digits, and after bytes that carry into the byte above them.
TEST(nondigit_bytes, FindsTheFirstByteThatIsNotADigit) {
  for (int digits = 0; digits < 8; ++digits) {
    for (int value = 0; value < 256; ++value) {
      std::string bytes = std::string("93057184").substr(0, static_cast<std::size_t>(digits));
      bytes.push_back(static_cast<char>(value));
      const bool digit = value >= '0' && value <= '9';
      const int expected = digit ? (digits + 1 < 8 ? digits + 1 : 8) : digits;
      EXPECT_EQ(first_flagged_byte(nondigit_bytes(word_of(bytes, digits < 7 ? '/' : '5'))),
                expected)
          << digits << " digits, then " << value;
    }
  }
  EXPECT_EQ(nondigit_bytes(word_of("01234567")), 0u);
}

// Every byte value at every place, among neighbours inside and outside the range
// that could borrow or carry into it: exactly the bytes outside are flagged, at
// the range's ends too.
TEST(bytes_outside, FlagsExactlyTheBytesOutsideTheRange) {
  struct range {
    unsigned char first;
    unsigned char last;
  };
  for (const range r : {range{'/', '9'}, range{1, 0x7f}, range{'x', 'x'}}) {
    for (int at = 0; at < 8; ++at) {
      for (int value = 0; value < 256; ++value) {
        for (const int other : {int{r.first}, int{r.last}, 0x00, 0x80, 0xff}) {
          std::string bytes(8, static_cast<char>(other));
          bytes[static_cast<std::size_t>(at)] = static_cast<char>(value);
          std::uint64_t expected = 0;
          for (int i = 0; i < 8; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
            if (byte < r.first || byte > r.last) {
              expected |= std::uint64_t{0x80} << (8 * i);
            }
          }
          ASSERT_EQ(bytes_outside(load_little_word(bytes.data()), r.first, r.last), expected)
              << int{r.first} << "-" << int{r.last} << ": " << value << " at " << at << " among "
              << other;
        }
      }
    }
  }
}

// Every set of flagged bytes comes out as its eight bits, byte i as bit i.
TEST(flagged_bytes_mask, GivesBitIForByteI) {
  for (unsigned bits = 0; bits < 256; ++bits) {
    std::uint64_t flags = 0;
    for (int i = 0; i < 8; ++i) {
      flags |= ((bits >> i) & 1u) != 0 ? std::uint64_t{0x80} << (8 * i) : 0;
    }
    EXPECT_EQ(flagged_bytes_mask(flags), bits);
  }
}

// Every count of digits, with the bytes after them of any value.
TEST(decimal_value, GivesTheValueOfTheLeadingDigits) {
  std::mt19937 random(20091201);
  for (int count = 1; count <= 8; ++count) {
    for (int round = 0; round < 2000; ++round) {
      std::string text;
      for (int i = 0; i < count; ++i) {
        text.push_back(static_cast<char>('0' + random() % 10));
      }
      const std::string padded = text + std::string(8 - text.size(), static_cast<char>(random()));
      EXPECT_EQ(decimal_value(load_little_word(padded.data()), count), std::stoul(text)) << text;
    }
  }
  EXPECT_EQ(decimal_value(word_of("99999999"), 8), 99999999u);
  EXPECT_EQ(decimal_value(word_of("00000000"), 8), 0u);
  EXPECT_EQ(decimal_value(word_of("7"), 1), 7u);
}

// Two blocks that differ at one byte agree on every prefix that stops before it.
TEST(same_prefix, ComparesOnlyThePrefix) {
  for (std::size_t size = 0; size <= prefix_mask_bytes; ++size) {
    for (std::size_t differs = 0; differs < prefix_mask_bytes; ++differs) {
      char a[prefix_mask_bytes];
      char b[prefix_mask_bytes];
      std::memset(a, 'a', sizeof a);
      std::memset(b, 'a', sizeof b);
      b[differs] = 'b';
      EXPECT_EQ(same_prefix(a, b, size), differs >= size) << size << " " << differs;
    }
  }
}

}  // namespace
