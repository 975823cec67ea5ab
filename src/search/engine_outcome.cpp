#include "search/engine_outcome.h"

namespace sondrel::search {

std::string_view failureReason(const Error& error) {
  switch (error.fault()) {
    case Fault::timeout:
    case Fault::canceled:  // only the deadline cancels an exchange whose failure is reported
      return "timeout";
    case Fault::network:
      return "network_error";
    case Fault::status:
      if (error.status() == 429) return "too_many_requests";
      if (error.status() == 401 || error.status() == 403) return "access_denied";
      return "http_error";
    case Fault::other:
      break;
  }
  return "invalid_reply";
}

}  // namespace sondrel::search
