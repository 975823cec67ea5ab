// HTML documents (parsed by gumbo) and a small CSS selector matcher over them: type
// selectors, `*`, `.class`, `[attr]`, `[attr*='v']`, the descendant combinator and selector
// lists. Selectors are compiled once and matched against elements; queries return the
// matching descendants in document order, each element once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct GumboInternalNode;

namespace sondrel::engines {

using HtmlNode = GumboInternalNode;

// What the queries over one page may spend, in units of at most about a nanosecond: each
// query may look through much of the page, so on a hostile page their sum grows with the
// square of its size. Once it is spent, queries stop and find nothing more.
class QueryBudget {
 public:
  explicit QueryBudget(std::uint64_t units) : left_(units) {}

  // False, and spent() from then on, when fewer than `units` are left.
  bool spend(std::uint64_t units) {
    if (spent_ || units > left_) {
      spent_ = true;
      return false;
    }
    left_ -= units;
    return true;
  }
  bool spent() const { return spent_; }

 private:
  std::uint64_t left_;
  bool spent_ = false;
};

// The error of a page that would cost too much to read.
inline constexpr std::string_view kHtmlTooCostly =
    "parse html: elements nested too deeply or too many attributes";

class Selector {
 public:
  // Fails for anything outside the supported grammar.
  static Result<Selector> compile(std::string_view text);

  // `node` must be an element.
  bool matches(const HtmlNode& node) const;

  // Elements below `scope` (not `scope` itself) that match, in document order. As in CSS,
  // the ancestors named by a descendant combinator may lie outside `scope`.
  std::vector<const HtmlNode*> selectAll(const HtmlNode& scope) const;
  std::vector<const HtmlNode*> selectAll(const HtmlNode& scope, QueryBudget& budget) const;
  // The first of those, or nullptr.
  const HtmlNode* selectFirst(const HtmlNode& scope) const;
  const HtmlNode* selectFirst(const HtmlNode& scope, QueryBudget& budget) const;

  // The compiled form, opaque outside the matcher.
  struct Compiled;

 private:
  explicit Selector(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

  template <typename Visit>
  void forEachMatch(const HtmlNode& scope, QueryBudget& budget, Visit visit) const;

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
std::string textOf(const HtmlNode& node, QueryBudget& budget);

// The value of the element's attribute `name` (lower case), if it has one.
std::optional<std::string_view> attributeOf(const HtmlNode& node, std::string_view name);

}  // namespace sondrel::engines
