#include "shell/single_instance.h"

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
#include "platform/known_folders.h"

namespace vocadra::shell {
namespace {

constexpr int kWaitMs = 5000;
const QByteArray kAck = QByteArrayLiteral("ok\n");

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
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QDir(runtime).exists()) runtime = QDir::tempPath();
  return QStringLiteral("%1/%2-%3-%4.instance")
      .arg(runtime, QString::fromUtf8(config::kIdentifier), QString::number(::getuid()),
           QString::fromLatin1(key));
}

bool SingleInstance::handOver(const QStringList& arguments, const QString& workingFolder) {
  const QString path = socketPath();
  // Two copies started at the same moment must not both decide they are the first.
  QLockFile lock(path + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  lock.tryLock(kWaitMs);

  QLocalSocket socket;
  socket.connectToServer(path);
  if (socket.waitForConnected(kWaitMs)) {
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
      connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer<QLocalSocket>(socket)] {
        if (!socket || !socket->canReadLine()) return;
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
