// The share dialog's page offscreen: its form, the link and its key, the access choices with
// the Modify restriction, what leaving the options page composes, the toast, and the e-mail
// half (search hint and delay, completer rows, chips, phones, the send request); the list of
// chosen recipients and the completer's row drawing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QValidator>

#include <cmath>
#include <memory>

#include "api/accountinfos.h"
#include "guitestsupport.h"
#include "sharing/avatar.h"
#include "sharing/configurationsharewidget.h"
#include "sharing/linkitemwidget.h"
#include "sharing/sharelinkemailwidget.h"
#include "sharing/togglebutton.h"
#include "sharing/useritemdelegate.h"
#include "store/configurationmanager.h"

namespace {

using guitest::pump_until;

// Stores the address the page builds its links from; the other settings stay empty. The
// configuration manager is a single shared object, so the value outlives a test until SetUp sets
// port 443 with SSL again.
void useAddress(const std::string& host, int port, bool ssl) {
  configurationmanager* holder = configurationmanager::getInstance();
  holder->setConnectionSettings(host, port, ssl, "", "", "", "", false, "", proxysettings(), false, true);
}

// The default of 1600 bytes matters: it is about 1.56 in units of 1024, and the item line rounds
// it to "2 KB", which the Modify test expects.
SharedItem item(std::int64_t id, const char* name, bool folder, bool canEdit, std::uint64_t size = 1600) {
  SharedItem i;
  i.id = id;
  i.name = QString::fromUtf8(name);
  i.isFolder = folder;
  i.canEdit = canEdit;
  i.size = size;
  return i;
}

// Gives each test a fresh page without parent or server configuration. Language and address are
// set before the page is built, so the English texts and the share.example.org links asserted
// below hold from the start.
class SharePage : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
    useAddress("share.example.org", 443, true);
    page = std::make_unique<ShareLinkEmailWidget>(nullptr, nullptr);
  }
  // The page is destroyed first and the event loop run after it, so that whatever the page left
  // queued is handled here and not in the middle of the next test.
  void TearDown() override {
    page.reset();
    guitest::pump();
  }

  // Looks a widget up by object name. The ASSERT macros work only in functions that return void,
  // so a wrong name is reported through EXPECT and null goes back to the caller.
  template <class W>
  W* child(const char* name) const {
    W* w = page->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QComboBox* linkCombo() const { return child<QComboBox>("accessComboBoxLink"); }
  QComboBox* emailCombo() const { return child<QComboBox>("accessComboBoxEmail"); }
  // Finds the Modify row by its stored access value, not by position, and reads the enabled state
  // from the item. The cast relies on the combo using a QStandardItemModel.
  static bool modifyEnabled(QComboBox* combo) {
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    return model->item(combo->findData(QVariant::fromValue<ShareLinkEmail::Flags>(ShareLinkEmail::Modify)))->isEnabled();
  }
  // Changing the index from code raises the combo's change signal as a user's pick does, so the
  // page reacts. Choosing the row that is already current raises nothing.
  static void choose(QComboBox* combo, ShareLinkEmail::Flags access) {
    combo->setCurrentIndex(combo->findData(QVariant::fromValue<ShareLinkEmail::Flags>(access)));
  }
  // The options page as the user leaves it, after the configure button of one tab.
  void setOptions(int tab, bool protection, bool sms, bool notification, bool single) {
    // The number names the configure button, 2 being the one for the e-mail half. It is not the
    // index in tabWidget, where the e-mail tab is 0.
    page->onConfigureButtonClicked(tab);
    ConfigurationShareWidget* options = page->optionsWidget();
    options->protectionSwitch()->setChecked(protection);
    // The mode radio is touched only with protection on; with it off, the sms argument has no
    // effect.
    if (protection) {
      auto* radio = options->findChild<QRadioButton*>(sms ? "radioButtonSMSProtection" : "radioButtonPasswordProtection");
      radio->setChecked(true);
    }
    options->findChildren<ToggleButton*>()[1]->setChecked(notification);  // receipt: the second switch
    options->singleDownloadSwitch()->setChecked(single);
    // Raises the signal of the return button directly. The page's handler runs within the emit, so
    // callers can check the composed link as soon as this method returns.
    emit options->moveBackClicked();
  }
  // Chooses a user as the completer would.
  void chooseUser(const QString& email, const QString& name) {
    // The search result has to reach the completer before the activation, because a text that the
    // search did not give adds nobody. The name is split at its first space: "Ada Byron" becomes
    // Ada and Byron, which the page joins again into the row text "email;;Ada Byron".
    user_search_result found;
    found.insert(found.size() + 1, QVariantMap{{"email", email},
                                               {"firstname", name.section(' ', 0, 0)},
                                               {"lastname", name.section(' ', 1)}});
    page->updateCompleter(found);
    page->onCompleterActivated(email + QStringLiteral(";;") + name);
    guitest::pump();  // new chips show from the event loop
  }

  // Shows the page on its e-mail tab.
  void showEmailTab() {
    // The page starts on the link tab, and a widget counts as visible only when all its parents
    // are shown. Tests that check isVisible() on the e-mail half therefore need both steps.
    child<QTabWidget>("tabWidget")->setCurrentIndex(0);
    page->show();
  }

  std::unique_ptr<ShareLinkEmailWidget> page;
};

// ---- form, key and link ----------------------------------------------------------------------

TEST_F(SharePage, TheFormCarriesItsNamesTextsAndStartsOnTheLinkTab) {
  EXPECT_EQ(page->objectName(), QStringLiteral("ShareLinkEmailWidget"));
  EXPECT_EQ(page->maximumSize(), QSize(950, 700));
  for (const char* name : {"horizontalLayout_Main", "verticalLayout_FilesFolders", "verticalLayout_Receivers",
                           "usersLayout", "horizontalLayout_ComboBox1"})
    EXPECT_NE(page->findChild<QLayout*>(QString::fromLatin1(name)), nullptr) << name;
  auto* tabs = child<QTabWidget>("tabWidget");
  EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tab_Link"));
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Share by e-mail"));
  EXPECT_EQ(child<QPushButton>("linkCopyBtn")->text(), QStringLiteral("Copy link"));
  EXPECT_EQ(child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), QStringLiteral("shareLinkPage"));
  EXPECT_FALSE(child<QLineEdit>("linkTxt")->isEnabled());
  const QStringList choices{"Preview only", "Download only", "Preview and Download", "Modify"};
  for (QComboBox* combo : {linkCombo(), emailCombo()}) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    EXPECT_EQ(texts, choices);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Preview and Download"));
  }
  // No recipient and no subject yet. The recipient tests see the button enabled once both are
  // there.
  EXPECT_FALSE(child<QPushButton>("emailSendBtn")->isEnabled());
}

// Without a serverconfig, or with a dlink_min_length of 0 or less, the key gets 32 characters. A
// positive value is taken as the exact length, so 12 gives 12, although the field is called a
// minimum.
TEST_F(SharePage, TheKeyHasTheConfiguredLengthAndThirtyTwoWithoutAUsableOne) {
  struct Case {
    bool withConfig;
    int configured;
    int expected;
  } cases[] = {{false, 0, 32}, {true, 12, 12}, {true, 0, 32}, {true, -5, 32}};
  QSet<QString> keys;
  for (const Case& c : cases) {
    serverconfig config;
    config.dlink_min_length = c.configured;
    ShareLinkEmailWidget made(nullptr, c.withConfig ? &config : nullptr);
    const QString key = made.currentLink().key;
    EXPECT_EQ(key.size(), c.expected) << c.configured;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-zA-Z0-9]+$")).match(key).hasMatch()) << key.toStdString();
    // A set drops duplicates, so four entries after four pages prove four different keys. Three of
    // the cases give 32 characters, so the length alone would not tell them apart.
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 4);  // never the same key twice
}

// The default port depends on the scheme: 443 disappears from an https link but is written out in
// an http one, where 80 is the port left out.
TEST_F(SharePage, TheLinkShowsThePortOnlyWhenItIsNotTheSchemesDefault) {
  struct Case {
    bool ssl;
    int port;
    const char* base;
  } cases[] = {{true, 443, "https://share.example.org/#share/"},
               {true, 8443, "https://share.example.org:8443/#share/"},
               {false, 80, "http://share.example.org/#share/"},
               {false, 443, "http://share.example.org:443/#share/"}};
  for (const Case& c : cases) {
    useAddress("share.example.org", c.port, c.ssl);
    // The item is added after the address has changed, and the text read next must carry the new
    // address. The port doubles as the item's id, so the fourth case adds id 443 again and the
    // link must still follow.
    page->addFileItem(item(c.port, "a.txt", false, true), QStringLiteral("/tmp/a.txt"));
    EXPECT_EQ(child<QLineEdit>("linkTxt")->text(), QString::fromLatin1(c.base) + page->currentLink().key);
  }
}

// ---- items and the Modify restriction ----------------------------------------------------------

TEST_F(SharePage, AnItemWithoutEditRightTakesModifyAwayUntilItIsRemoved) {
  // 3u << 20 is 3145728 bytes: 3.0 in steps of 1024 but 3.1 in steps of 1000, so the "3.0 MB"
  // expected further down pins the unit.
  page->addFolderItem(item(7, "Plans", true, true, 3u << 20), QStringLiteral("/s/Plans"));
  EXPECT_TRUE(modifyEnabled(linkCombo()) && modifyEnabled(emailCombo()));
  // Modify is chosen on both tabs while it is still allowed. Otherwise the fallback after the next
  // item would have nothing to change.
  choose(linkCombo(), ShareLinkEmail::Modify);
  choose(emailCombo(), ShareLinkEmail::Modify);
  EXPECT_EQ(page->currentLink().flags, ShareLinkEmail::Modify);

  // One item with canEdit false is enough to disable Modify, even though the folder already listed
  // may be edited.
  page->addFileItem(item(8, "report.pdf", false, false), QStringLiteral("/s/report.pdf"));
  EXPECT_FALSE(modifyEnabled(linkCombo()));
  EXPECT_FALSE(modifyEnabled(emailCombo()));
  // The choice that went away falls back, on both tabs, and the link follows.
  EXPECT_EQ(linkCombo()->currentText(), QStringLiteral("Preview and Download"));
  EXPECT_EQ(emailCombo()->currentText(), QStringLiteral("Preview and Download"));
  EXPECT_EQ(page->currentLink().flags, ShareLinkEmail::PreviewAndDownload);
  EXPECT_EQ(page->itemWidget(8)->infoLabel()->text(), QStringLiteral("2 KB"));
  EXPECT_EQ(page->itemWidget(7)->infoLabel()->text(), QStringLiteral("3.0 MB"));

  emit page->itemWidget(8)->deletionRequested(8);  // nothing connected: the controller does it
  // The restriction is worked out from the items that remain: with only the editable folder left,
  // Modify can be chosen again.
  page->handleFileRemoved(8);
  EXPECT_TRUE(modifyEnabled(linkCombo()) && modifyEnabled(emailCombo()));
  EXPECT_EQ(page->listedItemCount(), 1);

  // An id not listed changes nothing; the next item comes right after the remaining one.
  page->handleFolderRemoved(99);
  // The new line must land at layout position 1. A leftover layout entry of the removed item 8
  // would push it further down.
  page->addFileItem(item(9, "next.txt", false, true), QStringLiteral("/s/next.txt"));
  auto* list = page->findChild<QLayout*>(QStringLiteral("verticalLayout_FilesFolders"));
  EXPECT_EQ(list->itemAt(0)->widget(), page->itemWidget(7));
  EXPECT_EQ(list->itemAt(1)->widget(), page->itemWidget(9));
  // Emptying the list must leave Modify enabled, since no item is there to restrict it.
  page->handleFolderRemoved(7);
  page->handleFileRemoved(9);
  EXPECT_TRUE(modifyEnabled(linkCombo()));
}

// One click on a line's remove button ends in fileRemoved or folderRemoved, depending on how the
// item was added, with the item's id as argument. The counts are asserted before the first entry
// is read, because indexing an empty spy would fail badly.
TEST_F(SharePage, ItemLinesReportTheirRemovalAsFileOrFolder) {
  page->addFileItem(item(3, "a.txt", false, true), QStringLiteral("/s/a.txt"));
  page->addFolderItem(item(4, "Docs", true, true), QStringLiteral("/s/Docs"));
  QSignalSpy files(page.get(), &ShareLinkEmailWidget::fileRemoved);
  QSignalSpy folders(page.get(), &ShareLinkEmailWidget::folderRemoved);
  page->itemWidget(3)->removeButton()->click();
  page->itemWidget(4)->removeButton()->click();
  ASSERT_EQ(files.count(), 1);
  ASSERT_EQ(folders.count(), 1);
  EXPECT_EQ(files[0][0].toULongLong(), 3u);
  EXPECT_EQ(folders[0][0].toULongLong(), 4u);
}

// ---- options -----------------------------------------------------------------------------------

TEST_F(SharePage, TheExpirationStaysWithinThirtyDays) {
  const QDateTime before = QDateTime::currentDateTime();
  // The controller's default already reaches the link, options page or not.
  page->setExpirationDate(before.addDays(30));
  EXPECT_GE(page->currentLink().expirationDate, before.addDays(30).addSecs(-1));

  // 45 days is too far and -3 lies in the past; both become 30 days counted from the moment the
  // options are left. 10 days is within range and is kept. It runs last, so a valid date must also
  // replace an earlier fallback.
  for (int days : {45, -3, 10}) {
    emit page->optionsWidget()->expirationDateChanged(before.addDays(days));
    // Taken just before the page computes its own date. The result is then held between this
    // moment plus 30 days, less one second, and the time after the call plus 30 days.
    const QDateTime left = QDateTime::currentDateTime();
    emit page->optionsWidget()->moveBackClicked();
    const QDateTime date = page->currentLink().expirationDate;
    if (days == 10) {
      EXPECT_EQ(date.date(), before.addDays(10).date());
    } else {
      EXPECT_GE(date, left.addDays(30).addSecs(-1)) << days;
      EXPECT_LE(date, QDateTime::currentDateTime().addDays(30)) << days;
    }
  }
}

// The expected values are sums of single bits: 0x1 download only, 0x2 preview only, 0x4 both, 0x10
// password, 0x20 SMS, 0x40 notification and 0x80 single download. The second case has download
// only, password, notification and single download, so it expects 0xD1; the fourth asks for a
// single download with 0x4 and gets no 0x80.
TEST_F(SharePage, LeavingTheOptionsComposesTheFlagsAndAnAccessChangeLeavesTheAccessAlone) {
  struct Case {
    ShareLinkEmail::Flags access;
    int tab;
    bool protection, sms, notification, single;
    ShareLinkEmail::Flags expected;
  } cases[] = {
      {ShareLinkEmail::PreviewOnly, 1, false, false, false, false, 0x2},
      {ShareLinkEmail::DownloadOnly, 1, true, false, true, true, 0x1 | 0x10 | 0x40 | 0x80},
      {ShareLinkEmail::DownloadOnly, 2, true, true, false, false, 0x1 | 0x20},
      // The single download goes only with the download-only access.
      {ShareLinkEmail::PreviewAndDownload, 1, false, false, false, true, 0x4},
      // Protection off: no protection bit, whatever mode was chosen before.
      {ShareLinkEmail::PreviewAndDownload, 2, false, true, true, false, 0x4 | 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A new page for each case, so no switch or protection mode carries over from the one before.
    // The combo helpers read the page when called and so follow the replacement.
    page = std::make_unique<ShareLinkEmailWidget>(nullptr, nullptr);
    choose(linkCombo(), c.access);
    // Both combos get the same access, so the expected access bit is the same whichever configure
    // button the case uses.
    choose(emailCombo(), c.access);
    int saved = 0;
    ShareLinkEmail::Flags savedFlags = 0;
    // The slot runs while the page emits, so it sees the link as it is handed over for saving. The
    // counter checks that leaving the options asks for one save, with the flags already composed.
    QObject::connect(page.get(), &ShareLinkEmailWidget::saveRequested, [&](ShareLinkEmail& l) {
      ++saved;
      savedFlags = l.flags;
    });
    setOptions(c.tab, c.protection, c.sms, c.notification, c.single);
    EXPECT_EQ(page->currentLink().flags, c.expected);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(savedFlags, c.expected);
    EXPECT_EQ(child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), QStringLiteral("shareLinkPage"));
  }
  // The page of the last case still holds 0x4 | 0x40. A new access replaces the whole value, so
  // only 0x2 remains and the notification bit is gone.
  choose(linkCombo(), ShareLinkEmail::PreviewOnly);
  EXPECT_EQ(page->currentLink().flags, ShareLinkEmail::PreviewOnly);
}

TEST_F(SharePage, APasswordTravelsOnlyWhileProtectionIsOn) {
  page->onConfigureButtonClicked(1);
  page->optionsWidget()->protectionSwitch()->setChecked(true);
  // No radio button is touched here, so the 0x10 checked below also shows that password is the
  // mode a new options page starts with.
  page->setGeneratedPassword(QStringLiteral("abv884mme690gcw4"));
  emit page->optionsWidget()->moveBackClicked();
  EXPECT_EQ(page->currentLink().password, QStringLiteral("abv884mme690gcw4"));
  EXPECT_EQ(page->currentLink().flags & 0x10u, 0x10u);

  page->onConfigureButtonClicked(1);
  // The generated password is not cleared by hand: switching protection off must be enough to keep
  // it out of the link. The mask 0x30 covers the password bit 0x10 and the SMS bit 0x20 together.
  page->optionsWidget()->protectionSwitch()->setChecked(false);
  emit page->optionsWidget()->moveBackClicked();
  EXPECT_TRUE(page->currentLink().password.isEmpty());
  EXPECT_EQ(page->currentLink().flags & 0x30u, 0u);
}

TEST_F(SharePage, TheDefaultBodyEndsWithTheAccountsName) {
  accountinfos account;
  account.firstname = QStringLiteral("Ada");
  account.lastname = QStringLiteral("Lovelace");
  page->setDefaultEmailBody(&account);
  const QString body = child<QTextEdit>("emailBody")->toPlainText();
  EXPECT_TRUE(body.startsWith(QStringLiteral("Hello,\n\n")));
  EXPECT_TRUE(body.endsWith(QStringLiteral("Sincerely,\nAda Lovelace")));
  // A null account is allowed: the closing line stays with no name after it. The call also
  // replaces the whole body, as Ada's name must be gone from the end.
  page->setDefaultEmailBody(nullptr);
  EXPECT_TRUE(child<QTextEdit>("emailBody")->toPlainText().endsWith(QStringLiteral("Sincerely,\n")));
}

TEST_F(SharePage, TheToastClosesEveryWindowAndGoesAfterThreeSeconds) {
  page->show();
  QWidget other;
  other.show();
  // A static call, independent of the fixture's page. The unrelated window is there to show that
  // closing is not limited to the share dialog.
  ShareLinkEmailWidget::showToast(QStringLiteral("Link copied to clipboard"), QColor("#DFF2BF"));
  EXPECT_FALSE(page->isVisible());
  EXPECT_FALSE(other.isVisible());
  QWidget* toast = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("shareToast")) toast = w;
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(toast->isVisible());
  auto* label = toast->findChild<QLabel*>();
  EXPECT_EQ(label->text(), QStringLiteral("Link copied to clipboard"));
  // Qt writes colour names in lower case, so #DFF2BF comes back as #dff2bf in the style sheet.
  EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("background-color: #dff2bf")));
  // The pointer turns null only when the widget is deleted, so hiding the toast would not satisfy
  // the wait. Ten seconds leave ample room over the three the toast stays.
  QPointer<QWidget> watched(toast);
  EXPECT_TRUE(pump_until([&] { return watched.isNull(); }, 10000));
}

// Each call must scale the sizes kept from construction, not the current ones. At 120 dpi the
// factor is 1.25 and a spacing of 20 gives 25 every time; scaling the last result would reach
// about 39 after three calls. The font size is therefore read before the first call.
TEST_F(SharePage, ScreenScalesStartFromTheConstructionSizes) {
  auto* button = child<QToolButton>("button_Configuration");
  const double s = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;
  const double points = page->font().pointSizeF();
  for (int i = 0; i < 3; ++i) page->applyScreenScale();
  // The same result however many changes came.
  EXPECT_EQ(page->layout()->spacing(), static_cast<int>(std::lround(20 * s)));
  EXPECT_EQ(button->iconSize().width(), static_cast<int>(std::lround(32 * s)));
  EXPECT_DOUBLE_EQ(page->font().pointSizeF(), points * s);
}

// ---- recipients --------------------------------------------------------------------------------

TEST_F(SharePage, TwoCharactersShowTheHintAndAThirdSendsOneSearchAfterThePause) {
  showEmailTab();
  QSignalSpy searches(page.get(), &ShareLinkEmailWidget::userSearchRequested);
  auto* field = child<QLineEdit>("emailReceivers");
  auto* hint = child<QLabel>("labelSearchResult");
  QTest::keyClicks(field, QStringLiteral("ad"));
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), QStringLiteral("Number of characters insufficient. Please enter at least 3 characters."));
  EXPECT_FALSE(page->searchPending());
  QTest::keyClicks(field, QStringLiteral("a"));
  EXPECT_FALSE(hint->isVisible());
  EXPECT_TRUE(page->searchPending());
  // Typed while the search for "ada" is still waiting. The pause starts over and only the latest
  // text, "adax", is sent.
  QTest::keyClicks(field, QStringLiteral("x"));
  ASSERT_TRUE(pump_until([&] { return searches.count() == 1; }));
  EXPECT_EQ(searches[0][0].toString(), QStringLiteral("adax"));
  // One more turn of the event loop, so that a second search left in the queue would be counted.
  guitest::pump();
  EXPECT_EQ(searches.count(), 1);

  // Emptying the field or going below three characters drops a pending search.
  QTest::keyClicks(field, QStringLiteral("y"));
  field->clear();
  // The field was just emptied, so this starts a new wait. Backspace then leaves "ab", below the
  // minimum of three, and the waiting search must go.
  QTest::keyClicks(field, QStringLiteral("abc"));
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_FALSE(page->searchPending());
}

TEST_F(SharePage, TheCompleterOffersOnlyUsersWithAnAddressNotChosenYet) {
  user_search_result found;
  // Inserted as 3, 1, 2 on purpose: the rows follow the keys, so Ada comes before Cleo. The entry
  // with key 2 has an empty address and gets no row.
  found.insert(3, {{"email", "cleo@example.org"}, {"firstname", "Cleo"}, {"lastname", "Brun"}});
  found.insert(1, {{"email", "ada@example.org"}, {"firstname", "Ada"}, {"lastname", "Byron"},
                   {"picture", QByteArray("not an image")}});
  found.insert(2, {{"email", ""}, {"firstname", "No"}, {"lastname", "Mail"}});
  page->updateCompleter(found);
  QStandardItemModel* rows = page->completerItems();
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(rows->item(0)->text(), QStringLiteral("ada@example.org;;Ada Byron"));
  // The row carries the picture bytes as they came, even when they are no image; decoding matters
  // only once an avatar is made.
  EXPECT_EQ(rows->item(0)->data(UserItemDelegate::pictureRole).toByteArray(), QByteArray("not an image"));
  EXPECT_EQ(rows->item(1)->text(), QStringLiteral("cleo@example.org;;Cleo Brun"));

  page->onCompleterActivated(QStringLiteral("ada@example.org;;Ada Byron"));
  ASSERT_EQ(page->chosenUsers().size(), 1);
  // Bytes that do not decode: a transparent avatar.
  const QImage picture = page->chosenUsers()[0].avatar.toImage();
  EXPECT_EQ(qAlpha(picture.pixel(picture.width() / 2, picture.height() / 2)), 0);
  // The same result a second time: Ada is chosen by now, so only Cleo's row is left.
  page->updateCompleter(found);
  ASSERT_EQ(rows->rowCount(), 1);
  EXPECT_FALSE(child<QLabel>("labelSearchResult")->isVisible());

  page->updateCompleter({});
  EXPECT_EQ(rows->rowCount(), 0);
  EXPECT_EQ(child<QLabel>("labelSearchResult")->text(), QStringLiteral("No Result"));

  // A typed text that the search did not give adds nobody.
  page->onCompleterActivated(QStringLiteral("someone@example.org"));
  EXPECT_EQ(page->chosenUsers().size(), 1);
  EXPECT_TRUE(child<QLineEdit>("emailReceivers")->text().isEmpty());
}

TEST_F(SharePage, TheChipRowHasThreeForms) {
  // One recipient shows a full chip with address and name, two bring the forward button, and more
  // add a badge counting those beyond the first two. Five recipients therefore give "+3".
  showEmailTab();
  EXPECT_FALSE(page->chipsWidget()->isVisible());
  chooseUser(QStringLiteral("ada@example.org"), QStringLiteral("Ada Byron"));
  EXPECT_TRUE(page->chipsWidget()->isVisible());
  EXPECT_FALSE(page->forwardButtonWidget()->isVisible());
  QStringList texts;
  for (QLabel* l : page->chipsWidget()->findChildren<QLabel*>())
    if (l->isVisible()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("ada@example.org")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Ada Byron")));

  chooseUser(QStringLiteral("bob@example.org"), QStringLiteral("Bob Stone"));
  guitest::pump();
  EXPECT_TRUE(page->forwardButtonWidget()->isVisible());
  // Only visible labels count, so a badge that exists but is hidden does not pass for one on show.
  auto visibleBadges = [&] {
    QStringList out;
    for (QLabel* l : page->chipsWidget()->findChildren<QLabel*>())
      if (l->isVisible() && l->text().startsWith(QLatin1Char('+'))) out << l->text();
    return out;
  };
  EXPECT_TRUE(visibleBadges().isEmpty());
  for (const char* who : {"cleo@example.org", "dan@example.org", "eve@example.org"})
    chooseUser(QString::fromLatin1(who), QStringLiteral("Some One"));
  guitest::pump();
  EXPECT_EQ(visibleBadges(), QStringList{QStringLiteral("+3")});
  ASSERT_EQ(page->currentRecipients().size(), 5u);
  EXPECT_EQ(page->currentRecipients()[4].email, QStringLiteral("eve@example.org"));

  // Back to one: the full chip; its remove button empties and hides the row.
  for (int i = 0; i < 4; ++i) page->removeSelectedUser(1);
  // Every removal moved the later recipients down by one, so four calls at position 1 took Bob,
  // Cleo, Dan and Eve and left Ada at 0.
  guitest::pump();
  EXPECT_FALSE(page->forwardButtonWidget()->isVisible());
  QPushButton* remove = nullptr;
  for (QPushButton* b : page->chipsWidget()->findChildren<QPushButton*>())
    if (b != page->forwardButtonWidget() && b->isVisible()) remove = b;
  ASSERT_NE(remove, nullptr);
  child<QLineEdit>("emailSubject")->setText(QStringLiteral("Plans"));
  EXPECT_TRUE(child<QPushButton>("emailSendBtn")->isEnabled());
  remove->click();
  guitest::pump();
  EXPECT_TRUE(page->chosenUsers().isEmpty());
  EXPECT_TRUE(page->currentRecipients().empty());
  EXPECT_FALSE(page->chipsWidget()->isVisible());
  EXPECT_FALSE(child<QPushButton>("emailSendBtn")->isEnabled());
}

TEST_F(SharePage, SmsProtectionAsksEveryRecipientsPhoneAndThePhoneTravelsWithIt) {
  showEmailTab();
  // The subject is filled first, so from here on the send button depends on the recipients and
  // their phones alone.
  child<QLineEdit>("emailSubject")->setText(QStringLiteral("Plans"));
  chooseUser(QStringLiteral("ada@example.org"), QStringLiteral("Ada Byron"));
  auto* send = child<QPushButton>("emailSendBtn");
  EXPECT_TRUE(send->isEnabled());
  setOptions(2, true, true, false, false);
  guitest::pump();
  EXPECT_FALSE(send->isEnabled());
  EXPECT_TRUE(page->smsInfoWidget()->isVisible());

  QLineEdit* phone = nullptr;
  for (QLineEdit* e : page->chipsWidget()->findChildren<QLineEdit*>())
    if (e->isVisible()) phone = e;
  ASSERT_NE(phone, nullptr);
  // Sent as single key presses, so the field's validator judges each character: digits, plus,
  // spaces and brackets pass, while "a" and "b" never get in.
  QTest::keyClicks(phone, QStringLiteral("+33 (6) 12ab"));
  EXPECT_EQ(phone->text(), QStringLiteral("+33 (6) 12"));  // letters refused
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(page->smsInfoWidget()->isVisible());

  // A rebuild (leaving the options again) keeps the phone.
  setOptions(2, true, true, false, false);
  guitest::pump();
  QLineEdit* again = nullptr;
  for (QLineEdit* e : page->chipsWidget()->findChildren<QLineEdit*>())
    if (e->isVisible()) again = e;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->text(), QStringLiteral("+33 (6) 12"));

  chooseUser(QStringLiteral("bob@example.org"), QStringLiteral("Bob Stone"));
  EXPECT_FALSE(send->isEnabled());  // Bob has no phone yet

  // Chosen after the options were left, while the flags were composed with the previous access.
  // The request must therefore combine the access current at sending with the protection: 0x1 |
  // 0x20.
  choose(emailCombo(), ShareLinkEmail::DownloadOnly);
  QSignalSpy sent(page.get(), &ShareLinkEmailWidget::emailSendRequested);
  // Called directly, because the button is disabled while Bob has no phone. That lets the test see
  // that each recipient travels with his own phone, or with an empty one.
  page->requestEmailSend();
  ASSERT_EQ(sent.count(), 1);
  const auto link = sent[0][0].value<ShareLinkEmail>();
  const auto recipients = sent[0][2].value<std::vector<ShareLinkEmail::Recipient>>();
  ASSERT_EQ(recipients.size(), 2u);
  EXPECT_EQ(recipients[0].phone, QStringLiteral("+33 (6) 12"));
  EXPECT_TRUE(recipients[1].phone.isEmpty());
  EXPECT_EQ(link.object, QStringLiteral("Plans"));
  // The e-mail tab's access, with the SMS protection chosen there.
  EXPECT_EQ(link.flags, ShareLinkEmail::DownloadOnly | ShareLinkEmail::SmsProtection);
}

// ---- recipients' list and completer rows ---------------------------------------------------------

TEST_F(SharePage, TheRecipientsListRebuildsItsRowsAndReportsARemovalByPosition) {
  QVector<SelectedUser> users;
  for (const char* who : {"a@x.org", "b@x.org", "c@x.org"}) {
    chooseUser(QString::fromLatin1(who), QStringLiteral("Blue Sky"));
    users.append(SelectedUser{QString::fromLatin1(who), QStringLiteral("Blue Sky"), QPixmap(), QString()});
  }
  SelectedUsersWidget* list = page->selectedUsersWidget();
  page->showSelectedUsersWidget();
  ASSERT_EQ(list->rowWidgets().size(), 3);
  EXPECT_TRUE(list->rowWidgets()[0]->findChildren<QLineEdit*>().isEmpty());
  QSignalSpy removed(list, &SelectedUsersWidget::userRemoved);
  QPushButton* second = list->rowWidgets()[1]->findChild<QPushButton*>();
  second->click();
  // The click makes the page drop the user and the list replace its rows; the event loop runs
  // before the new rows are looked at.
  guitest::pump();
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][0].toInt(), 1);
  // The page dropped Bob and numbered the rows again.
  ASSERT_EQ(page->chosenUsers().size(), 2);
  EXPECT_EQ(page->chosenUsers()[1].email, QStringLiteral("c@x.org"));
  ASSERT_EQ(list->rowWidgets().size(), 2);
  // The button's index has to follow the new position. The third user moved from 2 to 1, and an
  // index left at 2 would point past the end of a list of two.
  EXPECT_EQ(list->rowWidgets()[1]->findChild<QPushButton*>()->property("index").toInt(), 1);

  // With SMS protection every row has a phone field that refuses letters.
  setOptions(2, true, true, false, false);
  // Fills the list directly with the three users kept at the start, whatever the page has left, so
  // that rows are built anew under SMS protection.
  list->setUsers(users);
  for (QWidget* row : list->rowWidgets()) {
    auto* phone = row->findChild<QLineEdit*>();
    ASSERT_NE(phone, nullptr);
    // validate() takes text and cursor by reference and so needs variables. Invalid, unlike
    // Intermediate, makes a line edit refuse the key.
    QString text = QStringLiteral("12a");
    int at = 0;
    EXPECT_EQ(phone->validator()->validate(text, at), QValidator::Invalid);
  }
  list->setUsers({});
  EXPECT_TRUE(list->rowWidgets().isEmpty());
}

TEST_F(SharePage, TheForwardButtonOpensTheListAndItsReturnComesBack) {
  showEmailTab();
  // Two recipients are needed, since the forward button stays hidden with one.
  chooseUser(QStringLiteral("a@x.org"), QStringLiteral("Ann Lee"));
  chooseUser(QStringLiteral("b@x.org"), QStringLiteral("Ben Hur"));
  page->forwardButtonWidget()->click();
  EXPECT_TRUE(page->isSelectedUsersPageShown());
  EXPECT_EQ(page->selectedUsersWidget()->rowWidgets().size(), 2);
  EXPECT_TRUE(page->selectedUsersWidget()->returnButtonWidget()->isVisible());
  // Removing from the list also removes the recipient from the page, and the list stays open with
  // the one row left.
  page->selectedUsersWidget()->rowWidgets()[0]->findChild<QPushButton*>()->click();
  guitest::pump();
  EXPECT_EQ(page->chosenUsers().size(), 1);
  EXPECT_EQ(page->selectedUsersWidget()->rowWidgets().size(), 1);
  page->selectedUsersWidget()->returnButtonWidget()->click();
  EXPECT_FALSE(page->isSelectedUsersPageShown());
}

// Takes the first letter of at most two words, in upper case: "jean paul Sartre" gives JP. A
// leading space makes no empty initial, and an empty name gives none.
TEST(Avatar, InitialsComeFromTheFirstTwoWords) {
  struct Case {
    const char* name;
    const char* initials;
  } cases[] = {{"Blue Sky", "BS"}, {"jean paul Sartre", "JP"}, {" Sky", "S"}, {"Plato", "P"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(avatar::initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials));

  const QImage drawn = avatar::draw(false, QImage(), QStringLiteral("Blue Sky"), 1.0).toImage();
  EXPECT_EQ(drawn.size(), QSize(32, 32));
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);                        // outside the circle
  EXPECT_EQ(guitest::rgb_at(drawn, 16, 3), 0x000000u);  // the black disc
  // Where the letters fall depends on the font, so the middle 16 by 16 pixels are searched for any
  // pure white one instead of testing a fixed point.
  bool white = false;
  for (int x = 8; x < 24; ++x)
    for (int y = 8; y < 24; ++y) white = white || guitest::rgb_at(drawn, x, y) == 0xFFFFFFu;
  EXPECT_TRUE(white);  // the initials
  QImage red(64, 64, QImage::Format_ARGB32);
  red.fill(Qt::red);
  // With a picture, the picture fills the disc in place of the initials. The scale multiplies the
  // 32 pixel side, so 2.0 gives 64.
  const QImage scaled = avatar::draw(true, red, QString(), 2.0).toImage();
  EXPECT_EQ(scaled.size(), QSize(64, 64));
  EXPECT_EQ(guitest::rgb_at(scaled, 32, 32), 0xFF0000u);
}

TEST(UserRows, RowsAreSixtyHighAndOnlyUsersGetTheirOwnDrawing) {
  QStandardItemModel model;
  model.appendRow(new QStandardItem(QStringLiteral("ada@example.org;;Ada Byron")));
  // Without the ";;" between address and name, a row is no user row and is left to the ordinary
  // drawing.
  model.appendRow(new QStandardItem(QStringLiteral("plain text")));
  UserItemDelegate delegate;
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 300, 60);
  EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)).height(), 60);
  QImage canvas(300, 60, QImage::Format_ARGB32);
  for (int row = 0; row < 2; ++row) {
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    delegate.paint(&painter, option, model.index(row, 0));
    // The painter is ended before the pixels are read, so that all drawing has reached the canvas.
    painter.end();
    // A user row: the initials disc at the left; the last row has no line under it.
    EXPECT_EQ(guitest::rgb_at(canvas, 21, 17) == 0x000000u, row == 0) << row;
    // Pixel 59 is the bottom line of a row 60 high. Each check compares two truth values: the mark
    // must be there for row 0 and absent for row 1.
    EXPECT_EQ(guitest::rgb_at(canvas, 150, 59) != 0xFFFFFFu, row == 0) << row;
  }
}

}  // namespace
