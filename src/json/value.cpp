/*
 * Builds objects whose members are sorted by key with no key repeated, looks members up in them by
 * binary search, and compares, copies and destroys nested values. Members that arrive in order are
 * taken over as they are; others go through a list of kept positions, which a memo can carry to
 * the next object with the same keys. Comparison works from a list of pairs still to check.
 * Copying and destruction recurse for a limited number of levels, then switch to such a list, so
 * input nesting cannot exhaust the call stack.
 */
#include "json/value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>

namespace sondrel::json {

namespace {

bool keyLess(std::string_view a, std::string_view b) { return compareKeys(a, b) < 0; }

using PendingPairs = std::vector<std::pair<const Value*, const Value*>>;

// Copying and destruction recurse up to this depth and handle the rest iteratively.
constexpr int kRecursionLimit = 64;
// Counts the copies of non-empty containers now nested on this thread's call stack. Being per
// thread, one thread's depth does not push another onto the list path.
thread_local int copyDepth = 0;
thread_local int destroyDepth = 0;

// Copies the held alternative straight into `to`, which holds null. Variant assignment
// would copy into a temporary first and then move it over.
template <class Variant>
void copyHeld(Variant& to, const Variant& from) {
  std::visit([&to](const auto& held) { to.template emplace<std::decay_t<decltype(held)>>(held); },
             from);
}

// Counts one level of recursion for as long as it lives, so the counter also comes back down when
// a copy throws.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(++depth) {}
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

// Replies usually arrive with sorted, unique keys: checked before paying for a sort.
bool ascendingKeys(std::span<const Object::Member> members) {
  // Equal neighbours count as out of order too, so a repeated key leads to the path that drops
  // duplicates.
  const auto notAscending = [](const Object::Member& a, const Object::Member& b) {
    return !keyLess(a.first, b.first);
  };
  return std::adjacent_find(members.begin(), members.end(), notAscending) == members.end();
}

// Compares position by position: the same keys in another order do not match, since the memo's
// positions would then be wrong.
bool sameKeys(std::span<const Object::Member> members, std::span<const Text> keys) {
  if (members.size() != keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (compareKeys(members[i].first, keys[i]) != 0) return false;
  }
  return true;
}

// The input positions of the members to keep, in key order: equal keys stay in input order,
// and the last one of each run wins.
void keptInKeyOrder(std::span<const Object::Member> members, std::vector<std::uint32_t>& kept) {
  kept.resize(members.size());
  std::iota(kept.begin(), kept.end(), 0);
  // std::sort is not stable, so the position breaks ties. For keys b, a, b the sorted positions
  // are 1, 0, 2; the loop below drops 0, as 2 has the same key, and leaves 1, 2.
  std::sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int byKey = compareKeys(members[a].first, members[b].first);
    return byKey < 0 || (byKey == 0 && a < b);
  });
  const auto sameKey = [&](std::uint32_t a, std::uint32_t b) {
    return members[a].first == members[b].first;
  };
  // Of each run of equal keys only the last position stays.
  std::size_t out = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i + 1 < kept.size() && sameKey(kept[i], kept[i + 1])) continue;
    kept[out++] = kept[i];
  }
  kept.resize(out);
}

}  // namespace

// An empty text gets a literal, not a heap block, which agrees with the constructor leaving it
// unowned: the destructor must not delete it.
const char* Text::copyOf(std::string_view s) {
  if (s.empty()) return "";
  // sizeOf runs before the allocation, so a text that is too long throws with nothing to free.
  char* bytes = new char[sizeOf(s)];
  std::memcpy(bytes, s.data(), s.size());
  return bytes;
}

std::uint32_t Text::sizeOf(std::string_view s) {
  // Replies are read up to a few megabytes; nothing this long is ever built.
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("json text");
  return static_cast<std::uint32_t>(s.size());
}

Object Object::fromMembers(std::vector<Member> members) {
  Object object;
  if (ascendingKeys(members)) {
    object.members_ = std::move(members);
    return object;
  }
  std::vector<std::uint32_t> kept;
  keptInKeyOrder(members, kept);
  // Values that lost to a later duplicate stay behind in `members` and are freed with it.
  object.takeInOrder(members, kept);
  return object;
}

Object Object::fromMembers(std::span<Member> members, KeyOrderMemo& memo) {
  Object object;
  if (ascendingKeys(members)) {
    object.members_.assign(std::make_move_iterator(members.begin()),
                           std::make_move_iterator(members.end()));
    return object;
  }
  // Members already in order returned above without touching the memo, so it still describes the
  // last unordered object.
  if (!sameKeys(members, memo.keys_)) {
    keptInKeyOrder(members, memo.kept_);
    memo.keys_.clear();
    // Copying a key gives the memo its own bytes, so it does not depend on the storage this
    // object's keys borrow from.
    for (const Member& member : members) memo.keys_.push_back(member.first);
    memo.slots_.clear();
    // Slots invert the kept positions: keys c, a, b give kept 1, 2, 0 and slots 2, 0, 1. With a
    // repeated key some position has no place, so slots stay empty and placeable() is 0, while the
    // kept positions still serve the next object with these keys.
    if (memo.kept_.size() == members.size()) {
      memo.slots_.resize(members.size());
      for (std::uint32_t slot = 0; slot < memo.kept_.size(); ++slot) {
        memo.slots_[memo.kept_[slot]] = slot;
      }
    }
  }
  object.takeInOrder(members, memo.kept_);
  return object;
}

// The order is not checked here; find and set search by halves and would miss keys if it were
// wrong.
Object Object::inKeyOrder(std::vector<Member> members) noexcept {
  Object object;
  object.members_ = std::move(members);
  return object;
}

void Object::takeInOrder(std::span<Member> members, std::span<const std::uint32_t> kept) {
  members_.reserve(kept.size());
  for (const std::uint32_t i : kept) members_.push_back(std::move(members[i]));
}

const Value* Object::find(std::string_view key) const {
  const auto it =
      std::lower_bound(members_.begin(), members_.end(), key,
                       [](const Member& m, std::string_view k) { return keyLess(m.first, k); });
  // The search stops at the first key not below the one sought, which may be a greater key or the
  // end.
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

// Inserting at the search position keeps the order, but shifts later members and may reallocate,
// so pointers obtained from find may no longer be valid. Replacing keeps the existing key.
void Object::set(std::string_view key, Value value) {
  const auto it =
      std::lower_bound(members_.begin(), members_.end(), key,
                       [](const Member& m, std::string_view k) { return keyLess(m.first, k); });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, Text(key), std::move(value));
  }
}

namespace {

bool sameMembers(const Object& a, const Object& b, PendingPairs& pending) {
  if (a.size() != b.size()) return false;
  // Both sides are sorted with unique keys, so equal objects line up member by member.
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first) return false;
    pending.emplace_back(&x->second, &y->second);
  }
  return true;
}

// Compares one level; the children still to compare go to `pending`.
bool sameNode(const Value& a, const Value& b, PendingPairs& pending) {
  // An integer 1 and a double 1.0 differ here by kind; number texts compare by their characters,
  // so 1 and 1.0 differ there as well.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::null:
      return true;
    case Value::Kind::boolean:
      return *a.getBool() == *b.getBool();
    case Value::Kind::numberText:
      return *a.getNumberText() == *b.getNumberText();
    case Value::Kind::integer:
      return *a.getInt() == *b.getInt();
    case Value::Kind::floatingPoint:
      return *a.getDouble() == *b.getDouble();
    case Value::Kind::string:
      return *a.getString() == *b.getString();
    case Value::Kind::array: {
      const Array& x = *a.getArray();
      const Array& y = *b.getArray();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
      return true;
    }
    case Value::Kind::object:
      return sameMembers(*a.getObject(), *b.getObject(), pending);
  }
  return false;
}

bool drain(PendingPairs& pending) {
  while (!pending.empty()) {
    // The pair is copied out before it is popped, as sameNode may add to the list and reallocate
    // it.
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (!sameNode(*a, *b, pending)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Object& a, const Object& b) {
  PendingPairs pending;
  return sameMembers(a, b, pending) && drain(pending);
}

bool operator==(const Value& a, const Value& b) {
  PendingPairs pending;
  return sameNode(a, b, pending) && drain(pending);
}

// Takes out just the children that have children themselves. What remains is leaves and emptied
// containers, so clearing destroys them without going deeper.
void Value::moveChildrenTo(std::vector<Value>& pending) {
  if (Array* a = getArray()) {
    for (Value& child : *a) {
      if (child.hasChildren()) pending.push_back(std::move(child));
    }
    a->clear();
  } else if (Object* o = getObject()) {
    for (Object::Member& member : o->members_) {
      if (member.second.hasChildren()) pending.push_back(std::move(member.second));
    }
    o->members_.clear();
  }
}

// `held` starts as null, which copyHeld requires. Copying a container calls this constructor again
// for each child, which is how the depth grows.
Value::Value(const Value& other) : held() {
  if (!other.hasChildren()) {
    copyHeld(held, other.held);
    return;
  }
  if (copyDepth < kRecursionLimit) {
    const DepthGuard guard(copyDepth);
    copyHeld(held, other.held);
    return;
  }
  // Each container is made with empty slots, which are filled from the list.
  std::vector<std::pair<Value*, const Value*>> pending;
  copyOneLevel(other, pending);
  while (!pending.empty()) {
    const auto [to, from] = pending.back();
    pending.pop_back();
    to->copyOneLevel(*from, pending);
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is finished before the old value is released, so `other` may be a child of this
  // value, and a copy that throws leaves this value unchanged.
  if (this != &other) *this = Value(other);
  return *this;
}

// Expects this value to be null. The list keeps pointers to the new slots, so each container gets
// its full size or capacity first and does not grow afterwards.
void Value::copyOneLevel(const Value& from, std::vector<std::pair<Value*, const Value*>>& pending) {
  if (const Array* a = from.getArray()) {
    Array& to = held.emplace<Array>(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) pending.emplace_back(&to[i], &(*a)[i]);
  } else if (const Object* o = from.getObject()) {
    Object& to = held.emplace<Object>();
    to.members_.reserve(o->size());
    for (const Object::Member& member : *o) to.members_.emplace_back(member.first, Value());
    for (std::size_t i = 0; i < o->size(); ++i) {
      pending.emplace_back(&to.members_[i].second, &o->members_[i].second);
    }
  } else {
    copyHeld(held, from.held);
  }
}

void Value::destroyChildren() {
  if (destroyDepth < kRecursionLimit) {
    const DepthGuard guard(destroyDepth);
    // Replacing the container with null destroys its children, whose destructors come back here
    // one level deeper.
    held.emplace<std::nullptr_t>();
    return;
  }
  // Deep below here: children with children of their own wait in a list, so nesting depth
  // never becomes stack depth.
  std::vector<Value> pending;
  moveChildrenTo(pending);
  while (!pending.empty()) {
    // Moved to a local first, because moveChildrenTo may reallocate the list. By the end of the
    // pass it has no children left, so its destructor does not enter destroyChildren again.
    Value last = std::move(pending.back());
    pending.pop_back();
    last.moveChildrenTo(pending);
  }
}

}  // namespace sondrel::json
