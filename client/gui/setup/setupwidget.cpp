/*
 * Keeps numbered pages in a stack and moves between them by links stored with each page. Pages are
 * added first and linked afterwards, because linking skips numbers it does not know. Each goTo
 * method looks up a link of the current page and hands it to showPage, which switches the stack
 * and moves the current number.
 */
#include "setup/setupwidget.h"

#include <QHBoxLayout>
#include <QStackedWidget>

#include "widgets/guihelpers.h"

SetupWidget::SetupWidget(QWidget* parent) : CustomWidget(parent) {
  setObjectName(QStringLiteral("SetupWidget"));
  resize(736, 432);
  setMinimumSize(736, 432);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setStyleSheet(QString());
  setWindowTitle(QStringLiteral("Widget"));
  auto* layout = new QHBoxLayout(this);
  layout->setObjectName(QStringLiteral("horizontalLayout"));
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  stackedWidget = new QStackedWidget(this);
  stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
  stackedWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  stackedWidget->setMaximumSize(16777215, 16777215);
  layout->addWidget(stackedWidget);
}

void SetupWidget::addPage(int number, QWidget* page) {
  stackedWidget->addWidget(page);
  Entry entry;
  entry.page = page;
  pages.insert(number, entry);
  // -1 stands for no page added yet, so later pages leave the current number alone.
  if (current == -1) current = number;
}

void SetupWidget::setPageOrder(const QList<int>& numbers) {
  // The order 0, 1, 2 links 0 with 1 and then 1 with 2; an empty or one-item list links nothing.
  for (int i = 0; i + 1 < numbers.size(); ++i) {
    const int a = numbers[i];
    const int b = numbers[i + 1];
    if (!pages.contains(a) || !pages.contains(b)) continue;
    pages[a].next = b;
    pages[b].previous = a;
  }
}

void SetupWidget::showPage(int number) {
  const auto it = pages.constFind(number);
  // An unknown number leaves the shown page and the current number as they were.
  if (it == pages.constEnd() || !it->page) return;
  stackedWidget->setCurrentWidget(it->page);
  // A page disabled earlier becomes usable again when it is shown.
  it->page->setEnabled(true);
  current = number;
}

void SetupWidget::goToNextPage() {
  const auto it = pages.constFind(current);
  if (it == pages.constEnd() || !it->page) return;
  QWidget* top = window();
  showPage(it->next);
  if (top) bringWindowToFront(top);
}

void SetupWidget::goToPreviousPage() {
  const auto it = pages.constFind(current);
  if (it != pages.constEnd() && it->page) showPage(it->previous);
}

void SetupWidget::goToChildPage() {
  const auto it = pages.constFind(current);
  if (it != pages.constEnd() && it->page) showPage(it->child);
}

void SetupWidget::goToParentPage() {
  const auto it = pages.constFind(current);
  if (it != pages.constEnd() && it->page) showPage(it->parent);
}
