// The arxiv engine: preprints from the query endpoint of the arXiv API, ten to a page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engines/engine.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

class ArxivEngine final : public Engine {
 public:
  ArxivEngine(std::shared_ptr<const net::HttpClient> client, const EngineSettings& settings);

  std::string_view name() const override { return "arxiv"; }
  boost::asio::awaitable<Result<contracts::SearchResponse>> search(
      const contracts::SearchRequest& request) const override;

 private:
  std::shared_ptr<const net::HttpClient> client_;
  std::string queryURL_;  // the endpoint, without the query string
};

}  // namespace sondrel::engines
