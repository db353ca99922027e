// SPDX-License-Identifier: MIT
#include "support/json.h"

#include <cctype>
#include <charconv>
#include <utility>

namespace zolva::test {

// Parses a JSON text by recursive descent into a tree of Json values and looks up members in it.
// parse_json() runs a Parser, whose value() calls itself for elements and members while at_ moves
// through the text. Errors are not thrown: fail() records the first one, the loops stop once ok()
// is false, and a partial value comes back, so callers check JsonParse::error first. Duplicate
// keys are all kept, and find() returns the first.
const Json* Json::find(std::string_view key) const {
  // A value that is not an object has no members, so it gives null too. The pointer refers into
  // this Json and lasts no longer than it.
  for (const auto& [name, value] : object) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string Json::text(std::string_view key, std::string_view fallback) const {
  const Json* member = find(key);
  return member != nullptr && member->kind == Kind::String ? member->string : std::string(fallback);
}

namespace {

// Holds a view, not a copy, so the text must outlive run(). at_ and error_ are not reset, so one
// Parser serves one run.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonParse run() {
    JsonParse out;
    out.value = value(0);
    skip_space();
    // Only white space may follow the value: "{} x" fails at offset 3.
    if (ok() && at_ != text_.size()) fail("text after the value");
    out.error = error_;
    return out;
  }

 private:
  // Bounds the recursion, and so the stack used by hostile nesting: the outermost value has depth
  // 0, depth 64 still passes and 65 fails.
  static constexpr int kDeepest = 64;

  bool ok() const { return error_.empty(); }
  void fail(const char* what) {
    if (ok()) error_ = std::string(what) + " at offset " + std::to_string(at_);
  }
  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
  }
  // The next character after white space, or '\0' at the end.
  char peek() {
    skip_space();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  // Skips white space even when the character does not match. literal() skips none, which keeps "1
  // .5" from being read as one number.
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  void expect(char c) {
    if (!take(c)) fail((std::string("expected '") + c + "'").c_str());
  }

  Json value(int depth) {
    Json out;
    if (depth > kDeepest) {
      fail("nested too deep");
      return out;
    }
    const char first = peek();
    if (first == '{') {
      out.kind = Json::Kind::Object;
      ++at_;
      // The loop demands a key on each round, so an empty object is taken here; a comma before the
      // closing brace is an error for the same reason.
      if (take('}')) return out;
      do {
        std::string key = string();
        expect(':');
        Json member = value(depth + 1);
        out.object.push_back({.key = std::move(key), .value = std::move(member)});
      } while (ok() && take(','));
      expect('}');
    } else if (first == '[') {
      out.kind = Json::Kind::Array;
      ++at_;
      if (take(']')) return out;
      do {
        out.array.push_back(value(depth + 1));
      } while (ok() && take(','));
      expect(']');
    } else if (first == '"') {
      out.kind = Json::Kind::String;
      out.string = string();
    } else if (first == '-' || std::isdigit(static_cast<unsigned char>(first)) != 0) {
      out.kind = Json::Kind::Number;
      out.number = number();
      const char* end = out.number.data() + out.number.size();
      const auto [stop, error] = std::from_chars(out.number.data(), end, out.integer);
      // integer counts only when this is true: "1.5" stops at the point and leaves 1 in it, "1e3"
      // stops at the "e", and a number too large for 64 bits gives an error.
      out.is_integer = error == std::errc() && stop == end;
    } else if (literal("true")) {
      out.kind = Json::Kind::Bool;
      out.boolean = true;
    } else if (literal("false")) {
      out.kind = Json::Kind::Bool;
    } else if (!literal("null")) {
      fail("not a JSON value");
    }
    return out;
  }

  // -?digits, then an optional fraction and exponent.
  std::string number() {
    const std::size_t start = at_;
    auto digits = [this] {
      const std::size_t from = at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
      if (at_ == from) fail("a number without digits");
    };
    literal("-");
    digits();
    if (literal(".")) digits();
    if (literal("e") || literal("E")) {
      if (!literal("+")) literal("-");
      digits();
    }
    return std::string(text_.substr(start, at_ - start));
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::string string() {
    std::string out;
    expect('"');
    while (ok()) {
      if (at_ >= text_.size()) {
        fail("unexpected end in a string");
        break;
      }
      const char c = text_[at_++];
      if (c == '"') break;
      // The loop ends at its ok() test after this, not at once.
      if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      escape(out);
    }
    return out;
  }

  void escape(std::string& out) {
    const char c = at_ < text_.size() ? text_[at_++] : '\0';
    switch (c) {
      case '"':
      case '\\':
      case '/': out.push_back(c); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': break;
      default: fail("an unknown escape"); return;
    }
    std::uint32_t code = hex4();
    if (code >= 0xd800 && code < 0xdc00 && literal("\\u")) {
      const std::uint32_t low = hex4();
      if (low < 0xdc00 || low >= 0xe000) fail("a high surrogate without its low one");
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    } else if (code >= 0xd800 && code < 0xe000) {
      fail("a lone surrogate");
    }
    append_utf8(out, code);
  }

  std::uint32_t hex4() {
    std::uint32_t code = 0;
    const std::string_view digits = text_.substr(at_, 4);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
    // All four digits must be consumed; "12g4" stops after two and fails.
    if (digits.size() != 4 || error != std::errc() || end != digits.data() + 4) fail("a bad \\u escape");
    at_ += digits.size();
    return code;
  }

  // Encodes by size: 0x20ac takes the three-byte branch and becomes e2 82 ac.
  static void append_utf8(std::string& out, std::uint32_t code) {
    auto byte = [&out](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (code < 0x80) {
      byte(code);
    } else if (code < 0x800) {
      byte(0xc0 | (code >> 6));
      byte(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      byte(0xe0 | (code >> 12));
      byte(0x80 | ((code >> 6) & 0x3f));
      byte(0x80 | (code & 0x3f));
    } else {
      byte(0xf0 | (code >> 18));
      byte(0x80 | ((code >> 12) & 0x3f));
      byte(0x80 | ((code >> 6) & 0x3f));
      byte(0x80 | (code & 0x3f));
    }
  }

  std::string_view text_;
  // Never passes text_.size(), which substr() relies on: it throws for a start beyond the end.
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

JsonParse parse_json(std::string_view text) { return Parser(text).run(); }

}  // namespace zolva::test
