#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "platform/wayland/pipe_transfer.hpp"
#include "platform/wayland/text_types.hpp"

namespace tavelin::wayland {
namespace {

using namespace std::chrono_literals;

// An end already closed is set to -1, so the destructor does not close its number a second time.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(PipeTransfer, ReadsToTheEndWhatArrivesInPieces) {
  Pipe pipe;
  const std::string text(200'000, 'x');  // several times a pipe's buffer
  // Needs its own thread: the text does not fit into the pipe, so WriteAll cannot finish until
  // ReadAll drains it.
  std::thread writer([&] {
    EXPECT_TRUE(WriteAll(pipe.fds[1], text, 10s));
    pipe.CloseWrite();
  });
  const ReadResult read = ReadAll(pipe.fds[0], 1 << 20, 10s);
  writer.join();
  EXPECT_EQ(read.outcome, TransferOutcome::kComplete);
  EXPECT_EQ(read.data, text);
}

TEST(PipeTransfer, StopsAtTheSizeLimit) {
  Pipe pipe;
  // 101 bytes fit into the pipe without a reader and are one more than the limit of 100 below.
  ASSERT_TRUE(WriteAll(pipe.fds[1], std::string(101, 'x'), 1s));
  pipe.CloseWrite();
  EXPECT_EQ(ReadAll(pipe.fds[0], 100, 1s).outcome, TransferOutcome::kTooLarge);
}

TEST(PipeTransfer, ExactlyTheLimitIsComplete) {
  Pipe pipe;
  ASSERT_TRUE(WriteAll(pipe.fds[1], std::string(100, 'x'), 1s));
  pipe.CloseWrite();
  EXPECT_EQ(ReadAll(pipe.fds[0], 100, 1s).outcome, TransferOutcome::kComplete);
}

// A source that keeps its end open and never writes must not hold the reader.
TEST(PipeTransfer, GivesUpOnAWriterThatNeverFinishes) {
  Pipe pipe;
  ASSERT_TRUE(WriteAll(pipe.fds[1], "half", 1s));
  // Four bytes are well under the limit, but without an end of data they do not count as complete.
  const ReadResult read = ReadAll(pipe.fds[0], 100, 200ms);
  EXPECT_EQ(read.outcome, TransferOutcome::kTimedOut);
}

TEST(PipeTransfer, GivesUpOnAReaderThatNeverReads) {
  Pipe pipe;
  // The read end stays open, so it is the full pipe and the timeout that end this write.
  EXPECT_FALSE(WriteAll(pipe.fds[1], std::string(1 << 20, 'x'), 200ms));
}

// Without care, writing to a reader that has gone away ends the whole program with SIGPIPE.
TEST(PipeTransfer, SurvivesAReaderThatWentAway) {
  Pipe pipe;
  pipe.CloseRead();
  EXPECT_FALSE(WriteAll(pipe.fds[1], "text", 1s));
}

// The reader that the event loop drives: each call takes what is there and returns (a call that
// waited would wait for an hour here); the transfer ends at the writer's end, or as timed out
// once its deadline has passed.
TEST(PipeReader, TakesWhatIsThereWithoutWaitingUntilTheEndOrTheDeadline) {
  Pipe pipe;
  PipeReader reader(pipe.fds[0], 100, PipeReader::Clock::now() + 1h);
  ASSERT_TRUE(WriteAll(pipe.fds[1], "half", 1s));
  EXPECT_FALSE(reader.Continue());
  ASSERT_TRUE(WriteAll(pipe.fds[1], " and the rest", 1s));
  pipe.CloseWrite();
  EXPECT_TRUE(reader.Continue());
  EXPECT_EQ(reader.Result().outcome, TransferOutcome::kComplete);
  EXPECT_EQ(reader.Result().data, "half and the rest");

  Pipe hung;
  PipeReader late(hung.fds[0], 100, PipeReader::Clock::now());
  EXPECT_TRUE(late.Continue());
  EXPECT_EQ(late.Result().outcome, TransferOutcome::kTimedOut);
}

// The writer that the event loop drives gives the pipe what it takes and returns (a call that
// waited would wait for an hour here), goes on as the reader makes room, and ends when the
// reader has gone.
TEST(PipeWriter, GivesWhatThePipeTakesWithoutWaitingUntilAllIsWritten) {
  Pipe pipe;
  const std::string text(200'000, 'x');  // several times a pipe's buffer
  PipeWriter writer(pipe.fds[1], text, PipeWriter::Clock::now() + 1h);
  std::string read;
  char buffer[65536];
  while (!writer.Continue()) {
    const ssize_t n = ::read(pipe.fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    read.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(writer.Written());
  pipe.CloseWrite();
  for (ssize_t n; (n = ::read(pipe.fds[0], buffer, sizeof buffer)) > 0;)
    read.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(read, text);

  Pipe gone;
  gone.CloseRead();
  PipeWriter late(gone.fds[1], "text", PipeWriter::Clock::now() + 1h);
  EXPECT_TRUE(late.Continue());
  EXPECT_FALSE(late.Written());
}

TEST(TextTypes, PrefersExplicitUtf8ThenTheX11NameThenPlainText) {
  using Types = std::set<std::string, std::less<>>;
  // A set is sorted, with UTF8_STRING first here, so the answer cannot come from taking the first
  // entry.
  EXPECT_EQ(PreferredTextType(Types{"text/plain", "UTF8_STRING", "text/plain;charset=utf-8"}),
            "text/plain;charset=utf-8");
  EXPECT_EQ(PreferredTextType(Types{"text/plain", "UTF8_STRING", "STRING"}), "UTF8_STRING");
  EXPECT_EQ(PreferredTextType(Types{"TEXT", "text/plain"}), "text/plain");
  EXPECT_EQ(PreferredTextType(Types{"image/png", "text/html", "STRING"}), std::nullopt);
}

}  // namespace
}  // namespace tavelin::wayland
