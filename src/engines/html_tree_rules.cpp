// How a token reaches its rule, the rules before the body, those of SVG and MathML content,
// and text in each mode.
#include <algorithm>

#include "engines/html_tree_model.h"
#include "engines/html_tree_sets.h"
#include "text/strings.h"

namespace sondrel::engines {

// The choice between HTML and SVG/MathML rules is made afresh on each pass, because a rule that
// hands the token back may have popped the element that decided it. A <p> inside svg goes to
// inForeign first, which pops the svg elements, and then to the rule of mode_.
void TreeModel::dispatch(const Token& token) {
  started_ = true;
  // Each pass is charged, so a token that came back forever would still end.
  do {
    charge(kDispatchCost);
  } while ((usesHtmlRules(token) ? inMode(mode_, token) : inForeign(token)) && !exhausted());
}

// Needs a non-empty stack. End tags go to inForeign whenever the current element is not HTML,
// integration points included; the tests below the kind check concern start tags alone.
bool TreeModel::usesHtmlRules(const Token& token) const {
  const Element& node = current();
  // The end of the file must be caught here: it has a null tag, which inForeign dereferences.
  if (node.ns == Namespace::kHtml || token.kind == Kind::kEndOfFile) return true;
  if (token.kind != Kind::kStart) return false;
  const GumboTag tag = token.tag->tag;
  if (kMathmlTextSet.has(node) && tag != GUMBO_TAG_MGLYPH && tag != GUMBO_TAG_MALIGNMARK) {
    return true;
  }
  // inForeign would give this svg the MathML namespace of its parent, so it has to go to the HTML
  // rules.
  if (node.ns == Namespace::kMathml && node.tag == GUMBO_TAG_ANNOTATION_XML &&
      tag == GUMBO_TAG_SVG) {
    return true;
  }
  return node.htmlIntegrationPoint;
}

// `mode` picks the rule, but the rules read and change mode_ itself. True means that the token is
// to come round again, under whatever mode_ is by then.
bool TreeModel::inMode(Mode mode, const Token& token) {
  switch (mode) {
    case Mode::kBeforeHead:
      return beforeHead(token);
    case Mode::kInHead:
      return inHead(token);
    case Mode::kInHeadNoscript:
      return inHeadNoscript(token);
    case Mode::kAfterHead:
      return afterHead(token);
    case Mode::kBody:
      return inBody(token);
    case Mode::kTable:
      return inTable(token);
    case Mode::kCaption:
      return inCaption(token);
    case Mode::kColumnGroup:
      return inColumnGroup(token);
    case Mode::kTableBody:
      return inTableBody(token);
    case Mode::kRow:
      return inRow(token);
    case Mode::kCell:
      return inCell(token);
    case Mode::kSelect:
      return inSelect(token);
    case Mode::kSelectInTable:
      return inSelectInTable(token);
    case Mode::kTemplate:
      return inTemplate(token);
    case Mode::kAfterBody:
      if (token.is(Kind::kStart, GUMBO_TAG_HTML)) return inBody(token);
      if (token.kind == Kind::kEndOfFile || token.is(Kind::kEnd, GUMBO_TAG_HTML)) return false;
      mode_ = Mode::kBody;
      return true;
    case Mode::kFrameset:
      return inFrameset(token);
    case Mode::kTableText:
      // The token that ends table text is not used up by it. endTableText puts back the mode the
      // text interrupted, so in "<table>x<tr>" the tr comes round again under kTable.
      endTableText();
      return true;
  }
  return false;
}

// The initial, before-html and before-head modes in one: the html element is there from the
// start, and a doctype only sets the quirks flag.
bool TreeModel::beforeHead(const Token& token) {
  if (token.is(Kind::kStart, GUMBO_TAG_HTML)) {
    mergeAttributes(htmlAttributes_, *token.tag);
    return false;
  }
  if (token.is(Kind::kStart, GUMBO_TAG_HEAD)) {
    push(*token.tag);
  } else {
    // Other end tags are dropped without opening a head. These four, like the end of the file and
    // any other start tag, imply one and are processed again.
    if (token.kind == Kind::kEnd && token.tag->tag != GUMBO_TAG_HEAD &&
        token.tag->tag != GUMBO_TAG_BODY && token.tag->tag != GUMBO_TAG_HTML &&
        token.tag->tag != GUMBO_TAG_BR) {
      return false;
    }
    // A <p> as the first tag takes at least four passes: head implied here, head closed in inHead,
    // body implied in afterHead, then the body rules. That is 4 * 700 = 2800 ns of dispatch cost
    // before its elements are counted.
    pushImplied(GUMBO_TAG_HEAD);
  }
  headSeen_ = true;
  mode_ = Mode::kInHead;
  return !token.is(Kind::kStart, GUMBO_TAG_HEAD);
}

// Other modes borrow this rule for tags that have a case of their own. A tag without one reaches
// the end of the function, which pops the current element as if it were the head and sets
// kAfterHead, so a set of borrowed tags may only grow together with the cases here.
bool TreeModel::inHead(const Token& token) {
  if (token.kind == Kind::kStart) {
    const HtmlTag& tag = *token.tag;
    switch (tag.tag) {
      case GUMBO_TAG_HTML:
        return inBody(token);
      case GUMBO_TAG_BASE:
      case GUMBO_TAG_BASEFONT:
      case GUMBO_TAG_BGSOUND:
      case GUMBO_TAG_MENUITEM:
      case GUMBO_TAG_LINK:
      case GUMBO_TAG_META:
        insertVoid(tag);
        return false;
      case GUMBO_TAG_TITLE:
        return insertText(TextKind::kRcdata);
      case GUMBO_TAG_NOFRAMES:
      case GUMBO_TAG_STYLE:
        return insertText(TextKind::kRawtext);
      case GUMBO_TAG_SCRIPT:
        return insertText(TextKind::kScript);
      case GUMBO_TAG_NOSCRIPT:
        push(tag);
        mode_ = Mode::kInHeadNoscript;
        return false;
      case GUMBO_TAG_TEMPLATE:
        push(tag);
        // The marker and the entry in templateModes_ belong to this one element; the end tag below
        // takes both away again.
        addMarker();
        framesetOk_ = false;
        mode_ = Mode::kTemplate;
        templateModes_.push_back(Mode::kTemplate);
        return false;
      case GUMBO_TAG_HEAD:
        return false;
      default:
        break;
    }
  } else if (token.kind == Kind::kEnd) {
    switch (token.tag->tag) {
      case GUMBO_TAG_HEAD:
        pop();
        mode_ = Mode::kAfterHead;
        return false;
      case GUMBO_TAG_BODY:
      case GUMBO_TAG_HTML:
      case GUMBO_TAG_BR:
        break;
      case GUMBO_TAG_TEMPLATE:
        if (!hasOpenTemplate()) return false;
        while (kThoroughImpliedEndSet.has(current())) pop();
        popThrough(GUMBO_TAG_TEMPLATE);
        clearFormattingToMarker();
        if (!templateModes_.empty()) templateModes_.pop_back();
        // Has to follow the pops, since the new mode is found from the elements still open.
        resetMode();
        return false;
      default:
        return false;
    }
  }
  pop();
  mode_ = Mode::kAfterHead;
  return true;
}

bool TreeModel::inHeadNoscript(const Token& token) {
  if (token.kind == Kind::kStart) {
    switch (token.tag->tag) {
      case GUMBO_TAG_HTML:
        return inBody(token);
      case GUMBO_TAG_BASEFONT:
      case GUMBO_TAG_BGSOUND:
      case GUMBO_TAG_LINK:
      case GUMBO_TAG_META:
      case GUMBO_TAG_NOFRAMES:
      case GUMBO_TAG_STYLE:
        return inHead(token);
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_NOSCRIPT:
        return false;
      default:
        break;
    }
  } else if (token.kind == Kind::kEnd) {
    if (token.tag->tag == GUMBO_TAG_NOSCRIPT) {
      pop();
      mode_ = Mode::kInHead;
      return false;
    }
    if (token.tag->tag != GUMBO_TAG_BR) return false;
  }
  // Closes the noscript alone. The head is still open, so a <p> goes on to inHead, which closes
  // that too.
  pop();
  mode_ = Mode::kInHead;
  return true;
}

bool TreeModel::afterHead(const Token& token) {
  if (token.kind == Kind::kStart) {
    const HtmlTag& tag = *token.tag;
    if (tag.tag == GUMBO_TAG_HTML) return inBody(token);
    if (tag.tag == GUMBO_TAG_BODY || tag.tag == GUMBO_TAG_FRAMESET) {
      push(tag);
      if (tag.tag == GUMBO_TAG_BODY) framesetOk_ = false;
      mode_ = tag.tag == GUMBO_TAG_BODY ? Mode::kBody : Mode::kFrameset;
      return false;
    }
    // gumbo opens the head again around these; the stack ends up the same.
    if (kHeadAgainSet.has(tag.tag)) return inHead(token);
    if (tag.tag == GUMBO_TAG_HEAD) return false;
  } else if (token.kind == Kind::kEnd) {
    const GumboTag tag = token.tag->tag;
    if (tag == GUMBO_TAG_TEMPLATE) return inHead(token);
    if (tag != GUMBO_TAG_BODY && tag != GUMBO_TAG_HTML && tag != GUMBO_TAG_BR) return false;
  }
  // A menuitem start tag ends up here as well: inHead has a case for it, but kHeadAgainSet leaves
  // it out, so after the head it opens a body.
  pushImplied(GUMBO_TAG_BODY);
  mode_ = Mode::kBody;
  return true;
}

bool TreeModel::inForeign(const Token& token) {
  const HtmlTag& tag = *token.tag;
  if (token.kind == Kind::kStart) {
    if (kBreakoutSet.has(tag.tag) || (tag.tag == GUMBO_TAG_FONT && tag.fontWithStyle)) {
      // Stops at the html element at the latest, which is HTML and at the bottom of the stack.
      do {
        pop();
      } while (!kMathmlTextSet.has(current()) && !current().htmlIntegrationPoint &&
               current().ns != Namespace::kHtml);
      return true;
    }
    push(tag, current().ns);
    if (tag.selfClosing) pop();
    return false;
  }
  // An end tag closes the innermost foreign element of its name, found before the first
  // HTML element; otherwise the HTML rules have it.
  for (std::size_t i = open_.size() - 1; i > 0;) {
    // With html, body, svg, g, path open, </g> looks at path and g, 2 * 6 = 12 ns, and pops both,
    // leaving svg current.
    charge(kScanCost);
    if (text::equalsIgnoreASCIICase(open_[i].name, tag.foreignName)) {
      while (open_.size() > i) pop();
      return false;
    }
    if (open_[--i].ns == Namespace::kHtml) break;
  }
  // Calls the mode's rule directly instead of returning true: the current element is still
  // foreign, so dispatch would send the end tag straight back here.
  return inMode(mode_, token);
}

void TreeModel::text(std::string_view run, bool plaintext) {
  plaintext_ = plaintext;
  // Leading white space does not count as a start, but a NUL byte does.
  if (leadingWhitespace(run) < run.size()) started_ = true;
  while (!run.empty() && !exhausted()) run = textIn(run);
}

// Takes one step: either the run is used up, or the mode moves on and the remainder comes back for
// the next call. Before the head, "  hi" loses its blanks, then "hi" passes through the implied
// head and body to bodyText. The result is a view into the caller's run.
std::string_view TreeModel::textIn(std::string_view run) {
  const Element& node = current();
  if (node.ns != Namespace::kHtml && !kMathmlTextSet.has(node) && !node.htmlIntegrationPoint) {
    // The SVG and MathML rules insert every character, a NUL as a replacement character.
    if (std::any_of(run.begin(), run.end(), [](char c) { return !isWhitespace(c); })) {
      framesetOk_ = false;
      printablePending_ = true;
    }
    textPending_ = true;
    return {};
  }
  const std::string_view rest = run.substr(leadingWhitespace(run));
  switch (mode_) {
    case Mode::kBeforeHead:
      if (rest.empty()) return {};
      pushImplied(GUMBO_TAG_HEAD);
      headSeen_ = true;
      mode_ = Mode::kInHead;
      return rest;
    case Mode::kInHead:
    case Mode::kInHeadNoscript:
      if (rest.empty()) return {};
      pop();
      mode_ = mode_ == Mode::kInHead ? Mode::kAfterHead : Mode::kInHead;
      return rest;
    case Mode::kAfterHead:
      if (rest.empty()) return {};
      pushImplied(GUMBO_TAG_BODY);
      mode_ = Mode::kBody;
      return rest;
    case Mode::kTable:
    case Mode::kTableBody:
    case Mode::kRow:
      if (!hasCharacters(run)) return {};
      // Has to come before the fall through, which sets textPending_ itself; runs that arrive when
      // the mode is already kTableText skip this test.
      if (textPending_) {
        unreadable();
        return {};
      }
      tableMode_ = mode_;
      mode_ = Mode::kTableText;
      [[fallthrough]];
    case Mode::kTableText:
      // Table text is collected until the next token that the HTML rules take.
      if (hasCharacters(run)) textPending_ = true;
      if (printable(run)) printablePending_ = true;
      return {};
    case Mode::kColumnGroup:
      // Without a colgroup as the current element there is nothing to close, and the text is
      // dropped.
      if (rest.empty() || !currentIs(GUMBO_TAG_COLGROUP)) return {};
      pop();
      mode_ = Mode::kTable;
      return rest;
    case Mode::kSelect:
    case Mode::kSelectInTable:
    case Mode::kFrameset:
      if (hasCharacters(run)) textPending_ = true;
      return {};
    case Mode::kAfterBody:
      // White space is handled as body text but leaves the mode alone.
      if (!rest.empty()) mode_ = Mode::kBody;
      break;
    case Mode::kBody:
    case Mode::kCaption:
    case Mode::kCell:
    case Mode::kTemplate:
      break;
  }
  // The whole run, not `rest`: leading white space also reconstructs formatting elements and
  // leaves text pending.
  bodyText(run);
  return {};
}

void TreeModel::bodyText(std::string_view run) {
  const auto characters = static_cast<std::size_t>(
      std::count_if(run.begin(), run.end(), [&](char c) { return !isDropped(c, plaintext_); }));
  if (characters == 0) return;
  if (printable(run)) framesetOk_ = false;
  // Comes before the charge below, which depends on the depth of the stack with the reopened
  // elements on it.
  reconstructFormatting();
  textPending_ = true;
  // Every further character asks again whether the last formatting element is open.
  if (characters > 1 && !formatting_.empty() && formatting_.back().id != kMarker) {
    // Ten characters under 50 open elements add 9 * 50 * 1 = 450 ns. A marker as the last entry
    // leaves nothing to look up.
    charge((characters - 1) * open_.size() * kIndexCost);
  }
}

// Only one that is not all white space is foster parented, after one reconstruction.
void TreeModel::endTableText() {
  // The flag is up for this reconstruction alone, so that elements inserted later are not foster
  // parented by it. The charge takes the full depth of the stack: 600 ns for 100 open elements.
  if (printablePending_) {
    fosterParenting_ = true;
    reconstructFormatting();
    charge(open_.size() * kScanCost);
    fosterParenting_ = false;
  }
  // Left set, textPending_ would make the next table text look like the case that textIn prices at
  // the cap.
  textPending_ = printablePending_ = false;
  mode_ = tableMode_;
}

// Relies on plaintext_, which text() sets for the run at hand. A lone NUL byte gives false here
// and in printable(), but true in both after a plaintext tag; a lone blank gives true here and
// false there.
bool TreeModel::hasCharacters(std::string_view run) const {
  return std::any_of(run.begin(), run.end(), [&](char c) { return !isDropped(c, plaintext_); });
}

bool TreeModel::printable(std::string_view run) const {
  return std::any_of(run.begin(), run.end(),
                     [&](char c) { return !isWhitespace(c) && !isDropped(c, plaintext_); });
}

}  // namespace sondrel::engines
