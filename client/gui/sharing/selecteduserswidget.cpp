/*
 * Shows the chosen recipients as a scrollable list, one row and one separator line each, rebuilt
 * from scratch by setUsers. The rows and separators lists run in parallel, so one index serves
 * both. The page given as parent decides whether phone fields appear and receives each edited
 * number; it is also told to update its send button after a rebuild or an edit. Removing a row and
 * going back are reported as signals, after this widget has done its own part.
 */
#include "sharing/selecteduserswidget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "runtime/translations.h"
#include "sharing/avatar.h"
#include "sharing/sharelinkemailwidget.h"
#include "widgets/guiresources.h"

namespace {
const char kBorderlessButton[] =
    "QPushButton { border: none; outline: none; } QPushButton:focus { border: none; outline: none; }";
}

SelectedUsersWidget::SelectedUsersWidget(ShareLinkEmailWidget* parent) : QWidget(parent), page(parent) {
  init_gui_resources();
  auto* mainLayout = new QVBoxLayout(this);
  usersScrollArea = new QScrollArea(this);
  usersScrollArea->setWidgetResizable(true);
  contentWidget = new QWidget();
  contentLayout = new QVBoxLayout(contentWidget);
  // The content needs its layout before this call, or the scroll area would not show it. The
  // scroll area also takes ownership here, which is why the content was created without a parent.
  usersScrollArea->setWidget(contentWidget);
  topRowLayout = new QHBoxLayout();

  returnButton = new QPushButton(QString(), this);
  returnButton->setIcon(QIcon(QStringLiteral(":/icons/move_back_28")));
  returnButton->setStyleSheet(QStringLiteral("border: none;"));
  returnButton->hide();
  connect(returnButton, &QPushButton::clicked, this, &SelectedUsersWidget::onReturnButtonClicked);

  topRowLayout->addWidget(returnButton);
  topRowLayout->addStretch();
  mainLayout->addLayout(topRowLayout);
  mainLayout->addWidget(usersScrollArea);

  contentLayout->setContentsMargins(0, 0, 10, 0);
  contentLayout->setSpacing(0);
  mainLayout->setContentsMargins(0, 0, 10, 0);
  mainLayout->setSpacing(0);
  usersScrollArea->setStyleSheet(QStringLiteral("border: none;"));
}

void SelectedUsersWidget::setUsers(const QVector<SelectedUser>& users) {
  // takeAt hands over the layout item but not its widget, so both are deleted. The closing spacer
  // has no widget, and deleting null does nothing.
  while (QLayoutItem* item = contentLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  rows.clear();
  separators.clear();

  if (!users.isEmpty() && page && page->isSelectedUsersPageShown()) returnButton->show();

  // Asked once per rebuild: if the page's answer changes later, the phone fields appear or vanish
  // only at the next setUsers.
  const bool withPhone = page && page->smsPhonesRequired();
  for (int i = 0; i < users.size(); ++i) {
    const SelectedUser& user = users.at(i);
    auto* row = new QWidget(this);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* rowLayout = new QHBoxLayout(row);

    auto* picture = new QLabel(row);
    picture->setPixmap(avatar::draw(!user.avatar.isNull(), user.avatar.toImage(), user.name, devicePixelRatioF()));
    picture->setFixedSize(avatar::side, avatar::side);
    picture->setStyleSheet(QStringLiteral("border: 1px solid #D1D5DB; border-radius: 16px;"));

    auto* texts = new QWidget(row);
    texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* textsLayout = new QVBoxLayout(texts);
    textsLayout->setSpacing(2);
    textsLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* email = new QLabel(user.email, texts);
    email->setAlignment(Qt::AlignLeft);
    auto* name = new QLabel(user.name, texts);
    name->setAlignment(Qt::AlignLeft);
    textsLayout->addWidget(email);
    textsLayout->addWidget(name);

    if (withPhone) {
      auto* phoneRow = new QHBoxLayout();
      auto* phone = new QLineEdit(texts);
      phone->setPlaceholderText(translate_key(QStringLiteral("CVV2_COMPLETER_ENTER_PHONE_NUMBER")));
      phone->setStyleSheet(QStringLiteral("border: 1px solid grey;"));
      phone->setMaximumWidth(250);
      // The pattern must match the whole text: "+1 (20) 30" can be typed, while the hyphen in
      // "20-30" is refused. The star lets the field be empty.
      phone->setValidator(
          new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9()+ ]*")), phone));
      // setText doesn't emit textEdited, so filling in a known number does not call back into the
      // page; only the user's typing does.
      if (!user.phone.isEmpty()) phone->setText(user.phone);
      // The handler outlives this loop and perhaps the users list, so it keeps its own copy of the
      // address. Going by address and not by position, it stays right when other rows are removed.
      const QString address = user.email;
      connect(phone, &QLineEdit::textEdited, this, [this, address](const QString& text) {
        if (!page) return;
        page->setRecipientPhone(address, text);
        page->updateSendButtonState();
      });
      auto* star = new QLabel(QStringLiteral("*"), texts);
      star->setStyleSheet(QStringLiteral("color: red;"));
      phoneRow->addWidget(phone);
      phoneRow->addWidget(star);
      textsLayout->addLayout(phoneRow);
    }

    auto* remove = new QPushButton(row);
    remove->setIcon(QIcon(QStringLiteral(":/icons/remove")));
    remove->setStyleSheet(QString::fromLatin1(kBorderlessButton));
    remove->setFlat(true);
    // The position in the list travels with the button, because all the remove buttons share one
    // slot, which reads it back from the sender.
    remove->setProperty("index", i);
    connect(remove, &QPushButton::clicked, this, &SelectedUsersWidget::onRemoveButtonClicked);

    rowLayout->addWidget(picture);
    rowLayout->addWidget(texts);
    rowLayout->addWidget(remove);
    contentLayout->addWidget(row);
    rows.append(row);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("border: none; background-color: #F2F2F2; height: 0.5px;"));
    contentLayout->addWidget(line);
    separators.append(line);
  }
  // Takes up the height left over, so that a short list stays at the top instead of spreading out.
  contentLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  if (page) page->updateSendButtonState();
}

// Covers the case where setUsers ran before the page was shown and so left the button hidden.
void SelectedUsersWidget::updateReturnButton() {
  if (page && page->isSelectedUsersPageShown()) returnButton->show();
}

void SelectedUsersWidget::onRemoveButtonClicked() {
  auto* button = qobject_cast<QPushButton*>(sender());
  // sender() is set only while a signal is being delivered, so a direct call of this slot does
  // nothing.
  if (!button) return;
  const int index = button->property("index").toInt();
  if (index < 0 || index >= rows.size()) return;
  // The button belongs to the row: the row leaves the list now and is freed once this click
  // has been handled.
  QWidget* row = rows.takeAt(index);
  contentLayout->removeWidget(row);
  row->hide();
  row->deleteLater();
  // The separator can go at once, unlike the row, as it has no part in the click being handled.
  if (index < separators.size()) delete separators.takeAt(index);
  // Sent last, when the row is out of the layout and the lists. A receiver may therefore call
  // setUsers straight away: clearing the layout no longer reaches the button whose click is still
  // running.
  emit userRemoved(index);
}

void SelectedUsersWidget::onReturnButtonClicked() {
  // The page gets the rows before the signal goes out, since a receiver that calls setUsers would
  // delete them.
  if (page) page->updatePhoneNumbers(rows);
  emit returnToEmailWidget();
}
