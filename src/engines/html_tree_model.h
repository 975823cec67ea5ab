// A shadow of gumbo's tree builder (0.10.1) that keeps only what the builder's cost depends
// on: the stack of open elements, the list of active formatting elements, the insertion mode
// and the few flags that steer them. It follows the builder's rules step by step, tree
// operations left out, and charges each step about what gumbo spends on it, in nanoseconds,
// so that a page can be priced before gumbo sees it. The tags come from the tokenizer of
// html_parse_cost.cpp.
#pragma once

#include <gumbo.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sondrel::engines {

// How the tokenizer reads on after a start tag: the builder switches it to text for the
// elements that hold nothing else.
enum class TextKind : std::uint8_t { kMarkup, kRcdata, kRawtext, kScript, kPlaintext };

// A start or end tag as the tokenizer reads it.
struct HtmlTag {
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string_view name;  // as written
  // The name gumbo compares in SVG and MathML end tags, which it takes from the token's text:
  // for an end tag all between "</" and ">", attributes too; for a start tag its name. A
  // "</>" before the tag, which makes no token, is part of that text.
  std::string_view foreignName;
  std::string_view attributes;  // as written
  // Of a formatting element: its attributes as gumbo holds them, sorted by name, so that equal
  // signatures mean tags that gumbo takes for identical.
  std::string signature;
  std::uint32_t attributeCount = 0;
  bool selfClosing = false;
  bool hiddenInput = false;    // type=hidden
  bool fontWithStyle = false;  // color, face or size: such a font leaves SVG and MathML
  bool htmlEncoding = false;   // encoding=text/html or application/xhtml+xml
};

class TreeModel {
 public:
  // Charging stops mattering at `cap`: exhausted() then holds and the caller stops.
  explicit TreeModel(std::uint64_t cap);

  // A doctype decides quirks mode when nothing but white space and comments came before;
  // without one the page is read in quirks mode.
  void doctype(bool quirks);
  TextKind startTag(const HtmlTag& tag);
  void endTag(const HtmlTag& tag);
  // Characters between two tags, character references counted by their bytes; `plaintext`
  // for those after a plaintext start tag, where NUL bytes are characters too.
  void text(std::string_view run, bool plaintext = false);
  // A CDATA section's text, which the SVG and MathML rules insert even where characters go
  // to the HTML rules.
  void cdata();
  void comment();
  void endOfFile();
  void charge(std::uint64_t nanoseconds);

  // The tokenizer reads CDATA sections only here.
  bool inForeignContent() const;
  bool exhausted() const { return cost_ >= cap_; }
  std::uint64_t cost() const { return cost_ < cap_ ? cost_ : cap_; }
  // Elements the builder copies: reconstructed formatting elements and adoption clones.
  std::uint64_t copies() const { return copies_; }

 private:
  enum class Namespace : std::uint8_t { kHtml, kSvg, kMathml };
  enum class Mode : std::uint8_t {
    kBeforeHead,
    kInHead,
    kInHeadNoscript,
    kAfterHead,
    kBody,
    kTable,
    kCaption,
    kColumnGroup,
    kTableBody,
    kRow,
    kCell,
    kSelect,
    kSelectInTable,
    kTemplate,
    kAfterBody,
    kFrameset,
    kTableText,
  };
  // The element sets that bound gumbo's scope searches, and the contexts the table modes
  // clear the stack back to.
  enum class Scope : std::uint8_t { kElement, kListItem, kButton, kTable, kSelect };
  enum class Context : std::uint8_t { kTable, kTableBody, kRow };
  struct Element {
    std::uint32_t id = 0;  // kMarker for a scope marker in the formatting list
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    Namespace ns = Namespace::kHtml;
    bool htmlIntegrationPoint = false;
    std::string_view name;
    std::string_view attributes;
    std::uint32_t attributeCount = 0;
  };
  enum class Kind : std::uint8_t { kStart, kEnd, kEndOfFile };
  struct Token {
    Kind kind;
    const HtmlTag* tag;  // null at the end of the file
    bool is(Kind k, GumboTag t) const { return kind == k && tag->tag == t; }
  };

  // One token through the builder's dispatch, again while a rule hands it back.
  void dispatch(const Token& token);
  bool usesHtmlRules(const Token& token) const;
  // Each rule returns whether the token is to be processed again.
  bool inMode(Mode mode, const Token& token);
  bool beforeHead(const Token& token);
  bool inHead(const Token& token);
  bool inHeadNoscript(const Token& token);
  bool afterHead(const Token& token);
  bool inBody(const Token& token);
  bool bodyStartTag(const Token& token);
  bool bodyEndTag(const Token& token);
  bool inTable(const Token& token);
  bool inCaption(const Token& token);
  bool inColumnGroup(const Token& token);
  bool inTableBody(const Token& token);
  bool leaveTableSection();
  bool inRow(const Token& token);
  bool leaveRow(bool again);
  bool inCell(const Token& token);
  bool inSelect(const Token& token);
  bool inSelectInTable(const Token& token);
  bool inTemplate(const Token& token);
  bool inFrameset(const Token& token);
  bool inForeign(const Token& token);
  void adoptionAgency(GumboTag subject);
  // Text in the current mode; returns what a change of mode left for the next one.
  std::string_view textIn(std::string_view run);
  void bodyText(std::string_view run);
  void endTableText();
  void otherToken();
  bool hasCharacters(std::string_view run) const;  // not only dropped NUL bytes
  bool printable(std::string_view run) const;      // not only white space

  // The stack of open elements.
  static bool isHtml(const Element& element, GumboTag tag);
  static std::uint32_t keyOf(GumboTag tag, Namespace ns);
  static std::uint32_t wordOf(const Element& element);
  const Element& current() const { return open_.back(); }
  bool currentIs(GumboTag tag) const;
  void push(const HtmlTag& tag, Namespace ns = Namespace::kHtml);
  void pushImplied(GumboTag tag);
  void pushElement(Element element);
  void insertCopy(const Element& copy);  // as reconstructing does, text left pending
  void insertOpen(std::size_t at, const Element& element);
  void replaceOpen(std::size_t index, const Element& element);
  void renumberOpen(std::size_t from);
  void insertVoid(const HtmlTag& tag);
  bool insertText(TextKind kind);
  std::uint32_t newId();
  void pop();
  void popThrough(GumboTag tag);
  // gumbo, as built here, would fail one of its assertions and abort the process: the page is
  // priced at the cap, so that nothing reads it.
  void unreadable();
  void removeOpen(std::size_t index);
  std::size_t indexOfOpen(std::uint32_t id);
  // GUMBO_TAG_LAST as the target stands for any heading.
  bool hasInScope(Scope scope, GumboTag target);
  bool hasInScope(GumboTag target);
  bool hasInTableScope(GumboTag target);
  bool hasOpenTemplate();
  bool hasElementInScope(std::uint32_t id);
  void generateImpliedEndTags(GumboTag except = GUMBO_TAG_LAST);
  void closeElement(GumboTag tag);
  void closeParagraph();
  void closeListItem(bool listItem);
  bool closeTable();
  void closeCell(GumboTag cell);
  void closeCurrentCell();
  void closeSelect();
  void clearStackBackTo(Context context);
  void resetMode();
  void mergeAttributes(std::uint64_t& into, const HtmlTag& tag);

  // The list of active formatting elements.
  void addFormatting(const Element& element, const std::string& signature);
  void addMarker();
  void clearFormattingToMarker();
  std::size_t entriesSinceMarker();          // where they start
  std::size_t lastFormatting(GumboTag tag);  // since the last marker
  std::size_t indexOfFormatting(std::uint32_t id);
  void setFormatting(std::size_t index, const Element& element);
  void insertFormatting(std::size_t index, const Element& element, std::uint32_t signature);
  void eraseFormatting(std::size_t index);
  void renumberFormatting(std::size_t from);
  void reconstructFormatting();
  Element copyOf(const Element& element);

  std::uint64_t cap_;
  std::uint64_t cost_ = 0;
  std::uint64_t copies_ = 0;
  std::vector<Element> open_;
  std::vector<std::uint32_t> words_;  // one per open element, for the searches
  std::size_t templates_ = 0;         // open template elements
  std::vector<Element> formatting_;
  // Beside each entry: its key (or a marker's word), the id of its attribute text, and its
  // number of attributes.
  std::vector<std::uint32_t> formattingWords_;
  std::vector<std::uint32_t> formattingSignatures_;
  std::vector<std::uint32_t> formattingAttributes_;
  std::unordered_map<std::string, std::uint32_t> signatures_;
  // By element id: where the element is on the stack and in the list, or kAbsent.
  std::vector<std::uint32_t> openAt_;
  std::vector<std::uint32_t> formattingAt_;
  std::vector<Mode> templateModes_;
  Mode mode_ = Mode::kBeforeHead;
  bool quirks_ = true;
  bool started_ = false;  // a token past the initial mode has come
  bool headSeen_ = false;
  bool framesetOk_ = true;
  bool fosterParenting_ = false;
  std::uint32_t form_ = 0;  // the form element pointer, 0 for none
  std::uint64_t htmlAttributes_ = 0;
  std::uint64_t bodyAttributes_ = 0;
  TextKind textKind_ = TextKind::kMarkup;
  bool plaintext_ = false;  // the text at hand follows a plaintext start tag
  // Characters gumbo holds for the next text node, which inserting an element or popping one
  // makes. gumbo asserts that none are pending when table text starts.
  bool textPending_ = false;
  bool printablePending_ = false;  // ...and some of them are not white space
  Mode tableMode_ = Mode::kTable;  // the mode that table text came from
};

}  // namespace sondrel::engines
