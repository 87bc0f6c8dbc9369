// "Translator test": translates a Transact-SQL batch with the installed translator library.
#ifndef KAVRA_MANAGER_TRANSLATORTESTDIALOG_H
#define KAVRA_MANAGER_TRANSLATORTESTDIALOG_H

#include <QDialog>

#include "ManagerUi.h"
#include "TranslatorBinding.h"

class QPlainTextEdit;

namespace kavra::manager {

class TranslatorTestDialog : public QDialog {
  Q_OBJECT
 public:
  // Loads the library; a failure is shown and leaves the dialog not ready.
  TranslatorTestDialog(Context& context, QWidget* parent);
  bool ready() const { return translator_.loaded(); }
  QPlainTextEdit* query() const { return query_; }
  QPlainTextEdit* result() const { return result_; }
  void Test();
  void Clean();

 private:
  TranslatorBinding translator_;
  QPlainTextEdit* query_;
  QPlainTextEdit* result_;
};

}  // namespace kavra::manager

#endif
