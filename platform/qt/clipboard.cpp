#include "platform/qt/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <string_view>

#include "platform/qt/application.hpp"
#include "platform/qt/x11_clipboard.hpp"
#include "sync/datagram.hpp"

namespace tavelin::qt {
namespace {

QClipboard& SystemClipboard() {
  return *QGuiApplication::clipboard();
}

enum class Measure { kForSending, kNot };

// The text up to its first NUL; a secret is never measured (it is remembered, not sent).
std::u16string TextOf(const QMimeData& data, Measure measure) {
  const QString text = data.text();
  const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
  std::u16string_view whole(units, static_cast<std::size_t>(text.size()));
  whole = whole.substr(0, whole.find(u'\0'));
  if (measure == Measure::kForSending) CheckTextFits(whole.size());
  return std::u16string(whole);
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

// Asks the owner for its list of formats only. When the selection's owner exits, the clipboard
// is empty: no text, nothing to send.
bool Clipboard::TextAvailable() {
  const QMimeData* data = SystemClipboard().mimeData(QClipboard::Clipboard);
  return data != nullptr && data->hasText();
}

// Qt takes the whole text from the owner before we see its size; the check still keeps a text
// that no datagram could carry from being converted and encoded. An owner that refuses, hangs
// (Qt waits up to 5 s) or exits while asked gives Qt an empty text, just as a copy of the empty
// text does: neither is sent.
std::optional<ClipboardText> Clipboard::ReadText() {
  const QMimeData* data = SystemClipboard().mimeData(QClipboard::Clipboard);
  if (data == nullptr || !data->hasText()) return std::nullopt;
  const bool secret = MarkedSecret(*data);
  std::u16string text = TextOf(*data, secret ? Measure::kNot : Measure::kForSending);
  if (text.empty()) return std::nullopt;
  return ClipboardText{std::move(text), secret};
}

// Qt reads whatever the clipboard holds when asked, not necessarily the copy the change was about.
std::optional<SecretMark> Clipboard::SecretText() {
  const QMimeData* data = SystemClipboard().mimeData(QClipboard::Clipboard);
  if (data == nullptr || !data->hasText() || !MarkedSecret(*data)) return std::nullopt;
  std::u16string text = TextOf(*data, Measure::kNot);
  if (text.empty()) return SecretMark{};
  return SecretMark{std::move(text)};
}

std::optional<std::u16string> Clipboard::ChangedText() {
  const QMimeData* data = SystemClipboard().mimeData(QClipboard::Clipboard);
  if (data == nullptr || !data->hasText()) return std::nullopt;
  std::u16string text = TextOf(*data, Measure::kNot);
  if (text.empty()) return std::nullopt;
  return text;
}

ChangeTimes Clipboard::ChangedAt() {
  return {};
}

// Qt reports the change synchronously, inside setText.
void Clipboard::WriteText(std::u16string_view text) {
  SystemClipboard().setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())),
                            QClipboard::Clipboard);
}

// Every program hears of every change by itself: nothing is passed on to anyone.
void Clipboard::Watch(ChangeHandler onChange) {
  Unwatch();
  onChange_ = std::move(onChange);
  connection_ =
      QObject::connect(&SystemClipboard(), &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) RunHandler(onChange_);
      });
  RunHandler(onChange_);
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
