// File copy and move, the system directory and the moves delayed to the next restart.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/registry.h"
#include "tests/platform/sandbox.h"

namespace kavra::platform {
namespace {

using test::Exists;
using test::ReadFile;
using test::Sandbox;
using test::WriteFile;

// With KAVRA_SYSTEM_DIR unset the built-in folder is used; when it is set, SystemFile joins it to
// the name, and the checks expect the override's trailing slash to yield a single slash in the
// result.
TEST(Files, SystemDirectory) {
  ::unsetenv("KAVRA_SYSTEM_DIR");
  EXPECT_EQ(SystemDirectory(), "/usr/local/lib");
  EXPECT_EQ(SystemFile("libodbcbcp.so"), "/usr/local/lib/libodbcbcp.so");
  ::setenv("KAVRA_SYSTEM_DIR", "/tmp/sys/", 1);
  EXPECT_EQ(SystemFile("libodbcbcp.so"), "/tmp/sys/libodbcbcp.so");
  ::unsetenv("KAVRA_SYSTEM_DIR");
}

TEST(Files, CopyAndMove) {
  // CopyFile's third argument true refuses to replace an existing target; for MoveFile,
  // kMoveWriteThrough alone refuses while kMoveReplaceExisting allows it.
  enum Op { kCopyKeep, kCopyReplace, kMoveKeep, kMoveReplace };
  struct Case {
    const char* name;
    Op op;
    bool target_exists;
    // Zero for success, otherwise the errno value the call must return.
    int expected;
  };
  const Case cases[] = {
      {"copy to a new name", kCopyKeep, false, 0},
      {"copy refusing to replace", kCopyKeep, true, EEXIST},
      {"copy replacing", kCopyReplace, true, 0},
      {"move to a new name", kMoveKeep, false, 0},
      {"move refusing to replace", kMoveKeep, true, EEXIST},
      {"move replacing", kMoveReplace, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string from = box.Root() + "/from.so", to = box.Root() + "/to.so";
    WriteFile(from, "new");
    // A mode other than the usual default lets the check below prove that the target takes the
    // source's permission bits.
    ASSERT_EQ(::chmod(from.c_str(), 0750), 0);
    if (c.target_exists) WriteFile(to, "old");
    int rc = 0;
    switch (c.op) {
      case kCopyKeep: rc = CopyFile(from, to, true); break;
      case kCopyReplace: rc = CopyFile(from, to, false); break;
      case kMoveKeep: rc = MoveFile(from, to, kMoveWriteThrough); break;
      case kMoveReplace: rc = MoveFile(from, to, kMoveReplaceExisting); break;
    }
    EXPECT_EQ(rc, c.expected);
    const bool done = c.expected == 0;
    // A refused call must leave the old target untouched.
    EXPECT_EQ(ReadFile(to), done ? "new" : "old");
    // Only a successful move removes the source; copies and refused moves keep it.
    const bool moved = done && (c.op == kMoveKeep || c.op == kMoveReplace);
    EXPECT_EQ(Exists(from), !moved);
    if (done) {
      struct stat st;
      ASSERT_EQ(::stat(to.c_str(), &st), 0);
      // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
      EXPECT_EQ(st.st_mode & 0777, 0750u);
    }
    // No temporary files are left behind.
    std::vector<std::string> expected = {"install", "machine", "system", "user"};
    // The expected listing is the four sandbox folders plus whichever of the two files should
    // remain; any other entry would be a temporary file left over from the copy or move.
    if (!moved) expected.push_back("from.so");
    if (done || c.target_exists) expected.push_back("to.so");
    // Sorted so that it compares equal to the folder listing, which the expected lists in this
    // file give in sorted order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::FolderEntries(box.Root()), expected);
  }
}

// Errors come back as errno values rather than exceptions; copying onto a folder or moving onto
// one only has to fail, so no particular code is checked there.
TEST(Files, CopyAndMoveErrors) {
  Sandbox box;
  const std::string dir = box.Root() + "/dir";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/inside", "x");
  WriteFile(box.Root() + "/file", "f");
  EXPECT_EQ(CopyFile(box.Root() + "/missing", box.Root() + "/t", false), ENOENT);
  EXPECT_EQ(CopyFile(dir, box.Root() + "/t", false), EISDIR);
  EXPECT_NE(CopyFile(box.Root() + "/file", dir, false), 0);
  EXPECT_EQ(MoveFile(box.Root() + "/missing", box.Root() + "/t", 0), ENOENT);
  EXPECT_NE(MoveFile(box.Root() + "/file", dir, kMoveReplaceExisting), 0);
  // The failed move must leave the source file in place with its content.
  EXPECT_EQ(ReadFile(box.Root() + "/file"), "f");
  EXPECT_EQ(DeleteFile(box.Root() + "/missing"), ENOENT);
  EXPECT_EQ(DeleteFile(box.Root() + "/file"), 0);
  EXPECT_FALSE(Exists(box.Root() + "/file"));
}

// Moves are only recorded in the machine hive when scheduled and are carried out later, in the
// order they were scheduled, by RunPendingMoves.
TEST(Files, DelayedMovesRunInOrderWhenAsked) {
  Sandbox box;
  const std::string lib = box.System("libodbcbcp.so"), kept = box.System("libms_odbcbcp.so"),
                    next = box.System("libodbcbcp.s1");
  WriteFile(lib, "platform");
  WriteFile(next, "ours");
  WriteFile(kept, "stale");
  // The second move needs the first: its target is the first one's source.
  ASSERT_EQ(ScheduleMoveAtRestart(lib, kept, true), 0);
  // Replacing is not needed: by the time this move runs, the first move has already taken lib
  // away.
  ASSERT_EQ(ScheduleMoveAtRestart(next, lib, false), 0);
  const std::vector<PendingMove> listed = PendingMoves();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].from, lib);
  EXPECT_EQ(listed[0].to, kept);
  EXPECT_TRUE(listed[0].replace_existing);
  EXPECT_EQ(listed[1].from, next);
  EXPECT_FALSE(listed[1].replace_existing);
  // Nothing moves before the step runs.
  EXPECT_EQ(ReadFile(lib), "platform");

  std::vector<PendingMoveResult> results;
  // RunPendingMoves fills one result per recorded move, in schedule order, each carrying that
  // move's errno or zero.
  ASSERT_EQ(RunPendingMoves(&results), 0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, 0);
  EXPECT_EQ(results[1].error, 0);
  EXPECT_EQ(ReadFile(lib), "ours");
  EXPECT_EQ(ReadFile(kept), "platform");
  EXPECT_FALSE(Exists(next));
  EXPECT_TRUE(PendingMoves().empty());
  // After a run the whole pending-moves key is removed, not just emptied.
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, kPendingMovesKey));
  // Running again finds nothing to do.
  results.clear();
  EXPECT_EQ(RunPendingMoves(&results), 0);
  EXPECT_TRUE(results.empty());
}

// Each move is tried on its own and its error recorded; the list is cleared afterwards even though
// some moves failed.
TEST(Files, AFailedDelayedMoveDoesNotStopTheOthers) {
  Sandbox box;
  const std::string a = box.Root() + "/a", b = box.Root() + "/b", c = box.Root() + "/c";
  WriteFile(b, "b");
  WriteFile(c, "c");
  ASSERT_EQ(ScheduleMoveAtRestart(box.Root() + "/missing", a, true), 0);
  ASSERT_EQ(ScheduleMoveAtRestart(b, c, false), 0);  // must not replace c
  // Succeeds because the first move failed and never created a; b is still there because the
  // second move was refused.
  ASSERT_EQ(ScheduleMoveAtRestart(b, a, false), 0);
  std::vector<PendingMoveResult> results;
  ASSERT_EQ(RunPendingMoves(&results), 0);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].error, ENOENT);
  EXPECT_EQ(results[1].error, EEXIST);
  EXPECT_EQ(results[2].error, 0);
  EXPECT_EQ(ReadFile(c), "c");
  EXPECT_EQ(ReadFile(a), "b");
  EXPECT_TRUE(PendingMoves().empty());
}

// Pending moves share the machine hive file with unrelated keys, which must survive the write.
TEST(Files, DelayedMovesNeedTheMachineHive) {
  Sandbox box;
  WriteFile(box.MachineHive(), "[Other]\nv=1\n");
  // Paths with blanks, tabs and quotes must come back exactly as given.
  ASSERT_EQ(ScheduleMoveAtRestart("/x/odd name\twith tab", "/y/\"quoted\"", true), 0);
  EXPECT_EQ(PendingMoves()[0].from, "/x/odd name\twith tab");
  EXPECT_EQ(PendingMoves()[0].to, "/y/\"quoted\"");
  EXPECT_EQ(ReadValue(Hive::LocalMachine, "Other", "v"), "1");
  // The user's hive plays no part.
  EXPECT_FALSE(Exists(box.UserHive()));
  // Once the hive path is unusable, scheduling and running both report ENOTDIR and the listing is
  // empty instead of failing.
  box.BreakMachineHive();
  EXPECT_EQ(ScheduleMoveAtRestart("/x", "/y", true), ENOTDIR);
  EXPECT_TRUE(PendingMoves().empty());
  EXPECT_EQ(RunPendingMoves(), ENOTDIR);
}

}  // namespace
}  // namespace kavra::platform
