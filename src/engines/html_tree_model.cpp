// The state of the model and the operations the rules share: the stack of open elements and
// the searches through it, the list of active formatting elements, text, and costs.
#include "engines/html_tree_model.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "engines/html_tree_sets.h"

namespace sondrel::engines {
namespace {

// The entries of the formatting list from `from` on that have the key `key`: how many, their
// attributes in all, and how many of them have the attributes `signature`. One pass without
// early exit, which the compiler vectorizes.
struct KeyCount {
  std::uint64_t entries = 0;
  std::uint64_t attributes = 0;
  std::uint64_t identical = 0;
};

KeyCount countKey(const std::vector<std::uint32_t>& words,
                  const std::vector<std::uint32_t>& signatures,
                  const std::vector<std::uint32_t>& attributes, std::size_t from, std::uint32_t key,
                  std::uint32_t signature) {
  KeyCount count;
  for (std::size_t i = from; i < words.size(); ++i) {
    // As 0 or 1 the match can be multiplied and masked instead of branched on. Two matching
    // entries with 2 and 3 attributes give entries 2 and attributes 5. The three vectors must be
    // equally long.
    const std::uint32_t match = (words[i] & kKeyMask) == key ? 1 : 0;
    count.entries += match;
    count.attributes += match * attributes[i];
    count.identical += match & (signatures[i] == signature ? 1 : 0);
  }
  return count;
}

}  // namespace

// The tag fills the low 8 bits and the namespace the bits above: tag 5 in namespace 1 gives 5 +
// 256 = 261. Tags must stay below 256 for keys to be distinct.
std::uint32_t TreeModel::keyOf(GumboTag tag, Namespace ns) {
  return static_cast<std::uint32_t>(tag) | static_cast<std::uint32_t>(ns) << 8;
}

// A word is the element's key plus one flag for each set it belongs to, so that a single pass over
// words_ can look for a tag and for the bounds of a search at once.
std::uint32_t TreeModel::wordOf(const Element& element) {
  // By tag and namespace, worked out once.
  static const auto kWords = [] {
    std::array<std::array<std::uint32_t, GUMBO_TAG_LAST + 1>, 3> table{};
    for (const Namespace ns : {Namespace::kHtml, Namespace::kSvg, Namespace::kMathml}) {
      for (int tag = 0; tag <= GUMBO_TAG_LAST; ++tag) {
        Element probe;
        probe.tag = static_cast<GumboTag>(tag);
        probe.ns = ns;
        std::uint32_t& word = table[static_cast<std::size_t>(ns)][tag];
        word = keyOf(probe.tag, ns);
        const auto flag = [&](const TagSet& set, std::uint32_t bit) {
          if (set.has(probe)) word |= bit;
        };
        flag(kScopeSet, kScopeFlag);
        flag(kListItemScopeSet, kListItemScopeFlag);
        flag(kButtonScopeSet, kButtonScopeFlag);
        flag(kTableScopeSet, kTableScopeFlag);
        flag(kSpecialSet, kSpecialFlag);
        flag(kDefinitionSet, kDefinitionFlag);
        flag(kImpliedEndSet, kImpliedEndFlag);
        flag(kHeadingSet, kHeadingFlag);
        // This set names the elements a select scope search passes through, so the flag goes to
        // all the others.
        if (!kSelectScopeSet.has(probe)) word |= kSelectScopeFlag;
        // The search for an open list item stops at special elements, save those listed as passed.
        if (kSpecialSet.has(probe) && !kListItemPassedSet.has(probe)) {
          word |= kListItemStopFlag;
        }
        // Tested by tag alone, in each namespace, to agree with resetMode.
        if (kModeSet.has(probe.tag)) word |= kModeFlag;
      }
    }
    return table;
  }();
  return kWords[static_cast<std::size_t>(element.ns)][element.tag];
}

// Pushing html here keeps the stack from ever being empty, as pop leaves the last element in
// place; current() and words_.back() rely on that.
TreeModel::TreeModel(std::uint64_t cap) : cap_(cap) {
  newId();  // id 0 is no element
  HtmlTag html;
  html.tag = GUMBO_TAG_HTML;
  push(html);
}

void TreeModel::charge(std::uint64_t nanoseconds) {
  // Adds without overflow and stops at the cap: with cap 100 and cost 70, a charge of 40 exceeds
  // the 30 left and gives 100.
  cost_ = nanoseconds > cap_ - std::min(cost_, cap_) ? cap_ : cost_ + nanoseconds;
}

void TreeModel::doctype(bool quirks) {
  // A doctype that comes after the page has started no longer changes the quirks setting.
  if (!started_) quirks_ = quirks;
  started_ = true;
  otherToken();
}

// A comment or a doctype: the HTML rules end table text before anything else.
void TreeModel::otherToken() {
  if (mode_ == Mode::kTableText && current().ns == Namespace::kHtml) endTableText();
}

TextKind TreeModel::startTag(const HtmlTag& tag) {
  // Reset for each start tag; a rule that opens raw text or plaintext sets it during dispatch, and
  // the result tells the caller how to read what follows.
  textKind_ = TextKind::kMarkup;
  dispatch({Kind::kStart, &tag});
  return textKind_;
}

void TreeModel::endTag(const HtmlTag& tag) { dispatch({Kind::kEnd, &tag}); }

void TreeModel::endOfFile() {
  // The token has no tag, so rules must test its kind before they use the pointer.
  dispatch({Kind::kEndOfFile, nullptr});
  charge(open_.size() * kElementCost / 8);  // the last pops
}

bool TreeModel::inForeignContent() const { return current().ns != Namespace::kHtml; }

bool TreeModel::isHtml(const Element& element, GumboTag tag) {
  return element.ns == Namespace::kHtml && element.tag == tag;
}

bool TreeModel::currentIs(GumboTag tag) const { return isHtml(current(), tag); }

void TreeModel::push(const HtmlTag& tag, Namespace ns) {
  Element element;
  element.tag = tag.tag;
  element.ns = ns;
  // The tag and namespace must be set by now, as the set looks at both.
  element.htmlIntegrationPoint =
      kSvgIntegrationSet.has(element) ||
      (ns == Namespace::kMathml && tag.tag == GUMBO_TAG_ANNOTATION_XML && tag.htmlEncoding);
  element.name = tag.foreignName;
  element.attributes = tag.attributes;
  element.attributeCount = tag.attributeCount;
  pushElement(element);
}

void TreeModel::pushImplied(GumboTag tag) {
  Element element;
  element.tag = tag;
  pushElement(element);
}

// Gives the element a fresh id whatever it held before; insertCopy keeps the id, which a reopened
// entry needs to stay linked to the list.
void TreeModel::pushElement(Element element) {
  textPending_ = printablePending_ = false;  // inserting an element puts pending text in a node
  element.id = newId();
  insertCopy(element);
}

void TreeModel::insertCopy(const Element& copy) {
  charge(kElementCost);
  // Foster parenting looks through the whole stack for the table to insert before.
  if (fosterParenting_ && kFosterTargetSet.has(current())) charge(open_.size() * kScanCost);
  insertOpen(open_.size(), copy);
}

// Additions to the stack come through here, which keeps open_, words_, openAt_ and templates_ in
// step. `at` may equal the size, to push on top.
void TreeModel::insertOpen(std::size_t at, const Element& element) {
  if (isHtml(element, GUMBO_TAG_TEMPLATE)) ++templates_;
  open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(at), element);
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(at), wordOf(element));
  // After the insertion, so that the new element and those it moved up get their indexes.
  renumberOpen(at);
}

void TreeModel::replaceOpen(std::size_t index, const Element& element) {
  // The old id must be marked absent, or it would still seem open at this index. Nothing moves, so
  // no other index changes.
  openAt_[open_[index].id] = kAbsent;
  open_[index] = element;  // of the same tag: its word stays
  openAt_[element.id] = static_cast<std::uint32_t>(index);
}

void TreeModel::renumberOpen(std::size_t from) {
  // gumbo moves the same pointers when it inserts or removes in the middle.
  charge((open_.size() - from) * kIndexCost);
  for (std::size_t i = from; i < open_.size(); ++i) {
    openAt_[open_[i].id] = static_cast<std::uint32_t>(i);
  }
}

// The push and pop charge for the element and end pending text, yet leave nothing open.
void TreeModel::insertVoid(const HtmlTag& tag) {
  push(tag);
  pop();
}

bool TreeModel::insertText(TextKind kind) {
  // The element holds only the text the tokenizer skips; its end tag closes it again.
  pushImplied(GUMBO_TAG_UNKNOWN);
  pop();
  textKind_ = kind;
  return false;
}

// Ids index both openAt_ and formattingAt_, so the two grow together. An id is not reused, and it
// is absent from stack and list until someone inserts it.
std::uint32_t TreeModel::newId() {
  openAt_.push_back(kAbsent);
  formattingAt_.push_back(kAbsent);
  return static_cast<std::uint32_t>(openAt_.size() - 1);
}

void TreeModel::pop() {
  if (open_.size() <= 1) return;             // the html element stays to the end
  textPending_ = printablePending_ = false;  // so does popping one
  removeOpen(open_.size() - 1);
}

void TreeModel::comment() {
  otherToken();
  textPending_ = printablePending_ = false;  // the comment is a node
}

// Counts as printable text whatever it holds, so a later frameset can no longer replace the body.
void TreeModel::cdata() {
  framesetOk_ = false;
  textPending_ = printablePending_ = true;
}

// Pops up to and including the innermost HTML element of this tag. Callers make sure that it is
// open; otherwise everything above html is popped and the page given up.
void TreeModel::popThrough(GumboTag tag) {
  while (open_.size() > 1) {
    const bool reached = currentIs(tag);
    pop();
    if (reached) return;
  }
  // gumbo would pop the html element and then the empty stack.
  unreadable();
}

// Gives up on the page by raising the cost to the cap. Processing does not stop here, so callers
// return or go on with a valid stack.
void TreeModel::unreadable() { charge(cap_); }

void TreeModel::removeOpen(std::size_t index) {
  // The index and template count are updated before the erase, while open_[index] is still this
  // element.
  openAt_[open_[index].id] = kAbsent;
  if (isHtml(open_[index], GUMBO_TAG_TEMPLATE)) --templates_;
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
  words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(index));
  renumberOpen(index);
}

// gumbo looks for an element from the bottom of the stack; the model knows where it is.
std::size_t TreeModel::indexOfOpen(std::uint32_t id) {
  const std::uint32_t at = openAt_[id];
  // Charges for the search from the bottom: an element at index 4 costs 5 steps, an absent one the
  // whole stack.
  charge((at == kAbsent ? open_.size() : at + 1) * kIndexCost);
  return at == kAbsent ? kNone : at;
}

// The search from the top stops at the target or at a bound, whichever comes first, and the word
// found tells which. With p at 2 and a bound at 4, it lands on 4 and the answer is false. An
// element that is both target and bound counts as found.
bool TreeModel::hasInScope(Scope scope, GumboTag target) {
  const std::uint32_t bound = scope == Scope::kElement    ? kScopeFlag
                              : scope == Scope::kListItem ? kListItemScopeFlag
                              : scope == Scope::kButton   ? kButtonScopeFlag
                              : scope == Scope::kTable    ? kTableScopeFlag
                                                          : kSelectScopeFlag;
  // GUMBO_TAG_LAST stands for any heading.
  const bool heading = target == GUMBO_TAG_LAST;
  // No single key fits all headings, so the flag alone finds them.
  const std::uint32_t key = heading ? kNoKey : keyOf(target, Namespace::kHtml);
  const std::size_t at = findDown(words_, words_.size(), key, bound | (heading ? kHeadingFlag : 0));
  charge((words_.size() - (at == kNone ? 0 : at)) * kScanCost);
  if (at == kNone) return false;
  return heading ? (words_[at] & kHeadingFlag) != 0 : (words_[at] & kKeyMask) == key;
}

bool TreeModel::hasInScope(GumboTag target) { return hasInScope(Scope::kElement, target); }

bool TreeModel::hasInTableScope(GumboTag target) { return hasInScope(Scope::kTable, target); }

bool TreeModel::hasOpenTemplate() {
  // The counter knows the answer at once; the charge stands for a look through the whole stack.
  charge(open_.size() * kScanCost);
  return templates_ > 0;
}

bool TreeModel::hasElementInScope(std::uint32_t id) {
  for (std::size_t i = open_.size(); i-- > 0;) {
    charge(kScanCost);
    // The id is compared before the bound, so an element that bounds the scope itself can still be
    // found.
    if (open_[i].id == id) return true;
    if ((words_[i] & kScopeFlag) != 0) return false;
  }
  return false;
}

// Stops at the first element that needs a real end tag or has the tag `except`. The html element
// must not be in kImpliedEndSet: pop would leave it in place and the loop would not end.
void TreeModel::generateImpliedEndTags(GumboTag except) {
  while ((words_.back() & kImpliedEndFlag) != 0 && !currentIs(except)) pop();
}

// The tag is spared by the first step so that popThrough can find it. It must be open, which
// callers learn from a scope test.
void TreeModel::closeElement(GumboTag tag) {
  generateImpliedEndTags(tag);
  popThrough(tag);
}

void TreeModel::closeParagraph() {
  if (hasInScope(Scope::kButton, GUMBO_TAG_P)) closeElement(GUMBO_TAG_P);
}

void TreeModel::closeListItem(bool listItem) {
  framesetOk_ = false;
  const std::uint32_t key = listItem ? keyOf(GUMBO_TAG_LI, Namespace::kHtml) : kNoKey;
  // For li the key finds the item; for dd and dt the flag finds either one. Both searches also end
  // at an element with the stop flag.
  const std::size_t at =
      findDown(words_, words_.size(), key, kListItemStopFlag | (listItem ? 0 : kDefinitionFlag));
  if (at == kNone) return;
  charge((words_.size() - at) * kScanCost);
  const std::uint32_t word = words_[at];
  if (listItem ? (word & kKeyMask) == key : (word & kDefinitionFlag) != 0) {
    // Closes by the tag found, not the one that arrived, since a dd may have to close a dt.
    closeElement(open_[at].tag);
  }
}

// False, with nothing changed, when no table is in scope. The mode is worked out after the pop,
// because resetMode reads what is left on the stack.
bool TreeModel::closeTable() {
  if (!hasInTableScope(GUMBO_TAG_TABLE)) return false;
  popThrough(GUMBO_TAG_TABLE);
  resetMode();
  return true;
}

// The cell must be open. Its formatting entries go with it, back to the last marker, so that they
// are not reopened in the next cell.
void TreeModel::closeCell(GumboTag cell) {
  generateImpliedEndTags();
  popThrough(cell);
  clearFormattingToMarker();
  mode_ = Mode::kRow;
}

void TreeModel::closeCurrentCell() {
  if (hasInTableScope(GUMBO_TAG_TD)) {
    closeCell(GUMBO_TAG_TD);
  } else if (hasInTableScope(GUMBO_TAG_TH)) {
    closeCell(GUMBO_TAG_TH);
  } else {
    unreadable();  // gumbo asserts there is a cell
  }
}

void TreeModel::closeSelect() {
  popThrough(GUMBO_TAG_SELECT);
  resetMode();
}

// Leaves an element of the context on top, or html when there is none.
void TreeModel::clearStackBackTo(Context context) {
  const TagSet& set = context == Context::kTable       ? kTableContextSet
                      : context == Context::kTableBody ? kTableBodyContextSet
                                                       : kRowContextSet;
  while (open_.size() > 1 && !set.has(current())) pop();
}

// Derives the mode from the innermost open element that decides one, which is needed after pops
// that may leave a table, a select or a template.
void TreeModel::resetMode() {
  for (std::size_t end = words_.size();;) {
    const std::size_t at = findDown(words_, end, kNoKey, kModeFlag);
    charge((end - (at == kNone ? 0 : at)) * kScanCost);
    if (at == kNone) {
      mode_ = Mode::kBody;
      return;
    }
    // The next search starts below this element, so that passing over a template does not find it
    // again.
    end = at;
    // Like gumbo, by tag alone, whatever the namespace. Only html can be the last element.
    switch (open_[at].tag) {
      case GUMBO_TAG_SELECT:
        mode_ = Mode::kSelect;
        // A select within a table gets the mode for that, unless a template lies between them.
        for (std::size_t j = at; j > 0; --j) {
          if (isHtml(open_[j], GUMBO_TAG_TEMPLATE)) break;
          if (isHtml(open_[j], GUMBO_TAG_TABLE)) {
            mode_ = Mode::kSelectInTable;
            break;
          }
        }
        return;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        mode_ = Mode::kCell;
        return;
      case GUMBO_TAG_TR:
        mode_ = Mode::kRow;
        return;
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
        mode_ = Mode::kTableBody;
        return;
      case GUMBO_TAG_CAPTION:
        mode_ = Mode::kCaption;
        return;
      case GUMBO_TAG_COLGROUP:
        mode_ = Mode::kColumnGroup;
        return;
      case GUMBO_TAG_TABLE:
        mode_ = Mode::kTable;
        return;
      case GUMBO_TAG_TEMPLATE:
        if (templateModes_.empty()) continue;
        mode_ = templateModes_.back();
        return;
      case GUMBO_TAG_HEAD:
        mode_ = Mode::kInHead;
        return;
      case GUMBO_TAG_BODY:
        mode_ = Mode::kBody;
        return;
      case GUMBO_TAG_FRAMESET:
        mode_ = Mode::kFrameset;
        return;
      default:
        // Before the body is open, what follows depends on whether the head has been seen.
        mode_ = headSeen_ ? Mode::kAfterHead : Mode::kBeforeHead;
        return;  // html
    }
  }
}

void TreeModel::mergeAttributes(std::uint64_t& into, const HtmlTag& tag) {
  // Each attribute of the tag is looked for among the element's, which it joins when new.
  charge(tag.attributeCount * into * kMatchCost);
  into += tag.attributeCount;
}

void TreeModel::addFormatting(const Element& element, const std::string& signature) {
  // The Noah's ark clause: of three entries since the last marker that match the new one in
  // tag and attributes, the earliest goes. gumbo compares the attributes of each entry of the
  // same tag.
  const std::size_t from = entriesSinceMarker();
  const std::uint32_t key = keyOf(element.tag, element.ns);
  // Each distinct signature gets the next number, starting from 0, and a known one keeps its own.
  // Attribute lists can then be compared as single integers.
  const std::uint32_t id =
      signatures_.try_emplace(signature, static_cast<std::uint32_t>(signatures_.size()))
          .first->second;
  const KeyCount count =
      countKey(formattingWords_, formattingSignatures_, formattingAttributes_, from, key, id);
  // For 2 entries with 5 attributes in all and a new element with 3, that is 2 + 5 * 3 = 17
  // matches, plus the new element's attribute bytes once per entry.
  charge((count.entries + count.attributes * element.attributeCount) * kMatchCost +
         count.entries * element.attributes.size());
  if (count.identical >= 3) {
    std::size_t earliest = from;
    // Needs no end test, as at least three such entries were just counted from here on. Words in
    // this list carry no flags, so they are compared unmasked.
    while (formattingWords_[earliest] != key || formattingSignatures_[earliest] != id) {
      ++earliest;
    }
    eraseFormatting(earliest);
  }
  insertFormatting(formatting_.size(), element, id);
}

void TreeModel::addMarker() {
  // Called for its charge; the position is not needed.
  entriesSinceMarker();
  Element marker;
  marker.id = kMarker;
  insertFormatting(formatting_.size(), marker, kMarker);
}

// Returns the index of the first entry after the last marker, or 0 without one. With 10 entries
// and the marker at 6 it charges for 4 and returns 7.
std::size_t TreeModel::entriesSinceMarker() {
  const std::size_t marker = findDown(formattingWords_, formatting_.size(), kNoKey, kMarkerFlag);
  const std::size_t from = marker == kNone ? 0 : marker;
  charge((formatting_.size() - from) * kEntryCost);
  return marker == kNone ? 0 : marker + 1;
}

// Removes the last marker too; without a marker the whole list is emptied.
void TreeModel::clearFormattingToMarker() {
  while (!formatting_.empty()) {
    const bool marker = formatting_.back().id == kMarker;
    eraseFormatting(formatting_.size() - 1);
    if (marker) return;
  }
}

std::size_t TreeModel::lastFormatting(GumboTag tag) {
  const std::size_t at =
      findDown(formattingWords_, formatting_.size(), keyOf(tag, Namespace::kHtml), kMarkerFlag);
  charge((formatting_.size() - (at == kNone ? 0 : at)) * kEntryCost);
  // Reaching the marker first means no such entry: formatting from before it is out of reach.
  return at == kNone || formattingWords_[at] == kMarkerWord ? kNone : at;
}

std::size_t TreeModel::indexOfFormatting(std::uint32_t id) {
  const std::uint32_t at = formattingAt_[id];
  charge((at == kAbsent ? formatting_.size() : at + 1) * kIndexCost);
  return at == kAbsent ? kNone : at;
}

void TreeModel::setFormatting(std::size_t index, const Element& element) {
  // Markers share one id that newId did not issue, so they have no slot in formattingAt_.
  if (formatting_[index].id != kMarker) formattingAt_[formatting_[index].id] = kAbsent;
  formatting_[index] = element;  // a copy of the entry: its words stay
  formattingAt_[element.id] = static_cast<std::uint32_t>(index);
}

// The entries, words, signatures and attribute counts are parallel vectors and must change
// together, at the same index.
void TreeModel::insertFormatting(std::size_t index, const Element& element,
                                 std::uint32_t signature) {
  const auto at = static_cast<std::ptrdiff_t>(index);
  formatting_.insert(formatting_.begin() + at, element);
  formattingWords_.insert(formattingWords_.begin() + at,
                          element.id == kMarker ? kMarkerWord : keyOf(element.tag, element.ns));
  formattingSignatures_.insert(formattingSignatures_.begin() + at, signature);
  formattingAttributes_.insert(formattingAttributes_.begin() + at, element.attributeCount);
  renumberFormatting(index);
}

void TreeModel::eraseFormatting(std::size_t index) {
  // An index past the end is ignored, so callers can erase without testing it first.
  if (index >= formatting_.size()) return;
  if (formatting_[index].id != kMarker) formattingAt_[formatting_[index].id] = kAbsent;
  const auto at = static_cast<std::ptrdiff_t>(index);
  formatting_.erase(formatting_.begin() + at);
  formattingWords_.erase(formattingWords_.begin() + at);
  formattingSignatures_.erase(formattingSignatures_.begin() + at);
  formattingAttributes_.erase(formattingAttributes_.begin() + at);
  renumberFormatting(index);
}

void TreeModel::renumberFormatting(std::size_t from) {
  charge((formatting_.size() - from) * kIndexCost);
  for (std::size_t i = from; i < formatting_.size(); ++i) {
    if (formatting_[i].id != kMarker) {
      formattingAt_[formatting_[i].id] = static_cast<std::uint32_t>(i);
    }
  }
}

// Reopens the entries that follow the last marker or open element. With b open and i and u closed,
// `first` moves back from u to i, and i then u are pushed, so that u nests in i as before. Nothing
// happens when the last entry is a marker or still open.
void TreeModel::reconstructFormatting() {
  if (formatting_.empty()) return;
  const auto isOpenEntry = [&](const Element& entry) {
    charge(open_.size() * kIndexCost);
    return entry.id == kMarker || openAt_[entry.id] != kAbsent;
  };
  std::size_t first = formatting_.size() - 1;
  if (isOpenEntry(formatting_[first])) return;
  while (first > 0 && !isOpenEntry(formatting_[first - 1])) --first;
  for (std::size_t i = first; i < formatting_.size(); ++i) {
    // The entry takes the copy's new id before the same entry is pushed, so list and stack name
    // the same element.
    setFormatting(i, copyOf(formatting_[i]));
    insertCopy(formatting_[i]);
  }
}

// The copy keeps tag, namespace and attributes under a new id. It is in neither stack nor list
// until the caller puts it there.
TreeModel::Element TreeModel::copyOf(const Element& element) {
  ++copies_;
  charge(kCopyCost + element.attributeCount * kCopyAttributeCost +
         element.attributes.size() * kCopyByteCost);
  Element copy = element;
  copy.id = newId();
  return copy;
}

}  // namespace sondrel::engines
