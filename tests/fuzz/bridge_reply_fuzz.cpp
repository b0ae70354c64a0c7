// A reply from the desktop application's end of the bridge, as received: split from its headers,
// parsed, and read as both a list reply and a fetch reply. Errors never quote the reply.
#include "bridge/operations.hpp"
#include "bridge/post.hpp"
#include "fuzz_support.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = bridge::parse_bridge_reply(fuzzing::text_of(data, size));
  if (!reply) {
    fuzzing::check_no_excerpt(reply.error());
    return 0;
  }
  (void)bridge::names_in_reply(*reply);
  (void)bridge::value_in_reply(*reply);
  return 0;
}
