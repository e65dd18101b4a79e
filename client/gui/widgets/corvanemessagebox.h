#pragma once
// The generic modal question box: a white frameless dialog with a title, a rich-text message
// and a right-aligned row of buttons. The caller describes it whole (any buttons, each with a
// style, an optional check run on click and a role) or uses the short form (Cancel and
// Accept). While it runs the window focus listener is stopped.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSignalMapper;
class QVBoxLayout;

struct MessageBoxButton {
  enum Style { Primary = 0, Secondary = 1 };
  enum Role { AcceptRole = 0, RejectRole = 1 };

  std::string text;  // UTF-8
  // Primary or Secondary; a button of any other style is not created.
  int style = Primary;
  // Run first on a click with the button's index; false keeps the box open. Not owned: it must
  // outlive the box.
  const std::function<bool(int)>* callback = nullptr;
  // AcceptRole or RejectRole; another value only runs the callback.
  int role = AcceptRole;
};

struct MessageBoxDefinition {
  std::string title;  // UTF-8
  std::string text;   // UTF-8, rich text allowed
  int minimumWidth = 0;  // 0: none
  int maximumWidth = 0;  // 0: none
  std::vector<MessageBoxButton> buttons;
};

class CorvaneMessageBox : public QDialog {
  Q_OBJECT

 public:
  CorvaneMessageBox(const MessageBoxDefinition& definition, QWidget* parent = nullptr);
  // Cancel (unless acceptOnly) then Accept, whose text is acceptText or "Accept" when empty.
  CorvaneMessageBox(const std::string& title, const std::string& text, bool acceptOnly, QWidget* parent,
                    int minimumWidth, int maximumWidth, const std::string& acceptText = std::string());
  ~CorvaneMessageBox() override;

  // The modal loop with the focus listener stopped: 1 accepted, 0 rejected.
  int exec() override;

  // The buttons created, in index order.
  std::vector<QPushButton*> buttons() const;

 public slots:
  void button_clicked(int index);

 private:
  struct Entry {
    QPushButton* button;
    MessageBoxButton definition;
  };

  void build(const MessageBoxDefinition& definition);

  QVBoxLayout* outerLayout = nullptr;
  QGridLayout* gridLayout = nullptr;
  QHBoxLayout* buttonLayout = nullptr;
  QLabel* titleLabel = nullptr;
  QLabel* textLabel = nullptr;
  QSignalMapper* mapper = nullptr;
  std::vector<Entry> entries;
};

// Runs the dialog's modal loop; unless keepListener, with the focus listener stopped for the
// loop's length. Returns the dialog's result.
int execModal(QDialog* dialog, bool keepListener);
