#include "engines/html_selector.h"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>

#include "engines/html_parse_cost.h"
#include "text/quote.h"
#include "text/strings.h"

namespace sondrel::engines {

namespace {

bool isElement(const GumboNode& node) {
  return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}

const GumboVector* childrenOf(const GumboNode& node) {
  if (node.type == GUMBO_NODE_DOCUMENT) return &node.v.document.children;
  if (isElement(node)) return &node.v.element.children;
  return nullptr;
}

const GumboNode* childAt(const GumboVector& children, unsigned int index) {
  return static_cast<const GumboNode*>(children.data[index]);
}

// The node after `node` in document order, staying below `scope`; nullptr at the end.
// Iterative, since a hostile page can nest elements deeper than the stack would allow.
const GumboNode* nextInScope(const GumboNode* node, const GumboNode* scope) {
  if (const GumboVector* children = childrenOf(*node); children && children->length > 0) {
    return childAt(*children, 0);
  }
  while (node != scope && node->parent) {
    const GumboVector& siblings = *childrenOf(*node->parent);
    // An index within the parent is below its children's length, an unsigned int.
    const auto next = static_cast<unsigned int>(node->index_within_parent + 1);
    if (next < siblings.length) return childAt(siblings, next);
    node = node->parent;
  }
  return nullptr;
}

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool hasClass(std::string_view classList, std::string_view name) {
  std::size_t pos = 0;
  while (pos < classList.size()) {
    while (pos < classList.size() && isHtmlSpace(classList[pos])) ++pos;
    std::size_t end = pos;
    while (end < classList.size() && !isHtmlSpace(classList[end])) ++end;
    if (end > pos && classList.substr(pos, end - pos) == name) return true;
    pos = end;
  }
  return false;
}

}  // namespace

struct Selector::Compiled {
  struct Attribute {
    std::string name;
    std::optional<std::string> contains;  // [name*='v'] when set, else [name]
  };
  struct Compound {
    GumboTag tag = GUMBO_TAG_LAST;  // GUMBO_TAG_LAST: any element
    std::string unknownTag;         // the name, for tags gumbo does not know
    std::vector<std::string> classes;
    std::vector<Attribute> attributes;
  };
  // Compounds from left to right, each a descendant of the one before.
  using Complex = std::vector<Compound>;

  std::vector<Complex> alternatives;
};

namespace {

using Compiled = Selector::Compiled;

bool typeMatches(const Compiled::Compound& compound, const GumboElement& element) {
  if (compound.tag == GUMBO_TAG_LAST) return true;
  if (compound.tag != GUMBO_TAG_UNKNOWN) return element.tag == compound.tag;
  if (element.tag != GUMBO_TAG_UNKNOWN) return false;
  GumboStringPiece name = element.original_tag;
  gumbo_tag_from_original_text(&name);
  return text::equalsIgnoreASCIICase(std::string_view(name.data, name.length), compound.unknownTag);
}

bool compoundMatches(const Compiled::Compound& compound, const GumboNode& node) {
  if (!isElement(node) || !typeMatches(compound, node.v.element)) return false;
  if (!compound.classes.empty()) {
    std::optional<std::string_view> classList = attributeOf(node, "class");
    if (!classList) return false;
    for (const std::string& name : compound.classes) {
      if (!hasClass(*classList, name)) return false;
    }
  }
  for (const Compiled::Attribute& attribute : compound.attributes) {
    std::optional<std::string_view> value = attributeOf(node, attribute.name);
    if (!value) return false;
    if (attribute.contains && (attribute.contains->empty() ||
                               value->find(*attribute.contains) == std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// With only descendant combinators, taking the nearest matching ancestor for each compound
// never misses a match that a farther one would give.
bool complexMatches(const Compiled::Complex& complex, const GumboNode& node) {
  auto compound = complex.rbegin();
  if (!compoundMatches(*compound, node)) return false;
  const GumboNode* ancestor = node.parent;
  for (++compound; compound != complex.rend(); ++compound) {
    while (ancestor && !compoundMatches(*compound, *ancestor)) ancestor = ancestor->parent;
    if (!ancestor) return false;
    ancestor = ancestor->parent;
  }
  return true;
}

// Reads selector text; every method advances `pos` past what it accepted.
class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : text_(text) {}

  Result<Compiled> parse() {
    Compiled compiled;
    do {
      skipSpace();
      Compiled::Complex complex;
      while (pos_ < text_.size() && text_[pos_] != ',') {
        Result<Compiled::Compound> compound = parseCompound();
        if (!compound) return fail(compound.error());
        complex.push_back(std::move(*compound));
        skipSpace();
      }
      if (complex.empty()) return invalid();
      compiled.alternatives.push_back(std::move(complex));
    } while (accept(','));
    return compiled;
  }

 private:
  Result<Compiled::Compound> parseCompound() {
    Compiled::Compound compound;
    bool any = false;
    if (accept('*')) {
      any = true;
    } else if (std::string type = identifier(); !type.empty()) {
      any = true;
      type = text::toLowerASCII(type);
      compound.tag = gumbo_tag_enum(type.c_str());
      if (compound.tag == GUMBO_TAG_UNKNOWN) compound.unknownTag = std::move(type);
    }
    while (pos_ < text_.size()) {
      if (accept('.')) {
        std::string name = identifier();
        if (name.empty()) return invalid();
        compound.classes.push_back(std::move(name));
      } else if (accept('[')) {
        Result<Compiled::Attribute> attribute = parseAttribute();
        if (!attribute) return fail(attribute.error());
        compound.attributes.push_back(std::move(*attribute));
      } else {
        break;
      }
      any = true;
    }
    if (!any) return invalid();
    return compound;
  }

  // After "[": name, optionally *= and a value, then "]".
  Result<Compiled::Attribute> parseAttribute() {
    skipSpace();
    Compiled::Attribute attribute{text::toLowerASCII(identifier()), std::nullopt};
    if (attribute.name.empty()) return invalid();
    skipSpace();
    if (accept('*')) {
      if (!accept('=')) return invalid();
      skipSpace();
      Result<std::string> value = attributeValue();
      if (!value) return fail(value.error());
      attribute.contains = std::move(*value);
      skipSpace();
    }
    if (!accept(']')) return invalid();
    return attribute;
  }

  Result<std::string> attributeValue() {
    if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
      char quoteChar = text_[pos_++];
      std::size_t end = text_.find(quoteChar, pos_);
      if (end == std::string_view::npos) return invalid();
      std::string value(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
      return value;
    }
    std::string value = identifier();
    if (value.empty()) return invalid();
    return value;
  }

  std::string identifier() {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!(letter || c == '-' || c == '_' || c >= 0x80)) break;
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  bool accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void skipSpace() {
    while (pos_ < text_.size() && isHtmlSpace(text_[pos_])) ++pos_;
  }

  Failure invalid() const { return fail("invalid selector " + text::quote(text_)); }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Selector> Selector::compile(std::string_view text) {
  Result<Compiled> compiled = SelectorParser(text).parse();
  if (!compiled) return fail(compiled.error());
  return Selector(std::make_shared<const Compiled>(std::move(*compiled)));
}

bool Selector::matches(const HtmlNode& node) const {
  for (const Compiled::Complex& complex : compiled_->alternatives) {
    if (complexMatches(complex, node)) return true;
  }
  return false;
}

std::vector<const HtmlNode*> Selector::selectAll(const HtmlNode& scope) const {
  std::vector<const HtmlNode*> found;
  for (const GumboNode* node = nextInScope(&scope, &scope); node;
       node = nextInScope(node, &scope)) {
    if (isElement(*node) && matches(*node)) found.push_back(node);
  }
  return found;
}

const HtmlNode* Selector::selectFirst(const HtmlNode& scope) const {
  for (const GumboNode* node = nextInScope(&scope, &scope); node;
       node = nextInScope(node, &scope)) {
    if (isElement(*node) && matches(*node)) return node;
  }
  return nullptr;
}

// Gumbo spends about 5 ns a step (see treeBuildingSteps): a page beyond this would hold its
// loop for a tenth of a second or more. Ordinary pages take well under a million.
constexpr std::uint64_t kMaxTreeBuildingSteps = 20'000'000;

// The parse tree lives in an arena that is released whole: gumbo's own destroy walks the tree
// recursively, and a hostile page nested deeply enough would overflow the stack there.
struct HtmlDocument::Tree {
  std::string html;  // the parse tree points into it
  std::pmr::monotonic_buffer_resource arena;
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;

  static void* allocate(void* userdata, size_t size) {
    return static_cast<Tree*>(userdata)->arena.allocate(size, alignof(std::max_align_t));
  }
  static void deallocate(void*, void*) {}
};

HtmlDocument::HtmlDocument(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

Result<HtmlDocument> HtmlDocument::parse(std::string html) {
  // gumbo keeps byte offsets in unsigned int.
  if (html.size() >= std::numeric_limits<unsigned int>::max()) {
    return fail("parse html: document too large");
  }
  if (treeBuildingSteps(html, kMaxTreeBuildingSteps) == kMaxTreeBuildingSteps) {
    return fail("parse html: elements nested too deeply or too many attributes");
  }
  auto tree = std::make_unique<Tree>();
  tree->html = std::move(html);
  // Parse errors are of no use here; recording them only costs memory.
  tree->options.max_errors = 0;
  tree->options.allocator = &Tree::allocate;
  tree->options.deallocator = &Tree::deallocate;
  tree->options.userdata = tree.get();
  tree->output = gumbo_parse_with_options(&tree->options, tree->html.data(), tree->html.size());
  if (!tree->output) return fail("parse html: out of memory");
  return HtmlDocument(std::move(tree));
}

const HtmlNode& HtmlDocument::root() const { return *tree_->output->document; }

std::string textOf(const HtmlNode& node) {
  std::string text;
  for (const GumboNode* n = &node; n; n = nextInScope(n, &node)) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
        n->type == GUMBO_NODE_WHITESPACE) {
      text.append(n->v.text.text);
    }
  }
  return text;
}

std::optional<std::string_view> attributeOf(const HtmlNode& node, std::string_view name) {
  if (!isElement(node)) return std::nullopt;
  const GumboVector& attributes = node.v.element.attributes;
  for (unsigned int i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (name == attribute->name) return std::string_view(attribute->value);
  }
  return std::nullopt;
}

}  // namespace sondrel::engines
