#include "engines/html_selector.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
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

// What steps of a query cost, in budget units.
constexpr std::uint64_t kNodeUnits = 30;      // a node visited
constexpr std::uint64_t kAttributeUnits = 2;  // an attribute passed over for its name
constexpr std::uint64_t kTextByteUnits = 2;   // a byte of text taken, which a result may keep
// ...and a unit for each byte of a class list or value searched.

std::uint64_t unlimited() { return std::numeric_limits<std::uint64_t>::max(); }

std::optional<std::string_view> findAttribute(const GumboNode& node, std::string_view name,
                                              QueryBudget& budget) {
  const GumboVector& attributes = node.v.element.attributes;
  for (unsigned int i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (name == attribute->name) {
      budget.spend((i + 1) * kAttributeUnits);
      return std::string_view(attribute->value);
    }
  }
  budget.spend(attributes.length * kAttributeUnits);
  return std::nullopt;
}

bool compoundMatches(const Compiled::Compound& compound, const GumboNode& node,
                     QueryBudget& budget) {
  if (!isElement(node) || !typeMatches(compound, node.v.element)) return false;
  if (!compound.classes.empty()) {
    std::optional<std::string_view> classList = findAttribute(node, "class", budget);
    if (!classList) return false;
    budget.spend(classList->size() * compound.classes.size());
    for (const std::string& name : compound.classes) {
      if (!hasClass(*classList, name)) return false;
    }
  }
  for (const Compiled::Attribute& attribute : compound.attributes) {
    std::optional<std::string_view> value = findAttribute(node, attribute.name, budget);
    if (!value) return false;
    if (attribute.contains) budget.spend(value->size());
    if (attribute.contains && (attribute.contains->empty() ||
                               value->find(*attribute.contains) == std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// With only descendant combinators, taking the nearest matching ancestor for each compound
// never misses a match that a farther one would give.
bool complexMatches(const Compiled::Complex& complex, const GumboNode& node, QueryBudget& budget) {
  auto compound = complex.rbegin();
  if (!compoundMatches(*compound, node, budget)) return false;
  const GumboNode* ancestor = node.parent;
  for (++compound; compound != complex.rend(); ++compound) {
    while (ancestor && !compoundMatches(*compound, *ancestor, budget)) {
      ancestor = ancestor->parent;
    }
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
  QueryBudget budget(unlimited());
  for (const Compiled::Complex& complex : compiled_->alternatives) {
    if (complexMatches(complex, node, budget)) return true;
  }
  return false;
}

// Visits the matches below `scope` in document order until `visit` returns false or the
// budget is spent. Rather than look through each candidate's ancestors, which would cost
// the depth of every node of every query, the walk carries down what the ancestors matched:
// with only descendant combinators, matching each compound but the last at the topmost
// ancestor that can take it leaves the most room for the rest, so a node's progress
// through each alternative follows from its parent's.
template <typename Visit>
void Selector::forEachMatch(const HtmlNode& scope, QueryBudget& budget, Visit visit) const {
  const std::vector<Compiled::Complex>& alternatives = compiled_->alternatives;
  const std::size_t width = alternatives.size();
  // progress[level * width + a]: how many compounds of alternative `a` the ancestors of the
  // children of the node `level` steps below `scope` matched, all but the last at most.
  std::vector<std::uint32_t> progress(width, 0);
  const auto advance = [&](std::size_t level, const GumboNode& node) {
    progress.resize((level + 1) * width);
    for (std::size_t a = 0; a < width; ++a) {
      std::uint32_t matched = progress[(level > 0 ? level - 1 : 0) * width + a];
      const Compiled::Complex& complex = alternatives[a];
      if (matched + 1 < complex.size() && compoundMatches(complex[matched], node, budget)) {
        ++matched;
      }
      progress[level * width + a] = matched;
    }
  };
  if (std::ranges::any_of(alternatives, [](const auto& complex) { return complex.size() > 1; })) {
    std::vector<const GumboNode*> above;  // the scope and its ancestors
    for (const GumboNode* node = &scope; node; node = node->parent) {
      if (!budget.spend(kNodeUnits)) return;
      above.push_back(node);
    }
    for (auto node = above.rbegin(); node != above.rend(); ++node) advance(0, **node);
  }

  const GumboNode* node = &scope;
  std::size_t level = 0;
  while (true) {
    if (const GumboVector* children = childrenOf(*node); children && children->length > 0) {
      node = childAt(*children, 0);
      ++level;
    } else {
      while (node != &scope) {
        const GumboVector& siblings = *childrenOf(*node->parent);
        if (node->index_within_parent + 1 < siblings.length) {
          node = childAt(siblings, static_cast<unsigned int>(node->index_within_parent + 1));
          break;
        }
        node = node->parent;
        --level;
      }
      if (node == &scope) return;
    }
    if (!budget.spend(kNodeUnits)) return;
    if (!isElement(*node)) continue;
    for (std::size_t a = 0; a < width; ++a) {
      if (progress[(level - 1) * width + a] + 1 == alternatives[a].size() &&
          compoundMatches(alternatives[a].back(), *node, budget)) {
        if (!visit(node)) return;
        break;
      }
    }
    advance(level, *node);
  }
}

std::vector<const HtmlNode*> Selector::selectAll(const HtmlNode& scope) const {
  QueryBudget budget(unlimited());
  return selectAll(scope, budget);
}

std::vector<const HtmlNode*> Selector::selectAll(const HtmlNode& scope, QueryBudget& budget) const {
  std::vector<const HtmlNode*> found;
  forEachMatch(scope, budget, [&](const HtmlNode* node) {
    found.push_back(node);
    return true;
  });
  return found;
}

const HtmlNode* Selector::selectFirst(const HtmlNode& scope) const {
  QueryBudget budget(unlimited());
  return selectFirst(scope, budget);
}

const HtmlNode* Selector::selectFirst(const HtmlNode& scope, QueryBudget& budget) const {
  const HtmlNode* found = nullptr;
  forEachMatch(scope, budget, [&](const HtmlNode* node) {
    found = node;
    return false;
  });
  return found;
}

// A page that would hold the event loop longer than this is refused before gumbo sees it.
// Ordinary result pages cost a few milliseconds.
constexpr std::uint64_t kMaxTreeBuildingNanoseconds = 200'000'000;
// gumbo keeps what it allocates until the document goes. The estimate bounds this too, but
// only as well as it follows gumbo: past this the parse is abandoned whatever the estimate
// said, which bounds the memory of a parse for certain.
constexpr std::size_t kMaxTreeBytes = std::size_t{40} << 20;

// The parse tree lives in an arena that is released whole: gumbo's own destroy walks the tree
// recursively, and a hostile page nested deeply enough would overflow the stack there.
struct HtmlDocument::Tree {
  std::string html;  // the parse tree points into it
  std::pmr::monotonic_buffer_resource arena;
  std::size_t allocated = 0;
  // gumbo cannot fail an allocation, so the one past the budget leaves the parse by a jump
  // back into parse(), as C libraries that report errors by longjmp are left. Only gumbo's C
  // frames lie between, and everything gumbo holds is in the arena.
  std::jmp_buf overBudget;
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;

  static void* allocate(void* userdata, size_t size) {
    auto* tree = static_cast<Tree*>(userdata);
    tree->allocated += size;
    if (tree->allocated > kMaxTreeBytes) std::longjmp(tree->overBudget, 1);
    return tree->arena.allocate(size, alignof(std::max_align_t));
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
  if (treeBuildingCost(html, kMaxTreeBuildingNanoseconds).nanoseconds ==
      kMaxTreeBuildingNanoseconds) {
    return fail(std::string(kHtmlTooCostly));
  }
  auto tree = std::make_unique<Tree>();
  tree->html = std::move(html);
  // Parse errors are of no use here; recording them only costs memory.
  tree->options.max_errors = 0;
  tree->options.allocator = &Tree::allocate;
  tree->options.deallocator = &Tree::deallocate;
  tree->options.userdata = tree.get();
  if (setjmp(tree->overBudget) != 0) return fail(std::string(kHtmlTooCostly));
  tree->output = gumbo_parse_with_options(&tree->options, tree->html.data(), tree->html.size());
  if (!tree->output) return fail("parse html: out of memory");
  return HtmlDocument(std::move(tree));
}

const HtmlNode& HtmlDocument::root() const { return *tree_->output->document; }

std::string textOf(const HtmlNode& node) {
  QueryBudget budget(unlimited());
  return textOf(node, budget);
}

std::string textOf(const HtmlNode& node, QueryBudget& budget) {
  std::string text;
  for (const GumboNode* n = &node; n; n = nextInScope(n, &node)) {
    if (!budget.spend(kNodeUnits)) break;
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
        n->type == GUMBO_NODE_WHITESPACE) {
      const std::string_view piece(n->v.text.text);
      if (!budget.spend(piece.size() * kTextByteUnits)) break;
      text.append(piece);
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
