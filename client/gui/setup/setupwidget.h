#pragma once
// The first-run setup's window content: a stack of pages and the table of which page follows,
// precedes, holds or is held by which.
#include <QList>
#include <QMap>

#include "widgets/customwidget.h"

class QStackedWidget;

class SetupWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit SetupWidget(QWidget* parent = nullptr);

  // Puts the widget in the stack with no links; the first page added becomes the current one
  // (without being shown).
  void addPage(int number, QWidget* page);
  // Links each neighbouring pair of the list as next and previous; a pair with a missing page
  // is skipped.
  void setPageOrder(const QList<int>& numbers);
  void showPage(int number);

  int currentPage() const { return current; }
  QStackedWidget* stack() const { return stackedWidget; }

 public slots:
  // The next page, then the window in front of other applications'.
  void goToNextPage();
  void goToPreviousPage();
  void goToChildPage();
  void goToParentPage();

 private:
  struct Entry {
    QWidget* page = nullptr;
    int next = 0;
    int previous = 0;
    int parent = 0;
    int child = 0;
  };

  QStackedWidget* stackedWidget = nullptr;
  QMap<int, Entry> pages;
  int current = -1;
};
