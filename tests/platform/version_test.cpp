// Version blocks and library loading.
#include <gtest/gtest.h>

#include "platform/library.h"
#include "platform/version_block.h"
#include "tests/platform/sandbox.h"

namespace kavra::platform {
namespace {

using test::ReadFile;
using test::Sandbox;
using test::WriteFile;

const std::string kKavra = KAVRA_LIBRARY;

TEST(Version, OurLibraryExportsItsBlock) {
  VersionInfo v = ReadVersionInfo(kKavra);
  EXPECT_EQ(v.product_name, "KAVRA@Bramwick");
  EXPECT_EQ(v.product_version, "1.1.0");
  EXPECT_EQ(v.file_version, "1.1.0");
}

TEST(Version, FilesWithoutABlockHaveEmptyTexts) {
  Sandbox box;
  WriteFile(box.Root() + "/text", "just text, long enough to look like a header of something");
  WriteFile(box.Root() + "/empty", "");
  for (const std::string& path : {std::string("/proc/self/exe"), box.Root() + "/text", box.Root() + "/empty",
                                  box.Root() + "/missing", box.Root()}) {
    VersionInfo v = ReadVersionInfo(path);
    EXPECT_TRUE(v.product_name.empty() && v.product_version.empty() && v.file_version.empty()) << path;
  }
}

TEST(Version, DamagedFilesAreReadSafely) {
  Sandbox box;
  const std::string image = ReadFile(kKavra);
  ASSERT_GT(image.size(), 4096u);
  const std::string damaged = box.Root() + "/damaged.so";
  // Cut at every length near the headers and at spread points through the file; flip bytes in
  // the ELF header and section table. Each either yields the whole block or empty texts.
  std::vector<std::string> variants;
  for (size_t n : {size_t(0), size_t(4), size_t(16), size_t(63), size_t(64), size_t(65)})
    variants.push_back(image.substr(0, n));
  for (size_t i = 1; i < 32; ++i) variants.push_back(image.substr(0, image.size() * i / 32));
  for (size_t at : {size_t(0x20), size_t(0x28), size_t(0x3a), size_t(0x3c), size_t(0x3e)}) {
    std::string v = image;
    v[at] = static_cast<char>(0xff);
    v[at + 1] = static_cast<char>(0x7f);
    variants.push_back(v);
  }
  for (const std::string& v : variants) {
    WriteFile(damaged, v);
    VersionInfo info = ReadVersionInfo(damaged);
    EXPECT_TRUE(info.product_name.empty() || info.product_name == "KAVRA@Bramwick") << v.size();
  }
}

TEST(Library, LoadsAndFindsEntries) {
  Sandbox box;  // the library reads its settings when it is loaded
  std::string error;
  std::unique_ptr<Library> lib = Library::Open(kKavra, &error);
  ASSERT_TRUE(lib) << error;
  auto version = lib->Function<const char* (*)()>("GetVersionKavra");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "KAVRA@Bramwick v.1.1.0");
  auto block = static_cast<const KavraVersionBlock*>(lib->Symbol(KAVRA_VERSION_SYMBOL));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->product_name, "KAVRA@Bramwick");
  EXPECT_EQ(lib->Symbol("no_such_entry"), nullptr);
  // Nothing but the exports is visible.
  EXPECT_EQ(lib->Symbol("RegWorkRead"), nullptr);

  EXPECT_EQ(Library::Open("/nonexistent/libnothing.so", &error), nullptr);
  EXPECT_NE(error.find("libnothing.so"), std::string::npos);
  EXPECT_EQ(Library::Open("libkavra-no-such-name.so"), nullptr);
}

}  // namespace
}  // namespace kavra::platform
