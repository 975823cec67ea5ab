#include "engines/qwant_lite.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engines/engine_response.h"
#include "engines/html_selector.h"
#include "engines/qwant.h"
#include "text/form.h"
#include "text/strings.h"
#include "text/url.h"

namespace sondrel::engines {

namespace {

// The second pass adds rows only while fewer than this many exist.
constexpr std::size_t kLinkPassCap = 20;

// What both passes may spend on one page (see QueryBudget): about 50 ms. An ordinary page
// takes a few hundredths of it; a page that nests the elements each pass looks into, and
// gives what they look at long text, would take seconds.
constexpr std::uint64_t kQueryBudget = 50'000'000;
// Budget units for each byte of a URL or title that a pass takes, compares and parses.
constexpr std::uint64_t kStringByteUnits = 4;

enum SelectorId : std::size_t {
  kSectionArticle,
  kTooltip,
  kPartnerURL,
  kPartnerURLLoose,
  kTitleLink,
  kParagraph,
  kSpan,
  kLinkCandidate,
  kLink,
  kSelectorCount,
};

constexpr std::array<std::string_view, kSelectorCount> kSelectorTexts = {
    "section article",
    "span.tooltip",
    "span.url.partner",
    "span[class*='url'][class*='partner']",
    "h2 a",
    "p",
    "span",
    "article, li, div",
    "a[href]",
};

using LiteSelectors = std::vector<Selector>;

Result<LiteSelectors> compileLiteSelectors() {
  LiteSelectors selectors;
  for (std::string_view text : kSelectorTexts) {
    Result<Selector> selector = Selector::compile(text);
    if (!selector) return fail(selector.error());
    selectors.push_back(std::move(*selector));
  }
  return selectors;
}

// Compiled on first use and shared, read-only, by every call.
Result<const LiteSelectors*> liteSelectors() {
  static const Result<LiteSelectors> kCompiled = compileLiteSelectors();
  if (!kCompiled) return fail(kCompiled.error());
  return &*kCompiled;
}

// The trimmed text of the first element below `scope` that `selector` matches.
std::string firstText(const Selector& selector, const HtmlNode& scope, QueryBudget& budget) {
  const HtmlNode* found = selector.selectFirst(scope, budget);
  return found ? std::string(text::trimSpace(textOf(*found, budget))) : std::string();
}

// The lower-cased host of a URL without its port: empty for a relative reference,
// absent when the text is no URL.
std::optional<std::string> hostOf(std::string_view text) {
  std::string storage;
  auto url = text::parseLenientURL(text, storage);
  if (!url) return std::nullopt;
  return text::toLower(url->host_address());
}

struct PageReader {
  const LiteSelectors& selectors;
  const EngineSettings& settings;
  std::vector<contracts::MainResult> rows;
  std::unordered_set<std::string> seen;  // shown URLs of pass 1, link targets of pass 2
  QueryBudget budget{kQueryBudget};

  const Selector& operator[](SelectorId id) const { return selectors[id]; }

  // Result articles of the usual layout; the URL is the one shown on the page.
  void readArticles(const HtmlNode& root) {
    for (const HtmlNode* article : (*this)[kSectionArticle].selectAll(root, budget)) {
      if ((*this)[kTooltip].selectFirst(*article, budget)) continue;
      std::string url = firstText((*this)[kPartnerURL], *article, budget);
      if (url.empty()) url = firstText((*this)[kPartnerURLLoose], *article, budget);
      if (url.empty() || !budget.spend(url.size() * kStringByteUnits) || seen.contains(url)) {
        continue;
      }
      seen.insert(url);
      rows.push_back(generalResult(kQwantName, firstText((*this)[kTitleLink], *article, budget),
                                   firstText((*this)[kParagraph], *article, budget),
                                   std::move(url)));
    }
  }

  // Outbound links anywhere on the page, for layouts that the article pass does not know.
  void readLinks(const HtmlNode& root) {
    for (const HtmlNode* element : (*this)[kLinkCandidate].selectAll(root, budget)) {
      if (rows.size() >= kLinkPassCap) return;  // rows never shrink: nothing later counts
      readLink(*element);
    }
  }

  void readLink(const HtmlNode& element) {
    if ((*this)[kTooltip].selectFirst(element, budget)) return;
    std::string classes = text::toLower(attributeOf(element, "class").value_or(""));
    if (classes.contains("nav") || classes.contains("footer")) return;
    const HtmlNode* link = (*this)[kLink].selectFirst(element, budget);
    if (!link) return;
    // Elements nested in one another can share their first link.
    std::string_view href = attributeOf(*link, "href").value_or("");
    if (!budget.spend(href.size() * kStringByteUnits)) return;
    std::string target(text::trimSpace(href));
    if (!isOutboundTarget(target)) return;
    std::string title(text::trimSpace(textOf(*link, budget)));
    if (!budget.spend(title.size() * kStringByteUnits)) return;
    if (title.empty() || isLikelyNavTitle(title) || seen.contains(target)) return;
    seen.insert(target);
    std::string content = firstText((*this)[kParagraph], element, budget);
    if (content.empty()) content = firstText((*this)[kSpan], element, budget);
    rows.push_back(
        generalResult(kQwantName, std::move(title), std::move(content), std::move(target)));
  }

  // An absolute http(s) link that leads away from the service and its advertising.
  bool isOutboundTarget(std::string_view target) const {
    if (!target.starts_with("http://") && !target.starts_with("https://")) return false;
    return !isKnownSponsoredURL(target, settings.qwantSponsoredDomain) &&
           !isQwantInternalURL(target, settings.qwantInternalDomain);
  }
};

}  // namespace

Result<std::vector<contracts::MainResult>> readLitePage(std::string html,
                                                        const EngineSettings& settings) {
  Result<const LiteSelectors*> selectors = liteSelectors();
  if (!selectors) return fail(selectors.error());
  Result<HtmlDocument> document = HtmlDocument::parse(std::move(html));
  if (!document) return fail(document.error());
  PageReader reader{**selectors, settings, {}, {}};
  reader.readArticles(document->root());
  reader.readLinks(document->root());
  if (reader.budget.spent()) return fail(std::string(kHtmlTooCostly));
  return std::move(reader.rows);
}

bool isQwantInternalURL(std::string_view text, std::string_view domain) {
  std::optional<std::string> host = hostOf(text);
  if (!host || host->empty()) return false;
  if (*host == domain) return true;
  std::string_view name = *host;
  return name.size() > domain.size() && name.ends_with(domain) &&
         name[name.size() - domain.size() - 1] == '.';
}

bool isKnownSponsoredURL(std::string_view text, std::string_view domain) {
  std::optional<std::string> host = hostOf(text);
  if (!host) return false;
  std::string_view name = *host;
  if (name == domain || (name.starts_with("www.") && name.substr(4) == domain)) return true;
  return text::toLower(text).contains("qwant-tool");
}

bool isLikelyNavTitle(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kNavTitles = {
      "search", "privacy", "discover", "better web", "qwant search", "discover the service",
  };
  std::string lowered = text::toLower(text);
  std::string_view title = text::trimSpace(lowered);
  return std::find(kNavTitles.begin(), kNavTitles.end(), title) != kNavTitles.end() ||
         title.starts_with("get 20gb of free storage");
}

boost::asio::awaitable<Result<contracts::SearchResponse>> searchWebLite(
    const net::HttpClient& client, const EngineSettings& settings,
    const contracts::SearchRequest& request) {
  std::string locale = qwantLocale(request.language);
  std::string language = locale.substr(0, locale.find('_'));
  net::HttpRequest http;
  http.url = joinURL(settings.qwantLiteBaseURL, "/") + "?" +
             text::encodeForm({
                 {"q", request.query},
                 {"locale", text::toLower(locale)},
                 {"l", std::move(language)},
                 {"s", std::to_string(request.safesearch)},
                 {"p", std::to_string(request.pageno)},
             });
  http.headers = {{"User-Agent", qwantUserAgent(settings)}};
  http.maxBodyBytes = kMaxReplyBytes;
  http.maxErrorBodyBytes = kMaxErrorBodyBytes;
  Result<net::HttpResponse> reply = co_await client.fetch(std::move(http));
  if (!reply) co_return fail(reply.error());
  if (isQwantBlock(reply->status)) {
    co_return unresponsiveResponse(request.query, kQwantName, std::string(kBlockedReason));
  }
  if (!isSuccessStatus(reply->status)) co_return fail(upstreamStatusError("qwant lite", *reply));
  if (auto fit = checkSuccessBody("qwant lite", *reply, BodyFormat::document); !fit) {
    co_return fail(fit.error());
  }
  Result<std::vector<contracts::MainResult>> rows = readLitePage(std::move(reply->body), settings);
  if (!rows) co_return fail(rows.error());
  co_return successResponse(request.query, std::move(*rows));
}

}  // namespace sondrel::engines
