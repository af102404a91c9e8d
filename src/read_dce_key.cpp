#include "src/read_dce_key.h"

#include <cstring>
#include <unistd.h>

#include "public/log/line/printable.h"
#include "src/contract/key_file.h"

using dce_key::contract::KeyFileRead;
using dce_key::contract::kKeyFileSize;
using dce_key::contract::ReadTrustedKeyFile;

using Quor_R12::CCommonLog;
using Quor_R12::LOG_DEBUG;
using Quor_R12::LOG_ERROR;
using Quor_R12::Printable;

CReadDceKey &CReadDceKey::GetInstance() {
  static CReadDceKey instance;
  return instance;
}

// Byte by byte through volatile accesses: a copy that the compiler can turn
// neither into vector moves nor into a call to memcpy, whose vector registers
// would keep key bytes after the call.
void CReadDceKey::read_data(const char *&from, char *data, int32_t size) {
  const volatile char *in = from;
  volatile char *out = data;
  for (int32_t i = 0; i < size; ++i) out[i] = in[i];
  from += size;
}

void CReadDceKey::WipeKeys() {
  explicit_bzero(A_dce_key.newKey, sizeof A_dce_key.newKey);
  explicit_bzero(B_dec_key.newKey, sizeof B_dec_key.newKey);
}

int32_t CReadDceKey::read_from_file(const std::string &filename) {
  CCommonLog &log = CCommonLog::GetInstance();
  const std::string name = Printable(filename);  // as it appears in messages

  // The whole pair first, and only from a file that may be trusted.
  char raw[kKeyFileSize];
  KeyFileRead read = ReadTrustedKeyFile(filename, raw);
  if (!read.ok()) {
    if (read.openFailed) log.WriteLog(LOG_ERROR, "[%s:%d] [%s] Error opening file for reading.", QUOR_LOG_POS);
    if (read.outcome == KeyFileRead::kRefused) {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] Refusing key file %s: %s", QUOR_LOG_POS, name.c_str(),
                   Printable(read.reason).c_str());
    } else if (read.outcome == KeyFileRead::kCannotOpen) {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] Cannot open key file %s: %s", QUOR_LOG_POS, name.c_str(),
                   std::strerror(read.error));
    } else {
      log.WriteLog(LOG_ERROR, "[%s:%d] [%s] Cannot read key file %s: %s", QUOR_LOG_POS, name.c_str(),
                   std::strerror(read.error));
    }
    return -1;
  }

  const char *from = raw;
  for (DceKey *key : {&A_dce_key, &B_dec_key}) {
    read_data(from, key->key_mode);
    read_data(from, key->meth);
    read_data(from, reinterpret_cast<char *>(key->newKey), sizeof key->newKey);
  }
  explicit_bzero(raw, sizeof raw);

  // The name follows each record's key mode, not its place in the file.
  for (const DceKey *key : {&A_dce_key, &B_dec_key}) {
    int meth = static_cast<int>(key->meth);
    if (key->key_mode == KeyMode::A_SOURCE) {
      log.WriteLog(LOG_DEBUG, "[%s:%d] [%s] Successfully loaded A_dce_key: key_mode=%d, meth=%d", QUOR_LOG_POS, 1,
                   meth);
    } else if (key->key_mode == KeyMode::B_SOURCE) {
      log.WriteLog(LOG_DEBUG, "[%s:%d] [%s] Successfully loaded B_dec_key: key_mode=%d, meth=%d", QUOR_LOG_POS, 2,
                   meth);
    }
  }
  return 0;
}
