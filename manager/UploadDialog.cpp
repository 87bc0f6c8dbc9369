/*
 * Collects the target server, database, login, password and dump path, keeps the first three in
 * the configuration table, and runs the upload under the wait window. The whole upload runs on the
 * worker thread. Its progress callback is throttled and sent back as text, and its outcome returns
 * through locals that are read after RunLong ends.
 */
#include "UploadDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "DumpUploader.h"
#include "LibWorkRegDoubleLite.h"

namespace kavra::manager {

UploadDialog::UploadDialog(Context& context, QWidget* parent) : QDialog(parent), context_(context) {
  setWindowTitle("Upload MSSQL dump");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  // Puts a label and a new line edit on grid row r and stores the edit in the referenced member.
  auto row = [&](int r, const char* label, QLineEdit*& edit) {
    grid->addWidget(new QLabel(label, this), r, 0);
    edit = new QLineEdit(this);
    grid->addWidget(edit, r, 1);
  };
  row(0, "PostgreSQL server network name or address:", server_);
  row(1, "Database name:", database_);
  row(2, "Login:", login_);
  row(3, "Password:", password_);
  password_->setEchoMode(QLineEdit::Password);
  row(4, "Path to the dump file:", path_);
  auto* browse = new QPushButton("...", this);
  browse->setFixedWidth(32);
  connect(browse, &QPushButton::clicked, this, &UploadDialog::Browse);
  grid->addWidget(browse, 4, 2);
  grid->setColumnMinimumWidth(1, 220);
  layout->addLayout(grid);
  AddButtonRow(layout, this, "Upload", &UploadDialog::Upload, "Cancel", &QDialog::reject);

  // The password and the dump path are never kept, so they start empty each time.
  server_->setText(Context::Kept(REG_UPLOAD_DUMP_SRV));
  database_->setText(Context::Kept(REG_UPLOAD_DUMP_DB));
  login_->setText(Context::Kept(REG_UPLOAD_DUMP_USR));
}

void UploadDialog::Browse() {
  const QString file = context_.ChooseFile(this, "SQL file", kFilterSqlFile, false);
  if (file.isEmpty()) {
    context_.Show(this, kCaptionError, "Unable to open the file you have chosen");
    return;
  }
  path_->setText(file);
}

bool UploadDialog::Upload() {
  // Kept before the upload starts, so the fields are remembered even when the upload fails.
  Context::Keep(REG_UPLOAD_DUMP_SRV, server_->text());
  Context::Keep(REG_UPLOAD_DUMP_DB, database_->text());
  Context::Keep(REG_UPLOAD_DUMP_USR, login_->text());
  const std::string server = ToLocal(server_->text()), database = ToLocal(database_->text()),
                    login = ToLocal(login_->text()), path = ToLocal(path_->text());
  // Not const, so it can be wiped once the upload is over.
  std::string password = ToLocal(password_->text());

  bool done = false;
  bool has_message = false;
  std::string failure;
  context_.RunLong(this, [&](const Context::ProgressText& progress) {
    DumpUploader uploader;
    auto last = std::chrono::steady_clock::now();
    uploader.set_progress([&progress, &last](const DumpUploader::Progress& p) {
      const auto now = std::chrono::steady_clock::now();
      // Sends at most one text every 200 ms. Updates that arrive sooner are dropped, so the final
      // batches may never be shown.
      if (now - last < std::chrono::milliseconds(200)) return;
      last = now;
      QString text = QString("Batches done: %1").arg(p.batches);
      // Percentage of bytes done. For example, 150 of 600 bytes gives 25%. It is left out when
      // total_bytes is zero, which also avoids dividing by zero.
      if (p.total_bytes > 0) text += QString(" (%1%)").arg(p.bytes * 100 / p.total_bytes);
      progress(text);
    });
    try {
      uploader.Start(path, "somepath", DumpUploader::kLogFile, server, 0, database, login, password,
                     DumpUploader::kFrontEndOptions);
      uploader.Run();
      done = true;
    } catch (const UploadError& e) {
      has_message = e.has_message();
      failure = e.what();
    }
    // Reached both after a successful Run and after a caught UploadError.
    uploader.End();
  });
  // Wipes the local copy of the password after the worker is done with it.
  std::fill(password.begin(), password.end(), '\0');
  if (done) {
    context_.Show(this, kCaptionMessage, "Database dump has been translated and uploaded successfully.");
    return true;
  }
  context_.Show(this, kCaptionError, has_message ? FromLocal(failure) : QString("ERROR! Unknown error!"));
  return false;
}

}  // namespace kavra::manager
