// The half-day key file and the two key records read from it.
//
// The file starts with two DceKey records back to back, in the layout of
// src/contract/key_record.h; bytes after them are ignored. Because the
// file lives in /tmp, it is only read when the contract's trust rule
// (src/contract/key_file.h) trusts both it and the directory that holds
// it. A refused, unreadable or short file leaves the records as they
// were. The key bytes live in the records only while a load needs them:
// the load wipes them when its key-slot stage is over.
#pragma once

#include <cstdint>
#include <string>

#include "src/common.h"

class CReadDceKey {
 public:
  static CReadDceKey &GetInstance();
  CReadDceKey(const CReadDceKey &) = delete;
  CReadDceKey &operator=(const CReadDceKey &) = delete;

  // 0 when the file was trusted and both records were read; -1 otherwise.
  int32_t read_from_file(const std::string &filename);

  _dce_key &get_A_dce_key() { return A_dce_key; }  // the file's first record
  _dce_key &get_B_dce_key() { return B_dec_key; }  // the file's second record

  // Zeroes both records' key bytes; their key modes and method codes stay.
  void WipeKeys();

  // Raw reads in the host's byte order from bytes already read: `size`
  // bytes, or one whole field, taken from `from`, which then moves past them.
  void read_data(const char *&from, char *data, int32_t size);
  template <typename T>
  void read_data(const char *&from, T &field) {
    read_data(from, reinterpret_cast<char *>(&field), static_cast<int32_t>(sizeof(T)));
  }

 private:
  CReadDceKey() = default;

  DceKey A_dce_key;
  DceKey B_dec_key;
};
