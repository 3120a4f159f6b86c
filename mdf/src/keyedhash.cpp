#include "keyedhash.h"

#include <chrono>
#include <cstring>
#include <random>

namespace mdf::detail {

namespace {

struct Key {
  uint64_t k0;
  uint64_t k1;
};

// Drawn from the system's random source; where it has none, from the clock and the address
// space layout, which a file cannot foresee either.
Key DrawKey() {
  try {
    std::random_device source;
    const auto draw = [&source] { return (uint64_t{source()} << 32) | source(); };
    return {draw(), draw()};
  } catch (...) {
    static const int anchor = 0;
    const auto now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return {now, reinterpret_cast<uintptr_t>(&anchor) ^ (now * 0x9E3779B97F4A7C15ULL)};
  }
}

const Key& TheKey() {
  static const Key key = DrawKey();
  return key;
}

uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// SipHash-1-3: one round per eight bytes and three to finish, enough against chosen keys
// when the secret is not seen.
class Sip {
 public:
  explicit Sip(const Key& key)
      : v0_(key.k0 ^ 0x736f6d6570736575ULL),
        v1_(key.k1 ^ 0x646f72616e646f6dULL),
        v2_(key.k0 ^ 0x6c7967656e657261ULL),
        v3_(key.k1 ^ 0x7465646279746573ULL) {}

  void Word(uint64_t m) {
    v3_ ^= m;
    Round();
    v0_ ^= m;
  }

  uint64_t Finish() {
    v2_ ^= 0xff;
    Round();
    Round();
    Round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void Round() {
    v0_ += v1_;
    v1_ = Rotate(v1_, 13) ^ v0_;
    v0_ = Rotate(v0_, 32);
    v2_ += v3_;
    v3_ = Rotate(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = Rotate(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = Rotate(v1_, 17) ^ v2_;
    v2_ = Rotate(v2_, 32);
  }

  uint64_t v0_, v1_, v2_, v3_;
};

}  // namespace

uint64_t KeyedHash(std::string_view bytes) {
  Sip sip(TheKey());
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    sip.Word(word);
  }
  // The last bytes with the length in the top byte, so that no two lengths share a tail.
  uint64_t last = static_cast<uint64_t>(bytes.size()) << 56;
  for (size_t i = at; i < bytes.size(); ++i) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - at));
  }
  sip.Word(last);
  return sip.Finish();
}

uint64_t KeyedHash(uint64_t value) {
  Sip sip(TheKey());
  sip.Word(value);
  sip.Word(uint64_t{8} << 56);
  return sip.Finish();
}

}  // namespace mdf::detail
