/*
 * Describes a key file without exposing its keys: each record is reduced to its mode, slot, method
 * and a short fingerprint. Bytes already in memory and a file on disk take separate entry points
 * but share one record decoder, which runs only once the content has been accepted. Raw key bytes
 * copied here are wiped after use.
 */
#include "tools/dce-key-sim/key_inspection.h"

#include <cstring>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include "src/contract/key_file.h"
#include "src/contract/key_record.h"
#include "src/contract/register_map.h"
#include "src/readers/text_format.h"

using dce_key::contract::KeyFileRead;
using dce_key::contract::KeySlot;
using dce_key::contract::kKeyFileRecords;
using dce_key::contract::kKeyFileSize;
using dce_key::contract::kKeyRecordSize;
using dce_key::contract::ReadTrustedKeyFile;
using dce_key::contract::SlotFor;
using dce_key::readers::FormatText;

namespace dce_key_sim {

namespace {

KeyFileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return KeyFileType::kRegularFile;
  if (S_ISLNK(mode)) return KeyFileType::kSymbolicLink;
  if (S_ISFIFO(mode)) return KeyFileType::kFifo;
  if (S_ISDIR(mode)) return KeyFileType::kDirectory;
  return KeyFileType::kOther;
}

// `raw` must hold kKeyFileRecords whole records, as no length is checked here; callers establish
// that first.
void Summarise(const char *raw, KeyFileSummary *summary) {
  for (std::size_t i = 0; i < kKeyFileRecords; ++i) {
    DceKey key;
    // Copied out because a char buffer need not be aligned for DceKey.
    std::memcpy(&key, raw + i * kKeyRecordSize, sizeof key);
    const KeySlot *slot = SlotFor(key.key_mode);
    // Records are numbered from 1, and a mode that matches no slot gets '\0' as its slot name.
    summary->records.push_back({static_cast<int>(i + 1), static_cast<unsigned>(key.key_mode),
                                slot != nullptr ? slot->name : '\0', static_cast<unsigned>(key.meth),
                                Fingerprint(key.newKey, sizeof key.newKey)});
    // explicit_bzero, unlike a plain memset of a dying variable, is not optimised away.
    explicit_bzero(&key, sizeof key);
  }
}

}  // namespace

const char *KeyFileTypeName(KeyFileType type) {
  switch (type) {
    case KeyFileType::kUnseen: return "";
    case KeyFileType::kMissing: return "missing";
    case KeyFileType::kRegularFile: return "regular file";
    case KeyFileType::kSymbolicLink: return "symbolic link";
    case KeyFileType::kFifo: return "FIFO";
    case KeyFileType::kDirectory: return "directory";
    case KeyFileType::kOther: break;
  }
  return "other";
}

std::string UserName(uid_t uid) {
  char buffer[1024];
  passwd entry, *found = nullptr;
  // getpwuid_r also returns 0 when the uid has no entry, so `found` must be tested too.
  return getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr ? entry.pw_name : "";
}

KeyFileSummary SummariseKeyBytes(const std::string &bytes) {
  KeyFileSummary summary;
  // Longer input passes, but only the leading records are read.
  summary.trusted = bytes.size() >= kKeyFileSize;
  if (summary.trusted) Summarise(bytes.data(), &summary);
  return summary;
}

std::string Fingerprint(const uint8_t *bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1 || length < 4) return "";
  // Four digest bytes make eight hex digits: 0a ff 03 10 prints as "0aff0310".
  return FormatText("%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
}

KeyFileSummary InspectKeyFile(const std::string &path) {
  KeyFileSummary summary;
  summary.path = path;
  struct stat st;
  // lstat describes a symbolic link itself, not its target; with stat, kSymbolicLink could never
  // be reported.
  if (lstat(path.c_str(), &st) != 0) {
    summary.type = KeyFileType::kMissing;
  } else {
    summary.type = TypeOf(st.st_mode);
    summary.owner = st.st_uid;
    summary.ownerName = UserName(st.st_uid);
    // Drops the file type bits: 0100600 becomes 0600.
    summary.mode = st.st_mode & 07777;
    summary.size = st.st_size;
    summary.modified = st.st_mtime;
  }

  // Opened, judged and read by the loader's own reader.
  char raw[kKeyFileSize];
  KeyFileRead read = ReadTrustedKeyFile(path, raw);
  summary.trusted = read.ok();
  summary.verdict = read.reason;
  if (summary.trusted) Summarise(raw, &summary);
  explicit_bzero(raw, sizeof raw);
  return summary;
}

}  // namespace dce_key_sim
