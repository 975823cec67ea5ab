// HTML documents (parsed by gumbo) and a small CSS selector matcher over them: type
// selectors, `*`, `.class`, `[attr]`, `[attr*='v']`, the descendant combinator and selector
// lists. Selectors are compiled once and matched against elements; queries return the
// matching descendants in document order, each element once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct GumboInternalNode;

namespace sondrel::engines {

using HtmlNode = GumboInternalNode;

class Selector {
 public:
  // Fails for anything outside the supported grammar.
  static Result<Selector> compile(std::string_view text);

  // `node` must be an element.
  bool matches(const HtmlNode& node) const;

  // Elements below `scope` (not `scope` itself) that match, in document order. As in CSS,
  // the ancestors named by a descendant combinator may lie outside `scope`.
  std::vector<const HtmlNode*> selectAll(const HtmlNode& scope) const;
  // The first of those, or nullptr.
  const HtmlNode* selectFirst(const HtmlNode& scope) const;

  // The compiled form, opaque outside the matcher.
  struct Compiled;

 private:
  explicit Selector(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

  std::shared_ptr<const Compiled> compiled_;
};

// A parsed document. Owns the parse tree and the text it points into.
class HtmlDocument {
 public:
  static Result<HtmlDocument> parse(std::string html);

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // The document node; every element of the page lies below it.
  const HtmlNode& root() const;

 private:
  struct Tree;
  explicit HtmlDocument(std::unique_ptr<Tree> tree);

  std::unique_ptr<Tree> tree_;
};

// All character data inside `node`, in document order, joined with nothing between.
std::string textOf(const HtmlNode& node);

// The value of the element's attribute `name` (lower case), if it has one.
std::optional<std::string_view> attributeOf(const HtmlNode& node, std::string_view name);

}  // namespace sondrel::engines
