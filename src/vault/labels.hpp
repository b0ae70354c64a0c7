// Associated data that binds each ciphertext to what it is. These bytes are part of the file
// format: the desktop application uses the same ones, so they never change.
#pragma once
#include <string>
#include <string_view>

namespace kestrune::vault {

// A wrapped data key, in the vault and in the agent key file alike.
inline constexpr std::string_view kDataKeyLabel = "kestrune-dek-v1";
// One item: followed by the item's id, ":" and its version, so an item cannot be moved to
// another id or version without failing authentication.
inline constexpr std::string_view kItemLabel = "kestrune-item-v1:";
// Every EncryptedBlob.
inline constexpr std::string_view kBlobLabel = "kestrune-export-v1";

static_assert(kDataKeyLabel.size() == 15);
static_assert(kItemLabel.size() == 17);
static_assert(kBlobLabel.size() == 18);

// The only item payload version written or read.
inline constexpr unsigned kItemVersion = 1;

// kItemLabel + id + ":" + "1".
inline std::string item_associated_data(std::string_view id) {
  std::string ad(kItemLabel);
  ad += id;
  ad += ':';
  ad += std::to_string(kItemVersion);
  return ad;
}

}  // namespace kestrune::vault
