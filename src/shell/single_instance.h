#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;

namespace vocadra::shell {

// One running copy per user and data folder. The first process holds a lock file for as long as it lives
// and listens on a local socket; a later start hands its command line and working folder to it and ends
// without showing anything. A later start that finds the lock held by a live process that does not take
// the hand-over (hung, stopped, or on its way out and slower than the wait) does not start either: two
// copies on one data folder would overwrite each other's files.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QStringList& arguments, const QString& workingFolder)>;

  enum class Start {
    First,        // this process is now the one that runs
    HandedOver,   // the running copy took the command line; end with success
    Refused,      // a live copy holds the data folder and did not answer; end with an error
    NoneRunning,  // Mode::ToRunningOnly found no copy to hand to; this process did not become one
  };
  enum class Mode {
    RunUnlessRunning,  // a program start: with no copy running, this one becomes it
    ToRunningOnly,     // a remote-control action: only for a copy that runs already
  };

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // Decides whether this process runs; `arguments` is the command line, the program path first. On
  // Refused, `why` tells the user what happened.
  Start handOver(const QStringList& arguments, const QString& workingFolder, QString* why = nullptr,
                 Mode mode = Mode::RunUnlessRunning);
  // Starts taking hand-overs; `handler` runs on the UI thread for each one.
  void serve(Handler handler);
  // Stops listening, so a copy started from here (a restart) becomes the running one once this process
  // has ended and its lock is gone.
  void release();

  static QString socketPath();

 private:
  enum class Delivery { Taken, NoOneListens, NoAnswer, OtherUser };
  Delivery deliver(const QString& path, const QStringList& arguments, const QString& workingFolder);
  void listen(const QString& path);
  Start becomeFirst(const QString& path, Mode mode);

  std::unique_ptr<QLockFile> lock_;  // held for the life of the running copy
  std::unique_ptr<QLocalServer> server_;
  Handler handler_;
};

}  // namespace vocadra::shell
