#include "shell/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <filesystem>

#include "config/build_settings.h"
#include "core/diagnostic_log.h"
#include "desktop/private_folder.h"
#include "platform/known_folders.h"

namespace vocadra::shell {
namespace {

constexpr int kWaitMs = 5000;
const QByteArray kAck = QByteArrayLiteral("ok\n");
// A command line and a folder: far below this. A peer sending more without ending its line is cut off.
constexpr qint64 kMessageLimit = 256 * 1024;

// The user on the other end of a connected local socket, or -1 when it cannot be told.
long long peerUser(qintptr descriptor) {
#ifdef SO_PEERCRED
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
    return credentials.uid;
#endif
  (void)descriptor;
  return -1;
}

bool peerIsThisUser(const QLocalSocket& socket) {
  return peerUser(socket.socketDescriptor()) == static_cast<long long>(::getuid());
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
  if (folder.isEmpty() || desktop::ensurePrivateFolder(folder.toStdString())) {
    folder = QStringLiteral("%1/%2-%3")
                 .arg(QDir::tempPath(), QString::fromUtf8(config::kIdentifier), QString::number(::getuid()));
    if (auto refused = desktop::ensurePrivateFolder(folder.toStdString())) {
      core::logLine("[instance] no private folder for the instance socket: " + *refused);
      return QString();
    }
  }
  return QStringLiteral("%1/%2-%3-%4.instance")
      .arg(folder, QString::fromUtf8(config::kIdentifier), QString::number(::getuid()),
           QString::fromLatin1(key));
}

bool SingleInstance::handOver(const QStringList& arguments, const QString& workingFolder) {
  const QString path = socketPath();
  // Without a safe place this copy runs on its own: better two copies than a command line (sign-in
  // tokens included) handed to a socket someone else made.
  if (path.isEmpty()) return false;
  // Two copies started at the same moment must not both decide they are the first.
  QLockFile lock(path + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  lock.tryLock(kWaitMs);

  QLocalSocket socket;
  socket.connectToServer(path);
  if (socket.waitForConnected(kWaitMs) && !peerIsThisUser(socket)) {
    core::logLine("[instance] the instance socket is held by another user; starting on our own");
    socket.abort();
    return false;
  }
  if (socket.state() == QLocalSocket::ConnectedState) {
    QJsonObject message{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                        {QStringLiteral("cwd"), workingFolder}};
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    while (socket.bytesAvailable() < kAck.size() && socket.waitForReadyRead(kWaitMs)) {
    }
    if (socket.readAll().startsWith(kAck)) return true;
    // A copy that accepted the connection but never answered is hung or quitting: carry on as the first.
    core::logLine("[instance] the running copy did not answer; starting anyway");
  }

  QLocalServer::removeServer(path);  // a socket left behind by a copy that crashed
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    core::logLine("[instance] cannot listen for later starts: " + server_->errorString().toStdString());
    server_.reset();
  }
  return false;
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
