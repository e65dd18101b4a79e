#pragma once
// The share page's list of every chosen recipient: avatar, e-mail, name, a remove button and,
// while the link is protected by SMS, the phone field; a return button leads back to the
// e-mail tab.
#include <QPixmap>
#include <QString>
#include <QVector>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ShareLinkEmailWidget;

// One recipient chosen on the share page.
struct SelectedUser {
  QString email;   // identifies the recipient everywhere on the page
  QString name;    // first name, one space, last name
  QPixmap avatar;  // circular, 32 x 32 device-independent pixels
  QString phone;   // for SMS protection; empty when chosen
};

class SelectedUsersWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SelectedUsersWidget(ShareLinkEmailWidget* page);

  // Replaces every row by rows built from the users.
  void setUsers(const QVector<SelectedUser>& users);
  // Shows the return button once the page shows this view.
  void updateReturnButton();

  const QVector<QWidget*>& rowWidgets() const { return rows; }
  QPushButton* returnButtonWidget() const { return returnButton; }

 signals:
  void userRemoved(int position);
  void returnToEmailWidget();

 public slots:
  void onRemoveButtonClicked();
  void onReturnButtonClicked();

 private:
  ShareLinkEmailWidget* page;
  QVBoxLayout* contentLayout = nullptr;
  QHBoxLayout* topRowLayout = nullptr;
  QScrollArea* usersScrollArea = nullptr;
  QWidget* contentWidget = nullptr;
  QVector<QWidget*> rows;
  QVector<QWidget*> separators;
  QPushButton* returnButton = nullptr;
};
