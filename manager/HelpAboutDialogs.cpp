/*
 * Builds Help and About. Help shows at most kMaxBytes of readme.txt from the program path and
 * reports an open or read failure against the caller's parent. About shows the product name and
 * version from the translator library's version block.
 */
#include "HelpAboutDialogs.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "activation.h"
#include "platform/version_block.h"

namespace kavra::manager {

HelpDialog::HelpDialog(Context& context, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Help");
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  layout->addWidget(text_);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
  resize(560, 420);

  QFile file(FromLocal(context.path() + "readme.txt"));
  if (!file.open(QIODevice::ReadOnly)) {
    context.Show(parent, kCaptionError, "Unable to open documentation file");
    return;
  }
  // The read stops at kMaxBytes (20000): a 30000-byte readme shows only its first 20000 bytes.
  const QByteArray data = file.read(kMaxBytes);
  // Empty data with no file error means an empty readme, which is shown as empty text and still
  // counts as ready.
  if (data.isEmpty() && file.error() != QFileDevice::NoError) {
    context.Show(parent, kCaptionError, "Unable to read documentation file");
    return;
  }
  text_->setPlainText(FromLocal(data.toStdString()));
  ready_ = true;
}

QString HelpDialog::text() const { return text_->toPlainText(); }

AboutDialog::AboutDialog(Context& context, QWidget* parent) : QDialog(parent) {
  setWindowTitle("About");
  const platform::VersionInfo version = platform::ReadVersionInfo(context.path() + kTranslatorLibrary);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Product name:", this), 0, 0);
  grid->addWidget(new QLabel(FromLocal(version.product_name), this), 0, 1);
  grid->addWidget(new QLabel("Product version:", this), 1, 0);
  grid->addWidget(new QLabel(FromLocal(version.product_version), this), 1, 1);
  grid->setColumnMinimumWidth(1, 160);
  layout->addLayout(grid);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  setMinimumWidth(280);
}

}  // namespace kavra::manager
