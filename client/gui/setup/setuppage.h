#pragma once
// The form the first-run setup's pages share: a fixed 514 x 400 page with its illustration on
// the left and a column on the right, which the page fills.
#include <QString>

class QVBoxLayout;
class QWidget;

// Names, sizes and titles the page, lays out the illustration (an SVG resource) and returns the
// right column's layout, named as given.
QVBoxLayout* buildIllustratedPage(QWidget* page, const QString& name, const QString& illustration,
                                  const QString& columnName);
