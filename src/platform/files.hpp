// Whole-file reading and the one atomic whole-file write that every writer in the system uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.hpp"

namespace kestrune::platform {

// The operating system's text for an error number, in the form "{message} (os error {n})".
std::string os_error_text(int error_number);
// os_error_text's form for a message already worded: "{message} (os error {n})".
std::string numbered_error_text(std::string_view message, int error_number);

// Clears the C library's error number, before a library call that reports why it failed only there.
void clear_library_error();
// The C library's error number that a failed library call left (libsodium's allocations, say), in
// os_error_text's form, or nothing when it left none. The C runtime's numbers on Windows are not
// system error codes, so there the runtime words them, not the system's message table.
std::optional<std::string> library_error_text();

// Text returned by read_text_file for a file that is not valid UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

inline constexpr std::string_view kNotRegularText = "not a regular file";
inline constexpr std::string_view kOwnedByAnotherUserText = "is owned by another user";
inline constexpr std::string_view kWritableByOthersText = "may be written by other users";
inline constexpr std::string_view kWritableByGroupText = "may be written by its group";
inline constexpr std::string_view kLinkOfAnotherUserText = "is a symbolic link of another user";

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();
// The most the program reads of a small file beside the vault (a policy store, the bridge token):
// far above any real one, and small enough that a planted or runaway file cannot exhaust memory.
inline constexpr std::uint64_t kMaxCompanionFileBytes = 16u << 20;

// Why read_file refused or failed. `text` is shown as it is; the kinds of refusal that concern
// another user's hand (kNotOurs) name the file, the others do not.
struct ReadFailure {
  enum class Kind {
    kMissing,     // nothing at the path (or a link to nothing): the system's text
    kSystem,      // the system's error text (no permission, ...)
    kNotRegular,  // a FIFO, device, directory or socket: never read, it may block or never end
    kTooLarge,    // more than the caller's limit
    kNotUtf8,     // kNotUtf8Text
    kNotOurs,     // owned by another user (root aside), or others may write it
  };
  Kind kind;
  std::string text;
};

// Reads the whole file the program is about to trust, checking the opened file itself (a link
// the user made is fine, the file it leads to is what counts; a link of another user is never
// followed, kNotOurs with kLinkOfAnotherUserText):
// - opened without blocking and without becoming the controlling terminal;
// - only a regular file is read;
// - it must belong to the user running the program or to root, and no other user may write it:
//   written by all is refused, written by the group too, unless the group is the user's own
//   private group (named as the user, the user's primary group, no other members). Where the
//   platform cannot tell owners apart this check is skipped;
// - at most `max_bytes` are read; a longer file is refused, never read to its end;
// - the text must be UTF-8.
std::expected<std::string, ReadFailure> read_file(const std::string& path, std::uint64_t max_bytes = kNoSizeLimit);

// What a reader keeps of a file it read, to tell at its next read whether the file is still the
// one it read without reading it again: its identity, and its first bytes.
struct KnownFile {
  FileIdentity identity;
  std::string head;
};

struct IdentifiedText {
  std::string text;
  FileIdentity identity;  // of the file the text was read from
};

// read_file, except that a file that opens with `known`'s identity and begins with its head is
// read no further: then the answer is nothing. The identity alone can come back after the file
// was replaced (an inode number freed and reused within one tick of the file system's clock, with
// the same size); a head that holds what only one write wrote (a random nonce) tells the two
// apart. It guards against the program's own writers, not against a hand that sets out to mislead.
std::expected<std::optional<IdentifiedText>, ReadFailure> read_file_unless_known(
    const std::string& path, const std::optional<KnownFile>& known, std::uint64_t max_bytes = kNoSizeLimit);

// A file read a piece at a time, for one of megabytes that is read once and need not be held
// whole (a large vault): read_file's checks on the file opened (a regular file, this user's or
// root's, that no other user may write) and its size bound, kept while it is read. The pieces are
// not checked for UTF-8: their reader does that, or takes only ASCII.
class PieceReader {
 public:
  static std::expected<PieceReader, ReadFailure> open(const std::string& path, std::uint64_t max_bytes = kNoSizeLimit);
  PieceReader(PieceReader&& other) noexcept;
  PieceReader& operator=(PieceReader&& other) noexcept;
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;
  ~PieceReader();

  // Up to `size` bytes at `into`; 0 at the end of the file. A file that grows past the bound while
  // it is read fails with kTooLarge, as read_file does.
  std::expected<std::size_t, ReadFailure> read(char* into, std::size_t size);

 private:
  PieceReader(std::intptr_t native, std::uint64_t max_bytes) : native_(native), max_bytes_(max_bytes) {}
  void close();

  std::intptr_t native_ = -1;  // the descriptor or handle; -1 when none
  std::uint64_t max_bytes_ = 0;
  std::uint64_t read_ = 0;
};

// Why another user could change the file or folder at `path` by read_file's rules
// (kOwnedByAnotherUserText, ...), or nothing: nothing too when it cannot be looked at. With
// `sticky_allowed`, a folder with the sticky bit passes: others may add files there but not
// remove or rename ours, and each of our files is checked when read.
std::optional<std::string> unsafe_owner_or_mode_of(const std::string& path, bool sticky_allowed);

// The text of a kTooLarge failure.
std::string too_large_text(std::uint64_t max_bytes);

// read_file without a size limit, failing with the failure's text.
std::expected<std::string, std::string> read_text_file(const std::string& path);

// Replaces the file's whole content so that a reader, or a crash, sees the old file or the new
// one and never a torn one: writes a temporary file beside the target, flushes it to disk and
// renames it over the target. New files are readable and writable by the owner only. A target
// that is a symbolic link of this user's is written through: the temporary file goes beside the
// file it leads to and replaces that one, so the link and every other name of the file stay good.
// A link of another user's is never followed: it is replaced (which a sticky folder refuses).
// Fails with the system's error text.
//
// Once the file is in place, the temporary files that crashed writes left in the same folder (each
// a full copy of some file, 0600) are removed: only ones of this program's name pattern, this
// user's, unchanged for a minute and held by no live writer (names.hpp, remove_if_abandoned).
std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes);

// write_file_atomic, answering the identity of the file it put in place (which a reader of the path
// then finds, a link of this user's followed).
std::expected<FileIdentity, std::string> write_file_atomic_identified(const std::string& path, std::string_view bytes);

// Creates the folder that holds `path` and every missing folder above it, each for the owner only
// (0700; on Windows an access list for this user alone). Folders that exist stay as they are.
// Fails with "{folder}: {system text}" for the first folder that could not be made.
std::expected<void, std::string> create_folders_for(const std::string& path);

// Returns true iff something exists at `path` (a file, a folder, anything).
bool path_exists(const std::string& path);

// Returns true iff `path` is a folder (or a link to one).
bool is_folder(const std::string& path);

// Renames `from` to `to` (replacing it). Fails with the system's error text.
std::expected<void, std::string> rename_file(const std::string& from, const std::string& to);

// Renames `from` to `to` only while nothing is at `to`: true when renamed, false (and nothing
// changed) when `to` exists. Never replaces a file, even one that appears at the same moment (on
// Linux renameat2 with RENAME_NOREPLACE, or link and unlink where the file system lacks it; on
// Windows MoveFileExW without MOVEFILE_REPLACE_EXISTING). Fails with the system's error text.
std::expected<bool, std::string> rename_without_replacing(const std::string& from, const std::string& to);

// Deletes the file. Fails with the system's error text.
std::expected<void, std::string> remove_file(const std::string& path);

// The paths in the folder of `prefix` that begin with `prefix`, in ascending byte order; nothing
// when the folder cannot be read.
std::vector<std::string> paths_starting_with(const std::string& prefix);

}  // namespace kestrune::platform
