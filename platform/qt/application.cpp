#include "platform/qt/application.hpp"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/error_text.hpp"
#include "platform/qt/platform_choice.hpp"
#include "sync/error.hpp"

namespace tavelin::qt {
namespace {

std::string& Title() {
  static std::string title;
  return title;
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* ErrorClassName(const std::exception& error) noexcept {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->ClassName();
  return "Exception";
}

std::string ProgramFileName() {
  std::error_code failed;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::string("tavelin") : path.filename().string();
}

// Signals arrive at any moment on any thread; the handler only writes a byte to this pipe, and
// the event loop reads it on the main thread and ends.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

void EndOnSignals(QObject& parent) {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &parent);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char byte;
    while (read(signalPipe[0], &byte, 1) > 0) {
    }
    Terminate();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

std::function<void()>& SessionLost() {
  static std::function<void()> handler;
  return handler;
}

bool displayLost = false;

// Registered once the application exists, so it runs before Qt's own statics are torn down.
void OnExit() {
  if (const std::function<void()> handler = SessionLost()) {
    displayLost = true;
    handler();
  }
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/tavelin.png").arg(size));
  }
  return icon;
}

}  // namespace

Application::Application(const char* programPath) : programPath_(programPath) {
  argv_[0] = programPath_.data();
  const PlatformChoice choice = ChoosePlatform(ProbeSession());
  std::fprintf(stderr, "%s\n", choice.note.c_str());
  if (!choice.platform.empty()) {
    platform_ = choice.platform;
    argv_[argc_++] = platformOption_.data();
    argv_[argc_++] = platform_.data();
  }
  app_ = std::make_unique<QApplication>(argc_, argv_);
  // Error boxes are the only windows; closing the last of them must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ApplicationIcon());
  QApplication::setDesktopFileName("tavelin");
  EndOnSignals(*app_);
  std::atexit(OnExit);
}

Application::~Application() = default;

void SetSessionLostHandler(std::function<void()> handler) {
  SessionLost() = std::move(handler);
}

bool DisplayLost() {
  return displayLost;
}

// Not Qt's application display name: Qt would append it to every window title, and the boxes'
// captions must stand as they are.
void SetApplicationTitle(std::string_view title) {
  Title() = std::string(title);
}

const std::string& ApplicationTitle() {
  return Title();
}

int RunMessageLoop() {
  return QApplication::exec();
}

void Terminate() {
  QApplication::exit(0);
}

void RunHandler(const std::function<void()>& handler) noexcept {
  try {
    if (handler) handler();
  } catch (const std::exception& error) {
    ShowHandlerError(error);
  }
}

void ShowHandlerError(const std::exception& error) noexcept {
  try {
    QMessageBox box(QMessageBox::Critical, FromUtf8(ApplicationTitle()),
                    FromUtf8(WithPeriod(error.what())), QMessageBox::Ok);
    box.exec();
  } catch (...) {
    // Out of memory while building the box: nothing sensible is left to show.
  }
}

void ShowFatalStartupError(const std::exception& error, std::uintptr_t codeAddress) noexcept {
  try {
    Dl_info module{};
    std::uintptr_t base = 0;
    if (dladdr(reinterpret_cast<void*>(codeAddress), &module) != 0) {
      base = reinterpret_cast<std::uintptr_t>(module.dli_fbase);
    }
    const std::string text = FatalErrorText(ErrorClassName(error), ProgramFileName(),
                                            codeAddress - base, error.what(), "\n");
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Anwendungsfehler"), FromUtf8(text),
                    QMessageBox::Ok);
    box.exec();
  } catch (...) {
    // As above; the exit code still tells that the start failed.
  }
}

}  // namespace tavelin::qt
