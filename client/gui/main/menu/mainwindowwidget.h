#pragma once
// The main window's page container: pages kept under a key, one shown at a time.
#include <QHash>

#include "widgets/customwidget.h"

class QStackedWidget;
class QVBoxLayout;

class MainWindowWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit MainWindowWidget(QWidget* parent = nullptr);

  // Adds the page under the key unless the key is taken.
  void addPage(unsigned key, QWidget* page);
  // Makes the key's page current; nothing for an unknown key.
  void showPage(unsigned key);

  QWidget* currentPage() const;

 private:
  QVBoxLayout* verticalLayout_2 = nullptr;
  QStackedWidget* stackedWidget = nullptr;
  QHash<unsigned, QWidget*> pages;
};
