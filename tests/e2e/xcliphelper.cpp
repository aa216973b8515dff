// The X11 clipboard from a test's side, for the Linux scenarios, through Qt like Tavelin itself
// (xclip does the plain cases):
//   get                 prints "TEXT <hex of the text as UTF-8>" or "NOTEXT"
//   watch FILE          appends "CHANGE <n> <hex>|NOTEXT <wall clock in µs>" to FILE for
//                       every change of the CLIPBOARD selection, "READY" first; runs until killed
//   set HEX             offers the text (as a program that copied it) and keeps the selection
//                       until another program takes it ("READY", "LOST"), or until killed
//   set-marked HEX HINT offers the text together with "x-kde-passwordManagerHint" = HINT, likewise
//   set-replaced HEX    offers the text marked secret; the moment its types have been read, puts
//                       the same text there again without the mark, as a clipboard manager quick
//                       to take a copy over would ("REPLACED"), and keeps that until it is taken
//   set-image           offers an image only, likewise
//   set-hung HEX        offers the text, says "READY" and from then on answers nothing at all, not
//                       even for its list of types, for 60 s (a program that copied and hangs)
//   set-broken HOW      offers text/plain that is never delivered, likewise: HOW is "refuse"
//                       (the transfer is refused), "hang" (the owner stops answering for 30 s)
//                       or "exit" (the owner exits when asked); or "hint" (the text is delivered,
//                       the listed x-kde-passwordManagerHint is refused)
//   owners FILE         appends "OWNER <wall clock in µs>" to FILE for every change of the
//                       CLIPBOARD selection's owner, reading nothing, "READY" first
//   manager FILE [MS]   a clipboard manager: takes every new text over at once as its own, the
//                       text only; appends "TOOK <hex>" to FILE each time, "READY" first. With
//                       MS, it sets each new text again that late instead, as some managers do,
//                       also when another has come since
//   colours WINDOW      prints "COLOURS <n>": how many colours the window shows (a tray icon
//                       that docked but paints nothing shows one)
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

QByteArray Hex(const QString& text) {
  return text.toUtf8().toHex();
}

// Wall-clock microseconds, comparable across hosts on one machine (bench/linux_bench.sh) and
// with a script's $EPOCHREALTIME.
long long WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Print(const QByteArray& line) {
  std::fputs(line.constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Lists text (and with "hint" the password managers' hint) but fails to deliver it as told.
class BrokenData : public QMimeData {
 public:
  explicit BrokenData(std::string how) : how_(std::move(how)) {}

  QStringList formats() const override {
    QStringList listed{"text/plain"};
    if (how_ == "hint") listed << "x-kde-passwordManagerHint";
    return listed;
  }

 protected:
  QVariant retrieveData(const QString& type, QMetaType wanted) const override {
    if (how_ == "hint") {
      if (type == "text/plain") return QString("nicht geheim?");
      return {};
    }
    if (how_ == "hang") std::this_thread::sleep_for(std::chrono::seconds(30));
    if (how_ == "exit") std::_Exit(0);
    (void)wanted;
    return {};
  }

 private:
  std::string how_;
};

// A password whose types are read once: then it is gone, replaced by its text alone.
class ReplacedData : public QMimeData {
 public:
  explicit ReplacedData(const QString& text) {
    setText(text);
    setData("x-kde-passwordManagerHint", "secret");
  }
  void Arm() { armed_ = true; }

  QStringList formats() const override {
    if (armed_) {
      armed_ = false;
      // Not from inside the transfer that asks: the clipboard deletes this object.
      QTimer::singleShot(0, [text = text()] {
        QApplication::clipboard()->setText(text, QClipboard::Clipboard);
        Print("REPLACED");
      });
    }
    return QMimeData::formats();
  }

 private:
  mutable bool armed_ = false;
};

// Keeps the selection offered until another program takes it.
int Offer(QApplication& app, QMimeData* data, const std::function<void()>& afterSet = {}) {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->setMimeData(data, QClipboard::Clipboard);
  if (afterSet) afterSet();
  QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
      Print("LOST");
      app.quit();
    }
  });
  Print("READY");
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  QClipboard* clipboard = QApplication::clipboard();

  if (mode == "get") {
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    Print(data != nullptr && data->hasText() ? "TEXT " + Hex(data->text()) : "NOTEXT");
    return 0;
  }
  if (mode == "watch" && argc == 3) {
    QFile log(QString::fromLocal8Bit(argv[2]));
    if (!log.open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) return 2;
    int changes = 0;
    QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode changed) {
      if (changed != QClipboard::Clipboard) return;
      const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
      const QByteArray text = data != nullptr && data->hasText() ? Hex(data->text()) : "NOTEXT";
      log.write("CHANGE " + QByteArray::number(++changes) + " " + text + " " +
                QByteArray::number(static_cast<qint64>(WallClockUs())) + "\n");
    });
    log.write("READY\n");
    return QApplication::exec();
  }
  if (mode == "set" && argc == 3) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(QByteArray::fromHex(argv[2])));
    return Offer(app, data);
  }
  if (mode == "set-marked" && argc == 4) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(QByteArray::fromHex(argv[2])));
    data->setData("x-kde-passwordManagerHint", argv[3]);
    return Offer(app, data);
  }
  if (mode == "set-hung" && argc == 3) {
    clipboard->setText(QString::fromUtf8(QByteArray::fromHex(argv[2])), QClipboard::Clipboard);
    Print("READY");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "owners" && argc == 3) {
    QFile log(QString::fromLocal8Bit(argv[2]));
    if (!log.open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) return 2;
    QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode changed) {
      if (changed != QClipboard::Clipboard) return;
      log.write("OWNER " + QByteArray::number(static_cast<qint64>(WallClockUs())) + "\n");
    });
    log.write("READY\n");
    return QApplication::exec();
  }
  if (mode == "set-replaced" && argc == 3) {
    auto* data = new ReplacedData(QString::fromUtf8(QByteArray::fromHex(argv[2])));
    // What setting the clipboard asked of it is not a reader's question.
    return Offer(app, data, [data] { data->Arm(); });
  }
  if (mode == "set-broken" && argc == 3) return Offer(app, new BrokenData(argv[2]));
  if (mode == "manager" && (argc == 3 || argc == 4)) {
    QFile log(QString::fromLocal8Bit(argv[2]));
    if (!log.open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) return 2;
    const int lateMs = argc == 4 ? std::stoi(argv[3]) : -1;
    QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode changed) {
      if (changed != QClipboard::Clipboard || clipboard->ownsClipboard()) return;
      const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
      if (data == nullptr || !data->hasText()) return;
      const QString text = data->text();
      const auto take = [&, text] {
        clipboard->setText(text, QClipboard::Clipboard);
        log.write("TOOK " + Hex(text) + "\n");
      };
      if (lateMs < 0) {
        take();
      } else {
        QTimer::singleShot(lateMs, &app, take);
      }
    });
    log.write("READY\n");
    return QApplication::exec();
  }
  if (mode == "set-image") {
    auto* data = new QMimeData;
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    data->setImageData(image);
    return Offer(app, data);
  }
  if (mode == "colours" && argc == 3) {
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(static_cast<WId>(std::stoull(argv[2], nullptr, 0)))
                             .toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    Print("COLOURS " + QByteArray::number(colours.size()));
    return 0;
  }
  std::fputs(
      "usage: xcliphelper get | watch FILE | set HEX | set-marked HEX HINT | set-image | "
      "set-broken HOW | set-hung HEX | owners FILE | manager FILE [MS] | colours WINDOW\n",
      stderr);
  return 2;
}
