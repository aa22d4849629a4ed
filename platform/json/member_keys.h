// The duplicate-key check of one object being read, whatever holds its
// members: small objects are scanned, large ones switch to a hash index so
// hostile input cannot make parsing quadratic.
//
// Private to platform/json.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace jsonio::walk {

class MemberKeys {
 public:
  // The position of the member named KEY among the COUNT read so far
  // (KEY_OF(i) names the i-th); COUNT when there is none, and the caller
  // then adds it there.
  template <class KeyOf>
  size_t find_or_add(size_t count, std::string_view key, const KeyOf& key_of) {
    if (slots_.empty() && count < kLinearScanLimit) {
      for (size_t i = 0; i < count; ++i) {
        if (key_of(i) == key) return i;
      }
      return count;
    }
    if (slots_.empty()) {
      for (size_t i = 0; i < count; ++i) add(key_of(i), i, key_of);
    }
    return add(key, count, key_of);
  }

  void clear() {
    slots_.clear();
    used_ = 0;
  }

 private:
  static constexpr size_t kLinearScanLimit = 16;

  // Open addressing: slots hold a member's position + 1 (0 is free) and hash
  // through to its key, so adding a member allocates nothing but the
  // occasional doubling.
  template <class KeyOf>
  size_t add(std::string_view key, size_t position, const KeyOf& key_of) {
    if ((used_ + 1) * 2 > slots_.size()) grow(key_of);
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = position + 1;
        ++used_;
        return position;
      }
      if (key_of(slots_[i] - 1) == key) return slots_[i] - 1;
    }
  }

  template <class KeyOf>
  void grow(const KeyOf& key_of) {
    std::vector<size_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t entry : old) {
      if (entry == 0) continue;
      size_t i = std::hash<std::string_view>{}(key_of(entry - 1)) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = entry;
    }
  }

  std::vector<size_t> slots_;
  size_t used_ = 0;
};

}  // namespace jsonio::walk
