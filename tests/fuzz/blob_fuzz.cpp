// The encrypted blob: read from its text and opened (the fuzz build's cheap derivation), its
// plaintext read as the audit log's lines.
#include "audit/log.hpp"
#include "fuzz_support.hpp"
#include "vault/blob.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto blob = vault::blob_from_text(fuzzing::text_of(data, size));
  if (!blob) return 0;
  // What the writer makes of a blob reads back as that blob.
  const auto again = vault::blob_from_text(vault::blob_to_text(*blob));
  if (!again || *again != *blob) fuzzing::fail("a blob does not read back");
  const auto plaintext = vault::open_blob(fuzzing::kAuditMaterial, *blob);
  if (!plaintext) return 0;
  (void)audit::log_text(audit::parse_log_text(*plaintext));
  return 0;
}
