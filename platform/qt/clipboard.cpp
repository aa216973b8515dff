#include "platform/qt/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <exception>
#include <string_view>

#include "platform/qt/application.hpp"
#include "platform/qt/tick_count.hpp"
#include "platform/qt/x11_clipboard.hpp"
#include "sync/datagram.hpp"
#include "sync/error.hpp"

namespace tavelin::qt {
namespace {

QClipboard& SystemClipboard() {
  return *QGuiApplication::clipboard();
}

using Contents = ClipboardChange::Contents;

// Its text up to the first NUL, with its marks: a secret is never measured (it is remembered, not
// sent). An owner that refuses, hangs (Qt waits up to 5 s) or exits while asked gives Qt an empty
// text, just as a copy of the empty text does: neither is sent. When the selection's owner exits,
// the clipboard is empty: no text.
void Describe(const QMimeData* data, ClipboardChange& change) {
  if (data == nullptr || !data->hasText()) return;
  change.secret = MarkedSecret(*data);
  const QString text = data->text();
  const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
  std::u16string_view whole(units, static_cast<std::size_t>(text.size()));
  whole = whole.substr(0, whole.find(u'\0'));
  if (whole.empty()) return;
  if (!change.secret) {
    try {
      CheckTextFits(whole.size());
    } catch (const EPackageTooBig&) {
      change.contents = Contents::kFailed;
      change.error = std::current_exception();
      return;
    }
  }
  change.contents = Contents::kText;
  change.text = whole;
}

}  // namespace

// A hint listed but not delivered counts as secret: whoever listed it meant to restrict.
bool MarkedSecret(const QMimeData& data) {
  if (!data.hasFormat(kPasswordManagerHintType)) return false;
  const QByteArray hint = data.data(kPasswordManagerHintType);
  return hint.isEmpty() ||
         IsSecretHint(std::string_view(hint.constData(), static_cast<std::size_t>(hint.size())));
}

Clipboard::~Clipboard() {
  Unwatch();
}

// Qt reports the change synchronously, inside setText; should it not, the write is reported
// after it all the same. Never throws: Qt tells of no failure.
void Clipboard::WriteText(std::u16string_view text) {
  written_ = text.substr(0, text.find(u'\0'));
  writing_ = true;
  writeReported_ = false;
  SystemClipboard().setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())),
                            QClipboard::Clipboard);
  writing_ = false;
  if (!writeReported_) Changed(ClipboardChange::Kind::kOurWrite);
}

// Read as it is reported: Qt reads whatever the clipboard holds when asked.
void Clipboard::Changed(ClipboardChange::Kind kind) {
  if (!onChange_) return;
  ClipboardChange change;
  change.kind = kind;
  change.at = TickCount();
  if (kind == ClipboardChange::Kind::kOurWrite) {
    writeReported_ = true;
    if (!written_.empty()) {
      change.contents = Contents::kText;
      change.text = written_;
    }
  } else {
    Describe(SystemClipboard().mimeData(QClipboard::Clipboard), change);
  }
  const ChangeHandler handler = onChange_;
  RunHandler([&] { handler(change); });
}

// Every program hears of every change by itself: nothing is passed on to anyone.
void Clipboard::Watch(ChangeHandler onChange) {
  Unwatch();
  onChange_ = std::move(onChange);
  connection_ =
      QObject::connect(&SystemClipboard(), &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard) return;
        if (!writing_) return Changed(ClipboardChange::Kind::kCopy);
        // Our write, once however often Qt tells of it.
        if (!writeReported_) Changed(ClipboardChange::Kind::kOurWrite);
      });
  Changed(ClipboardChange::Kind::kStanding);
}

// On Wayland a program without a focused window hears of clipboard changes only through
// data-control; without it, Qt runs on XWayland where there is one (platform_choice.hpp).
std::unique_ptr<DesktopClipboard> MakeDesktopClipboard() {
  if (auto wayland = ConnectDataControlClipboard()) return wayland;
  if (auto x11 = X11Clipboard::Start()) return x11;
  return std::make_unique<Clipboard>();
}

void Clipboard::Unwatch() {
  if (connection_) QObject::disconnect(connection_);
  connection_ = {};
}

}  // namespace tavelin::qt
