#pragma once
// One line of the shared items: the type icon, the name shortened to the line's width (a
// file's extension stays readable), an information line and a delete button.
#include <QString>
#include <QVariantMap>

#include <cstdint>

#include "widgets/customwidget.h"

class QLabel;
class QToolButton;

class LinkItemWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit LinkItemWidget(QWidget* parent = nullptr);

  void setId(std::uint64_t value) { id = value; }
  std::uint64_t itemId() const { return id; }
  void setItem(const QString& name, bool file, const QString& infoText, bool hideInfo);
  void setRemoveButtonVisible(bool visible);

  // Named values the hosting page attaches to the line ("canEdit").
  QVariantMap properties;

  QLabel* iconLabel() const { return icon; }
  QLabel* nameLabel() const { return nameLbl; }
  QLabel* infoLabel() const { return infoLbl; }
  QToolButton* removeButton() const { return removeBtn; }
  // The icon resource shown, for a reader of the line.
  QString iconPath() const { return shownIcon; }

 signals:
  void deletionRequested(qulonglong id);

 public slots:
  void onDeleteClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void shortenName();

  std::uint64_t id = 0;
  QLabel* icon;
  QLabel* nameLbl;
  QLabel* infoLbl;
  QToolButton* removeBtn;
  QString itemName;
  bool isFile = false;
  QString info;
  QString shownIcon;
};
