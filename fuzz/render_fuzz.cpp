// Renders arbitrary responses in every format. JSON must read back and carry no raw <, > or &;
// RSS must be well-formed XML with one item per result; CSV must split into seven-field
// records, one per row the response holds; any other format, html included (the handler
// answers it), is not rendered. The results page, read by an HTML parser, must hold one
// article per result and nothing that runs: no script or embedding element, no event
// attribute, no link but to this server or to an http or https address.
#include <expat.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/search_response.h"
#include "json/reader.h"
#include "search/response.h"
#include "search/results_page.h"
#include "text/strings.h"

namespace {

using sondrel::contracts::MainResult;
using sondrel::contracts::SearchResponse;
namespace json = sondrel::json;

// Keeps each list at zero to four items, so one input can reach the empty lists as well as several
// rows of each kind.
constexpr std::size_t kMaxItems = 4;

// Stops at 32 bytes, at the end of the input, or at a backslash followed by a different character.
// The bytes are otherwise arbitrary: NUL, line feeds, quotes, markup and invalid UTF-8 all reach
// the renderers.
std::string text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(32); }

std::optional<std::string> optionalText(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return text(in);
}

// Draws every kind of JSON value except an object, so a key such as "title" may hold a number and
// "score" a text. The renderers must cope with a value of the wrong type.
json::Value answerValue(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return text(in);
    case 1:
      return in.ConsumeIntegral<std::int64_t>();
    case 2:
      return in.ConsumeFloatingPoint<double>();
    case 3:
      return in.ConsumeBool();
    case 4:
      return json::Array{json::Value(text(in))};
    default:
      return nullptr;
  }
}

MainResult result(FuzzedDataProvider& in) {
  MainResult r;
  r.title = text(in);
  r.content = text(in);
  r.url = optionalText(in);
  r.pubdate = optionalText(in);
  r.engine = text(in);
  r.score = in.ConsumeFloatingPoint<double>();
  return r;
}

// Half of the draws choose a null pointer, and each key may be missing. Neither removes the entry
// from its list, so checkCSV still expects a row for it.
std::shared_ptr<const json::Object> answer(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return nullptr;
  json::Object object;
  for (const char* key : {"title", "url", "content", "engine", "score"}) {
    if (in.ConsumeBool()) object.set(key, answerValue(in));
  }
  return std::make_shared<const json::Object>(std::move(object));
}

// The decltype is not evaluated and so takes no input. Once the input has run out, the length is
// drawn as 0 and the list is empty.
template <class F>
auto list(FuzzedDataProvider& in, F make) {
  std::vector<decltype(make(in))> items(in.ConsumeIntegralInRange<std::size_t>(0, kMaxItems));
  for (auto& item : items) item = make(in);
  return items;
}

// Sets every list, so the checks may dereference them without a test. The order of the draws
// decides which bytes fill which field: moving a line changes what a saved input means.
// numberOfResults is drawn apart from the results and need not match their count.
SearchResponse response(FuzzedDataProvider& in) {
  SearchResponse resp;
  resp.query = text(in);
  resp.numberOfResults = in.ConsumeIntegral<std::int64_t>();
  resp.results = list(in, result);
  resp.answers = list(in, answer);
  resp.corrections = list(in, text);
  resp.suggestions = list(in, text);
  resp.infoboxes = list(in, answer);
  resp.unresponsiveEngines = list(in, [](FuzzedDataProvider& p) {
    return sondrel::contracts::UnresponsiveEngine{text(p), text(p)};
  });
  return resp;
}

// Unlike assert, this still stops the run when NDEBUG is defined.
void require(bool ok) {
  if (!ok) std::abort();
}

void checkJSON(const std::string& body) {
  require(!body.empty() && body.back() == '\n');
  // JSON's own punctuation has none of these characters, so one found here came from a text that
  // was written without escaping it.
  require(body.find_first_of("<>&") == std::string::npos);
  // The final line feed is cut off first, so the reader sees the JSON value alone.
  require(json::read(std::string_view(body).substr(0, body.size() - 1), json::NumberMode::keepText)
              .has_value());
}

// Splits the CSV dialect into records; false when a quote is left open or stray.
bool splitCSV(std::string_view doc, std::vector<std::vector<std::string>>& records) {
  // A record has at least one field, so fields.back() is valid throughout the loop.
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  while (i < doc.size()) {
    char c = doc[i++];
    // A quote opens a quoted field only while the field is empty; after other characters it is
    // kept as text. For example, "a""b",c and a line feed give one record with the fields a"b and
    // c: the doubled quote stands for one, and the quote before the comma closes the field.
    if (c == '"' && fields.back().empty()) {
      for (;;) {
        if (i >= doc.size()) return false;
        char q = doc[i++];
        if (q != '"') {
          fields.back() += q;
        } else if (i < doc.size() && doc[i] == '"') {
          fields.back() += '"';
          ++i;
        } else {
          break;
        }
      }
      // After the closing quote only a comma, a line feed or the end of the text may follow.
      if (i < doc.size() && doc[i] != ',' && doc[i] != '\n') return false;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      records.push_back(std::move(fields));
      // The move leaves the vector unspecified, so it is set back to one empty field for the next
      // record.
      fields.assign(1, std::string());
    } else {
      fields.back() += c;
    }
  }
  // Text after the last line feed would leave a field behind and fail here. An empty document
  // passes with no records, and checkCSV then refuses it for lack of a header.
  return fields.size() == 1 && fields.front().empty();
}

// Expects the header, then results, answers, suggestions and corrections in that order; infoboxes
// and unresponsive engines get no row. With two results and one correction there must be four
// records, and records[3][6] must be "correction".
void checkCSV(const std::string& body, const SearchResponse& resp) {
  std::vector<std::vector<std::string>> records;
  require(splitCSV(body, records));
  std::vector<std::string> kinds;
  kinds.insert(kinds.end(), resp.results->size(), "result");
  kinds.insert(kinds.end(), resp.answers->size(), "answer");
  kinds.insert(kinds.end(), resp.suggestions->size(), "suggestion");
  kinds.insert(kinds.end(), resp.corrections->size(), "correction");
  // Must come before the indexing below, which relies on this count.
  require(records.size() == kinds.size() + 1);
  require(records[0] ==
          std::vector<std::string>{"title", "url", "content", "host", "engine", "score", "type"});
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    require(records[i + 1].size() == 7 && records[i + 1][6] == kinds[i]);
  }
}

void checkRSS(const std::string& body, std::size_t results) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), XML_ParserFree);
  std::size_t items = 0;
  XML_SetUserData(parser.get(), &items);
  // Expat takes a plain function pointer, so the lambda can capture nothing and reaches the
  // counter through the user data.
  XML_SetStartElementHandler(parser.get(), [](void* data, const XML_Char* name, const XML_Char**) {
    if (std::string_view(name) == "item") ++*static_cast<std::size_t*>(data);
  });
  // The last argument marks the end of the document, so an element left open is an error too.
  require(XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK);
  require(items == results);
}

bool isSafeHref(std::string_view href) {
  return href.starts_with('/') || href.starts_with('#') || sondrel::search::isWebLink(href);
}

// Counts the articles under `node`, and aborts at anything that could run.
std::size_t checkPageNode(const GumboNode* node) {
  // A text node keeps other data in the same union, so v.element may be read only after this test.
  if (node->type != GUMBO_NODE_ELEMENT) return 0;
  const GumboElement& element = node->v.element;
  for (GumboTag tag : {GUMBO_TAG_SCRIPT, GUMBO_TAG_IMG, GUMBO_TAG_IFRAME, GUMBO_TAG_OBJECT,
                       GUMBO_TAG_EMBED, GUMBO_TAG_SVG, GUMBO_TAG_MATH, GUMBO_TAG_BASE}) {
    require(element.tag != tag);
  }
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    const std::string name = sondrel::text::toLowerASCII(attribute->name);
    require(!name.starts_with("on"));
    // Only these two attributes are checked as addresses.
    if (name == "href" || name == "action") require(isSafeHref(attribute->value));
  }
  std::size_t articles = element.tag == GUMBO_TAG_ARTICLE ? 1 : 0;
  for (unsigned i = 0; i < element.children.length; ++i) {
    articles += checkPageNode(static_cast<const GumboNode*>(element.children.data[i]));
  }
  return articles;
}

// The article count also catches escaping that fails: a title that became markup with an article
// element of its own would make the count too high.
void checkPage(const SearchResponse& resp) {
  sondrel::contracts::SearchRequest request;
  request.format = "html";
  request.query = resp.query;
  request.categories = {"general"};
  // Gumbo's nodes point into this text, so it must outlive the tree.
  const std::string body = sondrel::search::renderResultsPage(request, resp).body;
  GumboOutput* page = gumbo_parse_with_options(&kGumboDefaultOptions, body.data(), body.size());
  const std::size_t articles = checkPageNode(page->root);
  gumbo_destroy_output(&kGumboDefaultOptions, page);
  require(articles == resp.results->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string other = text(in);
  const SearchResponse resp = response(in);
  // `other` may happen to spell a known format. The branches below go by the text, so it is then
  // checked as that format and not expected to be refused.
  const std::string_view formats[] = {"json", "csv", "rss", "html", other};
  for (std::string_view format : formats) {
    const auto rendered = sondrel::search::renderSearchResponse(format, resp);
    const bool served = sondrel::search::isRenderedFormat(format);
    if (format == "json") {
      require(served);
      // JSON alone may fail to render; CSV and RSS must succeed for every response.
      if (rendered) checkJSON(rendered->body);
    } else if (format == "csv") {
      require(served && rendered.has_value());
      checkCSV(rendered->body, resp);
    } else if (format == "rss") {
      require(served && rendered.has_value());
      checkRSS(rendered->body, resp.results->size());
    } else {
      require(!served && !rendered);
    }
  }
  checkPage(resp);
  return 0;
}
