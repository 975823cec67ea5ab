// The qwant engine: web results from Qwant's lite result page ("web-lite") or from its web
// search API ("web"), chosen by the engine's category.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "contracts/search_response.h"
#include "engines/engine.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

inline constexpr std::string_view kQwantName = "qwant";

class QwantEngine final : public Engine {
 public:
  // `category` is "web" or "web-lite" in any case (empty means "web"); `resultsPerPage` is
  // used by "web" only, 0 or less meaning 10.
  QwantEngine(std::shared_ptr<const net::HttpClient> client, std::string category,
              std::int64_t resultsPerPage, EngineSettings settings);

  std::string_view name() const override { return kQwantName; }
  boost::asio::awaitable<Result<contracts::SearchResponse>> search(
      const contracts::SearchRequest& request) const override;

 private:
  std::shared_ptr<const net::HttpClient> client_;
  std::string category_;
  std::int64_t resultsPerPage_;
  EngineSettings settings_;
};

// The request's language as a Qwant locale: "pt-br" -> "pt_BR", "" and "auto" -> "en_US".
std::string qwantLocale(std::string_view language);

// Whether a reply's status says that the service turned the request away (its challenge page,
// or its rate limit): in both modes the unresponsive pair ("qwant", "captcha_or_js_block"), not
// an error, so that the search asks the upstream instead.
bool isQwantBlock(int status);

// The User-Agent of both modes.
std::string qwantUserAgent(const EngineSettings& settings);

}  // namespace sondrel::engines
