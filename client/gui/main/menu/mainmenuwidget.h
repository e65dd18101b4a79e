#pragma once
// The main window's page: a header with the logo, the folder button and the user button; the
// engine's state line; a bar shown while transfers are paused; and the list of transfers and of
// files whose name the platform refused, one row each.
//
// The list follows the transfer broadcaster: a transfer announced without a size waits in
// `startedTransfers`, moves to `sizedTransfers` once its size is known, and, when it ends, to
// `heldEntries`, from which its row is released about a second later. Invalid-name rows live
// in `heldEntries` until a re-check every 5 s finds the file gone or renamed to a valid name.
// Every operation runs on the GUI thread.
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include <cstdint>

#include "widgets/customwidget.h"

class MainMenuContextWidget;
class QFrame;
class QHBoxLayout;
class QLabel;
class QListView;
class QPushButton;
class QSpacerItem;
class QStandardItemModel;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TransferItem;

// One row of the list, shared between the tables, the held list and the timers that refer to it.
struct TransferEntry {
  QString path;
  bool isDownload = false;
  std::uint64_t size = 0;
  std::uint64_t progress = 0;
  int row = -1;  // -1: no row
  QTimer* recheckTimer = nullptr;  // an invalid-name row's re-check
  int kind = 0;  // TransferItemKind
};
using TransferEntryPtr = QSharedPointer<TransferEntry>;

class MainMenuWidget : public CustomWidget {
  Q_OBJECT

 public:
  // How often an invalid-name row looks at its file again, and how long the row of an ended
  // transfer stays.
  static constexpr int kRecheckMs = 5000;
  static constexpr int kReleaseMs = 1000;

  explicit MainMenuWidget(QWidget* parent = nullptr);
  ~MainMenuWidget() override;

  // The main menu opened last; null when none is open.
  static MainMenuWidget* instance();

  // The user button's picture and the popup's header: the initials of the full name when there
  // is no profile picture; the login stands in for an empty name.
  void setUser(const QString& fullName, const QString& email, const QString& login);

  // Whether a file name is still refused: one of \ / : * ? " < > |, or a space or tab at
  // either end.
  static bool hasInvalidChars(const QString& fileName);

  // What the list holds (tests and the re-check read it).
  QStandardItemModel* model() const { return transferModel; }
  TransferItem* itemAt(int row) const;
  MainMenuContextWidget* popup() const { return contextWidget; }
  int startedCount() const { return startedTransfers.size(); }
  int sizedCount() const { return sizedTransfers.size(); }
  const QList<TransferEntryPtr>& held() const { return heldEntries; }

 signals:
  void settingMenuClicked();
  void helpMenuClicked();
  void quitMenuClicked();
  void folderButtonClicked();
  void itemClicked(const QString& path);
  void pauseToggled();

 public slots:
  void addTransfer(const QString& path, bool isDownload);
  void addInvalidFileNameNotification(const QString& fileName, const QString& path);
  // Every transfer row goes; the invalid-name rows stay.
  void purgeNonErrorTransfers();
  // Releases the first ended transfer held, then comes back at once while ended ones remain.
  void releaseItem();
  void displayContextMenu();
  void onItemClicked(const QModelIndex& index);
  void onMenuAction();

  void setState(const QString& iconPath, const QString& message);
  void updatePauseButtonText(bool paused);
  void updateTransferSize(const QString& path, quint64 size);
  void updateTransfer(const QString& path, quint64 bytes);
  void removeTransfer(const QString& path);
  void removeInvalidFileNameNotification(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // Where a rowless entry is looked for: 1 started, 2 sized, 3 held.
  enum Source { FromStarted = 1, FromSized = 2, FromHeld = 3 };

  void setupUi();
  void recheckInvalidName(const QString& path, QTimer* timer);
  TransferEntryPtr findRowlessEntry(int source) const;
  bool fillFreeRow(int source);
  // Removes the entry's row when it has a valid one and moves the rows after it up.
  void removeEntryRow(TransferEntry& entry);
  void shiftRowsAfter(int row);
  bool validRow(int row) const;
  static void stopRecheck(TransferEntry& entry);

  // The form.
  QVBoxLayout* verticalLayout_2 = nullptr;
  QFrame* frame = nullptr;
  QHBoxLayout* tabLayout = nullptr;
  QLabel* icon = nullptr;
  QSpacerItem* horizontalSpacer = nullptr;
  QPushButton* folderBtn = nullptr;
  QPushButton* userBtn = nullptr;
  QFrame* frame2 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QLabel* stateIcon = nullptr;
  QLabel* stateMsg = nullptr;
  QFrame* frame_2 = nullptr;
  QHBoxLayout* horizontalLayout_9 = nullptr;
  QToolButton* pauseBtn = nullptr;
  QListView* listView = nullptr;

  MainMenuContextWidget* contextWidget = nullptr;
  QStandardItemModel* transferModel = nullptr;
  QHash<QString, TransferEntryPtr> startedTransfers;
  QHash<QString, TransferEntryPtr> sizedTransfers;
  QList<TransferEntryPtr> heldEntries;
  QMutex listMutex;

  static MainMenuWidget* current;
};
