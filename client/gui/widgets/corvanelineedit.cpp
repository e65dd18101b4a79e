#include "widgets/corvanelineedit.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "widgets/fakestyle.h"
#include "widgets/guihelpers.h"

CorvaneLineEdit::CorvaneLineEdit(QWidget* parent) : QLineEdit(parent), fakeStyle(new FakeStyle()) {
  setStyle(fakeStyle);
}

CorvaneLineEdit::~CorvaneLineEdit() {
  // The style must outlive every use the widget makes of it while it is torn down.
  setStyle(nullptr);
  delete fakeStyle;
}

void CorvaneLineEdit::contextMenuEvent(QContextMenuEvent* event) {
  if (QMenu* menu = makePopupMenu(this)) menu->popup(event->globalPos());
  event->accept();
}
