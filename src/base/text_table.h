// SPDX-License-Identifier: MIT
// Constant texts in one character array, each found by its offset.
// A table of std::string_view holds pointers, and in a shared library every
// stored pointer is a relocation the loader applies, in a page it must then
// make writable for a moment, each time the library is loaded. A TextTable
// holds none: the compiler fills it while compiling, and it stays in the
// read-only data as written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace zolva {

template <std::size_t Count, std::size_t Chars>
class TextTable {
 public:
  using Offset = std::conditional_t<(Chars <= 0xff), std::uint8_t, std::uint16_t>;
  static_assert(Chars <= 0xffff, "texts too long for 16-bit offsets");

  // `texts`: Count std::string_views of Chars characters in all.
  template <class Texts>
  consteval explicit TextTable(const Texts& texts) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < Count; ++i) {
      for (const char c : texts[i]) chars_[end++] = c;
      starts_[i + 1] = static_cast<Offset>(end);
    }
  }

  static constexpr std::size_t size() noexcept { return Count; }
  constexpr std::string_view operator[](std::size_t index) const noexcept {
    return {chars_ + starts_[index], static_cast<std::size_t>(starts_[index + 1] - starts_[index])};
  }
  // The index of the first text equal to `text`, or size().
  constexpr std::size_t find(std::string_view text) const noexcept {
    std::size_t index = 0;
    while (index < Count && (*this)[index] != text) ++index;
    return index;
  }

 private:
  char chars_[Chars == 0 ? 1 : Chars] = {};
  Offset starts_[Count + 1] = {};  // text i is [starts_[i], starts_[i + 1])
};

namespace text_table_detail {

template <class Texts>
consteval std::size_t total_size(const Texts& texts) {
  std::size_t size = 0;
  for (const std::string_view text : texts) size += text.size();
  return size;
}

}  // namespace text_table_detail

// The table of the texts that `list`, a lambda without captures, returns as
// a std::array of std::string_view:
//   constexpr auto kWords = make_text_table([] { return std::to_array<std::string_view>({"map", "array"}); });
// The lambda runs only while compiling, so its texts take no room of their own.
template <class List>
consteval auto make_text_table(List /*list*/) {
  constexpr auto texts = List{}();
  return TextTable<texts.size(), text_table_detail::total_size(texts)>(texts);
}

// The table of one std::string_view member of each row that `rows`, a lambda
// without captures, returns as a std::array: a column of a table written
// row by row.
template <auto Member, class Rows>
consteval auto make_text_table(Rows /*rows*/) {
  return make_text_table([] {
    constexpr auto all = Rows{}();
    std::array<std::string_view, all.size()> texts{};
    for (std::size_t i = 0; i < all.size(); ++i) texts[i] = all[i].*Member;
    return texts;
  });
}

}  // namespace zolva
