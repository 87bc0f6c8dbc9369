// kavra-translate: prints the PostgreSQL text of a Transact-SQL batch.
//   kavra-translate [--session N] [FILE]     (standard input without FILE)
// Exit status 0 on success, 1 when the batch could not be translated, 2 on usage or file errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "translator/kavra.h"

int main(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--session") == 0 && i + 1 < argc) {
      set_session_id(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--help") == 0 || (argv[i][0] == '-' && argv[i][1] != '\0')) {
      std::fprintf(stderr, "usage: %s [--session N] [FILE]\n", argv[0]);
      return 2;
    } else {
      path = argv[i];
    }
  }
  std::string batch;
  if (path && std::strcmp(path, "-") != 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path);
      return 2;
    }
    batch.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    batch.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  char* out = nullptr;
  TranslationInfo info{};
  int n = translate(batch.c_str(), &out, &info);
  if (n < 0 || !out) {
    std::fprintf(stderr, "%s: out of memory\n", argv[0]);
    return 2;
  }
  const bool failed = std::strncmp(out, "ERROR! Could not translate query:", 33) == 0 ||
                      std::strcmp(out, "Grammar error!") == 0;
  std::fwrite(out, 1, static_cast<size_t>(n), failed ? stderr : stdout);
  std::fputc('\n', failed ? stderr : stdout);
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return failed ? 1 : 0;
}
