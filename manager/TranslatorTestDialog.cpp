/*
 * Builds the translator test window and loads the translator from the installation folder. Test
 * converts the query to the local code page, translates it and shows the text, and Clean empties
 * both boxes.
 */
#include "TranslatorTestDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavra::manager {

// context is used only while constructing. The dialog keeps no reference to it.
TranslatorTestDialog::TranslatorTestDialog(Context& context, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Translator test");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Put SQL query for MS SQL Server:", this));
  query_ = new QPlainTextEdit(this);
  layout->addWidget(query_, 1);
  layout->addWidget(new QLabel("Translator result:", this));
  result_ = new QPlainTextEdit(this);
  result_->setReadOnly(true);
  layout->addWidget(result_, 1);
  auto* buttons = new QHBoxLayout;
  auto* clean = new QPushButton("Clean", this);
  connect(clean, &QPushButton::clicked, this, &TranslatorTestDialog::Clean);
  auto* test = new QPushButton("Test", this);
  test->setDefault(true);
  connect(test, &QPushButton::clicked, this, &TranslatorTestDialog::Test);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(clean);
  buttons->addStretch(1);
  buttons->addWidget(test);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  resize(600, 480);

  // An empty path means Path was not read. No load is then attempted, and ready() stays false.
  if (context.path().empty()) {
    context.Show(parent, kCaptionCritical, "Unable to get path to program working directory from system registry.");
    return;
  }
  // Messages go to parent, because this dialog is not shown yet.
  if (!translator_.Load(context.path())) context.Show(parent, kCaptionCritical, "Unable to load Kavra.dll");
}

void TranslatorTestDialog::Test() {
  const std::string sql = ToLocal(query_->toPlainText());
  // An empty query leaves the previous result in place.
  if (sql.empty()) return;
  // If the library did not load, Translate returns empty text and the result box is cleared.
  result_->setPlainText(FromLocal(translator_.Translate(sql)));
}

void TranslatorTestDialog::Clean() {
  query_->clear();
  result_->clear();
}

}  // namespace kavra::manager
