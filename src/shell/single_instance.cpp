#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <chrono>
#include <filesystem>

#include "config/build_settings.h"
#include "core/diagnostic_log.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/local_peer.h"

namespace vocadra::shell {
namespace {

constexpr int kWaitMs = 5000;
// How long a later start waits for a copy that holds the lock but does not listen: one quitting after it
// started us (a restart), which ends within moments.
constexpr auto kTakeOver = std::chrono::seconds(15);
constexpr int kRetryMs = 200;
const QByteArray kAck = QByteArrayLiteral("ok\n");
// A command line and a folder: far below this. A peer sending more without ending its line is cut off.
constexpr qint64 kMessageLimit = 256 * 1024;

bool peerIsThisUser(const QLocalSocket& socket) {
  return platform::peerIsThisUser(socket.socketDescriptor());
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
  release();
}

QString SingleInstance::socketPath() {
  // Keyed by user and data folder: copies that share the data folder would fight over the same files,
  // while a run with a data folder of its own (a test, a second profile) is a separate program.
  QString data;
  if (auto folder = platform::localAppDataFolder()) data = QString::fromStdString(folder->string());
  const QByteArray key = QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  // The session's runtime folder is the user's alone; without one, a folder of our own in the temporary
  // folder, checked to be private, since anyone can create names there first. Empty: no safe place.
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || platform::ensurePrivateFolder(folder.toStdString())) {
    folder = QStringLiteral("%1/%2-%3")
                 .arg(QDir::tempPath(), QString::fromUtf8(config::kIdentifier),
                      QString::fromStdString(platform::thisUserId()));
    if (auto refused = platform::ensurePrivateFolder(folder.toStdString())) {
      core::logLine("[instance] no private folder for the instance socket: " + *refused);
      return QString();
    }
  }
  return QStringLiteral("%1/%2-%3-%4.instance")
      .arg(folder, QString::fromUtf8(config::kIdentifier), QString::fromStdString(platform::thisUserId()),
           QString::fromLatin1(key));
}

SingleInstance::Start SingleInstance::handOver(const QStringList& arguments, const QString& workingFolder,
                                               QString* why, Mode mode) {
  const QString path = socketPath();
  // Without a safe place this copy runs on its own: better two copies than a command line (sign-in
  // tokens included) handed to a socket someone else made.
  if (path.isEmpty()) {
    if (mode == Mode::RunUnlessRunning) return Start::First;
    if (why)
      *why =
          QStringLiteral("the running Vocadra cannot be reached: there is no private folder for its socket");
    return Start::Refused;
  }

  // The lock says a copy lives; a lock left by a copy that ended without removing it names a process
  // that is gone and is taken over at once.
  lock_ = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return becomeFirst(path, mode);
  if (lock_->error() != QLockFile::LockFailedError) {
    lock_.reset();
    if (mode == Mode::ToRunningOnly)
      return deliver(path, arguments, workingFolder) == Delivery::Taken ? Start::HandedOver
                                                                        : Start::NoneRunning;
    core::logLine("[instance] cannot create the instance lock; starting on our own");
    listen(path);
    return Start::First;
  }

  Delivery delivery = deliver(path, arguments, workingFolder);
  // The holder takes no hand-overs: on its way out (a restart started us) or not listening yet. Wait for
  // it to end or to start listening. One that accepted the connection but never answered is hung.
  const auto deadline = std::chrono::steady_clock::now() + kTakeOver;
  while (delivery != Delivery::Taken && delivery != Delivery::NoAnswer &&
         std::chrono::steady_clock::now() < deadline) {
    if (lock_->tryLock(kRetryMs)) return becomeFirst(path, mode);
    delivery = deliver(path, arguments, workingFolder);
  }
  if (delivery == Delivery::Taken) {
    lock_.reset();
    return Start::HandedOver;
  }
  if (lock_->tryLock(0)) return becomeFirst(path, mode);  // it ended while we waited for its answer

  qint64 pid = 0;
  QString host, program;
  lock_->getLockInfo(&pid, &host, &program);
  lock_.reset();
  core::logLine("[instance] process " + std::to_string(pid) +
                " holds the data folder and takes no hand-over; not starting a second copy");
  if (why)
    *why = QStringLiteral(
               "Vocadra is already running with this data folder (process %1) but does not respond; a second "
               "copy is not started, since both would write the same files. End the running one first.")
               .arg(pid);
  return Start::Refused;
}

// The lock is ours: no other copy runs.
SingleInstance::Start SingleInstance::becomeFirst(const QString& path, Mode mode) {
  if (mode == Mode::ToRunningOnly) {
    lock_.reset();  // unlocks: a remote-control action must not keep a starting copy waiting
    return Start::NoneRunning;
  }
  listen(path);
  return Start::First;
}

SingleInstance::Delivery SingleInstance::deliver(const QString& path, const QStringList& arguments,
                                                 const QString& workingFolder) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kWaitMs)) return Delivery::NoOneListens;
  if (!peerIsThisUser(socket)) {
    core::logLine("[instance] the instance socket is held by another user; not handing over to it");
    socket.abort();
    return Delivery::OtherUser;
  }
  QJsonObject message{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                      {QStringLiteral("cwd"), workingFolder}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  socket.flush();
  while (socket.bytesAvailable() < kAck.size() && socket.waitForReadyRead(kWaitMs)) {
  }
  if (socket.readAll().startsWith(kAck)) return Delivery::Taken;
  core::logLine("[instance] the running copy did not answer");
  return Delivery::NoAnswer;
}

void SingleInstance::listen(const QString& path) {
  QLocalServer::removeServer(path);  // a socket left behind by a copy that crashed
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    core::logLine("[instance] cannot listen for later starts: " + server_->errorString().toStdString());
    server_.reset();
  }
}

void SingleInstance::serve(Handler handler) {
  handler_ = std::move(handler);
  if (!server_) return;
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!peerIsThisUser(*socket)) {
        core::logLine("[instance] refused a connection from another user");
        socket->abort();
        continue;
      }
      socket->setReadBufferSize(kMessageLimit);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer<QLocalSocket>(socket)] {
        if (!socket) return;
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() >= kMessageLimit) {
            core::logLine("[instance] a later start sent more than a command line; cut off");
            socket->abort();
          }
          return;
        }
        const QJsonObject message = QJsonDocument::fromJson(socket->readLine()).object();
        socket->write(kAck);
        socket->flush();
        socket->disconnectFromServer();
        QStringList arguments;
        for (const QJsonValue& v : message.value(QStringLiteral("arguments")).toArray())
          arguments << v.toString();
        if (handler_) handler_(arguments, message.value(QStringLiteral("cwd")).toString());
      });
    }
  });
}

void SingleInstance::release() {
  if (!server_) return;
  server_->close();
  server_.reset();
}

}  // namespace vocadra::shell
