#include "policy/confined_session.hpp"

#include "platform/env.hpp"

namespace kestrune::policy {

std::optional<std::string> broker_socket() {
  std::optional<std::string> path = platform::env_var(kBrokerVariable);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

}  // namespace kestrune::policy
