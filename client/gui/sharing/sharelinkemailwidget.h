#pragma once
// The page of the share dialog: the shared files and folders, the access right, the link and
// its options, and the e-mail share with recipients found by the platform's user search. The
// page never calls the platform: every action leaves as a signal to its controller, which
// answers through the page's operations. GUI thread only.
#include <QColor>
#include <QDateTime>
#include <QMap>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariantMap>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

#include "api/sharelinks.h"
#include "services/shareditem.h"
#include "sharing/selecteduserswidget.h"

class ConfigurationShareWidget;
class LinkItemWidget;
class QAbstractButton;
class QComboBox;
class QCompleter;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QStackedWidget;
class QStandardItemModel;
class QTextEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
struct accountinfos;
struct serverconfig;

// A font one point smaller (one pixel for a font sized in pixels); never below one.
void shrinkByOne(QFont& font);

// Draws the access combos' entries on the right.
class RightAlignDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class ShareLinkEmailWidget : public QWidget {
  Q_OBJECT

 public:
  // The public configuration gives the key's length; it is only read here. Null: 32.
  ShareLinkEmailWidget(QWidget* parent, const serverconfig* config);

  // ---- what the controller calls ----
  void addFileItem(const SharedItem& item, const QString& path);
  void addFolderItem(const SharedItem& item, const QString& path);
  void setExpirationDate(const QDateTime& date);
  void setDefaultEmailBody(const accountinfos* account);
  void setGeneratedPassword(const QString& password);
  // While the platform is asked (the dialog's data, a share made or sent): the copy and send
  // buttons wait.
  void setBusy(bool busy);
  bool busy() const { return busyNow; }
  // Closes every top-level window of the program, then shows the text on a coloured label at
  // the bottom right of the screen under the mouse cursor for 3 s.
  static void showToast(const QString& text, const QColor& colour);

  // ---- what the recipients' list calls ----
  bool isSelectedUsersPageShown() const;
  // Protection by SMS is chosen: every recipient needs a phone number.
  bool smsPhonesRequired() const { return optionProtection && optionSmsProtection; }
  void setRecipientPhone(const QString& email, const QString& phone);
  void updateSendButtonState();
  void removeSelectedUser(int index);

  // A resource's SVG drawn in one colour at the program's device pixel ratio; null when the
  // resource cannot be read.
  static QPixmap tintedSvgPixmap(const QString& resource, const QColor& colour, int width, int height);

  // ---- for readers of the page ----
  const ShareLinkEmail& currentLink() const { return link; }
  const std::vector<ShareLinkEmail::Recipient>& currentRecipients() const { return recipients; }
  const QVector<SelectedUser>& chosenUsers() const { return selectedUsers; }
  int generatedKeyLength() const { return keyLength; }
  LinkItemWidget* itemWidget(qulonglong id) const;
  int listedItemCount() const { return itemCount; }
  ConfigurationShareWidget* optionsWidget() const { return optionsPage; }
  SelectedUsersWidget* selectedUsersWidget() const { return selectedUsersPage; }
  QWidget* chipsWidget() const { return chipsContainer; }
  QPushButton* forwardButtonWidget() const { return forwardButton; }
  QLabel* smsInfoWidget() const { return smsInfoLabel; }
  QCompleter* recipientCompleter() const { return completer; }
  QStandardItemModel* completerItems() const { return completerModel; }
  bool searchPending() const;

  static constexpr int searchDelayMs = 300;
  static constexpr int expirationLimitDays = 30;

 signals:
  void linkCopyRequested(ShareLinkEmail link, QString url);
  void emailSendRequested(ShareLinkEmail link, QString url, std::vector<ShareLinkEmail::Recipient> recipients);
  void userSearchRequested(QString query);
  void randomPasswordRequested();
  void saveRequested(ShareLinkEmail& link);
  void fileRemoved(qulonglong id);
  void folderRemoved(qulonglong id);
  void newFileAdded(QString path);
  void newFolderAdded(QString path);

 public slots:
  void adjustButtonSize();
  void requestLinkCopy();
  void requestEmailSend();
  void refreshUrl();
  void resize();
  void selectFile();
  void selectFolder();
  void onConfigureButtonClicked(int tab);
  void onMoveBackClicked();
  void onReturnToEmailWidgetClicked();
  void handleShareNameChanged(const QString& name);
  void handleExpirationDateTimeChanged(const QDateTime& date);
  void handleDownloadNotificationToggled(bool on);
  void handleSingleDownloadToggled(bool on);
  void handleProtectionToggled(bool on);
  void handlePasswordProtectionToggled(bool on);
  void handleSmsProtectionToggled(bool on);
  void handlePasswordChanged(const QString& password);
  void onEmailReceiversTextChanged(const QString& text);
  void onCompleterActivated(const QString& text);
  void showSelectedUsersWidget();
  void removeDuplicateRecipients();
  void updatePhoneNumbers(const QVector<QWidget*>& rows);
  void updateCompleter(const user_search_result& users);
  void handleFileRemoved(qulonglong id);
  void handleFolderRemoved(qulonglong id);
  void applyScreenScale();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setupPage();
  void buildForm();
  void buildRecipientsForm();
  void applyTexts();
  void connectSignals();
  void fillAccessComboBoxes();
  void fillAccessComboBox(QComboBox* combo);
  void fitButtonWidth(QToolButton* button);
  void scaleLayoutSpacing(QWidget* widget, double factor);
  void addItem(const SharedItem& item, const QString& path);
  void removeItem(qulonglong id);
  ShareLinkEmail::Flags currentAccessFlag() const;
  ShareLinkEmail::Flags accessOf(const QComboBox* combo) const;
  void restrictModifyAccess(bool canEdit);
  void refreshModifyAccess();
  void setModifyEnabled(bool enabled);
  QDateTime withinLimit(const QDateTime& date) const;
  void showSearchHint(const QString& text);
  void hideSearchHint();
  void relayoutReceivers();
  void rebuildRecipientChips();
  QPixmap chipAvatar(const QByteArray& bytes, const QString& name) const;
  QWidget* singleChip(const SelectedUser& user, const QString& phone);
  void generateKey();

  // Options last reported by the options page.
  QString optionName;
  QString optionPassword;
  QDateTime optionExpiration;
  bool optionDownloadNotification = false;
  bool optionSingleDownload = false;
  bool optionProtection = false;
  bool optionPasswordProtection = false;
  bool optionSmsProtection = false;
  QString lastDirectory;

  // Recipients.
  std::vector<ShareLinkEmail::Recipient> recipients;
  QCompleter* completer = nullptr;
  QStandardItemModel* completerModel = nullptr;
  QSet<QString> selectedEmails;
  QWidget* chipsContainer = nullptr;
  QVector<SelectedUser> selectedUsers;
  QPushButton* forwardButton = nullptr;
  QTimer* searchTimer = nullptr;
  QLabel* smsInfoLabel = nullptr;

  ShareLinkEmail link;
  std::map<qulonglong, LinkItemWidget*> items;
  int itemCount = 0;
  ConfigurationShareWidget* optionsPage = nullptr;
  QScrollArea* optionsScrollArea = nullptr;
  SelectedUsersWidget* selectedUsersPage = nullptr;
  QMap<QString, ShareLinkEmail::Flags> accessByText;
  int keyLength = 32;

  // Sizes taken at construction, from which every screen scale starts.
  double basePointSize = 0;

  // The form.
  QHBoxLayout* horizontalLayoutMain = nullptr;
  QStackedWidget* stackedWidget = nullptr;
  QWidget* shareLinkPage = nullptr;
  QScrollArea* scrollArea_DragDrop = nullptr;
  QWidget* scrollAreaWidgetContents_DragDrop = nullptr;
  QVBoxLayout* verticalLayout_FilesFolders = nullptr;
  QLabel* label_SelectFiles = nullptr;
  QPushButton* button_SelectFiles = nullptr;
  QLabel* label_Choice = nullptr;
  QPushButton* button_SelectFolders = nullptr;
  QLabel* label_DragDropHint = nullptr;
  class QTabWidget* tabWidget = nullptr;
  QWidget* tab_Email = nullptr;
  QWidget* tab_Link = nullptr;
  QToolButton* button_ConfigurationEmail = nullptr;
  QLabel* addReceiversLabel = nullptr;
  QVBoxLayout* verticalLayout_Receivers = nullptr;
  QLineEdit* emailReceivers = nullptr;
  QWidget* containerLabelSearchResult = nullptr;
  QLabel* labelSearchResult = nullptr;
  QSpacerItem* searchLineSpacer = nullptr;
  QHBoxLayout* usersLayout = nullptr;
  QComboBox* accessComboBoxEmail = nullptr;
  QLabel* emailObjectLabel = nullptr;
  QLineEdit* emailSubject = nullptr;
  QLabel* emailObjectNotification = nullptr;
  QLabel* emailBodyLabel = nullptr;
  QTextEdit* emailBody = nullptr;
  QPushButton* emailSendBtn = nullptr;
  QToolButton* button_Configuration = nullptr;
  QLineEdit* linkTxt = nullptr;
  QLabel* label_ShareLinkWarning = nullptr;
  QComboBox* accessComboBoxLink = nullptr;
  QPushButton* linkCopyBtn = nullptr;
  bool busyNow = false;
};
