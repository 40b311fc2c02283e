// ChildProcess (tools/support/process.h) with the system's /bin/sh as the child, through both
// ways of starting one: posix_spawn, and fork and execve for a child that ends with the tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/support/process.h"

namespace {

using pocketsfx::ChildProcess;
using pocketsfx::ChildSetup;
using pocketsfx::Pipe;

const char kShell[] = "/bin/sh";

// Everything the child wrote on `pipe` (whose write end the tool has closed).
std::string Drain(Pipe* pipe) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipe->read, buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
  return out;
}

class ChildProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  ChildSetup Setup() const {
    ChildSetup setup;
    setup.endsWithTool = GetParam();
    return setup;
  }
};

TEST_P(ChildProcessTest, ReportsTheExitStatus) {
  for (int code : {0, 3, 125}) {
    ChildProcess child;
    ASSERT_TRUE(child.Start({kShell, "-c", "exit " + std::to_string(code)}, Setup()));
    EXPECT_GT(child.pid(), 0);
    int status = -1;
    EXPECT_TRUE(child.WaitForExit(&status));
    EXPECT_EQ(status, code);
    EXPECT_EQ(child.pid(), 0);
  }
}

TEST_P(ChildProcessTest, AProgramThatCannotRunIsNoChild) {
  for (const char* program : {"/nonexistent/program", "/dev/null", "/"}) {
    SCOPED_TRACE(program);
    ChildProcess child;
    EXPECT_FALSE(child.Start({program}, Setup()));
    EXPECT_EQ(child.pid(), 0);
  }
}

TEST_P(ChildProcessTest, MappedOutputReachesThePipeAndInputIsEmpty) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  ChildSetup setup = Setup();
  setup.descriptors = {{1, pipe.write}, {2, pipe.write}};
  ChildProcess child;
  // Standard input is /dev/null: the read meets its end at once.
  ASSERT_TRUE(child.Start({kShell, "-c", "if read x; then exit 1; fi; printf out; printf err >&2"},
                          setup));
  pipe.CloseWrite();
  EXPECT_EQ(Drain(&pipe), "outerr");
  int status = -1;
  EXPECT_TRUE(child.WaitForExit(&status));
  EXPECT_EQ(status, 0);
}

TEST_P(ChildProcessTest, AnEnvironmentOfItsOwnReplacesTheTools) {
  ASSERT_EQ(setenv("POCKETSFX_CHILD_TEST_TOOL", "1", 1), 0);
  const std::vector<std::string> environment = {"POCKETSFX_CHILD_TEST=given"};
  ChildSetup setup = Setup();
  setup.environment = &environment;
  ChildProcess child;
  ASSERT_TRUE(child.Start({kShell, "-c",
                           "test \"$POCKETSFX_CHILD_TEST\" = given && "
                           "test -z \"$POCKETSFX_CHILD_TEST_TOOL\""},
                          setup));
  int status = -1;
  EXPECT_TRUE(child.WaitForExit(&status));
  EXPECT_EQ(status, 0);
  // Without one, the child has the tool's.
  ChildProcess inherits;
  ASSERT_TRUE(inherits.Start({kShell, "-c", "test \"$POCKETSFX_CHILD_TEST_TOOL\" = 1"}, Setup()));
  EXPECT_TRUE(inherits.WaitForExit(&status));
  EXPECT_EQ(status, 0);
  unsetenv("POCKETSFX_CHILD_TEST_TOOL");
}

TEST_P(ChildProcessTest, CloseOthersKeepsAnInheritableDescriptorFromTheChild) {
  // A descriptor without close-on-exec, as a caller of the tool may leave one open.
  int open = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open, 3);
  const std::string test = "test -e /proc/$$/fd/" + std::to_string(open);
  for (bool closeOthers : {false, true}) {
    SCOPED_TRACE(closeOthers);
    ChildSetup setup = Setup();
    setup.closeOthers = closeOthers;
    ChildProcess child;
    ASSERT_TRUE(child.Start({kShell, "-c", test}, setup));
    int status = -1;
    EXPECT_TRUE(child.WaitForExit(&status));
    EXPECT_EQ(status, closeOthers ? 1 : 0);
  }
  close(open);
}

TEST_P(ChildProcessTest, TimedWaitStopAndSignals) {
  ChildProcess sleeper;
  ASSERT_TRUE(sleeper.Start({kShell, "-c", "exec sleep 30"}, Setup()));
  int status = -1;
  EXPECT_FALSE(sleeper.Wait(0, &status));
  volatile sig_atomic_t interrupted = 1;
  EXPECT_FALSE(sleeper.Wait(30, &status, &interrupted));  // returns at once
  EXPECT_GT(sleeper.pid(), 0);
  sleeper.Stop();
  EXPECT_EQ(sleeper.pid(), 0);

  ChildProcess killed;
  ASSERT_TRUE(killed.Start({kShell, "-c", "kill -9 $$"}, Setup()));
  EXPECT_TRUE(killed.Wait(30, &status));
  EXPECT_EQ(status, 128 + 9);
  ChildProcess killedToo;
  ASSERT_TRUE(killedToo.Start({kShell, "-c", "kill -9 $$"}, Setup()));
  EXPECT_FALSE(killedToo.WaitForExit(&status));  // no exit status: a signal ended it
}

INSTANTIATE_TEST_SUITE_P(BothStarts, ChildProcessTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ForkExec") : std::string("Spawn");
                         });

}  // namespace
