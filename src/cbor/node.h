// SPDX-License-Identifier: MIT
// The storage the two generic values (the item tree and the buffered form)
// share: 24 bytes of payload that hold a scalar, a string's bytes, the
// children of a container, or a number with one boxed child. The value
// around it keeps the kind and says which of the four its kind uses; copy,
// move and destruction switch on that.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "../base/memory.h"

namespace zolva::cbor::detail {

enum class Holds : std::uint8_t { Scalar, String, Children, Boxed };

template <class Node>
union NodePayload {
  std::uint64_t bits;  // an integer's argument or value, a double's or a bool's bits
  double number;
  Bytes string;
  Vector<Node> children;
  struct {
    std::uint64_t number;
    Node* inner;
  } boxed;

  NodePayload() noexcept : bits(0) {}
  ~NodePayload() {}
};

template <class Node>
Node* box(Node&& inner) {
  return std::construct_at(static_cast<Node*>(allocate(sizeof(Node))), std::move(inner));
}

template <class Node>
void construct_copy(Holds holds, NodePayload<Node>& to, const NodePayload<Node>& from) {
  switch (holds) {
    case Holds::Scalar: to.bits = from.bits; return;
    case Holds::String: std::construct_at(&to.string, from.string); return;
    case Holds::Children: std::construct_at(&to.children, from.children); return;
    case Holds::Boxed: to.boxed = {from.boxed.number, box(Node(*from.boxed.inner))}; return;
  }
}

// `from` is left holding a scalar.
template <class Node>
void construct_move(Holds holds, NodePayload<Node>& to, NodePayload<Node>& from) noexcept {
  switch (holds) {
    case Holds::Scalar: to.bits = from.bits; return;
    case Holds::String:
      std::construct_at(&to.string, std::move(from.string));
      std::destroy_at(&from.string);
      break;
    case Holds::Children:
      std::construct_at(&to.children, std::move(from.children));
      std::destroy_at(&from.children);
      break;
    case Holds::Boxed: to.boxed = from.boxed; break;
  }
  from.bits = 0;
}

template <class Node>
void destroy(Holds holds, NodePayload<Node>& payload) noexcept {
  switch (holds) {
    case Holds::Scalar: return;
    case Holds::String: std::destroy_at(&payload.string); return;
    case Holds::Children: std::destroy_at(&payload.children); return;
    case Holds::Boxed:
      std::destroy_at(payload.boxed.inner);
      deallocate(payload.boxed.inner);
      return;
  }
}

// The base of a value of class Node whose kinds are KindT, with kNull the
// kind a value is left with when moved from. Node provides
// `static Holds holds(KindT)`.
template <class Node, class KindT, KindT kNull>
class NodeBase {
 public:
  KindT kind() const noexcept { return kind_; }

 protected:
  explicit NodeBase(KindT kind = kNull, bool flag = false) noexcept : kind_(kind), flag_(flag) {}
  NodeBase(const NodeBase& other) : kind_(other.kind_), flag_(other.flag_) {
    construct_copy(Node::holds(kind_), payload_, other.payload_);
  }
  NodeBase(NodeBase&& other) noexcept : kind_(other.kind_), flag_(other.flag_) {
    construct_move(Node::holds(kind_), payload_, other.payload_);
    other.kind_ = kNull;
  }
  NodeBase& operator=(const NodeBase& other) {
    if (this != &other) *this = NodeBase(other);
    return *this;
  }
  NodeBase& operator=(NodeBase&& other) noexcept {
    if (this != &other) {
      destroy(Node::holds(kind_), payload_);
      kind_ = other.kind_;
      flag_ = other.flag_;
      construct_move(Node::holds(kind_), payload_, other.payload_);
      other.kind_ = kNull;
    }
    return *this;
  }
  ~NodeBase() { destroy(Node::holds(kind_), payload_); }

  KindT kind_;
  bool flag_;  // what the kind leaves open in a bit: an integer's sign, a bool
  NodePayload<Node> payload_;
};

}  // namespace zolva::cbor::detail
