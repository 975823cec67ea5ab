#include "engines/html_parse_cost.h"

#include <gumbo.h>

#include <algorithm>
#include <boost/url/grammar/alpha_chars.hpp>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/html_tree_model.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace sondrel::engines {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// What gumbo's tokenizer spends, in nanoseconds (see html_tree_model.cpp for the builder).
constexpr std::uint64_t kTextByteCost = 130;     // a character of text, and its text node
constexpr std::uint64_t kRawTextByteCost = 100;  // script, style, title and the like
constexpr std::uint64_t kCommentByteCost = 40;   // comments, doctypes, bogus comments
constexpr std::uint64_t kTagByteCost = 110;      // a byte of a tag
constexpr std::uint64_t kAttributeCost = 600;    // an attribute, its name and value
constexpr std::uint64_t kAttributePairCost = 5;  // a new attribute's name against an earlier one
// Not gumbo's: asking it how it reads one tag's attributes (a few microseconds), rounded up
// so that the asking stays a small part of what a page is charged.
constexpr std::uint64_t kDecodeCost = 20'000;

// The tags that gumbo compares by their attributes: the formatting elements.
bool isCompared(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
      return true;
    default:
      return false;
  }
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isNameEnd(char c) { return isTagSpace(c) || c == '/' || c == '>'; }

bool startsWithIgnoreCase(std::string_view text, std::size_t at, std::string_view prefix) {
  return text::equalsIgnoreASCIICase(text.substr(at, prefix.size()), prefix);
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

// Where "</name" followed by white space, "/" or ">" next starts at or after `from`, any
// case: the end tag that ends RCDATA and RAWTEXT.
std::size_t findEndTag(std::string_view html, std::string_view name, std::size_t from) {
  for (std::size_t i = html.find("</", from); i != npos; i = html.find("</", i + 2)) {
    const std::size_t after = i + 2 + name.size();
    if (startsWithIgnoreCase(html, i + 2, name) && after < html.size() && isNameEnd(html[after])) {
      return i;
    }
  }
  return npos;
}

bool scriptTagAt(std::string_view html, std::size_t at) {
  return startsWithIgnoreCase(html, at, "script") && at + 6 < html.size() &&
         isNameEnd(html[at + 6]);
}

// Where the end tag of a script whose content starts at `from` begins, or npos. Inside
// "<!--" a "<script" opens a nested script whose "</script>" does not end the outer one.
std::size_t findScriptEnd(std::string_view html, std::size_t from) {
  enum { kData, kEscaped, kDoubleEscaped } state = kData;
  std::size_t dashes = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    const char c = html[i];
    if (state == kData) {
      if (c != '<') continue;
      if (html.substr(i + 1, 1) == "/" && scriptTagAt(html, i + 2)) return i;
      if (html.substr(i + 1, 3) == "!--") {
        state = kEscaped;
        dashes = 2;
        i += 3;
      }
      continue;
    }
    if (c == '-') {
      ++dashes;
      continue;
    }
    if (c == '>' && dashes >= 2) {
      state = kData;
    } else if (c == '<' && html.substr(i + 1, 1) == "/" && scriptTagAt(html, i + 2)) {
      if (state == kEscaped) return i;
      state = kEscaped;
    } else if (c == '<' && state == kEscaped && scriptTagAt(html, i + 1)) {
      state = kDoubleEscaped;
    }
    dashes = 0;
  }
  return npos;
}

struct Attribute {
  std::string_view name;
  std::string_view value;
  bool hasValue = false;  // "=" follows the name
};

// The tag whose name starts at `nameStart`: the name runs to white space, "/" or ">";
// attribute values may be quoted. `end` is just past its ">", npos when the page ends
// inside it.
struct ReadTag {
  HtmlTag tag;
  std::size_t end = npos;
  std::uint64_t cost = 0;
};

ReadTag readTag(std::string_view html, std::size_t nameStart, std::vector<Attribute>& attributes) {
  ReadTag read;
  HtmlTag& tag = read.tag;
  attributes.clear();
  std::size_t i = nameStart;
  while (i < html.size() && !isNameEnd(html[i])) ++i;
  tag.name = html.substr(nameStart, i - nameStart);
  tag.tag = gumbo_tagn_enum(tag.name.data(), static_cast<unsigned int>(tag.name.size()));
  const std::size_t attributesStart = i;
  std::size_t attributesEnd = i;
  std::uint64_t nameBytes = 0;
  const auto skipSpace = [&] {
    while (i < html.size() && isTagSpace(html[i])) ++i;
  };
  while (i < html.size()) {
    const char c = html[i];
    if (c == '>') break;
    tag.selfClosing = c == '/';
    if (isTagSpace(c) || c == '/') {
      ++i;
      continue;
    }
    // The name: its first byte may be "=".
    const std::size_t name = i++;
    while (i < html.size() && !isNameEnd(html[i]) && html[i] != '=') ++i;
    Attribute& attribute = attributes.emplace_back();
    attribute.name = html.substr(name, i - name);
    skipSpace();
    if (i < html.size() && html[i] == '=') {
      attribute.hasValue = true;
      ++i;
      skipSpace();
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        if (close == npos) return read;
        attribute.value = html.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const std::size_t start = i;
        while (i < html.size() && !isTagSpace(html[i]) && html[i] != '>') ++i;
        attribute.value = html.substr(start, i - start);
      }
    }
    attributesEnd = i;
    // Each new name is compared with the earlier ones to drop repeated attributes.
    read.cost += kAttributeCost + tag.attributeCount * kAttributePairCost + nameBytes / 4;
    nameBytes += attribute.name.size();
    ++tag.attributeCount;
  }
  if (i >= html.size()) return read;
  tag.attributes = html.substr(attributesStart, attributesEnd - attributesStart);
  read.end = i + 1;
  read.cost += (read.end - nameStart + 1) * kTagByteCost;
  return read;
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of a digit of a numeric character reference, decimal or hexadecimal; -1 for any
// other byte.
int referenceDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value with its character references decoded as gumbo decodes them, for the plain forms:
// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and decimal or hexadecimal references to
// printable ASCII. False for any other reference, which only gumbo's table decides.
bool decodeValue(std::string_view raw, std::string& out) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&' || i + 1 == raw.size() || (!isAsciiAlnum(raw[i + 1]) && raw[i + 1] != '#')) {
      out += raw[i];  // not a reference
      continue;
    }
    const std::string_view rest = raw.substr(i + 1);
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& entry) {
      return rest.starts_with(entry.first);
    });
    if (named != std::end(kNamed)) {
      out += named->second;
      i += named->first.size();
      continue;
    }
    if (rest[0] != '#') return false;
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    std::size_t j = hex ? 2 : 1;
    std::uint32_t code = 0;
    for (; j < rest.size() && j < 12; ++j) {
      const int digit = referenceDigit(rest[j], hex);
      if (digit < 0) break;
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (j == (hex ? 2u : 1u) || j >= rest.size() || rest[j] != ';' || code < 0x20 || code > 0x7E) {
      return false;
    }
    out += static_cast<char>(code);
    i += j + 1;
  }
  return true;
}

// The attributes of a tag as gumbo holds them: names in lower case, the first of repeated
// names, values with character references decoded; nullopt when a value holds a reference
// only gumbo can decode.
using AttributeView = std::vector<std::pair<std::string, std::string>>;

std::optional<AttributeView> attributeView(const std::vector<Attribute>& attributes) {
  AttributeView view;
  // Reading with no error list, gumbo keeps a repeated name that has no value in its
  // buffer, so that name begins the next attribute's.
  std::string carried;
  for (const Attribute& attribute : attributes) {
    std::string name = std::exchange(carried, {});
    for (const char c : attribute.name) {
      name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (std::none_of(view.begin(), view.end(),
                     [&](const auto& seen) { return seen.first == name; })) {
      std::string value;
      if (!decodeValue(attribute.value, value)) return std::nullopt;
      view.emplace_back(std::move(name), std::move(value));
    } else if (!attribute.hasValue) {
      carried = std::move(name);
    }
  }
  return view;
}

// gumbo's own reading of attribute text it changes as it reads: the tag parsed alone.
AttributeView gumboAttributeView(std::string_view text) {
  const std::string page = "<x" + std::string(text) + ">";
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
  AttributeView view;
  const GumboVector& sections = output->root->v.element.children;  // head and body
  const auto* body = static_cast<const GumboNode*>(sections.data[sections.length - 1]);
  const GumboVector& children = body->v.element.children;
  const auto* element =
      children.length > 0 ? static_cast<const GumboNode*>(children.data[0]) : nullptr;
  if (element && element->type == GUMBO_NODE_ELEMENT) {
    const GumboVector& attributes = element->v.element.attributes;
    for (unsigned int i = 0; i < attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
      view.emplace_back(attribute->name, attribute->value);
    }
  } else {
    // gumbo lost the tag, as a reference that misleads its tokenizer makes it do (pages with
    // one are refused before they get here). Such attributes are taken as unlike any others,
    // under a name no attribute has: kept apart, such elements make the most copies.
    view.emplace_back(std::string(1, '\0'), std::string(text));
  }
  gumbo_destroy_output(&options, output);
  return view;
}

// Code points gumbo reads as U+FFFD.
bool replacedByGumbo(char32_t c) {
  return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) ||
         (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Text gumbo changes as it reads, other than character references: carriage returns, NUL
// bytes, invalid UTF-8 and the code points it replaces.
bool needsGumbosView(std::string_view attributes) {
  for (std::size_t i = 0; i < attributes.size();) {
    const unsigned char byte = static_cast<unsigned char>(attributes[i]);
    if (byte == '\r' || byte == '\0') return true;
    if (byte < 0x80) {
      if (replacedByGumbo(byte)) return true;
      ++i;
      continue;
    }
    const text::DecodedRune rune = text::decodeRune(attributes, i);
    if (rune.rune == text::kInvalidRune || replacedByGumbo(rune.rune)) return true;
    i += rune.size;
  }
  return false;
}

const std::string* valueOf(const AttributeView& view, std::string_view name) {
  for (const auto& [n, v] : view) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Quirks mode, as gumbo decides it from the doctype whose text after "<!DOCTYPE" is `body`.
// gumbo compares public identifiers whole with its list of prefixes, all of which end in
// "//": such an identifier is taken for one of them.
bool quirksDoctype(std::string_view body) {
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < body.size() && isTagSpace(body[i])) ++i;
  };
  const auto quoted = [&](std::string_view& into) {
    skipSpace();
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return false;
    const std::size_t close = body.find(body[i], i + 1);
    if (close == npos) return false;
    into = body.substr(i + 1, close - i - 1);
    i = close + 1;
    return true;
  };
  skipSpace();
  const std::size_t name = i;
  while (i < body.size() && !isTagSpace(body[i])) ++i;
  if (!text::equalsIgnoreASCIICase(body.substr(name, i - name), "html")) return true;
  skipSpace();
  std::string_view publicId;
  std::string_view systemId;
  if (startsWithIgnoreCase(body, i, "public")) {
    i += 6;
    if (!quoted(publicId)) return true;
    quoted(systemId);
  } else if (startsWithIgnoreCase(body, i, "system")) {
    i += 6;
    if (!quoted(systemId)) return true;
  } else if (i < body.size()) {
    return true;
  }
  return publicId.ends_with("//") || text::equalsIgnoreASCIICase(publicId, "html") ||
         text::equalsIgnoreASCIICase(publicId, "-/W3C/DTD HTML 4.0 Transitional/EN") ||
         systemId == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd";
}

// Reads the page token by token into the model.
class Reader {
 public:
  Reader(std::string_view html, TreeModel& model) : html_(html), model_(model) {}

  void run() {
    while (i_ < html_.size() && !model_.exhausted()) {
      if (textKind_ != TextKind::kMarkup) {
        readText();
      } else {
        readMarkup();
      }
    }
    if (!model_.exhausted()) model_.endOfFile();
  }

 private:
  void text(std::size_t from, std::size_t to, bool plaintext = false) {
    if (from >= to) return;
    tagless_ = npos;
    const std::string_view run = html_.substr(from, to - from);
    model_.charge(run.size() * kTextByteCost);
    model_.text(run, plaintext);
  }

  void comment(std::size_t end) {
    tagless_ = npos;
    model_.comment();
    skip(end, kCommentByteCost);
  }

  void skip(std::size_t to, std::uint64_t byteCost) {
    const std::size_t end = to == npos ? html_.size() : to;
    model_.charge((end - i_) * byteCost);
    i_ = end;
  }

  // The content of an element that holds text only, and its end tag.
  void readText() {
    if (textKind_ == TextKind::kPlaintext) {
      text(i_, html_.size(), true);
      i_ = html_.size();
      return;
    }
    const std::size_t end = textKind_ == TextKind::kScript ? findScriptEnd(html_, i_)
                                                           : findEndTag(html_, textName_, i_);
    skip(end, kRawTextByteCost);
    textKind_ = TextKind::kMarkup;
    if (end == npos) return;
    const ReadTag tag = readTag(html_, end + 2, attributes_);
    model_.charge(tag.cost);
    i_ = tag.end == npos ? html_.size() : tag.end;
  }

  void readMarkup() {
    const std::size_t open = html_.find('<', i_);
    text(i_, open);
    i_ = open == npos ? html_.size() : open;
    if (open == npos) return;
    const std::string_view rest = html_.substr(open);
    if (rest.starts_with("<!--")) {
      comment(afterComment(html_, open));
    } else if (startsWithIgnoreCase(rest, 0, "<!doctype")) {
      const std::size_t end = html_.find('>', open);
      model_.doctype(quirksDoctype(html_.substr(open + 9, end == npos ? npos : end - open - 9)));
      tagless_ = npos;
      skip(end == npos ? npos : end + 1, kCommentByteCost);
    } else if (rest.starts_with("<![CDATA[") && model_.inForeignContent()) {
      const std::size_t end = html_.find("]]>", open + 9);
      tagless_ = npos;
      if (end != open + 9) model_.cdata();
      skip(end == npos ? npos : end + 3, kTextByteCost);
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      comment(bogusCommentEnd(open));
    } else if (rest.starts_with("</")) {
      if (rest.size() > 2 && isAsciiAlpha(rest[2])) {
        readTagAt(open + 2, false);
      } else if (rest.size() == 2) {  // at the end of the page, "</" is text
        text(open, html_.size());
        i_ = html_.size();
      } else if (rest.starts_with("</>")) {
        if (tagless_ == npos) tagless_ = open;  // no token, so its text joins the next one's
        skip(open + 3, kCommentByteCost);
      } else {
        comment(bogusCommentEnd(open));
      }
    } else if (rest.size() > 1 && isAsciiAlpha(rest[1])) {
      readTagAt(open + 1, true);
    } else {
      // A "<" in text: the run goes on to the next one.
      const std::size_t next = html_.find('<', open + 1);
      text(open, next);
      i_ = next == npos ? html_.size() : next;
    }
  }

  // What the tree builder asks of a start tag's attributes: formatting elements are compared
  // by them, and a few attributes decide a rule.
  void describe(HtmlTag& tag) {
    const bool formatting = isCompared(tag.tag);
    if (!formatting && tag.tag != GUMBO_TAG_INPUT && tag.tag != GUMBO_TAG_FONT &&
        tag.tag != GUMBO_TAG_ANNOTATION_XML) {
      return;
    }
    if (attributes_.empty()) return;
    std::optional<AttributeView> read;
    if (!needsGumbosView(tag.attributes)) read = attributeView(attributes_);
    AttributeView view;
    if (read) {
      view = std::move(*read);
    } else if (auto seen = decoded_.find(tag.attributes); seen != decoded_.end()) {
      view = seen->second;
    } else {
      model_.charge(kDecodeCost);
      view = decoded_.emplace(tag.attributes, gumboAttributeView(tag.attributes)).first->second;
    }
    const std::string* type = valueOf(view, "type");
    tag.hiddenInput = type && text::equalsIgnoreASCIICase(*type, "hidden");
    tag.fontWithStyle = valueOf(view, "color") || valueOf(view, "face") || valueOf(view, "size");
    const std::string* encoding = valueOf(view, "encoding");
    tag.htmlEncoding =
        encoding && (text::equalsIgnoreASCIICase(*encoding, "text/html") ||
                     text::equalsIgnoreASCIICase(*encoding, "application/xhtml+xml"));
    if (!formatting) return;
    std::sort(view.begin(), view.end());
    for (const auto& [name, value] : view) {
      tag.signature.append(name).push_back('\0');
      tag.signature.append(value).push_back('\0');
    }
  }

  // Where the text of the token at `at` starts: at the first "</>" right before it, if any.
  std::size_t tokenStart(std::size_t at) {
    const std::size_t start = tagless_ == npos ? at : tagless_;
    tagless_ = npos;
    return start;
  }

  // What gumbo compares of the tag whose text is [start, end).
  std::string_view foreignName(std::size_t start, std::size_t end) const {
    const std::string_view original = html_.substr(start, end - start);
    if (original[1] == '/') return original.substr(2, original.size() - 3);
    std::string_view name = original.substr(1, original.size() - 2);
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (isTagSpace(name[i]) || name[i] == '\v' || name[i] == '/') return name.substr(0, i);
    }
    return name;
  }

  std::size_t bogusCommentEnd(std::size_t open) const {
    const std::size_t end = html_.find('>', open);
    return end == npos ? npos : end + 1;
  }

  void readTagAt(std::size_t nameStart, bool start) {
    ReadTag read = readTag(html_, nameStart, attributes_);
    model_.charge(read.cost);
    if (read.end == npos) {  // the page ends inside the tag, which is dropped
      skip(npos, kTagByteCost);
      return;
    }
    if (start && !model_.exhausted()) describe(read.tag);
    read.tag.foreignName = foreignName(tokenStart(start ? nameStart - 1 : nameStart - 2), read.end);
    i_ = read.end;
    if (!start) {
      model_.endTag(read.tag);
      return;
    }
    textKind_ = model_.startTag(read.tag);
    textName_ = read.tag.name;
  }

  std::string_view html_;
  TreeModel& model_;
  std::size_t i_ = 0;
  TextKind textKind_ = TextKind::kMarkup;
  std::string_view textName_;
  std::size_t tagless_ = npos;         // where "</>" that made no token began
  std::vector<Attribute> attributes_;  // of the tag at hand
  std::unordered_map<std::string_view, AttributeView> decoded_;  // gumbo's views, by their text
};

// Whether the page holds a numeric character reference that gumbo misreads. It adds the
// digits up in an int that wraps, and one that comes to -1, its mark for "no character", makes
// its tokenizer lose its place: the text and tags that follow are read otherwise than HTML's
// own rules read them, and otherwise than this estimate can follow. Looked for everywhere,
// in comments and scripts too, which only refuses a few more pages that no site serves.
bool hasReferenceGumboMisreads(std::string_view html) {
  for (std::size_t i = html.find("&#"); i != npos; i = html.find("&#", i + 2)) {
    std::size_t j = i + 2;
    const bool hex = j < html.size() && (html[j] == 'x' || html[j] == 'X');
    if (hex) ++j;
    const std::size_t digitsStart = j;
    std::uint32_t value = 0;  // as gumbo's int holds it
    for (; j < html.size(); ++j) {
      const int digit = referenceDigit(html[j], hex);
      if (digit < 0) break;
      value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
    }
    if (j > digitsStart && value == 0xFFFFFFFFu) return true;
  }
  return false;
}

}  // namespace

TreeBuildingCost treeBuildingCost(std::string_view html, std::uint64_t capNanoseconds) {
  if (hasReferenceGumboMisreads(html)) return {capNanoseconds, 0};
  TreeModel model(capNanoseconds);
  Reader(html, model).run();
  return {model.cost(), model.copies()};
}

}  // namespace sondrel::engines
