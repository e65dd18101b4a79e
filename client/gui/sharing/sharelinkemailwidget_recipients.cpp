// The e-mail half of the share page: the delayed user search, the completer, the chosen
// recipients with their chips and phone numbers, and the invitation request.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "runtime/translations.h"
#include "sharing/avatar.h"
#include "sharing/sharelinkemailwidget.h"
#include "sharing/useritemdelegate.h"

namespace {
const char kBorderlessButton[] =
    "QPushButton { border: none; outline: none; } QPushButton:focus { border: none; outline: none; }";
}

// Compares page pointers rather than an index, because showSelectedUsersWidget takes its page out
// of the stack and appends it again, which may change its index.
bool ShareLinkEmailWidget::isSelectedUsersPageShown() const {
  return stackedWidget->currentWidget() == selectedUsersPage;
}

bool ShareLinkEmailWidget::searchPending() const { return searchTimer->isActive(); }

// The spacer is 5 pixels high while a hint is shown and has no height otherwise. A size changed by
// changeSize takes effect only once the layout is invalidated, hence the last step here and in
// hideSearchHint.
void ShareLinkEmailWidget::showSearchHint(const QString& text) {
  labelSearchResult->setText(text);
  labelSearchResult->show();
  searchLineSpacer->changeSize(5, 5, QSizePolicy::Minimum, QSizePolicy::Fixed);
  containerLabelSearchResult->show();
  if (QLayout* l = containerLabelSearchResult->layout()) l->invalidate();
}

void ShareLinkEmailWidget::hideSearchHint() {
  labelSearchResult->hide();
  containerLabelSearchResult->hide();
  searchLineSpacer->changeSize(5, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  if (QLayout* l = containerLabelSearchResult->layout()) l->invalidate();
}

// invalidate only marks the cached geometry as outdated; activate redoes the layout at once
// instead of waiting for the event loop.
void ShareLinkEmailWidget::relayoutReceivers() {
  verticalLayout_Receivers->invalidate();
  verticalLayout_Receivers->activate();
}

// Acts by length: "ab" shows a hint and empties the list, "abc" starts searchTimer. Starting a
// running timer restarts it, so the delay counts from the last edit, and going back from "abc" to
// "ab" cancels the pending search.
void ShareLinkEmailWidget::onEmailReceiversTextChanged(const QString& text) {
  if (text.isEmpty()) {
    // A search asked for a text that is gone would only fill the popup with stale rows.
    searchTimer->stop();
    hideSearchHint();
    completerModel->clear();
    completer->complete();
    return;
  }
  if (text.size() < 3) {
    searchTimer->stop();
    showSearchHint(translate_key(QStringLiteral("CVV2_COMPLETER_INSUFFICIENT_CHARACTERS")));
    completerModel->clear();
    completer->complete();
    relayoutReceivers();
    return;
  }
  hideSearchHint();
  searchTimer->start(searchDelayMs);
  relayoutReceivers();
}

// Replaces the completer's rows with the users found. Users without an e-mail and those in
// selectedEmails get no row, so somebody already chosen is not offered again.
void ShareLinkEmailWidget::updateCompleter(const user_search_result& users) {
  completerModel->clear();
  if (users.isEmpty()) {
    showSearchHint(translate_key(QStringLiteral("CVV2_COMPLETER_NO_RESULT_FOUND")));
  } else {
    hideSearchHint();
    for (auto it = users.constBegin(); it != users.constEnd(); ++it) {
      const QVariantMap& user = it.value();
      const QString email = user.value(QStringLiteral("email")).toString();
      const QString name = user.value(QStringLiteral("firstname")).toString() + QLatin1Char(' ') +
                           user.value(QStringLiteral("lastname")).toString();
      if (email.isEmpty() || selectedEmails.contains(email)) continue;
      // The row text is also the data format: onCompleterActivated gets this text back and splits
      // it at ";;" into e-mail and name. Changing the separator or the order here means changing
      // it there. Both values go into one arg call, so a "%2" inside the e-mail is not taken for a
      // placeholder.
      auto* row = new QStandardItem(QStringLiteral("%1;;%2").arg(email, name));
      // The undecoded picture travels with the row, and is decoded by chipAvatar only if the user
      // is chosen.
      row->setData(user.value(QStringLiteral("picture")).toByteArray(), UserItemDelegate::pictureRole);
      row->setEditable(false);
      completerModel->appendRow(row);
    }
  }
  completer->complete();
  relayoutReceivers();
}

// The first argument tells draw whether there is a picture at all; the name is passed along for
// the case without one. The device pixel ratio lets the drawing match the density of the screen.
QPixmap ShareLinkEmailWidget::chipAvatar(const QByteArray& bytes, const QString& name) const {
  return avatar::draw(!bytes.isEmpty(), avatar::decode(bytes), name, devicePixelRatioF());
}

// Turns a chosen completer row into a selected user. The row is found again by its full text to
// recover its picture, then the text is split: "E;;Ann Lee" gives e-mail "E" and name "Ann Lee".
// If no row matches, bytes stays empty and the user is added without a picture.
void ShareLinkEmailWidget::onCompleterActivated(const QString& text) {
  QByteArray bytes;
  for (int i = 0; i < completerModel->rowCount(); ++i) {
    QStandardItem* row = completerModel->item(i);
    if (row && row->text() == text) {
      bytes = row->data(UserItemDelegate::pictureRole).toByteArray();
      break;
    }
  }
  // The picture has to be copied out before this point: onEmailReceiversTextChanged clears
  // completerModel when the text is empty, and the row goes with it.
  emailReceivers->clear();
  chipsContainer->show();
  const QStringList parts = text.split(QStringLiteral(";;"), Qt::KeepEmptyParts);
  // A text without ";;" yields a single part and adds nobody.
  if (parts.size() >= 2) {
    const QString email = parts.at(0);
    const QString name = parts.at(1);
    selectedUsers.append(SelectedUser{email, name, chipAvatar(bytes, name), QString()});
    // selectedEmails mirrors the addresses in selectedUsers for the lookup in updateCompleter. The
    // two must change together, as they do here and in removeSelectedUser.
    selectedEmails.insert(email);
    rebuildRecipientChips();
    updateSendButtonState();
  }
  emailReceivers->setText(QString());
  emailReceivers->clearFocus();
}

// Builds the detailed chip used when exactly one user is selected: avatar, e-mail, name, a remove
// button and, if SMS phones are required, a phone field filled with the given number. The chip is
// a child of chipsContainer, and the caller puts it into the layout.
QWidget* ShareLinkEmailWidget::singleChip(const SelectedUser& user, const QString& phone) {
  auto* chip = new QWidget(chipsContainer);
  auto* row = new QHBoxLayout(chip);
  auto* picture = new QLabel(chip);
  picture->setPixmap(user.avatar);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(5);
  auto* email = new QLabel(user.email, chip);
  // The form "name(email)" is the one updatePhoneNumbers reads an address from.
  email->setToolTip(user.name + QStringLiteral("(") + user.email + QStringLiteral(")"));
  auto* name = new QLabel(user.name, chip);
  for (QLabel* l : {email, name}) {
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    l->setWordWrap(true);
    texts->addWidget(l);
  }
  if (smsPhonesRequired()) {
    auto* phoneRow = new QHBoxLayout();
    auto* field = new QLineEdit(chip);
    field->setPlaceholderText(translate_key(QStringLiteral("CVV2_COMPLETER_ENTER_PHONE_NUMBER")));
    // The validator restricts typing to digits, parentheses, plus signs and spaces. It also
    // accepts an empty field, so a missing number is caught by updateSendButtonState and not here.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9()+ ]*")), field));
    field->setText(phone);
    // rebuildRecipientChips finds the owner of a typed number through this property; a field
    // without it is ignored there.
    field->setProperty("email", user.email);
    // The lambda keeps its own copy of the address, since the user reference points into
    // selectedUsers and may dangle once that list changes.
    const QString address = user.email;
    // textEdited fires for the user's typing and not for setText, so filling the field from code
    // does not write the number back.
    connect(field, &QLineEdit::textEdited, this, [this, address](const QString& value) {
      setRecipientPhone(address, value);
      updateSendButtonState();
    });
    auto* star = new QLabel(QStringLiteral("*"), chip);
    star->setStyleSheet(QStringLiteral("color: #991B1B;"));
    phoneRow->addWidget(field);
    phoneRow->addWidget(star);
    texts->addLayout(phoneRow);
  }
  // This button removes index 0, which is right only because the chip is built for a selection of
  // one.
  auto* remove = new QPushButton(chip);
  remove->setIcon(QIcon(QStringLiteral(":/icons/remove")));
  remove->setFlat(true);
  remove->setStyleSheet(QString::fromLatin1(kBorderlessButton));
  // The rebuild that follows frees the chip only once this click has been handled.
  connect(remove, &QPushButton::clicked, this, [this] { removeSelectedUser(0); });
  row->addWidget(picture);
  row->addLayout(texts);
  row->addStretch();
  row->addWidget(remove);
  return chip;
}

// Redraws the chips from selectedUsers and rebuilds recipients in the same order. One user gets
// the detailed chip; more get at most two avatars, a counter for the rest and forwardButton. Call
// it after each change to selectedUsers, as recipients would otherwise lag behind.
void ShareLinkEmailWidget::rebuildRecipientChips() {
  // Phones typed in the chip survive the rebuild: they are taken over by e-mail first.
  for (QLineEdit* field : chipsContainer->findChildren<QLineEdit*>()) {
    const QString email = field->property("email").toString();
    if (!email.isEmpty()) setRecipientPhone(email, field->text());
  }
  removeDuplicateRecipients();
  const int n = selectedUsers.size();

  // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
  // widgets are hidden at once because deleteLater leaves them alive until the event loop runs.
  // forwardButton is spared, being reused by later rebuilds.
  while (QLayoutItem* item = usersLayout->takeAt(0)) {
    if (QWidget* w = item->widget(); w && w != forwardButton) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  forwardButton->setParent(chipsContainer);

  // The numbers are saved by address before recipients is cleared; emplace keeps the first entry
  // for an address. An address without an entry gets an empty phone.
  std::map<QString, QString> phoneByEmail;
  for (const auto& r : recipients) phoneByEmail.emplace(r.email, r.phone);
  auto phoneOf = [&](const QString& email) {
    auto it = phoneByEmail.find(email);
    return it == phoneByEmail.end() ? QString() : it->second;
  };
  // Starting from an empty list also drops removed users: the loop over the old phone fields may
  // have added or kept an entry for somebody no longer in selectedUsers.
  recipients.clear();
  usersLayout->setSpacing(0);
  usersLayout->setContentsMargins(10, 0, 0, 0);

  if (n == 1) {
    const SelectedUser& user = selectedUsers.front();
    const QString phone = phoneOf(user.email);
    usersLayout->addWidget(singleChip(user, phone));
    recipients.push_back({user.email, phone});
    forwardButton->hide();
  } else {
    for (int i = 0; i < n && i < 2; ++i) {
      auto* picture = new QLabel(chipsContainer);
      picture->setPixmap(selectedUsers.at(i).avatar);
      usersLayout->addWidget(picture, 0, Qt::AlignLeft);
      recipients.push_back({selectedUsers.at(i).email, phoneOf(selectedUsers.at(i).email)});
    }
    // With five users, two avatars are followed by "+3", and the loop below adds users 2 to 4 to
    // recipients, so those without an avatar are still invited. The radius of 16 on a 32 pixel
    // square makes the counter round.
    if (n > 2) {
      auto* more = new QLabel(QStringLiteral("+%1").arg(n - 2), chipsContainer);
      more->setFixedSize(32, 32);
      more->setAlignment(Qt::AlignCenter);
      more->setStyleSheet(
          QStringLiteral("border: 1px solid #D1D5DB; border-radius: 16px; background-color: lightgray;"));
      usersLayout->addWidget(more, 0, Qt::AlignLeft);
      for (int i = 2; i < n; ++i)
        recipients.push_back({selectedUsers.at(i).email, phoneOf(selectedUsers.at(i).email)});
    }
    usersLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (n == 0) {
      forwardButton->hide();
    } else {
      forwardButton->show();
      usersLayout->addWidget(forwardButton);
    }
  }
  // Has to follow the filling of recipients, whose phones decide whether the button is enabled.
  updateSendButtonState();
  removeDuplicateRecipients();
}

// An index out of range removes nobody, but the users page and the send button are still
// refreshed. Taking the address out of selectedEmails lets the completer offer that user again.
void ShareLinkEmailWidget::removeSelectedUser(int index) {
  if (index >= 0 && index < selectedUsers.size()) {
    selectedEmails.remove(selectedUsers.at(index).email);
    selectedUsers.remove(index);
    rebuildRecipientChips();
  }
  selectedUsersPage->setUsers(selectedUsers);
  if (selectedUsers.isEmpty()) {
    // With no users the rebuild still leaves a stretching spacer in the layout; it is taken out
    // before the container is hidden.
    while (QLayoutItem* item = usersLayout->takeAt(0)) {
      if (QWidget* w = item->widget(); w && w != forwardButton) w->deleteLater();
      delete item;
    }
    forwardButton->hide();
    chipsContainer->hide();
  }
  updateSendButtonState();
}

// The page gets its users and the current size before it is shown. Removing it from the stack does
// not delete it, so it can be added again on every call without being listed twice.
void ShareLinkEmailWidget::showSelectedUsersWidget() {
  selectedUsersPage->setUsers(selectedUsers);
  selectedUsersPage->resize(size());
  stackedWidget->removeWidget(selectedUsersPage);
  stackedWidget->addWidget(selectedUsersPage);
  stackedWidget->setCurrentWidget(selectedUsersPage);
  selectedUsersPage->updateReturnButton();
}

void ShareLinkEmailWidget::onReturnToEmailWidgetClicked() {
  updatePhoneNumbers({});
  updateSendButtonState();
  stackedWidget->setCurrentWidget(shareLinkPage);
  selectedUsersPage->hide();
}

// Copies the phones typed in the given rows into recipients. A row is tied to its recipient by the
// address in a label's tool tip; rows without a line edit or without such an address are skipped,
// and no recipient is added.
void ShareLinkEmailWidget::updatePhoneNumbers(const QVector<QWidget*>& rows) {
  for (QWidget* row : rows) {
    auto* field = row ? row->findChild<QLineEdit*>() : nullptr;
    if (!field) continue;
    const QString phone = field->text();
    QString email;
    for (QLabel* label : row->findChildren<QLabel*>()) {
      const QString tip = label->toolTip();
      if (!tip.contains(QLatin1Char('@'))) continue;
      const int open = tip.indexOf(QLatin1Char('('));
      const int close = tip.indexOf(QLatin1Char(')'));
      // For "Ann(e@h)" open is 3 and close is 7, so mid(4, 3) gives "e@h".
      if (open >= 0 && close > open) email = tip.mid(open + 1, close - open - 1);
      break;
    }
    if (email.isEmpty()) continue;
    for (auto& r : recipients)
      if (r.email == email) {
        r.phone = phone;
        break;
      }
  }
  updateSendButtonState();
}

// Stores the number in both recipients and selectedUsers. A new recipient is added only for an
// address found in neither list, because the return in the second loop comes first for a selected
// user.
void ShareLinkEmailWidget::setRecipientPhone(const QString& email, const QString& phone) {
  bool found = false;
  for (auto& r : recipients)
    if (r.email == email) {
      r.phone = phone;
      found = true;
      break;
    }
  for (SelectedUser& user : selectedUsers)
    if (user.email == email) {
      user.phone = phone;
      return;
    }
  if (!found) recipients.push_back({email, phone});
}

// Keeps the first entry for each address and the order of the rest, so a later duplicate loses its
// phone number too.
void ShareLinkEmailWidget::removeDuplicateRecipients() {
  QSet<QString> seen;
  std::vector<ShareLinkEmail::Recipient> kept;
  for (const auto& r : recipients)
    if (!seen.contains(r.email)) {
      seen.insert(r.email);
      kept.push_back(r);
    }
  recipients.swap(kept);
}

// Sending needs a subject, at least one selected user and, when SMS phones are required, a
// non-empty phone for each recipient. With two recipients and one number missing, the button is
// disabled and smsInfoLabel appears. Call it after any change to these inputs.
void ShareLinkEmailWidget::updateSendButtonState() {
  const bool smsRequired = smsPhonesRequired();
  bool phonesComplete = true;
  if (smsRequired)
    for (const auto& r : recipients) phonesComplete = phonesComplete && !r.phone.isEmpty();
  emailSendBtn->setEnabled(!emailSubject->text().isEmpty() && !selectedUsers.isEmpty() && phonesComplete);
  smsInfoLabel->setVisible(smsRequired && !phonesComplete);
}

void ShareLinkEmailWidget::requestEmailSend() {
  // Subject and body are stored in link itself, while the access changes below are made on the
  // copy, leaving link's own flags as they were.
  link.object = emailSubject->text();
  link.content = emailBody->toPlainText();
  // The e-mail share carries the access chosen on the e-mail tab; a single download only goes
  // with the download-only access.
  ShareLinkEmail sent = link;
  const ShareLinkEmail::Flags access = accessOf(accessComboBoxEmail);
  constexpr ShareLinkEmail::Flags accessBits = ShareLinkEmail::DownloadOnly | ShareLinkEmail::PreviewOnly |
                                               ShareLinkEmail::PreviewAndDownload | ShareLinkEmail::Modify;
  // The old access bits are cleared first; a plain OR would combine the access already in link
  // with the one chosen here.
  sent.flags = (sent.flags & ~accessBits) | access;
  if (access != ShareLinkEmail::DownloadOnly) {
    // Single download is held both as a flag and as a field, so both are reset to stay in
    // agreement.
    sent.flags &= ~ShareLinkEmail::SingleDownload;
    sent.singleDownload = false;
  }
  emit emailSendRequested(sent, linkTxt->text(), recipients);
}
