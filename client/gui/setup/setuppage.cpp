/*
 * Builds the frame common to the setup pages: nested layouts put an SVG picture at the left and an
 * empty column, which the caller gets back, at the right.
 */
#include "setup/setuppage.h"

#include <QHBoxLayout>
#include <QSvgWidget>
#include <QVBoxLayout>

#include "widgets/guiresources.h"

QVBoxLayout* buildIllustratedPage(QWidget* page, const QString& name, const QString& illustration,
                                  const QString& columnName) {
  // Comes before the picture is made, because QSvgWidget loads the illustration in its
  // constructor.
  init_gui_resources();
  page->setObjectName(name);
  page->resize(514, 400);
  page->setMinimumSize(514, 400);
  page->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  page->setWindowTitle(QStringLiteral("Form"));

  // A layout built on the page becomes the page's own, so the page must not have one yet.
  auto* outer = new QHBoxLayout(page);
  outer->setObjectName(QStringLiteral("horizontalLayout"));
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* svgAndContent = new QHBoxLayout();
  svgAndContent->setObjectName(QStringLiteral("svgAndContentLayout"));
  svgAndContent->setSpacing(0);
  svgAndContent->setContentsMargins(0, 0, 16, 0);
  outer->addLayout(svgAndContent);

  auto* picture = new QSvgWidget(illustration, page);
  picture->setObjectName(QStringLiteral("svgWidget"));
  picture->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  picture->setMinimumSize(200, 150);
  picture->setContentsMargins(0, 0, 0, 0);
  svgAndContent->addWidget(picture);

  auto* right = new QVBoxLayout();
  right->setObjectName(columnName);
  right->setSpacing(0);
  right->setContentsMargins(16, 0, 0, 0);
  svgAndContent->addLayout(right);
  return right;
}
