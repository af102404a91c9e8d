// What the built libdce_key.so shows a host and an auditor: one exported
// symbol of its own, and the hardening of its build.
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Maps the whole file read-only and hands out typed pointers into the mapping, so every pointer it
// returns is valid only while the object lives. Positions are file offsets, not load addresses:
// nothing is loaded or relocated here.
class ElfFile {
 public:
  explicit ElfFile(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    m_size = static_cast<std::size_t>(st.st_size);
    void *map = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    // Any failure leaves m_data null; the constructor reports nothing itself, and ok() turns it
    // into a test failure.
    if (map != MAP_FAILED) m_data = static_cast<const unsigned char *>(map);
  }
  ~ElfFile() {
    if (m_data != nullptr) munmap(const_cast<unsigned char *>(m_data), m_size);
  }
  // The null test comes first so that memcmp never reads through a null pointer. Call this before
  // any other accessor, since they all dereference m_data unchecked.
  bool ok() const { return m_data != nullptr && std::memcmp(m_data, ELFMAG, SELFMAG) == 0; }
  const Elf64_Ehdr &header() const { return *reinterpret_cast<const Elf64_Ehdr *>(m_data); }
  // The index is not checked; callers stay below e_shnum, and below e_phnum for segment().
  const Elf64_Shdr *section(std::size_t i) const {
    return reinterpret_cast<const Elf64_Shdr *>(m_data + header().e_shoff) + i;
  }
  const Elf64_Phdr *segment(std::size_t i) const {
    return reinterpret_cast<const Elf64_Phdr *>(m_data + header().e_phoff) + i;
  }
  template <typename T>
  const T *at(std::size_t offset) const {
    return reinterpret_cast<const T *>(m_data + offset);
  }

 private:
  const unsigned char *m_data = nullptr;
  std::size_t m_size = 0;
};

struct DynamicSymbols {
  std::set<std::string> defined, undefined;
};

// Calls f(symbol, name) for each named symbol of the sections of `type`
// (SHT_DYNSYM: what the library exports and borrows; SHT_SYMTAB: everything
// it was linked from, local names included).
template <typename F>
void ForEachSymbol(const ElfFile &elf, uint32_t type, F f) {
  for (std::size_t i = 0; i < elf.header().e_shnum; ++i) {
    const Elf64_Shdr *sh = elf.section(i);
    if (sh->sh_type != type) continue;
    // For a symbol table, sh_link is the index of the section with its strings, and st_name is a
    // byte offset into those strings.
    const char *names = elf.at<char>(elf.section(sh->sh_link)->sh_offset);
    const auto *sym = elf.at<Elf64_Sym>(sh->sh_offset);
    for (std::size_t n = 0; n < sh->sh_size / sizeof(Elf64_Sym); ++n) {
      // An st_name of 0 means no name, as in the reserved first entry of a symbol table.
      if (sym[n].st_name != 0) f(sym[n], names + sym[n].st_name);
    }
  }
}

DynamicSymbols ReadDynamicSymbols(const ElfFile &elf) {
  DynamicSymbols symbols;
  ForEachSymbol(elf, SHT_DYNSYM, [&symbols](const Elf64_Sym &sym, const char *name) {
    int bind = ELF64_ST_BIND(sym.st_info);
    // Local symbols take no part in linking between libraries, so they are neither exports nor
    // borrowings.
    if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) return;
    (sym.st_shndx == SHN_UNDEF ? symbols.undefined : symbols.defined).insert(name);
  });
  return symbols;
}

// A stripped library has no SHT_SYMTAB section, which gives an empty list; the caller must rule
// that out, or a search for forbidden names would pass without having looked at anything.
std::vector<std::string> AllSymbolNames(const ElfFile &elf) {
  std::vector<std::string> names;
  ForEachSymbol(elf, SHT_SYMTAB, [&names](const Elf64_Sym &, const char *name) { names.emplace_back(name); });
  return names;
}

}  // namespace

TEST(LibrarySurface, ExportsOnlyTheEntryPoint) {
  ElfFile elf(DCE_KEY_LIBRARY);
  ASSERT_TRUE(elf.ok()) << DCE_KEY_LIBRARY;
  // Comparing whole sets fails on an extra export as well as on a missing entry point.
  EXPECT_EQ(ReadDynamicSymbols(elf).defined, std::set<std::string>{"dce_key_init"});
}

// The loader needs only the slot lookup of the register map, and writes
// its log without reading it back; the operator's decoder (names and
// meanings of registers) and the log's readers belong to the tool.
TEST(LibrarySurface, HoldsOnlyWhatTheLoaderCalls) {
  ElfFile elf(DCE_KEY_LIBRARY);
  ASSERT_TRUE(elf.ok());
  std::vector<std::string> names = AllSymbolNames(elf);
  ASSERT_FALSE(names.empty()) << "no symbol table to read (a stripped build?)";
  for (const char *toolOnly :
       {"RegisterMeaning", "FindRegister", "FormatText", "kMap", "ParseLogLine", "ParseLogFileName", "LogFilesIn"}) {
    // A substring search, because C++ symbols are mangled: the plain name sits inside a longer
    // one. Any symbol that merely contains one of these words fails too.
    for (const std::string &name : names) EXPECT_EQ(name.find(toolOnly), std::string::npos) << name;
  }
}

// If the vendor code were linked into the library, these names would be defined there or gone, and
// their undefined count would be 0.
TEST(LibrarySurface, VendorFunctionsAreBorrowedFromTheHost) {
  ElfFile elf(DCE_KEY_LIBRARY);
  ASSERT_TRUE(elf.ok());
  DynamicSymbols symbols = ReadDynamicSymbols(elf);
  EXPECT_EQ(symbols.undefined.count("exanic_get_devkit_registers"), 1u);
  EXPECT_EQ(symbols.undefined.count("exanic_get_last_error"), 1u);
}

TEST(LibrarySurface, BuiltHardened) {
  ElfFile elf(DCE_KEY_LIBRARY);
  ASSERT_TRUE(elf.ok());
  bool relro = false, bindNow = false;
  for (std::size_t i = 0; i < elf.header().e_phnum; ++i) {
    const Elf64_Phdr *ph = elf.segment(i);
    relro |= ph->p_type == PT_GNU_RELRO;
    if (ph->p_type != PT_DYNAMIC) continue;
    // The dynamic array carries no count here and ends at DT_NULL. p_offset is used, not p_vaddr,
    // because the file is only mapped as it lies on disk.
    for (const auto *d = elf.at<Elf64_Dyn>(ph->p_offset); d->d_tag != DT_NULL; ++d) {
      // Immediate binding can be recorded in three ways, as either of two flag words or as a tag
      // of its own; one is enough.
      bindNow |= (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_BIND_NOW) != 0) ||
                 (d->d_tag == DT_FLAGS_1 && (d->d_un.d_val & DF_1_NOW) != 0) || d->d_tag == DT_BIND_NOW;
    }
  }
  EXPECT_TRUE(relro) << "no RELRO segment";
  EXPECT_TRUE(bindNow) << "not linked with -z now";

  DynamicSymbols symbols = ReadDynamicSymbols(elf);
  // Protected functions call this when their stack canary has changed, so the reference appears
  // once at least one function is protected.
  EXPECT_EQ(symbols.undefined.count("__stack_chk_fail"), 1u) << "no stack protector";
#if DCE_KEY_EXPECT_FORTIFY
  bool fortified = false;
  // Fortified calls go to names such as __memcpy_chk. The length test runs first, so size() - 4
  // cannot wrap around for a short name.
  for (const std::string &name : symbols.undefined)
    fortified |= name.size() > 6 && name.substr(name.size() - 4) == "_chk" && name != "__stack_chk_fail";
  EXPECT_TRUE(fortified) << "no _FORTIFY_SOURCE checks";
#endif
}
