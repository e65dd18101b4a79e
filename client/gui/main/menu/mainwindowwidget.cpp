/*
 * Lays out one stacked widget that fills the window and maps numeric keys to its pages, so callers
 * switch pages by key, not by stack index.
 */
#include "main/menu/mainwindowwidget.h"

#include <QStackedWidget>
#include <QVBoxLayout>

MainWindowWidget::MainWindowWidget(QWidget* parent) : CustomWidget(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("MainWindowWidget"));
  resize(330, 460);
  setWindowTitle(QStringLiteral("Form"));
  verticalLayout_2 = new QVBoxLayout(this);
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setContentsMargins(0, 0, 0, 0);
  stackedWidget = new QStackedWidget(this);
  stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
  stackedWidget->setMinimumSize(QSize(330, 460));
  stackedWidget->setFrameShape(QFrame::StyledPanel);
  verticalLayout_2->addWidget(stackedWidget);
}

// A null page or a taken key is ignored, and the page then stays with its caller. An accepted page
// is reparented to the stack, which deletes it with the window.
void MainWindowWidget::addPage(unsigned key, QWidget* page) {
  if (!page || pages.contains(key)) return;
  pages.insert(key, page);
  stackedWidget->addWidget(page);
}

void MainWindowWidget::showPage(unsigned key) {
  QWidget* page = pages.value(key);
  if (page) stackedWidget->setCurrentWidget(page);
}

QWidget* MainWindowWidget::currentPage() const { return stackedWidget->currentWidget(); }
