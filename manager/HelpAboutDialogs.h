// "Help" (the program's readme) and "About" (the translator library's product name and version).
#ifndef KAVRA_MANAGER_HELPABOUTDIALOGS_H
#define KAVRA_MANAGER_HELPABOUTDIALOGS_H

#include <QDialog>

#include "ManagerUi.h"

class QPlainTextEdit;

namespace kavra::manager {

class HelpDialog : public QDialog {
  Q_OBJECT
 public:
  // The readme is read here; a failure is shown and leaves the dialog not ready.
  HelpDialog(Context& context, QWidget* parent);
  bool ready() const { return ready_; }
  QString text() const;

  static constexpr qint64 kMaxBytes = 20000;

 private:
  QPlainTextEdit* text_;
  bool ready_ = false;
};

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  AboutDialog(Context& context, QWidget* parent);
};

}  // namespace kavra::manager

#endif
