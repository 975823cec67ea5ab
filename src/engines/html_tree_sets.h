// The tables and the small tools of the model of gumbo's tree builder (html_tree_model.h),
// for the files of its rules: gumbo's tag sets, the words that stand for open elements in the
// searches through the stack, and what gumbo spends on each step.
#pragma once

#include <gumbo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace sondrel::engines {

inline constexpr std::uint32_t kMarker = UINT32_MAX;
inline constexpr std::size_t kNone = SIZE_MAX;
inline constexpr std::uint32_t kAbsent = UINT32_MAX;  // an element neither open nor in the list

// What gumbo spends on each step, in nanoseconds, measured on its 0.10.1 release (see
// bench/html_parse_bench.cpp). Rounded up: the model must not price a page below its cost.
inline constexpr std::uint64_t kDispatchCost = 700;  // one token through the handler chain
inline constexpr std::uint64_t kElementCost = 500;   // creating, inserting and popping an element
inline constexpr std::uint64_t kScanCost = 6;        // one element looked at by a scope search
inline constexpr std::uint64_t kIndexCost = 1;       // one pointer compared to find an element
inline constexpr std::uint64_t kCopyCost = 500;      // cloning an element...
inline constexpr std::uint64_t kCopyAttributeCost = 150;  // ...each of its attributes...
inline constexpr std::uint64_t kCopyByteCost = 1;         // ...and each byte of their text
inline constexpr std::uint64_t kEntryCost = 7;   // one entry of the formatting list looked at
inline constexpr std::uint64_t kMatchCost = 25;  // two attributes compared by name
// Tags by namespace, as gumbo's tag sets hold them.
class TagSet {
 public:
  constexpr TagSet(std::initializer_list<GumboTag> html,
                   std::initializer_list<GumboTag> mathml = {},
                   std::initializer_list<GumboTag> svg = {}) {
    for (GumboTag tag : html) bits_[tag] |= kHtml;
    for (GumboTag tag : mathml) bits_[tag] |= kMathml;
    for (GumboTag tag : svg) bits_[tag] |= kSvg;
  }
  // The same with more HTML elements.
  constexpr TagSet with(std::initializer_list<GumboTag> html) const {
    TagSet more = *this;
    for (GumboTag tag : html) more.bits_[tag] |= kHtml;
    return more;
  }
  // For a token's tag, whatever its namespace.
  bool has(GumboTag tag) const { return bits_[tag] != 0; }
  template <typename Element>
  bool has(const Element& element) const {
    return (bits_[element.tag] & bitOf(element.ns)) != 0;
  }

 private:
  static constexpr std::uint8_t kHtml = 1, kMathml = 2, kSvg = 4;
  template <typename Namespace>
  static constexpr std::uint8_t bitOf(Namespace ns) {
    return ns == Namespace::kHtml ? kHtml : ns == Namespace::kMathml ? kMathml : kSvg;
  }
  std::array<std::uint8_t, GUMBO_TAG_LAST + 1> bits_{};
};

inline constexpr TagSet kScopeSet({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,
                                   GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_MARQUEE,
                                   GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE},
                                  {GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS,
                                   GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML},
                                  {GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE});
inline constexpr TagSet kListItemScopeSet = kScopeSet.with({GUMBO_TAG_OL, GUMBO_TAG_UL});
inline constexpr TagSet kButtonScopeSet = kScopeSet.with({GUMBO_TAG_BUTTON});
inline constexpr TagSet kTableScopeSet({GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
inline constexpr TagSet kSelectScopeSet({GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION});

inline constexpr TagSet kSpecialSet(
    {GUMBO_TAG_ADDRESS,    GUMBO_TAG_APPLET,     GUMBO_TAG_AREA,     GUMBO_TAG_ARTICLE,
     GUMBO_TAG_ASIDE,      GUMBO_TAG_BASE,       GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
     GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,       GUMBO_TAG_BR,       GUMBO_TAG_BUTTON,
     GUMBO_TAG_CAPTION,    GUMBO_TAG_CENTER,     GUMBO_TAG_COL,      GUMBO_TAG_COLGROUP,
     GUMBO_TAG_MENUITEM,   GUMBO_TAG_DD,         GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
     GUMBO_TAG_DIV,        GUMBO_TAG_DL,         GUMBO_TAG_DT,       GUMBO_TAG_EMBED,
     GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,   GUMBO_TAG_FOOTER,
     GUMBO_TAG_FORM,       GUMBO_TAG_FRAME,      GUMBO_TAG_FRAMESET, GUMBO_TAG_H1,
     GUMBO_TAG_H2,         GUMBO_TAG_H3,         GUMBO_TAG_H4,       GUMBO_TAG_H5,
     GUMBO_TAG_H6,         GUMBO_TAG_HEAD,       GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,
     GUMBO_TAG_HR,         GUMBO_TAG_HTML,       GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,
     GUMBO_TAG_INPUT,      GUMBO_TAG_ISINDEX,    GUMBO_TAG_LI,       GUMBO_TAG_LINK,
     GUMBO_TAG_LISTING,    GUMBO_TAG_MARQUEE,    GUMBO_TAG_MENU,     GUMBO_TAG_META,
     GUMBO_TAG_NAV,        GUMBO_TAG_NOEMBED,    GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT,
     GUMBO_TAG_OBJECT,     GUMBO_TAG_OL,         GUMBO_TAG_P,        GUMBO_TAG_PARAM,
     GUMBO_TAG_PLAINTEXT,  GUMBO_TAG_PRE,        GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION,
     GUMBO_TAG_SELECT,     GUMBO_TAG_STYLE,      GUMBO_TAG_SUMMARY,  GUMBO_TAG_TABLE,
     GUMBO_TAG_TBODY,      GUMBO_TAG_TD,         GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA,
     GUMBO_TAG_TFOOT,      GUMBO_TAG_TH,         GUMBO_TAG_THEAD,    GUMBO_TAG_TITLE,
     GUMBO_TAG_TR,         GUMBO_TAG_UL,         GUMBO_TAG_WBR,      GUMBO_TAG_XMP},
    {GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT,
     GUMBO_TAG_ANNOTATION_XML},
    {GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC});

inline constexpr TagSet kImpliedEndSet({GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTION,
                                        GUMBO_TAG_OPTGROUP, GUMBO_TAG_P, GUMBO_TAG_RP, GUMBO_TAG_RB,
                                        GUMBO_TAG_RT, GUMBO_TAG_RTC});
// gumbo's list for closing a template names head where the thead of the rule would be.
inline constexpr TagSet kThoroughImpliedEndSet(
    {GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI,
     GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP, GUMBO_TAG_P, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC,
     GUMBO_TAG_TBODY, GUMBO_TAG_TD, GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_HEAD, GUMBO_TAG_TR});
inline constexpr TagSet kHeadingSet({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4,
                                     GUMBO_TAG_H5, GUMBO_TAG_H6});
inline constexpr TagSet kTableContextSet({GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
inline constexpr TagSet kTableBodyContextSet({GUMBO_TAG_HTML, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT,
                                              GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE});
inline constexpr TagSet kRowContextSet({GUMBO_TAG_HTML, GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE});
inline constexpr TagSet kFosterTargetSet({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT,
                                          GUMBO_TAG_THEAD, GUMBO_TAG_TR});
inline constexpr TagSet kMathmlTextSet({}, {GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS,
                                            GUMBO_TAG_MTEXT});
inline constexpr TagSet kSvgIntegrationSet({}, {},
                                           {GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
                                            GUMBO_TAG_TITLE});

// Start tags that leave SVG and MathML content for the HTML around it.
inline constexpr TagSet kBreakoutSet(
    {GUMBO_TAG_B,      GUMBO_TAG_BIG,    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,  GUMBO_TAG_BR,
     GUMBO_TAG_CENTER, GUMBO_TAG_CODE,   GUMBO_TAG_DD,         GUMBO_TAG_DIV,   GUMBO_TAG_DL,
     GUMBO_TAG_DT,     GUMBO_TAG_EM,     GUMBO_TAG_EMBED,      GUMBO_TAG_H1,    GUMBO_TAG_H2,
     GUMBO_TAG_H3,     GUMBO_TAG_H4,     GUMBO_TAG_H5,         GUMBO_TAG_H6,    GUMBO_TAG_HEAD,
     GUMBO_TAG_HR,     GUMBO_TAG_I,      GUMBO_TAG_IMG,        GUMBO_TAG_LI,    GUMBO_TAG_LISTING,
     GUMBO_TAG_MENU,   GUMBO_TAG_META,   GUMBO_TAG_NOBR,       GUMBO_TAG_OL,    GUMBO_TAG_P,
     GUMBO_TAG_PRE,    GUMBO_TAG_RUBY,   GUMBO_TAG_S,          GUMBO_TAG_SMALL, GUMBO_TAG_SPAN,
     GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB,        GUMBO_TAG_SUP,   GUMBO_TAG_TABLE,
     GUMBO_TAG_TT,     GUMBO_TAG_U,      GUMBO_TAG_UL,         GUMBO_TAG_VAR});

// Start tags of the body rules that gumbo hands to the head rules.
inline constexpr TagSet kHeadStartSet({GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
                                       GUMBO_TAG_MENUITEM, GUMBO_TAG_LINK, GUMBO_TAG_META,
                                       GUMBO_TAG_NOFRAMES, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE,
                                       GUMBO_TAG_TEMPLATE, GUMBO_TAG_TITLE});
// The same for the head that after-head mode opens again, and for template contents.
inline constexpr TagSet kHeadAgainSet({GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
                                       GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_NOFRAMES,
                                       GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TEMPLATE,
                                       GUMBO_TAG_TITLE});
// Start tags that close an open p first.
inline constexpr TagSet kBlockStartSet(
    {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE,  GUMBO_TAG_ASIDE,      GUMBO_TAG_BLOCKQUOTE,
     GUMBO_TAG_CENTER,  GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
     GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
     GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,     GUMBO_TAG_MENU,
     GUMBO_TAG_MAIN,    GUMBO_TAG_NAV,      GUMBO_TAG_OL,         GUMBO_TAG_P,
     GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,  GUMBO_TAG_UL});
// End tags that close their element when it is in scope.
inline constexpr TagSet kBlockEndSet(
    {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,    GUMBO_TAG_BLOCKQUOTE,
     GUMBO_TAG_BUTTON,  GUMBO_TAG_CENTER,  GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
     GUMBO_TAG_DIV,     GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION,
     GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,
     GUMBO_TAG_LISTING, GUMBO_TAG_MAIN,    GUMBO_TAG_MENU,     GUMBO_TAG_NAV,
     GUMBO_TAG_OL,      GUMBO_TAG_PRE,     GUMBO_TAG_SECTION,  GUMBO_TAG_SUMMARY,
     GUMBO_TAG_UL});
inline constexpr TagSet kFormattingStartSet({GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE,
                                             GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I, GUMBO_TAG_S,
                                             GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
                                             GUMBO_TAG_TT, GUMBO_TAG_U});
inline constexpr TagSet kFormattingEndSet({GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE,
                                           GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
                                           GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL,
                                           GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,
                                           GUMBO_TAG_U});
inline constexpr TagSet kObjectSet({GUMBO_TAG_APPLET, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT});
inline constexpr TagSet kVoidReconstructingSet({GUMBO_TAG_AREA, GUMBO_TAG_BR, GUMBO_TAG_EMBED,
                                                GUMBO_TAG_IMG, GUMBO_TAG_IMAGE, GUMBO_TAG_KEYGEN,
                                                GUMBO_TAG_WBR});
inline constexpr TagSet kTableStructureSet({GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP,
                                            GUMBO_TAG_FRAME, GUMBO_TAG_HEAD, GUMBO_TAG_TBODY,
                                            GUMBO_TAG_TD, GUMBO_TAG_TFOOT, GUMBO_TAG_TH,
                                            GUMBO_TAG_THEAD, GUMBO_TAG_TR});
inline constexpr TagSet kTableSectionSet({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
inline constexpr TagSet kCellSet({GUMBO_TAG_TD, GUMBO_TAG_TH});
inline constexpr TagSet kTableIgnoredEndSet({GUMBO_TAG_BODY, GUMBO_TAG_CAPTION, GUMBO_TAG_COL,
                                             GUMBO_TAG_COLGROUP, GUMBO_TAG_HTML, GUMBO_TAG_TBODY,
                                             GUMBO_TAG_TD, GUMBO_TAG_TFOOT, GUMBO_TAG_TH,
                                             GUMBO_TAG_THEAD, GUMBO_TAG_TR});
inline constexpr TagSet kCaptionClosingStartSet({GUMBO_TAG_CAPTION, GUMBO_TAG_COL,
                                                 GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_TD,
                                                 GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD,
                                                 GUMBO_TAG_TR});
inline constexpr TagSet kSelectClosingInTableSet({GUMBO_TAG_CAPTION, GUMBO_TAG_TABLE,
                                                  GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD,
                                                  GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH});

inline bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
inline std::size_t leadingWhitespace(std::string_view run) {
  std::size_t i = 0;
  while (i < run.size() && isWhitespace(run[i])) ++i;
  return i;
}

// gumbo's tokenizer hands a NUL byte of text on as a token of its own, which the body and
// table rules drop; in plaintext it is a replacement character like any other.
inline bool isDropped(char c, bool plaintext) { return c == '\0' && !plaintext; }

// Each open element has a word for the searches through the stack: its tag and namespace,
// and the sets it belongs to.
static_assert(GUMBO_TAG_LAST < 256);
inline constexpr std::uint32_t kKeyMask = 0xFFFF;
inline constexpr std::uint32_t kNoKey = kKeyMask;  // no tag and namespace has it
inline constexpr std::uint32_t kScopeFlag = 1u << 16;
inline constexpr std::uint32_t kListItemScopeFlag = 1u << 17;
inline constexpr std::uint32_t kButtonScopeFlag = 1u << 18;
inline constexpr std::uint32_t kTableScopeFlag = 1u << 19;
inline constexpr std::uint32_t kSelectScopeFlag = 1u << 20;  // all but option and optgroup
inline constexpr std::uint32_t kSpecialFlag = 1u << 21;
inline constexpr std::uint32_t kListItemStopFlag = 1u << 22;  // special, but not address, div or p
inline constexpr std::uint32_t kDefinitionFlag = 1u << 23;    // dd and dt
inline constexpr std::uint32_t kImpliedEndFlag = 1u << 24;
inline constexpr std::uint32_t kHeadingFlag = 1u << 25;
inline constexpr std::uint32_t kModeFlag = 1u << 26;  // a tag that resetting the mode stops at
// The word of a marker in the formatting list, whose entries have their key for a word.
inline constexpr std::uint32_t kMarkerFlag = 1u << 27;
inline constexpr std::uint32_t kMarkerWord = kMarkerFlag | kNoKey;

inline constexpr TagSet kDefinitionSet({GUMBO_TAG_DD, GUMBO_TAG_DT});
inline constexpr TagSet kListItemPassedSet({GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P});
// Resetting the mode looks at tags whatever their namespace.
inline constexpr TagSet kModeSet({GUMBO_TAG_SELECT, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR,
                                  GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
                                  GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_TABLE,
                                  GUMBO_TAG_TEMPLATE, GUMBO_TAG_HEAD, GUMBO_TAG_BODY,
                                  GUMBO_TAG_FRAMESET, GUMBO_TAG_HTML});

// Whether one of `n` words has a bit of `mask` or the key `key`. A plain loop without early
// exit, so that the compiler turns it into vector instructions.
inline std::uint32_t anyHit(const std::uint32_t* words, std::size_t n, std::uint32_t key,
                            std::uint32_t mask) {
  std::uint32_t any = 0;
  for (std::size_t k = 0; k < n; ++k) {
    any |= (words[k] & mask) | (0u - static_cast<std::uint32_t>((words[k] & kKeyMask) == key));
  }
  return any;
}

// The index of the topmost word below `end` that has a bit of `mask` or the key `key`, or
// kNone. These searches must cost well below gumbo's own, which look at one element at a
// time: blocks that hold no hit are passed at a fraction of a nanosecond a word.
inline std::size_t findDown(const std::vector<std::uint32_t>& words, std::size_t end,
                            std::uint32_t key, std::uint32_t mask) {
  constexpr std::size_t kBlock = 64;
  const std::uint32_t* w = words.data();
  std::size_t i = end;
  while (i >= kBlock && anyHit(w + i - kBlock, kBlock, key, mask) == 0) i -= kBlock;
  while (i-- > 0) {
    if ((w[i] & mask) != 0 || (w[i] & kKeyMask) == key) return i;
  }
  return kNone;
}

}  // namespace sondrel::engines
