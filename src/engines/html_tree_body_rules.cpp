// The body rules of gumbo's tree builder, with the adoption agency that misnested formatting
// end tags go through.
#include <algorithm>

#include "engines/html_tree_model.h"
#include "engines/html_tree_sets.h"

namespace sondrel::engines {

// Applies one body token to the model: the stack of open elements, the list of active formatting
// elements and the insertion mode change and costs are charged, but no nodes are built. Tags go on
// to bodyStartTag or bodyEndTag, and a true result asks for the same token to be handled again
// under the state they left. Start rules that reopen formatting do so before they push, so the new
// element lands inside it. End rules that call closeElement test scope first, since closing an
// element that is not open makes the page unreadable.
bool TreeModel::inBody(const Token& token) {
  if (token.kind == Kind::kEndOfFile) {
    charge(open_.size() * kScanCost);
    return !templateModes_.empty() && inTemplate(token);
  }
  return token.kind == Kind::kStart ? bodyStartTag(token) : bodyEndTag(token);
}

// The sets are tried in order before the switch, so a tag found in one of them does not reach the
// cases below.
bool TreeModel::bodyStartTag(const Token& token) {
  const HtmlTag& tag = *token.tag;
  const GumboTag t = tag.tag;
  if (kHeadStartSet.has(t)) return inHead(token);
  if (kBlockStartSet.has(t)) {
    closeParagraph();
    push(tag);
    return false;
  }
  if (kHeadingSet.has(t)) {
    closeParagraph();
    // Only the current element is tested, after any paragraph is closed: with h1 and p open, an h2
    // closes the p, then the h1, and becomes its sibling.
    if ((words_.back() & kHeadingFlag) != 0) pop();
    push(tag);
    return false;
  }
  if (kFormattingStartSet.has(t)) {
    reconstructFormatting();
    push(tag);
    // Must follow the push: the entry takes the id of the element just opened, which is what ties
    // the list to the stack.
    addFormatting(current(), tag.signature);
    return false;
  }
  if (kObjectSet.has(t)) {
    reconstructFormatting();
    push(tag);
    // The marker keeps formatting from outside from being reopened in here; the end tag clears the
    // list back to it.
    addMarker();
    framesetOk_ = false;
    return false;
  }
  if (kVoidReconstructingSet.has(t)) {
    reconstructFormatting();
    insertVoid(tag);
    framesetOk_ = false;
    return false;
  }
  if (kTableStructureSet.has(t)) return false;
  switch (t) {
    case GUMBO_TAG_HTML:
      if (!hasOpenTemplate()) mergeAttributes(htmlAttributes_, tag);
      return false;
    case GUMBO_TAG_BODY:
      if (open_.size() < 2 || !isHtml(open_[1], GUMBO_TAG_BODY) || hasOpenTemplate()) {
        return false;
      }
      framesetOk_ = false;
      mergeAttributes(bodyAttributes_, tag);
      return false;
    case GUMBO_TAG_FRAMESET:
      if (open_.size() < 2 || !isHtml(open_[1], GUMBO_TAG_BODY) || !framesetOk_) return false;
      while (open_.size() > 1) pop();
      clearFormattingToMarker();
      push(tag);
      mode_ = Mode::kFrameset;
      return false;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
      closeParagraph();
      push(tag);
      framesetOk_ = false;
      return false;
    case GUMBO_TAG_FORM:
      // form_ is the id of the open form, 0 for none. A form inside a form is ignored, while forms
      // in a template are not tracked.
      if (form_ != 0 && !hasOpenTemplate()) return false;
      closeParagraph();
      push(tag);
      if (!hasOpenTemplate()) form_ = current().id;
      return false;
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
      closeListItem(t == GUMBO_TAG_LI);
      closeParagraph();
      push(tag);
      return false;
    case GUMBO_TAG_PLAINTEXT:
      closeParagraph();
      push(tag);
      textKind_ = TextKind::kPlaintext;
      return false;
    case GUMBO_TAG_BUTTON:
      // Closes one open button and asks for the tag again; the new button is pushed once none is
      // left in scope.
      if (hasInScope(GUMBO_TAG_BUTTON)) {
        closeElement(GUMBO_TAG_BUTTON);
        return true;
      }
      reconstructFormatting();
      push(tag);
      framesetOk_ = false;
      return false;
    case GUMBO_TAG_A:
      if (lastFormatting(GUMBO_TAG_A) != kNone) {
        adoptionAgency(GUMBO_TAG_A);
        // The agency returns early when the anchor is out of scope, so it may still be listed and
        // open. It then leaves both list and stack, and its id is saved first because the erase
        // shifts the entries.
        if (const std::size_t anchor = lastFormatting(GUMBO_TAG_A); anchor != kNone) {
          const std::uint32_t id = formatting_[anchor].id;
          eraseFormatting(anchor);
          if (const std::size_t index = indexOfOpen(id); index != kNone) removeOpen(index);
        }
      }
      reconstructFormatting();
      push(tag);
      addFormatting(current(), tag.signature);
      return false;
    case GUMBO_TAG_NOBR:
      reconstructFormatting();
      if (hasInScope(GUMBO_TAG_NOBR)) {
        adoptionAgency(GUMBO_TAG_NOBR);
        // The agency may have closed formatting elements whose entries stay listed, so they are
        // reopened once more.
        reconstructFormatting();
      }
      push(tag);
      addFormatting(current(), tag.signature);
      return false;
    case GUMBO_TAG_TABLE:
      if (!quirks_) closeParagraph();
      push(tag);
      framesetOk_ = false;
      mode_ = Mode::kTable;
      return false;
    case GUMBO_TAG_INPUT:
      reconstructFormatting();
      insertVoid(tag);
      if (!tag.hiddenInput) framesetOk_ = false;
      return false;
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
      insertVoid(tag);
      return false;
    case GUMBO_TAG_HR:
      closeParagraph();
      insertVoid(tag);
      framesetOk_ = false;
      return false;
    case GUMBO_TAG_ISINDEX:
      // A form around a rule, a label with an input and another rule, all closed again.
      if (form_ != 0 && !hasOpenTemplate()) return false;
      closeParagraph();
      framesetOk_ = false;
      charge(5 * kElementCost);
      if (!hasOpenTemplate()) form_ = 0;
      return false;
    case GUMBO_TAG_TEXTAREA:
      framesetOk_ = false;
      return insertText(TextKind::kRcdata);
    case GUMBO_TAG_XMP:
      closeParagraph();
      reconstructFormatting();
      framesetOk_ = false;
      return insertText(TextKind::kRawtext);
    case GUMBO_TAG_IFRAME:
      framesetOk_ = false;
      return insertText(TextKind::kRawtext);
    case GUMBO_TAG_NOEMBED:
      return insertText(TextKind::kRawtext);
    case GUMBO_TAG_SELECT:
      reconstructFormatting();
      push(tag);
      framesetOk_ = false;
      mode_ = mode_ == Mode::kTable || mode_ == Mode::kCaption || mode_ == Mode::kTableBody ||
                      mode_ == Mode::kRow || mode_ == Mode::kCell
                  ? Mode::kSelectInTable
                  : Mode::kSelect;
      return false;
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
      if (currentIs(GUMBO_TAG_OPTION)) pop();
      reconstructFormatting();
      push(tag);
      return false;
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RTC:
      if (hasInScope(GUMBO_TAG_RUBY)) {
        // An rt or rp may stay inside an open rtc; for the others GUMBO_TAG_LAST spares no
        // element.
        generateImpliedEndTags(t == GUMBO_TAG_RT || t == GUMBO_TAG_RP ? GUMBO_TAG_RTC
                                                                      : GUMBO_TAG_LAST);
      }
      push(tag);
      return false;
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SVG:
      reconstructFormatting();
      push(tag, t == GUMBO_TAG_MATH ? Namespace::kMathml : Namespace::kSvg);
      if (tag.selfClosing) pop();
      return false;
    default:
      reconstructFormatting();
      push(tag);
      return false;
  }
}

bool TreeModel::bodyEndTag(const Token& token) {
  const GumboTag t = token.tag->tag;
  if (kBlockEndSet.has(t)) {
    if (hasInScope(t)) closeElement(t);
    return false;
  }
  if (kFormattingEndSet.has(t)) {
    adoptionAgency(t);
    return false;
  }
  if (kHeadingSet.has(t)) {
    // Any open heading will do, so an h2 end tag also closes an h1.
    if (!hasInScope(Scope::kElement, GUMBO_TAG_LAST)) {
      return false;
    }
    generateImpliedEndTags();
    while (open_.size() > 1) {
      const bool heading = (words_.back() & kHeadingFlag) != 0;
      pop();
      if (heading) break;
    }
    return false;
  }
  if (kObjectSet.has(t)) {
    if (!hasInTableScope(t)) return false;
    closeElement(t);
    clearFormattingToMarker();
    return false;
  }
  switch (t) {
    case GUMBO_TAG_TEMPLATE:
      return inHead(token);
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HTML:
      if (!hasInScope(GUMBO_TAG_BODY)) return false;
      charge(open_.size() * kScanCost);
      // Nothing is popped: body and whatever is open in it stay on the stack.
      mode_ = Mode::kAfterBody;
      return t == GUMBO_TAG_HTML;
    case GUMBO_TAG_FORM: {
      if (hasOpenTemplate()) {
        if (!hasInScope(GUMBO_TAG_FORM)) return false;
        generateImpliedEndTags();
        if (currentIs(GUMBO_TAG_FORM)) popThrough(GUMBO_TAG_FORM);
        return false;
      }
      const std::uint32_t form = form_;
      // The form is forgotten even when the end tag is then ignored for being out of scope.
      form_ = 0;
      if (form == 0 || !hasElementInScope(form)) return false;
      generateImpliedEndTags();
      // Takes out the form alone: in form, div, an end tag for the form leaves the div open.
      if (const std::size_t index = indexOfOpen(form); index != kNone) removeOpen(index);
      return false;
    }
    case GUMBO_TAG_P:
      if (!hasInScope(Scope::kButton, GUMBO_TAG_P)) {
        // With no paragraph to close, one is opened and the token repeated, which leaves an empty
        // paragraph.
        pushImplied(GUMBO_TAG_P);
        return true;
      }
      closeElement(GUMBO_TAG_P);
      return false;
    case GUMBO_TAG_LI:
      if (hasInScope(Scope::kListItem, GUMBO_TAG_LI)) closeElement(GUMBO_TAG_LI);
      return false;
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
      if (hasInScope(t)) closeElement(t);
      return false;
    case GUMBO_TAG_BR:
      reconstructFormatting();
      pushImplied(GUMBO_TAG_BR);
      pop();
      return false;
    default:
      break;
  }
  // Any other end tag closes the innermost element of its name, unless a special element
  // is open inside that one.
  const std::uint32_t key = keyOf(t, Namespace::kHtml);
  // Lands on the nearest element with this key or the special flag. In span, div the end tag of
  // the span lands on the div, which is special, and is ignored.
  const std::size_t at = findDown(words_, words_.size(), key, kSpecialFlag);
  if (at == kNone) return false;
  charge((words_.size() - at) * kScanCost);
  if ((words_[at] & kKeyMask) != key) return false;
  generateImpliedEndTags(t);
  while (open_.size() > at) pop();
  return false;
}

// Closes a formatting element even when a special element was opened inside it, by putting a copy
// of it inside that block. For html, body, b, p and the end tag of b, the first round makes html,
// body, p, b with a new b; the second finds no block within that b, pops it and drops its entry,
// leaving p open without bold.
void TreeModel::adoptionAgency(GumboTag subject) {
  if (isHtml(current(), subject) && indexOfFormatting(current().id) == kNone) {
    pop();
    return;
  }
  for (int outer = 0; outer < 8; ++outer) {
    const std::size_t entry = lastFormatting(subject);
    if (entry == kNone) return;
    // A copy, since the list changes below while the element is still needed.
    const Element element = formatting_[entry];
    const std::size_t elementIndex = indexOfOpen(element.id);
    if (elementIndex == kNone) {
      eraseFormatting(indexOfFormatting(element.id));
      return;
    }
    if (!hasInScope(element.tag)) return;
    std::size_t block = kNone;
    // Takes the special element nearest above the formatting element's index, hence the outermost
    // one inside it.
    for (std::size_t j = elementIndex; j < words_.size(); ++j) {
      if ((words_[j] & kSpecialFlag) != 0) {
        block = j;
        break;
      }
    }
    charge(((block == kNone ? words_.size() : block + 1) - elementIndex) * kScanCost);
    // Without a block, popping through the element is enough. Formatting elements popped along
    // with it keep their entries and are reopened later.
    if (block == kNone) {
      while (open_.size() > 1) {
        const bool reached = current().id == element.id;
        pop();
        if (reached) break;
      }
      eraseFormatting(indexOfFormatting(element.id));
      return;
    }
    const std::uint32_t blockId = open_[block].id;
    // Called for its charge; the index is not used.
    indexOfOpen(element.id);  // for the common ancestor
    std::size_t bookmark = indexOfFormatting(element.id) + 1;
    std::uint32_t nodeId = blockId;
    std::uint32_t lastId = blockId;
    std::size_t saved = indexOfOpen(nodeId);
    for (int j = 1;; ++j) {
      std::size_t nodeIndex = indexOfOpen(nodeId);
      // A node just removed has no index, but its old one still serves. In html, body, b, span, p
      // the span at 3 goes, and one below 3 is b at 2, where the walk ends.
      if (nodeIndex == kNone) nodeIndex = saved;
      if (nodeIndex <= 1) return unreadable();  // gumbo asserts the element lies above
      saved = --nodeIndex;
      nodeId = open_[nodeIndex].id;
      if (nodeId == element.id) break;
      const std::size_t nodeEntry = indexOfFormatting(nodeId);
      // From the fourth step on a listed node loses its entry but stays open. Before that, listed
      // nodes are replaced by copies; unlisted ones leave the stack at any step.
      if (j > 3 && nodeEntry != kNone) {
        eraseFormatting(nodeEntry);
        // Erasing an entry before the bookmark shifts the place it marks down by one.
        if (nodeEntry < bookmark) --bookmark;
        continue;
      }
      if (nodeEntry == kNone) {
        removeOpen(nodeIndex);
        continue;
      }
      const Element copy = copyOf(open_[nodeIndex]);
      setFormatting(nodeEntry, copy);
      replaceOpen(nodeIndex, copy);
      nodeId = copy.id;
      // Until a node has been copied lastId is still the block, so the first copy fixes where the
      // element's own copy will be listed: right after it.
      if (lastId == blockId) bookmark = nodeEntry + 1;
      lastId = copy.id;
    }
    // Looked up again, since the erasures above may have moved the entry.
    const std::size_t elementEntry = indexOfFormatting(element.id);
    if (elementEntry == kNone) return unreadable();  // gumbo asserts it is still listed
    const Element copy = copyOf(element);
    const std::uint32_t signature = formattingSignatures_[elementEntry];
    if (elementEntry < bookmark) --bookmark;
    eraseFormatting(elementEntry);
    bookmark = std::min(bookmark, formatting_.size());
    insertFormatting(bookmark, copy, signature);
    if (const std::size_t index = indexOfOpen(element.id); index != kNone) removeOpen(index);
    const std::size_t blockIndex = indexOfOpen(blockId);
    // Directly after the block, so the copy opens as its child and encloses what was already open
    // in it.
    insertOpen(blockIndex == kNone ? open_.size() : blockIndex + 1, copy);
  }
}

}  // namespace sondrel::engines
