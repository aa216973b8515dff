// The X11 clipboard's own connection against owners played by the test on a real X server: which
// text type it asks for and how it reads the answer, the password managers' hint, texts too long
// for a datagram, incremental transfers, and owners that fail, hang or are replaced.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/clipboard_asker.hpp"
#include "platform/qt/xcb_reply.hpp"
#include "sync/datagram.hpp"

namespace tavelin::qt {
namespace {

struct Offered {
  enum class How { kDeliver, kRefuse, kInParts };
  Offered(std::string t, std::string d, std::string ty = "", How h = How::kDeliver)
      : target(std::move(t)), data(std::move(d)), type(std::move(ty)), how(h) {}
  std::string target;
  std::string data;
  std::string type;  // of the answer; the target's own when empty
  How how;
};

// Another program that copied: it owns CLIPBOARD and answers for the types given on a thread of
// its own, as X11 programs do; a hung one answers nothing at all.
class FakeOwner {
 public:
  explicit FakeOwner(std::vector<Offered> offered, bool hung = false)
      : offered_(std::move(offered)), connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = Atom(connection_, "CLIPBOARD");
    targets_ = Atom(connection_, "TARGETS");
    incr_ = Atom(connection_, "INCR");
    xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
    ReplyPtr<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
    if (!hung) thread_ = std::thread([this] { Run(); });
  }
  ~FakeOwner() {
    const std::uint64_t one = 1;
    if (write(stop_, &one, sizeof one) != sizeof one) ADD_FAILURE() << "cannot stop the owner";
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
    close(stop_);
  }
  FakeOwner(const FakeOwner&) = delete;
  FakeOwner& operator=(const FakeOwner&) = delete;

  xcb_window_t Window() const { return window_; }
  // It sent the last, empty part of a text in parts: the reader took it to its end.
  bool PartsEnded() const { return partsEnded_; }

 private:
  void Run() {
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST)
          Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        if (type == XCB_PROPERTY_NOTIFY)
          NextPart(*reinterpret_cast<xcb_property_notify_event_t*>(event));
        std::free(event);
      }
      pollfd fds[] = {{.fd = xcb_get_file_descriptor(connection_), .events = POLLIN, .revents = 0},
                      {.fd = stop_, .events = POLLIN, .revents = 0}};
      poll(fds, 2, -1);
      if (fds[1].revents != 0) return;
    }
  }

  void Put(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
           const void* data, std::size_t units) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(units), data);
  }

  void Answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = request.property;
    notify.time = request.time;
    const auto offered = std::find_if(offered_.begin(), offered_.end(), [&](const Offered& o) {
      return Atom(connection_, o.target) == request.target;
    });
    if (request.target == targets_) {
      std::vector<xcb_atom_t> atoms{targets_};
      for (const Offered& o : offered_) atoms.push_back(Atom(connection_, o.target));
      Put(request.requestor, request.property, XCB_ATOM_ATOM, 32, atoms.data(), atoms.size());
    } else if (offered == offered_.end() || offered->how == Offered::How::kRefuse) {
      notify.property = XCB_ATOM_NONE;
    } else {
      const xcb_atom_t type =
          Atom(connection_, offered->type.empty() ? offered->target : offered->type);
      if (offered->how == Offered::How::kInParts) {
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, request.requestor, XCB_CW_EVENT_MASK, &events);
        const auto size = static_cast<std::uint32_t>(offered->data.size());
        Put(request.requestor, request.property, incr_, 32, &size, 1);
        parts_ = Parts{request.requestor, request.property, type, offered->data, 0};
      } else {
        Put(request.requestor, request.property, type, 8, offered->data.data(),
            offered->data.size());
      }
    }
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
  }

  // Each part once the reader deleted the one before; an empty one ends the text.
  void NextPart(const xcb_property_notify_event_t& event) {
    if (!parts_ || event.window != parts_->window || event.atom != parts_->property ||
        event.state != XCB_PROPERTY_DELETE) {
      return;
    }
    const std::string part = parts_->data.substr(parts_->sent, 4096);
    parts_->sent += part.size();
    Put(parts_->window, parts_->property, parts_->type, 8, part.data(), part.size());
    xcb_flush(connection_);
    if (part.empty()) {
      parts_.reset();
      partsEnded_ = true;
    }
  }

  struct Parts {
    xcb_window_t window;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    std::size_t sent;
  };
  std::vector<Offered> offered_;
  xcb_connection_t* connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  std::optional<Parts> parts_;
  std::atomic<bool> partsEnded_{false};
  int stop_ = eventfd(0, 0);
  std::thread thread_;
};

class ClipboardAskerTest : public testing::Test {
 protected:
  void SetUp() override {
    asker_ = ClipboardAsker::Connect();
    ASSERT_NE(asker_, nullptr) << "no X server with XFixes on DISPLAY";
    asker_->StartFromOwner();
  }

  // The change that made `owner` the clipboard's owner, as the asker heard of it.
  OwnerChange ChangeTo(xcb_window_t owner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      asker_->ReadEvents();
      for (const OwnerChange& change : asker_->TakeChanges()) {
        if (change.owner == owner) return change;
      }
      pollfd p{.fd = asker_->Fd(), .events = POLLIN, .revents = 0};
      poll(&p, 1, 100);
    }
    ADD_FAILURE() << "the change was not announced";
    return {};
  }

  std::unique_ptr<ClipboardAsker> asker_;
};

const std::string kUmlauts = "Grüße 😀";
const std::string kLatin1Umlauts =
    "Gr\xfc\xdf"
    "e";

TEST_F(ClipboardAskerTest, ReadsTheCopyAsItsOwnerDeliversIt) {
  using How = Offered::How;
  const struct {
    const char* what;
    std::vector<Offered> offered;
    CopyMarks marks;
    bool offersText;
    std::optional<std::u16string> text;
    bool tooLong;
  } cases[] = {
      {"UTF8_STRING first",
       {{"STRING", "falsch"}, {"UTF8_STRING", kUmlauts}},
       CopyMarks::kNone,
       true,
       u"Grüße 😀",
       false},
      {"STRING alone is Latin-1",
       {{"STRING", kLatin1Umlauts}},
       CopyMarks::kNone,
       true,
       u"Grüße",
       false},
      {"TEXT as its answer's type says: UTF-8",
       {{"TEXT", kUmlauts, "UTF8_STRING"}},
       CopyMarks::kNone,
       true,
       u"Grüße 😀",
       false},
      {"TEXT as its answer's type says: Latin-1",
       {{"TEXT", kLatin1Umlauts, "STRING"}},
       CopyMarks::kNone,
       true,
       u"Grüße",
       false},
      {"text/plain;charset=utf-8 alone",
       {{"text/plain;charset=utf-8", kUmlauts}},
       CopyMarks::kNone,
       true,
       u"Grüße 😀",
       false},
      {"up to the first NUL",
       {{"UTF8_STRING", std::string("vor\0nach", 8)}},
       CopyMarks::kNone,
       true,
       u"vor",
       false},
      {"an empty transfer is no text, as a failed one",
       {{"UTF8_STRING", ""}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       false},
      {"a refused transfer",
       {{"UTF8_STRING", "x", "", How::kRefuse}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       false},
      {"the longest text a datagram carries",
       {{"UTF8_STRING", std::string(kMaxTextSize, 'x')}},
       CopyMarks::kNone,
       true,
       std::u16string(kMaxTextSize, u'x'),
       false},
      {"one byte more: refused unread",
       {{"UTF8_STRING", std::string(kMaxTextSize + 1, 'x')}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       true},
      {"a text in parts: refused unread",
       {{"UTF8_STRING", std::string(20000, 'x'), "", How::kInParts}},
       CopyMarks::kNone,
       true,
       std::nullopt,
       true},
      {"no text type", {{"image/png", "\x89PNG"}}, CopyMarks::kNone, false, std::nullopt, false},
      {"the hint says secret",
       {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
       CopyMarks::kSecret,
       true,
       u"hunter2",
       false},
      {"the hint says something else",
       {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "public"}},
       CopyMarks::kNone,
       true,
       u"hunter2",
       false},
      {"the hint is listed and refused",
       {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "", "", How::kRefuse}},
       CopyMarks::kSecret,
       true,
       u"hunter2",
       false},
  };
  for (const auto& c : cases) {
    FakeOwner owner(c.offered);
    const CopyContent content = asker_->Capture(ChangeTo(owner.Window()));
    EXPECT_EQ(content.marks, c.marks) << c.what;
    EXPECT_EQ(content.offersText, c.offersText) << c.what;
    EXPECT_EQ(content.text, c.text) << c.what;
    EXPECT_EQ(content.tooLong, c.tooLong) << c.what;
  }
}

// Left halfway, the owner would wait for the rest of its text and answer nobody else meanwhile.
TEST_F(ClipboardAskerTest, TakesATextInPartsToItsEnd) {
  FakeOwner owner(
      std::vector<Offered>{{"UTF8_STRING", std::string(20000, 'x'), "", Offered::How::kInParts}});
  asker_->Capture(ChangeTo(owner.Window()));
  for (int i = 0; i < 100 && !owner.PartsEnded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(owner.PartsEnded());
}

// The clipboard as it stands when Tavelin starts has no change of its own: its owner is asked
// with CurrentTime.
TEST_F(ClipboardAskerTest, ReadsTheClipboardAsItStands) {
  FakeOwner owner(std::vector<Offered>{{"UTF8_STRING", kUmlauts}});
  ChangeTo(owner.Window());
  const xcb_window_t current = asker_->StartFromOwner();
  EXPECT_EQ(current, owner.Window());
  EXPECT_EQ(asker_->Capture({current, XCB_CURRENT_TIME, 0}).text, u"Grüße 😀");
}

TEST_F(ClipboardAskerTest, AnOwnerThatNeverAnswersIsAFailedRead) {
  FakeOwner owner(std::vector<Offered>{{"UTF8_STRING", "nie"}}, /*hung=*/true);
  const CopyContent content = asker_->Capture(ChangeTo(owner.Window()));
  EXPECT_EQ(content.marks, CopyMarks::kUnknown);
  EXPECT_FALSE(content.offersText);
  EXPECT_EQ(content.text, std::nullopt);
}

// Whatever the new owner offers is not the replaced copy's.
TEST_F(ClipboardAskerTest, ACopyReplacedBeforeItWasAskedIsGone) {
  FakeOwner first({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  const OwnerChange replaced = ChangeTo(first.Window());
  FakeOwner second(std::vector<Offered>{{"UTF8_STRING", "hunter2"}});
  ChangeTo(second.Window());
  const CopyContent content = asker_->Capture(replaced);
  EXPECT_EQ(content.marks, CopyMarks::kGone);
  EXPECT_EQ(content.text, std::nullopt);
}

}  // namespace
}  // namespace tavelin::qt
