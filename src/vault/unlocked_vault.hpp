// UnlockedVault: a vault as read from its file together with its data key. It owns the key, which
// is wiped when the UnlockedVault is released.
#pragma once
#include "vault/records.hpp"
#include "vault/secret_bytes.hpp"

namespace kestrune::vault {

struct UnlockedVault {
  Vault vault;
  SecretKey data_key;
};

}  // namespace kestrune::vault
