/*
 * Turns an error's kind into display text: a prefix and the detail, or a fixed text for the two
 * kinds that carry no detail.
 */
#include "vault/error.hpp"

namespace kestrune::vault {

std::string VaultError::text() const {
  switch (kind_) {
    case Kind::CryptoFailure: return "crypto: " + detail_;
    case Kind::WrongPasswordOrDamaged: return std::string(kWrongPasswordOrDamagedText);
    case Kind::JsonFailure: return "json: " + detail_;
    case Kind::KdfFailure: return "kdf: " + detail_;
    case Kind::Base64Failure: return "base64: " + detail_;
    case Kind::ItemIdMismatch: return std::string(kItemIdMismatchText);
  }
  // Reached only if `kind_` holds none of the enumerators above.
  return detail_;
}

}  // namespace kestrune::vault
