#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;

namespace vocadra::shell {

// One running copy per user and data folder. The first process listens on a local socket; a later start
// hands its command line and working folder to it and ends without showing anything.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QStringList& arguments, const QString& workingFolder)>;

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when another copy is running and has taken `arguments` (the program path first); this process
  // should then end. False when this process is now the one that runs.
  bool handOver(const QStringList& arguments, const QString& workingFolder);
  // Starts taking hand-overs; `handler` runs on the UI thread for each one.
  void serve(Handler handler);
  // Stops listening, so a copy started from here (a restart) becomes the running one.
  void release();

  static QString socketPath();

 private:
  std::unique_ptr<QLocalServer> server_;
  Handler handler_;
};

}  // namespace vocadra::shell
