#pragma once
// The page of the upload-link dialog: the link's address with its e-mail and copy buttons, the
// warning that anybody holding it may send files, the folder that receives them (or the box
// saying that no link could be made), and the link's expiration under collapsible options. The
// page never calls the platform: each action leaves as a signal to its controller. GUI thread
// only.
#include <QDateTime>
#include <QString>

#include "api/sharelinks.h"
#include "widgets/customwidget.h"

class QDateTimeEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class UploadLinkWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit UploadLinkWidget(QWidget* parent = nullptr);

  // Shows the record: its address and folder when it has a key, the refusal otherwise. The
  // controller calls it once per dialog.
  void setLink(const UploadLink& record);
  // While the platform is asked: the address reads "loading..." and the link's buttons wait
  // (busy) or come back (not busy; a page without a link keeps them off).
  void setBusy(bool busy);
  bool busy() const { return busyNow; }

  // The name a folder is shown and mailed under: its own for an existing folder, otherwise
  // that of the folder holding the path's last component.
  static QString folderName(const QString& path);

  // The platform's base address as the settings give it (no trailing "/").
  static QString platformAddress();

  // ---- for readers of the page ----
  const UploadLink& currentLink() const { return link; }
  // The latest expiration the page accepts: 30 days after its construction.
  QDateTime latestExpiration() const { return latest; }
  bool refused() const { return refusal != nullptr; }
 private:
  bool busyNow = false;

 public:

  static constexpr int pageWidth = 486;
  static constexpr int pageHeight = 300;

 signals:
  void linkCopyRequested(QString url);
  void saveRequested(UploadLink link);
  void sendEmailRequested(QString platform, QString url);

 public slots:
  void requestLinkCopy();
  void requestSave();
  void onOpenCalendarClicked();
  void resize();
  void sendEmail();

 private:
  void buildForm();

  UploadLink link;
  QDateTime latest;
  QWidget* refusal = nullptr;

  // The form.
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* linkFrame = nullptr;
  QLineEdit* linkTxt = nullptr;
  QToolButton* emailBtn = nullptr;
  QToolButton* linkBtn = nullptr;
  QLabel* linkWarningLabel = nullptr;
  QScrollArea* scrollArea = nullptr;
  QWidget* scrollAreaWidgetContents = nullptr;
  QVBoxLayout* docList = nullptr;
  QToolButton* optionBtn = nullptr;
  QFrame* frame = nullptr;
  QLabel* label_ExpirationDate = nullptr;
  QDateTimeEdit* dateTimeEdit_ExpirationDate = nullptr;
  QPushButton* pushButton_OpenCalendar = nullptr;
  QPushButton* saveBtn = nullptr;
};
