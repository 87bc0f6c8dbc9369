// Version blocks: each of our libraries exports its product name, product version and file
// version under the symbol "kavra_version_block", a fixed-size record of texts, by writing
//
//     #include "platform/version_block.h"
//     KAVRA_EXPORT_VERSION_BLOCK("KAVRA@Bramwick", "1.1.0", "1.1.0");
//
// in one of its sources (and listing kavra_version_block in its version script, if it has one).
// ReadVersionInfo() takes the texts from a library file without loading it, so no code of the
// library runs; a file without the block has empty texts.
#ifndef KAVRA_PLATFORM_VERSION_BLOCK_H
#define KAVRA_PLATFORM_VERSION_BLOCK_H

#define KAVRA_VERSION_MAGIC "KavraVersion/1"
#define KAVRA_VERSION_SYMBOL "kavra_version_block"

#ifdef __cplusplus
extern "C" {
#endif

// Zero-terminated texts; the magic tells the record from anything else of that name.
struct KavraVersionBlock {
  char magic[16];
  char product_name[64];
  char product_version[32];
  char file_version[32];
};

#ifdef __cplusplus
}
#define KAVRA_VERSION_BLOCK_LINKAGE extern "C"
#else
#define KAVRA_VERSION_BLOCK_LINKAGE
#endif

// Texts longer than their fields do not compile.
#define KAVRA_EXPORT_VERSION_BLOCK(product_name, product_version, file_version)                             \
  KAVRA_VERSION_BLOCK_LINKAGE __attribute__((visibility("default"), used))                                  \
  const struct KavraVersionBlock kavra_version_block = {KAVRA_VERSION_MAGIC, product_name, product_version, \
                                                        file_version}

#ifdef __cplusplus

#include <string>

namespace kavra::platform {

struct VersionInfo {
  std::string product_name;
  std::string product_version;
  std::string file_version;
};

// The version block of the library file `path`; empty texts when the file can't be read, is
// not a 64-bit ELF file of this machine's byte order, or has no valid block.
VersionInfo ReadVersionInfo(const std::string& path);

}  // namespace kavra::platform

#endif

#endif
