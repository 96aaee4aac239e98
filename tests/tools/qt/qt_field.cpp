// An ordinary Qt Widgets editor for paste tests: a focused QPlainTextEdit in a window titled "qt_field".
// Prints one JSON object per line on stdout: {"ready":<X window id>} once the window is active and the
// editor has the keyboard focus, then {"text":<the editor's whole text>} after every change.
// Ends on SIGTERM or when its stdin (a pipe from the test) closes.
#include <unistd.h>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {

void emitLine(const QJsonObject& line) {
  const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact);
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  std::signal(SIGTERM, [](int) { _exit(0); });
  QPlainTextEdit editor;
  editor.setWindowTitle("qt_field");
  editor.setGeometry(100, 100, 400, 200);
  QObject::connect(&editor, &QPlainTextEdit::textChanged, [&editor] {
    emitLine({{"text", editor.toPlainText()}});
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&app] {
    char buf[256];
    if (read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
  });
  editor.show();
  // Without a window manager nobody hands out the focus: take it, and say so once Qt has it.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (editor.isActiveWindow() && editor.hasFocus()) {
      poll.stop();
      emitLine({{"ready", static_cast<qint64>(editor.winId())}});
      return;
    }
    editor.activateWindow();
    editor.setFocus();
  });
  poll.start(20);
  return app.exec();
}
