/*
 * Runs the MES client as a child process and turns its reply file into a MesOutcome. Start makes a
 * new reply file, finds the client and launches it under timeout_; when the process finishes,
 * settle_ waits a little and ReadReply parses the file. Failures, time-outs and Cancel end in
 * Finish instead. done_ doubles as the mark of a running exchange, so both endings move it out and
 * clear the state before calling it.
 */
#include "console/mes_exchange.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <utility>

#include "kxlib/debug_print.h"
#include "platform/child_process.h"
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
    // Without a process there is nothing to end, and the exchange has already been reported.
    if (!process_) return;
    DebugPrint("######### - MES client ended after %u ms without an answer\r\n", config_.timeoutMs);
    EndProcess();
    Finish(MesStatus::TimedOut);
  });
  connect(&settle_, &QTimer::timeout, this, [this] { ReadReply(); });
}

MesClient::~MesClient() {
  if (process_) EndProcess();
}

// The disconnect comes first, so that the kill does not arrive as a normal finish and start
// settle_. The wait for the process to go is limited to one second.
void MesClient::EndProcess() {
  QProcess* p = process_.get();
  p->disconnect(this);
  // The whole group: a child the client started would otherwise write on after the exchange.
  platform::KillProcessGroup(processId_);
  p->kill();
  p->waitForFinished(1000);
}

void MesClient::Cancel() {
  if (!done_) return;
  DebugPrint("######### - MES client ended by a close request\r\n");
  if (process_) EndProcess();
  done_ = nullptr;
  Finish(MesStatus::TimedOut);  // without `done`: nothing more is shown or stored
}

std::string MesClient::LogFilePath() const {
  return FromQ(QDir(ToQ(config_.programFolder)).filePath(ToQ(kMesLogFileName)));
}

// A name with a slash must itself be an executable file and is not searched for. An empty result
// means not found.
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
  // Made afresh before the client starts, whatever follows.
  platform::FreshOutputFile output;
  std::string refused;
  const bool made = output.Create(log, refused);
  client_ = ResolveClient();
  DebugPrint("######### - %s \"%s\"\r\n",
             client_.empty() ? config_.client.c_str() : client_.c_str(), request.c_str());
  if (!made) {
    DebugPrint("######### - %s\r\n", refused.c_str());
    Finish(MesStatus::LogRefused, refused);
    return;
  }
  if (client_.empty()) {
    // Puts the configured name back, so the outcome can tell the operator which program was looked
    // for.
    client_ = config_.client;
    Finish(MesStatus::NotFound);
    return;
  }
  process_ = std::make_unique<QProcess>();
  process_->setProgram(ToQ(client_));
  process_->setArguments(QStringList{ToQ(request)});
  process_->setWorkingDirectory(ToQ(config_.programFolder));
  // Standard output goes to the file made above (through its descriptor, never by its name
  // again), from a process group of the client's own.
  process_->setStandardOutputFile(QProcess::nullDevice());
  // Runs in the child before the client is executed and replaces the null device set above. It
  // refers to the local output, which is why it is removed again once the process has started.
  process_->setChildProcessModifier([&output] { output.AttachChild(); });
  process_->setStandardInputFile(QProcess::nullDevice());
  process_->setStandardErrorFile(QProcess::nullDevice());
  QProcess* p = process_.get();
  // Only a failed start is handled here; a client that crashes later still emits finished and goes
  // on to ReadReply.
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
  // Started before the process, because a failed start can be reported inside p->start() and stops
  // the timer from there.
  timeout_.start(static_cast<int>(config_.timeoutMs));
  p->start();
  // Closes the station's own copy of the descriptor; the child has its own by now.
  output.Close();
  if (!process_) return;  // it failed to start and has been reported
  process_->setChildProcessModifier({});
  processId_ = p->processId();
  platform::SetOwnProcessGroup(processId_);
}

void MesClient::ReadReply() {
  MesAnswerReader reader;
  const platform::FileReadResult file = platform::ReadRegularFileUntil(
      LogFilePath(), [&reader](std::string_view piece) { return reader.Take(piece); });
  if (file.status == platform::FileReadStatus::Refused) {
    Finish(MesStatus::LogRefused, file.message);
    return;
  }
  if (!file.Read()) {
    Finish(MesStatus::NoLogFile, LogFilePath());
    return;
  }
  MesOutcome outcome;
  outcome.status = MesStatus::Answered;
  outcome.reply = MesReplyFromAnswer(reader.Finish());
  outcome.client = client_;
  // Moved out and cleared before the call, so Running() is already false inside the callback and
  // it may start the next exchange.
  auto done = std::move(done_);
  done_ = nullptr;
  processId_ = 0;
  if (process_) process_.release()->deleteLater();
  done(std::move(outcome));
}

void MesClient::Finish(MesStatus status, std::string message) {
  MesOutcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  processId_ = 0;
  outcome.client = client_;
  auto done = std::move(done_);
  done_ = nullptr;
  timeout_.stop();
  settle_.stop();
  if (process_) {
    process_->disconnect(this);
    // Finish can run inside a signal of this very process, so the object is handed to the event
    // loop for deletion instead of being destroyed here.
    process_.release()->deleteLater();
  }
  if (done) done(std::move(outcome));
}

}  // namespace kx::console
