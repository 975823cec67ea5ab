// The rules of tables and their parts, of select, template and frameset.
#include "engines/html_tree_model.h"
#include "engines/html_tree_sets.h"

namespace sondrel::engines {

// Applies the HTML parser's rules for tokens met inside tables, selects, templates and framesets,
// largely one method per mode. A method changes the stack of open elements and mode_, then returns
// true if the same token has to be processed again, or false once it is used up or dropped. Tokens
// that inRow and inTableBody don't claim pass to inTable, and from there to inBody. Apart from end
// of file, inTable reads token.tag unchecked, so such a token must carry one.
bool TreeModel::inTable(const Token& token) {
  if (token.kind == Kind::kEndOfFile) return inBody(token);
  const HtmlTag& tag = *token.tag;
  const GumboTag t = tag.tag;
  if (token.kind == Kind::kStart) {
    switch (t) {
      case GUMBO_TAG_CAPTION:
        clearStackBackTo(Context::kTable);
        // The marker bounds the formatting elements opened inside the caption; inCaption clears
        // back to it on closing.
        addMarker();
        push(tag);
        mode_ = Mode::kCaption;
        return false;
      case GUMBO_TAG_COLGROUP:
        clearStackBackTo(Context::kTable);
        push(tag);
        mode_ = Mode::kColumnGroup;
        return false;
      case GUMBO_TAG_COL:
        clearStackBackTo(Context::kTable);
        // A col needs a colgroup as its parent, so one is implied and true sends the col on to
        // inColumnGroup, which inserts it.
        pushImplied(GUMBO_TAG_COLGROUP);
        mode_ = Mode::kColumnGroup;
        return true;
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TR:
        clearStackBackTo(Context::kTable);
        mode_ = Mode::kTableBody;
        // Missing levels are filled in one pass at a time: a td straight in a table gets its tbody
        // here, its tr in inTableBody, and is pushed itself by inRow.
        if (kTableSectionSet.has(t)) {
          push(tag);
          return false;
        }
        pushImplied(GUMBO_TAG_TBODY);
        return true;
      case GUMBO_TAG_TABLE:
        return closeTable();
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_TEMPLATE:
        return inHead(token);
      case GUMBO_TAG_INPUT:
        // Only a hidden input may stay in the table; a visible one takes the foster-parenting path
        // below.
        if (!tag.hiddenInput) break;
        insertVoid(tag);
        return false;
      case GUMBO_TAG_FORM:
        if (form_ != 0 || hasOpenTemplate()) return false;
        // The form is popped at once, so it holds no children; form_ keeps its id, and while that
        // is non-zero further form tags are dropped here.
        push(tag);
        form_ = current().id;
        pop();
        return false;
      default:
        break;
    }
  } else {
    if (t == GUMBO_TAG_TABLE) {
      closeTable();
      return false;
    }
    if (kTableIgnoredEndSet.has(t)) return false;
    if (t == GUMBO_TAG_TEMPLATE) return inHead(token);
  }
  // Content that doesn't belong in a table goes through the body rules with foster parenting on,
  // which places it before the table. The flag must be cleared before returning, or it would still
  // be on for the next token.
  fosterParenting_ = true;
  const bool again = inBody(token);
  fosterParenting_ = false;
  return again;
}

// Only the caption's own end tag is used up by closing it; a table end tag or a start tag from the
// closing set is returned for inTable to handle.
bool TreeModel::inCaption(const Token& token) {
  const bool closing = token.is(Kind::kEnd, GUMBO_TAG_CAPTION) ||
                       token.is(Kind::kEnd, GUMBO_TAG_TABLE) ||
                       (token.kind == Kind::kStart && kCaptionClosingStartSet.has(token.tag->tag));
  if (closing) {
    if (!hasInTableScope(GUMBO_TAG_CAPTION)) return false;
    const bool again = !token.is(Kind::kEnd, GUMBO_TAG_CAPTION);
    if (!again) generateImpliedEndTags();
    popThrough(GUMBO_TAG_CAPTION);
    clearFormattingToMarker();
    mode_ = Mode::kTable;
    return again;
  }
  if (token.kind == Kind::kEnd && kTableIgnoredEndSet.has(token.tag->tag)) return false;
  return inBody(token);
}

bool TreeModel::inColumnGroup(const Token& token) {
  if (token.is(Kind::kStart, GUMBO_TAG_HTML) || token.kind == Kind::kEndOfFile) {
    return inBody(token);
  }
  if (token.is(Kind::kStart, GUMBO_TAG_COL)) {
    insertVoid(*token.tag);
    return false;
  }
  if (token.is(Kind::kStart, GUMBO_TAG_TEMPLATE) || token.is(Kind::kEnd, GUMBO_TAG_TEMPLATE)) {
    return inHead(token);
  }
  if (token.is(Kind::kEnd, GUMBO_TAG_COL)) return false;
  // A tr start tag, say, pops the colgroup and goes on to inTable. If the current node is
  // something else the token is dropped, since pop would remove the wrong element.
  if (!currentIs(GUMBO_TAG_COLGROUP)) return false;
  pop();
  mode_ = Mode::kTable;
  return !token.is(Kind::kEnd, GUMBO_TAG_COLGROUP);
}

bool TreeModel::inTableBody(const Token& token) {
  if (token.kind == Kind::kEndOfFile) return inTable(token);
  const GumboTag t = token.tag->tag;
  if (token.kind == Kind::kStart) {
    if (t == GUMBO_TAG_TR || kCellSet.has(t)) {
      clearStackBackTo(Context::kTableBody);
      if (t == GUMBO_TAG_TR) {
        push(*token.tag);
      } else {
        pushImplied(GUMBO_TAG_TR);
      }
      mode_ = Mode::kRow;
      return t != GUMBO_TAG_TR;
    }
    if (t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_COL || t == GUMBO_TAG_COLGROUP ||
        kTableSectionSet.has(t)) {
      return leaveTableSection();
    }
  } else {
    if (kTableSectionSet.has(t)) {
      if (!hasInTableScope(t)) return false;
      clearStackBackTo(Context::kTableBody);
      pop();
      mode_ = Mode::kTable;
      return false;
    }
    if (t == GUMBO_TAG_TABLE) return leaveTableSection();
    if (kTableIgnoredEndSet.has(t) && !kTableSectionSet.has(t)) return false;
  }
  return inTable(token);
}

bool TreeModel::leaveTableSection() {
  if (!hasInTableScope(GUMBO_TAG_TBODY) && !hasInTableScope(GUMBO_TAG_THEAD) &&
      !hasInTableScope(GUMBO_TAG_TFOOT)) {
    return false;
  }
  // Clearing first makes the section the current node, so pop removes just that.
  clearStackBackTo(Context::kTableBody);
  pop();
  mode_ = Mode::kTable;
  return true;
}

bool TreeModel::inRow(const Token& token) {
  if (token.kind == Kind::kEndOfFile) return inTable(token);
  const GumboTag t = token.tag->tag;
  if (token.kind == Kind::kStart) {
    if (kCellSet.has(t)) {
      clearStackBackTo(Context::kRow);
      push(*token.tag);
      mode_ = Mode::kCell;
      addMarker();
      return false;
    }
    if (t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_COL || t == GUMBO_TAG_COLGROUP ||
        t == GUMBO_TAG_TR || kTableSectionSet.has(t)) {
      return leaveRow(true);
    }
  } else {
    if (t == GUMBO_TAG_TR) return leaveRow(false);
    if (t == GUMBO_TAG_TABLE) return leaveRow(true);
    if (kTableSectionSet.has(t)) return hasInTableScope(t) && leaveRow(true);
    if (kTableIgnoredEndSet.has(t)) return false;
  }
  return inTable(token);
}

// The value of again counts only when a row is closed: without a tr in table scope the token is
// dropped. A tr start tag passes true because inTableBody opens the next row, a tr end tag false.
bool TreeModel::leaveRow(bool again) {
  if (!hasInTableScope(GUMBO_TAG_TR)) return false;
  clearStackBackTo(Context::kRow);
  pop();
  mode_ = Mode::kTableBody;
  return again;
}

bool TreeModel::inCell(const Token& token) {
  if (token.kind == Kind::kEnd) {
    const GumboTag t = token.tag->tag;
    if (kCellSet.has(t)) {
      // An end tag of the other cell kind, such as th with just a td in scope, closes nothing.
      if (hasInTableScope(t)) closeCell(t);
      return false;
    }
    if (t == GUMBO_TAG_BODY || t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_COL ||
        t == GUMBO_TAG_COLGROUP || t == GUMBO_TAG_HTML) {
      return false;
    }
    if (t == GUMBO_TAG_TABLE || t == GUMBO_TAG_TR || kTableSectionSet.has(t)) {
      if (!hasInTableScope(t)) return false;
      closeCurrentCell();
      return true;
    }
  } else if (token.kind == Kind::kStart && kCaptionClosingStartSet.has(token.tag->tag)) {
    if (!hasInTableScope(GUMBO_TAG_TH) && !hasInTableScope(GUMBO_TAG_TD)) return false;
    closeCurrentCell();
    return true;
  }
  return inBody(token);
}

bool TreeModel::inSelect(const Token& token) {
  if (token.kind == Kind::kEndOfFile) return inBody(token);
  const GumboTag t = token.tag->tag;
  if (token.kind == Kind::kStart) {
    switch (t) {
      case GUMBO_TAG_HTML:
        return inBody(token);
      case GUMBO_TAG_OPTION:
      case GUMBO_TAG_OPTGROUP:
        // An option closes just an open option; an optgroup also closes the group around it. With
        // an optgroup and its option open, a new optgroup pops both before it is pushed.
        if (currentIs(GUMBO_TAG_OPTION)) pop();
        if (t == GUMBO_TAG_OPTGROUP && currentIs(GUMBO_TAG_OPTGROUP)) pop();
        push(*token.tag);
        return false;
      case GUMBO_TAG_SELECT:
        if (hasInScope(Scope::kSelect, GUMBO_TAG_SELECT)) closeSelect();
        return false;
      case GUMBO_TAG_INPUT:
      case GUMBO_TAG_KEYGEN:
      case GUMBO_TAG_TEXTAREA:
        if (!hasInScope(Scope::kSelect, GUMBO_TAG_SELECT)) return false;
        closeSelect();
        return true;
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_TEMPLATE:
        return inHead(token);
      default:
        return false;
    }
  }
  switch (t) {
    case GUMBO_TAG_OPTGROUP:
      // The option goes first only if its parent is an optgroup, which then becomes current and is
      // popped below; an option directly in a select stays open.
      if (currentIs(GUMBO_TAG_OPTION) && open_.size() >= 2 &&
          isHtml(open_[open_.size() - 2], GUMBO_TAG_OPTGROUP)) {
        pop();
      }
      if (currentIs(GUMBO_TAG_OPTGROUP)) pop();
      return false;
    case GUMBO_TAG_OPTION:
      if (currentIs(GUMBO_TAG_OPTION)) pop();
      return false;
    case GUMBO_TAG_SELECT:
      if (hasInScope(Scope::kSelect, GUMBO_TAG_SELECT)) closeSelect();
      return false;
    case GUMBO_TAG_TEMPLATE:
      return inHead(token);
    default:
      return false;
  }
}

bool TreeModel::inSelectInTable(const Token& token) {
  if (token.kind != Kind::kEndOfFile && kSelectClosingInTableSet.has(token.tag->tag)) {
    // A start tag from the set closes the select unconditionally, an end tag only if its element
    // is in table scope.
    if (token.kind == Kind::kEnd && !hasInTableScope(token.tag->tag)) return false;
    closeSelect();
    return true;
  }
  return inSelect(token);
}

bool TreeModel::inTemplate(const Token& token) {
  if (token.kind == Kind::kEndOfFile) {
    if (!hasOpenTemplate()) return false;
    // Each pass closes one template. resetMode runs last, once the stack and templateModes_ no
    // longer hold it, and true brings the end of file back.
    popThrough(GUMBO_TAG_TEMPLATE);
    clearFormattingToMarker();
    if (!templateModes_.empty()) templateModes_.pop_back();
    resetMode();
    return true;
  }
  const GumboTag t = token.tag->tag;
  if ((token.kind == Kind::kStart && kHeadAgainSet.has(t)) ||
      token.is(Kind::kEnd, GUMBO_TAG_TEMPLATE)) {
    return inHead(token);
  }
  if (token.kind == Kind::kEnd) return false;
  // The start tag decides how the content is parsed: a td selects kRow, so inRow pushes it without
  // an implied tbody or tr.
  Mode mode = Mode::kBody;
  if (t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_COLGROUP || kTableSectionSet.has(t)) {
    mode = Mode::kTable;
  } else if (t == GUMBO_TAG_COL) {
    mode = Mode::kColumnGroup;
  } else if (t == GUMBO_TAG_TR) {
    mode = Mode::kTableBody;
  } else if (kCellSet.has(t)) {
    mode = Mode::kRow;
  }
  // back() needs an entry, so an empty list gets one; otherwise the top entry is overwritten and
  // the depth stays the same.
  if (templateModes_.empty()) templateModes_.push_back(mode);
  templateModes_.back() = mode;
  mode_ = mode;
  return true;
}

bool TreeModel::inFrameset(const Token& token) {
  if (token.kind != Kind::kStart && token.kind != Kind::kEnd) return false;
  const HtmlTag& tag = *token.tag;
  // Once the last frameset is closed (the current node is the html element again), only
  // html and noframes start tags still count.
  const bool inside = currentIs(GUMBO_TAG_FRAMESET);
  if (token.kind == Kind::kStart) {
    switch (tag.tag) {
      case GUMBO_TAG_HTML:
        return inBody(token);
      case GUMBO_TAG_NOFRAMES:
        return inHead(token);
      case GUMBO_TAG_FRAMESET:
        if (inside) push(tag);
        return false;
      case GUMBO_TAG_FRAME:
        if (inside) insertVoid(tag);
        return false;
      default:
        return false;
    }
  }
  // Pops one level, so an outer frameset becomes current and keeps accepting frames.
  if (tag.tag == GUMBO_TAG_FRAMESET && inside) pop();
  return false;
}

}  // namespace sondrel::engines
