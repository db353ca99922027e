// SPDX-License-Identifier: MIT
// The storage the two generic values (the item tree and the buffered form)
// share: 24 bytes of payload that hold a scalar, a string's bytes (in place
// up to 22 bytes, else on the heap), the children of a container, or a
// number with one boxed child. All of it is plain data, so a value moves by
// copying its 32 bytes; the value around it keeps the kind and says which of
// the four its kind uses, and copy and destruction switch on that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "base/memory.h"

namespace zolva::cbor::detail {

enum class Holds : std::uint8_t { Scalar, String, Children, Boxed };

// A string's bytes: in place when short, else a growable heap block that
// holds its capacity in front of the bytes. Plain data; its owner releases it.
class Chars {
 public:
  static constexpr std::size_t kInPlace = 22;

  std::span<const std::uint8_t> view() const noexcept {
    if (in_place_size_ != kOnHeap) return {bytes_, in_place_size_};
    return {heap_data(), heap_size()};
  }
  // Starts the string over: what the storage held before is not looked at.
  [[gnu::always_inline]] void assign(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kInPlace) {
      copy_short(bytes);
      in_place_size_ = static_cast<std::uint8_t>(bytes.size());
      return;
    }
    in_place_size_ = 0;
    append(bytes);
  }
  void append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (in_place_size_ != kOnHeap && in_place_size_ + bytes.size() <= kInPlace) {
      std::memcpy(bytes_ + in_place_size_, bytes.data(), bytes.size());
      in_place_size_ = static_cast<std::uint8_t>(in_place_size_ + bytes.size());
      return;
    }
    const std::size_t size = view().size();
    reserve(size + bytes.size());
    std::memcpy(heap_data() + size, bytes.data(), bytes.size());
    set_heap(heap_data(), size + bytes.size());
  }
  // Room for `size` bytes in all.
  void reserve(std::size_t size) {
    if (size <= capacity()) return;
    const std::span<const std::uint8_t> old = view();
    const std::size_t grown = std::max(size, 2 * capacity());
    auto* block = static_cast<std::uint8_t*>(allocate(sizeof(std::size_t) + grown));
    std::memcpy(block, &grown, sizeof grown);
    std::uint8_t* data = block + sizeof(std::size_t);
    if (!old.empty()) std::memcpy(data, old.data(), old.size());
    const std::size_t old_size = old.size();
    release();
    set_heap(data, old_size);
    in_place_size_ = kOnHeap;
  }
  void copy_from(const Chars& other) { assign(other.view()); }
  void release() noexcept {
    if (in_place_size_ == kOnHeap) deallocate(heap_data() - sizeof(std::size_t));
    in_place_size_ = 0;
  }

 private:
  static constexpr std::uint8_t kOnHeap = 0xff;

  // Up to kInPlace bytes into place in copies of fixed size, which may
  // overlap: short strings are most strings, and a copy of variable size
  // costs more than they do.
  [[gnu::always_inline]] void copy_short(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* from = bytes.data();
    const std::size_t size = bytes.size();
    if (size >= 8) {
      std::memcpy(bytes_, from, 8);
      if (size > 16) std::memcpy(bytes_ + 8, from + 8, 8);
      std::memcpy(bytes_ + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
      std::memcpy(bytes_, from, 4);
      std::memcpy(bytes_ + size - 4, from + size - 4, 4);
    } else if (size != 0) {
      bytes_[0] = from[0];
      bytes_[size / 2] = from[size / 2];
      bytes_[size - 1] = from[size - 1];
    }
  }

  std::uint8_t* heap_data() const noexcept {
    std::uint8_t* data;
    std::memcpy(&data, bytes_, sizeof data);
    return data;
  }
  std::size_t heap_size() const noexcept {
    std::size_t size;
    std::memcpy(&size, bytes_ + sizeof(std::uint8_t*), sizeof size);
    return size;
  }
  void set_heap(std::uint8_t* data, std::size_t size) noexcept {
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof data, &size, sizeof size);
  }
  std::size_t capacity() const noexcept {
    if (in_place_size_ != kOnHeap) return kInPlace;
    std::size_t capacity;
    std::memcpy(&capacity, heap_data() - sizeof(std::size_t), sizeof capacity);
    return capacity;
  }

  // In place: the bytes. On the heap: the data pointer, then the size.
  alignas(8) std::uint8_t bytes_[kInPlace];
  std::uint8_t pad_;
  std::uint8_t in_place_size_;  // kOnHeap when on the heap
};

static_assert(sizeof(Chars) == 24);

// Values are plain data: one moves to other storage by copying its bytes,
// after which the old place is storage to reuse, never a value to destroy.
// Node by node: the few nodes of a typical container copy faster so than
// with one copy of variable size.
template <class Node>
void relocate(Node* to, const Node* from, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(static_cast<void*>(to + i), static_cast<const void*>(from + i), sizeof(Node));
  }
}

// A container's children in one heap array. Plain data; its owner releases it.
template <class Node>
struct Children {
  Node* data;
  std::size_t size;
  std::size_t capacity;

  std::span<Node> view() noexcept { return {data, size}; }
  std::span<const Node> view() const noexcept { return {data, size}; }
  void reserve(std::size_t count) {
    if (count <= capacity) return;
    auto* grown = static_cast<Node*>(allocate(count * sizeof(Node)));
    relocate(grown, data, size);
    if (data != nullptr) deallocate(data);
    data = grown;
    capacity = count;
  }
  // Takes `nodes` over at their exact size; they are left relocated.
  void adopt(std::span<Node> nodes) {
    *this = {nullptr, nodes.size(), nodes.size()};
    if (nodes.empty()) return;
    data = static_cast<Node*>(allocate(nodes.size() * sizeof(Node)));
    relocate(data, nodes.data(), nodes.size());
  }
  void push(Node&& node) { std::construct_at(next(), std::move(node)); }
  // Room for one more node at the end, counted in the size: a node is to be
  // constructed in it at once.
  [[gnu::always_inline]] Node* next() {
    if (size == capacity) [[unlikely]]
      reserve(std::max<std::size_t>(4, 2 * capacity));
    return data + size++;
  }
  void release() noexcept {
    std::destroy_n(data, size);
    if (data != nullptr) deallocate(data);
  }
};

template <class Node>
union NodePayload {
  std::uint64_t bits;  // an integer's argument or value, a double's bits
  Chars chars;
  Children<Node> children;
  struct {
    std::uint64_t number;
    Node* inner;
  } boxed;
};

// The base of a value of class Node whose kinds are KindT, with kNull the
// kind a value is left with when moved from. Node provides
// `static Holds holds(KindT)`.
template <class Node, class KindT, KindT kNull>
class NodeBase {
 public:
  KindT kind() const noexcept { return kind_; }

 protected:
  [[gnu::always_inline]] explicit NodeBase(KindT kind = kNull, bool flag = false) noexcept : kind_(kind), flag_(flag) {
    payload_.bits = 0;
  }
  NodeBase(const NodeBase& other) : kind_(other.kind_), flag_(other.flag_) { copy_payload(other); }
  [[gnu::always_inline]] NodeBase(NodeBase&& other) noexcept
      : kind_(other.kind_), flag_(other.flag_), payload_(other.payload_) {
    other.kind_ = kNull;
  }
  NodeBase& operator=(const NodeBase& other) {
    if (this != &other) *this = NodeBase(other);
    return *this;
  }
  NodeBase& operator=(NodeBase&& other) noexcept {
    if (this != &other) {
      if (Node::holds(kind_) != Holds::Scalar) release();
      kind_ = other.kind_;
      flag_ = other.flag_;
      payload_ = other.payload_;
      other.kind_ = kNull;
    }
    return *this;
  }
  [[gnu::always_inline]] ~NodeBase() {
    if (Node::holds(kind_) != Holds::Scalar) release();
  }

  void start_string(std::span<const std::uint8_t> bytes) { payload_.chars.assign(bytes); }
  static Node* box(Node&& inner) {
    return std::construct_at(static_cast<Node*>(allocate(sizeof(Node))), std::move(inner));
  }
  void start_children(std::size_t reserved) {
    payload_.children = {nullptr, 0, 0};
    payload_.children.reserve(reserved);
  }
  void adopt_children(std::span<Node> nodes) { payload_.children.adopt(nodes); }

 private:
  void copy_payload(const NodeBase& other) {
    switch (Node::holds(kind_)) {
      case Holds::Scalar: payload_.bits = other.payload_.bits; return;
      case Holds::String: payload_.chars.copy_from(other.payload_.chars); return;
      case Holds::Children:
        start_children(other.payload_.children.size);
        for (const Node& child : other.payload_.children.view()) payload_.children.push(Node(child));
        return;
      case Holds::Boxed: payload_.boxed = {other.payload_.boxed.number, box(Node(*other.payload_.boxed.inner))}; return;
    }
  }
  void release() noexcept {
    switch (Node::holds(kind_)) {
      case Holds::Scalar: return;
      case Holds::String: payload_.chars.release(); return;
      case Holds::Children: payload_.children.release(); return;
      case Holds::Boxed:
        std::destroy_at(payload_.boxed.inner);
        deallocate(payload_.boxed.inner);
        return;
    }
  }

  // Private to all but the value built on this base.
  friend Node;
  KindT kind_;
  bool flag_;  // what the kind leaves open in a bit: an integer's sign, a bool
  NodePayload<Node> payload_;
};

}  // namespace zolva::cbor::detail
