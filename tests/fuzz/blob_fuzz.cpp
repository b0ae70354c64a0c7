// The encrypted blob: read from its text and opened (the fuzz build's cheap derivation), its
// plaintext read as the audit log's lines, afresh and after a part of it was held.
#include "audit/log.hpp"
#include "audit/log_records.hpp"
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
  // The records a process holds are those of parsing the text afresh, whatever it held before.
  const std::vector<json::Value> parsed = audit::parse_log_text(*plaintext);
  const auto held = audit::LogRecords::read(*plaintext);
  if (held.values() != parsed || held.text() != audit::log_text(parsed)) fuzzing::fail("held records differ");
  const auto half = audit::LogRecords::read(plaintext->substr(plaintext->size() / 2));
  if (audit::LogRecords::read(*plaintext, &half).values() != parsed) fuzzing::fail("records read after a part differ");
  return 0;
}
