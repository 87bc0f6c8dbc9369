/*
 * Reads a library's version record straight from its file, without loading it. MappedFile maps the
 * whole file read-only, and FindBlock walks the section headers to a dynamic symbol table and its
 * linked string table. There it looks for an object symbol with the record's size and the name
 * KAVRA_VERSION_SYMBOL, then turns the symbol's address into a file offset through the section
 * that holds it. Every access goes through Read or TextEquals, which check bounds against the
 * mapping, so a short or malformed file gives false instead of a read past its end.
 */
#include "version_block.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>

#include "unique_fd.h"

namespace kavra::platform {

namespace {

// A read-only mapping of a whole file.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // Only a non-empty regular file is mapped; otherwise data_ stays null, every Read fails and
    // the file reads as having no record.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<const unsigned char*>(p);
    size_ = static_cast<size_t>(st.st_size);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // A copy of `count` objects of T at `offset`, when they lie inside the file.
  template <class T>
  bool Read(uint64_t offset, T* out, uint64_t count = 1) const {
    // The count test comes first, so count * sizeof(T) is at most size_ and the subtraction can't
    // wrap. Example: a 100-byte file and a 64-byte T accept offsets 0 to 36 and refuse 37.
    if (!data_ || count > size_ / sizeof(T) || offset > size_ - count * sizeof(T)) return false;
    std::memcpy(out, data_ + offset, count * sizeof(T));
    return true;
  }
  // The zero-terminated text at `offset` of a table of `limit` bytes at `base`.
  bool TextEquals(uint64_t base, uint64_t limit, uint64_t offset, const char* text) const {
    // n counts the terminating NUL, so the text matches only a name that ends right there, not a
    // longer name sharing its start.
    const uint64_t n = std::strlen(text) + 1;
    if (offset >= limit || limit - offset < n) return false;
    // base is tested against size_ before it is subtracted, so a table placed past the end of the
    // file fails instead of wrapping.
    if (base > size_ || size_ - base < offset + n) return false;
    return std::memcmp(data_ + base + offset, text, n) == 0;
  }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// Stops at the first NUL or at the end of the field, so a field filled to the brim without a
// terminator still gives a bounded string.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool FindBlock(const MappedFile& file, KavraVersionBlock* block) {
  Elf64_Ehdr eh;
  if (!file.Read(0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The header integers are used in native order, so a file of the other byte order is refused
  // rather than misread.
  if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return false;
#else
  if (eh.e_ident[EI_DATA] != ELFDATA2MSB) return false;
#endif
  // section() steps through the table by sizeof(Elf64_Shdr), so any other entry size would read
  // headers at wrong offsets.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0) return false;
  auto section = [&](uint64_t index, Elf64_Shdr* sh) {
    // Indexes taken from the file (sh_link, st_shndx) are checked against e_shnum before a header
    // is read.
    return index < eh.e_shnum && file.Read(eh.e_shoff + index * sizeof(Elf64_Shdr), sh);
  };
  for (uint64_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr symtab, strtab;
    if (!section(i, &symtab)) return false;
    if (symtab.sh_type != SHT_DYNSYM || symtab.sh_entsize != sizeof(Elf64_Sym)) continue;
    if (!section(symtab.sh_link, &strtab) || strtab.sh_type != SHT_STRTAB) continue;
    const uint64_t count = symtab.sh_size / sizeof(Elf64_Sym);
    // Entry 0 of a symbol table is the reserved null symbol, so the scan starts at 1.
    for (uint64_t k = 1; k < count; ++k) {
      Elf64_Sym sym;
      if (!file.Read(symtab.sh_offset + k * sizeof(Elf64_Sym), &sym)) break;
      // An undefined symbol, or one with a special index at or above SHN_LORESERVE, has no section
      // that would locate its bytes in the file.
      if (ELF64_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_size != sizeof(KavraVersionBlock) ||
          sym.st_shndx == SHN_UNDEF || sym.st_shndx >= SHN_LORESERVE)
        continue;
      if (!file.TextEquals(strtab.sh_offset, strtab.sh_size, sym.st_name, KAVRA_VERSION_SYMBOL)) continue;
      Elf64_Shdr home;
      // The record's offset in its section is st_value - sh_addr, and the whole record must fit
      // inside the section. Example: sh_addr 0x2000, sh_offset 0x1000 and st_value 0x2040 put it
      // at file offset 0x1040. A NOBITS section has no bytes in the file. The first symbol whose
      // name matches decides the result.
      if (!section(sym.st_shndx, &home) || home.sh_type == SHT_NOBITS || sym.st_value < home.sh_addr ||
          sym.st_value - home.sh_addr > home.sh_size ||
          home.sh_size - (sym.st_value - home.sh_addr) < sizeof(KavraVersionBlock))
        return false;
      if (!file.Read(home.sh_offset + (sym.st_value - home.sh_addr), block)) return false;
      // sizeof of the literal includes its NUL, so the magic must also end where the literal does.
      return std::memcmp(block->magic, KAVRA_VERSION_MAGIC, sizeof(KAVRA_VERSION_MAGIC)) == 0;
    }
  }
  return false;
}

}  // namespace

VersionInfo ReadVersionInfo(const std::string& path) {
  MappedFile file(path);
  KavraVersionBlock block;
  if (!FindBlock(file, &block)) return {};
  return {Field(block.product_name, sizeof block.product_name),
          Field(block.product_version, sizeof block.product_version),
          Field(block.file_version, sizeof block.file_version)};
}

}  // namespace kavra::platform
