#include "console/mes_exchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <utility>

#include "kxlib/debug_print.h"
#include "platform/regular_file.h"

namespace kx::console {

namespace {

QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQ(const QString& text) {
  return text.toStdString();
}

}  // namespace

MesClient::MesClient(MesClientConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
  timeout_.setSingleShot(true);
  settle_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    if (!process_) return;
    DebugPrint("######### - MES client ended after %u ms without an answer\r\n", config_.timeoutMs);
    QProcess* p = process_.get();
    p->disconnect(this);
    p->kill();
    p->waitForFinished(1000);
    Finish(MesStatus::TimedOut);
  });
  connect(&settle_, &QTimer::timeout, this, [this] { ReadReply(); });
}

MesClient::~MesClient() {
  if (process_) {
    process_->disconnect(this);
    process_->kill();
    process_->waitForFinished(1000);
  }
}

std::string MesClient::LogFilePath() const {
  return FromQ(QDir(ToQ(config_.programFolder)).filePath(ToQ(kMesLogFileName)));
}

std::string MesClient::ResolveClient() const {
  const QString name = ToQ(config_.client);
  if (name.contains('/')) {
    const QFileInfo info(name);
    return info.isFile() && info.isExecutable() ? FromQ(info.absoluteFilePath()) : std::string();
  }
  QString found = QStandardPaths::findExecutable(name, {ToQ(config_.programFolder)});
  if (found.isEmpty()) found = QStandardPaths::findExecutable(name);
  return FromQ(found);
}

void MesClient::Start(const std::string& request, std::function<void(MesOutcome)> done) {
  if (Running()) return;  // one exchange at a time; the box is modal
  done_ = std::move(done);
  const std::string log = LogFilePath();
  {
    QFile file(ToQ(log));  // created or emptied before the client starts, whatever follows
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.close();
  }
  client_ = ResolveClient();
  DebugPrint("######### - %s \"%s\"\r\n",
             client_.empty() ? config_.client.c_str() : client_.c_str(), request.c_str());
  if (client_.empty()) {
    client_ = config_.client;
    Finish(MesStatus::NotFound);
    return;
  }
  process_ = std::make_unique<QProcess>();
  process_->setProgram(ToQ(client_));
  process_->setArguments(QStringList{ToQ(request)});
  process_->setWorkingDirectory(ToQ(config_.programFolder));
  process_->setStandardOutputFile(ToQ(log), QIODevice::Truncate);
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->setStandardErrorFile(QProcess::nullDevice());
  QProcess* p = process_.get();
  connect(p, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      timeout_.stop();
      Finish(MesStatus::StartFailed);
    }
  });
  connect(p, &QProcess::finished, this, [this] {
    timeout_.stop();
    settle_.start(static_cast<int>(config_.settleMs));
  });
  timeout_.start(static_cast<int>(config_.timeoutMs));
  p->start();
}

void MesClient::ReadReply() {
  const platform::FileReadResult file = platform::ReadRegularFile(LogFilePath());
  if (!file.Read()) {
    Finish(MesStatus::NoLogFile);
    return;
  }
  MesOutcome outcome;
  outcome.status = MesStatus::Answered;
  outcome.reply = ParseMesReply(file.content);
  outcome.client = client_;
  auto done = std::move(done_);
  done_ = nullptr;
  if (process_) process_.release()->deleteLater();
  done(std::move(outcome));
}

void MesClient::Finish(MesStatus status) {
  MesOutcome outcome;
  outcome.status = status;
  outcome.client = client_;
  auto done = std::move(done_);
  done_ = nullptr;
  timeout_.stop();
  settle_.stop();
  if (process_) {
    process_->disconnect(this);
    process_.release()->deleteLater();
  }
  if (done) done(std::move(outcome));
}

}  // namespace kx::console
