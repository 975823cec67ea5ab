#include "engines/html_parse_cost.h"

#include <algorithm>
#include <boost/url/grammar/alpha_chars.hpp>
#include <initializer_list>
#include <vector>

#include "text/strings.h"

namespace sondrel::engines {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view known) {
    return text::equalsIgnoreASCIICase(name, known);
  });
}

// Elements without content: nothing nests in them and no end tag closes them.
bool isVoid(std::string_view name) {
  return isOneOf(name,
                 {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                  "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}
// Elements whose content is text up to their end tag (outside SVG and MathML).
bool isRawText(std::string_view name) {
  return isOneOf(name,
                 {"iframe", "noembed", "noframes", "script", "style", "textarea", "title", "xmp"});
}
bool isForeignRoot(std::string_view name) { return isOneOf(name, {"svg", "math"}); }
// Elements that one of their name starting right inside them closes, as in a list of `<li>`
// or of paragraphs without end tags.
bool closesItsNamesake(std::string_view name) {
  return isOneOf(name, {"dd", "dt", "li", "option", "p", "td", "th", "tr"});
}

// Where "</name" (any case) next starts at or after `from`, or npos.
std::size_t findEndTag(std::string_view html, std::string_view name, std::size_t from) {
  for (std::size_t i = html.find("</", from); i != npos; i = html.find("</", i + 2)) {
    if (text::equalsIgnoreASCIICase(html.substr(i + 2, name.size()), name)) return i;
  }
  return npos;
}

// Just past the end of the comment whose "<!--" is at `start` ("-->", "--!>", or "<!-->" and
// "<!--->" when empty), or npos when it never ends.
std::size_t afterComment(std::string_view html, std::size_t start) {
  const std::size_t body = start + 4;
  if (html.substr(body, 1) == ">") return body + 1;
  if (html.substr(body, 2) == "->") return body + 2;
  for (std::size_t dashes = html.find("--", body); dashes != npos;
       dashes = html.find("--", dashes + 1)) {
    if (html.substr(dashes + 2, 1) == ">") return dashes + 3;
    if (html.substr(dashes + 2, 2) == "!>") return dashes + 4;
  }
  return npos;
}

struct Tag {
  std::string_view name;
  std::size_t attributes = 0;
  bool selfClosing = false;  // written "<name ... />"
  std::size_t end = npos;    // just past its ">", npos when the page ends inside it
};

// Reads the tag whose name starts at `nameStart`: the name runs to white space, "/" or ">";
// attribute values may be quoted.
Tag readTag(std::string_view html, std::size_t nameStart) {
  Tag tag;
  std::size_t i = nameStart;
  while (i < html.size() && !isTagSpace(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  tag.name = html.substr(nameStart, i - nameStart);
  const auto skipSpace = [&] {
    while (i < html.size() && isTagSpace(html[i])) ++i;
  };
  while (i < html.size()) {
    const char c = html[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    tag.selfClosing = c == '/';
    if (isTagSpace(c) || c == '/') {
      ++i;
      continue;
    }
    ++tag.attributes;
    // The name: its first byte may be "=".
    ++i;
    while (i < html.size() && !isTagSpace(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=') {
      ++i;
    }
    skipSpace();
    if (i >= html.size() || html[i] != '=') continue;
    ++i;
    skipSpace();
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
      const std::size_t close = html.find(html[i], i + 1);
      if (close == npos) return tag;
      i = close + 1;
    } else {
      while (i < html.size() && !isTagSpace(html[i]) && html[i] != '>') ++i;
    }
  }
  return tag;
}

}  // namespace

std::uint64_t treeBuildingSteps(std::string_view html, std::uint64_t cap) {
  std::uint64_t steps = 0;
  std::vector<std::string_view> open;  // names as written, innermost last
  std::size_t foreign = 0;             // open svg and math elements
  const auto pop = [&](std::size_t count) {
    for (; count > 0; --count) {
      if (isForeignRoot(open.back())) --foreign;
      open.pop_back();
    }
  };
  std::size_t i = 0;
  while (steps < cap && (i = html.find('<', i)) != npos) {
    const std::string_view rest = html.substr(i);
    if (rest.starts_with("<!--")) {
      i = afterComment(html, i);
    } else if (rest.starts_with("<!") || rest.starts_with("<?") ||
               (rest.starts_with("</") &&
                !(rest.size() > 2 && boost::urls::grammar::alpha_chars(rest[2])))) {
      i = html.find('>', i);  // a doctype or a bogus comment
    } else if (rest.starts_with("</")) {
      const Tag tag = readTag(html, i + 2);
      if (tag.end == npos) break;  // the page ends inside the tag, which is dropped
      i = tag.end;
      const auto match = std::find_if(open.rbegin(), open.rend(), [&](std::string_view name) {
        return text::equalsIgnoreASCIICase(name, tag.name);
      });
      steps += static_cast<std::uint64_t>(match - open.rbegin());
      if (match != open.rend()) pop(static_cast<std::size_t>(match - open.rbegin()) + 1);
    } else if (rest.size() > 1 && boost::urls::grammar::alpha_chars(rest[1])) {
      const Tag tag = readTag(html, i + 1);
      if (tag.end == npos) break;
      i = tag.end;
      steps += open.size() + tag.attributes * (tag.attributes - 1) / 2;
      if (isVoid(tag.name) || (tag.selfClosing && foreign > 0)) continue;
      if (foreign == 0 && text::equalsIgnoreASCIICase(tag.name, "plaintext")) break;
      if (foreign == 0 && isRawText(tag.name)) {
        // Its content and its end tag.
        i = html.find('>', findEndTag(html, tag.name, i));
        if (i != npos) ++i;
      } else {
        if (!open.empty() && text::equalsIgnoreASCIICase(open.back(), tag.name) &&
            closesItsNamesake(tag.name)) {
          pop(1);
        }
        open.push_back(tag.name);
        if (isForeignRoot(tag.name)) ++foreign;
      }
    } else {
      ++i;  // a "<" in text
    }
    if (i == npos) break;
  }
  return std::min(steps, cap);
}

}  // namespace sondrel::engines
