/*
 * Reads an Atom feed through expat callbacks and turns its entries into results. Start tags open
 * an entry or one of its fields, character data gathers in a buffer, and end tags store the field
 * or finish the entry; the state between callbacks lives in AtomWalk. The callbacks return no
 * error of their own, so they record it and stop the parser, and run() then returns it. A failure
 * anywhere discards the entries read before it.
 */
#include "engines/arxiv_atom.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "contracts/main_result.h"
#include "engines/engine_response.h"
#include "text/dates.h"
#include "text/quote.h"
#include "text/strings.h"

namespace sondrel::engines {
namespace {

// Expanded names arrive as "namespace-URI <sep> local-name". U+0001 cannot occur in an XML 1.0
// document, so it never collides with a character of the URI.
constexpr XML_Char kNamespaceSeparator = '\x01';

// The trimmed texts of one entry; a field whose element is missing stays empty.
struct ArxivEntry {
  std::string title;
  std::string id;
  std::string summary;
  std::string published;
};

// Matches elements by local name alone, whatever their namespace or case: a URI, U+0001 and
// "Entry" give "entry". A name without a separator is taken whole.
std::string localName(const XML_Char* name) {
  std::string_view qualified(name);
  std::size_t sep = qualified.rfind(kNamespaceSeparator);
  if (sep != std::string_view::npos) qualified.remove_prefix(sep + 1);
  return text::toLower(qualified);
}

// The pointer leads into `entry`; nullptr means that the element's text is not collected.
std::string* entryField(ArxivEntry& entry, std::string_view name) {
  if (name == "title") return &entry.title;
  if (name == "id") return &entry.id;
  if (name == "summary") return &entry.summary;
  if (name == "published") return &entry.published;
  return nullptr;
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// Serves one run: the entries are moved out at the end. Expat holds the address of this object as
// user data, so it must not be moved once constructed.
class AtomWalk {
 public:
  AtomWalk() : parser_(XML_ParserCreateNS("UTF-8", kNamespaceSeparator)) {
    if (!parser_) return;
    XML_Parser p = parser_.get();
    XML_SetUserData(p, this);
    XML_SetXmlDeclHandler(p, &AtomWalk::onXmlDecl);
    XML_SetElementHandler(p, &AtomWalk::onStart, &AtomWalk::onEnd);
    XML_SetCharacterDataHandler(p, &AtomWalk::onText);
    // A default handler keeps expat from expanding entities declared in a DTD; such
    // references then reach the skipped-entity handler, which rejects them.
    XML_SetDefaultHandler(p, [](void*, const XML_Char*, int) {});
    XML_SetSkippedEntityHandler(p, &AtomWalk::onSkippedEntity);
    XML_SetExternalEntityRefHandler(
        p, [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
          // An error status makes expat fail the parse, so a reference to an external entity is
          // not loaded and the feed is rejected.
          return static_cast<int>(XML_STATUS_ERROR);
        });
  }

  Result<std::vector<ArxivEntry>> run(std::string_view feed) {
    if (!parser_) return fail("xml: cannot create parser");
    // XML_Parse takes an int length.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    // The body runs once even for an empty feed, since expat reports a document without elements
    // only on the final call. A feed of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB, with `last`
    // true for the third.
    do {
      std::size_t n = std::min(feed.size(), kChunk);
      bool last = n == feed.size();
      if (XML_Parse(parser_.get(), feed.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
        return failure();
      }
      feed.remove_prefix(n);
    } while (!feed.empty());
    return std::move(kept_);
  }

 private:
  Result<std::vector<ArxivEntry>> failure() {
    // Checked first, because after XML_StopParser expat's own code says only that parsing was
    // aborted.
    if (error_) return fail(std::move(*error_));
    XML_Error code = XML_GetErrorCode(parser_.get());
    // expat calls a document without any element an error; here it is an empty feed.
    if (code == XML_ERROR_NO_ELEMENTS && !sawElement_) return std::vector<ArxivEntry>{};
    return fail(positioned(XML_ErrorString(code)));
  }

  std::string positioned(std::string_view what) const {
    std::string message = "xml: ";
    message += what;
    message += " at line " + std::to_string(XML_GetCurrentLineNumber(parser_.get()));
    // Expat counts columns from 0 but lines from 1.
    message += ", column " + std::to_string(XML_GetCurrentColumnNumber(parser_.get()) + 1);
    return message;
  }

  // The position is taken inside the callback, where it is still that of the offending markup.
  // XML_FALSE makes the stop final, so XML_Parse fails and run() goes on to failure().
  void stop(std::string_view what) {
    error_ = Error(positioned(what));
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  static AtomWalk& self(void* data) { return *static_cast<AtomWalk*>(data); }

  // The encoding given to the parser overrides the one the document declares, so text declared as
  // anything else would be misread as UTF-8.
  static void onXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding && text::toLower(encoding) != "utf-8") {
      self(data).stop("unsupported encoding " + text::quote(encoding));
    }
  }

  static void onSkippedEntity(void* data, const XML_Char* name, int isParameterEntity) {
    if (!isParameterEntity) self(data).stop("undefined entity &" + std::string(name) + ";");
  }

  static void onStart(void* data, const XML_Char* name, const XML_Char**) {
    AtomWalk& walk = self(data);
    walk.sawElement_ = true;
    if (walk.field_) {
      ++walk.childDepth_;  // child elements of a field are skipped with their text
      return;
    }
    std::string local = localName(name);
    if (local == "entry") {
      walk.current_.emplace();
    } else if (walk.current_) {
      // Points into current_, which is replaced or reset only while field_ is null.
      walk.field_ = entryField(*walk.current_, local);
      walk.text_.clear();
    }
  }

  static void onEnd(void* data, const XML_Char* name) {
    AtomWalk& walk = self(data);
    // For "<title>A<b>x</b>C</title>" the depth goes 0, 1, 0 and "AC" is stored at the last tag. A
    // repeated field overwrites the earlier one.
    if (walk.field_) {
      if (walk.childDepth_ > 0) {
        --walk.childDepth_;
      } else {
        *walk.field_ = text::trimSpace(walk.text_);
        walk.field_ = nullptr;
      }
      return;
    }
    if (walk.current_ && localName(name) == "entry") {
      // Entries lacking a title or an id are dropped and do not count towards the limit.
      if (!walk.current_->title.empty() && !walk.current_->id.empty()) {
        // Tested before adding, so exactly 10,000 entries pass and one more fails the whole feed.
        if (walk.kept_.size() == contracts::kMaxResultsPerReply) {
          return walk.stop("more than " + std::to_string(contracts::kMaxResultsPerReply) +
                           " entries");
        }
        walk.kept_.push_back(std::move(*walk.current_));
      }
      walk.current_.reset();
    }
  }

  static void onText(void* data, const XML_Char* s, int len) {
    AtomWalk& walk = self(data);
    // Expat may deliver one run of text in several calls, hence the append.
    if (walk.field_ && walk.childDepth_ == 0) walk.text_.append(s, static_cast<std::size_t>(len));
  }

  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
  std::optional<ArxivEntry> current_;
  std::vector<ArxivEntry> kept_;
  std::string* field_ = nullptr;  // the field of current_ whose element is being read
  int childDepth_ = 0;            // open child elements inside that element
  std::string text_;
  bool sawElement_ = false;
  std::optional<Error> error_;  // a failure of our own that stopped the parser
};

// Moves the texts out of `entry`. A date that cannot be parsed leaves pubdate absent but keeps the
// result.
contracts::MainResult toResult(ArxivEntry& entry) {
  contracts::MainResult result = categoryResult("arxiv", "science", std::move(entry.title),
                                                std::move(entry.summary), std::move(entry.id));
  result.pubdate = parseArxivPublished(entry.published);
  return result;
}

}  // namespace

Result<std::vector<contracts::MainResult>> parseArxivAtom(std::string_view feed) {
  auto entries = AtomWalk().run(feed);
  if (!entries) return fail(std::move(entries.error()));
  std::vector<contracts::MainResult> results;
  results.reserve(entries->size());
  for (ArxivEntry& entry : *entries) results.push_back(toResult(entry));
  return results;
}

std::optional<std::string> parseArxivPublished(std::string_view input) {
  std::optional<text::CivilTime> t = text::parseRFC3339(text::trimSpace(input));
  if (!t) return std::nullopt;
  return text::formatPubdate(*t);
}

}  // namespace sondrel::engines
