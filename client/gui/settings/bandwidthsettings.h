#pragma once
// The settings dialog's Bandwidth page: a cap on the upload and on the download speed, each
// switched on by its box and given in kibibytes per second. Every change the user makes goes
// into the dialog's working copy at once, in bytes per second; 0 means no cap.
#include "store/configuration.h"
#include "widgets/customwidget.h"
#include "widgets/widgetcontroller.h"

class QCheckBox;
class QIntValidator;
class QLineEdit;

class BandwidthSettingWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit BandwidthSettingWidget(QWidget* parent = nullptr);

 signals:
  void uploadLimitChanged(int kibPerSecond);
  void downloadLimitChanged(int kibPerSecond);

 public slots:
  // 0 unchecks the box and keeps the field's text; another value checks it and shows it.
  void setUploadLimit(int kibPerSecond);
  void setDownloadLimit(int kibPerSecond);
  void sendUploadLimit();
  void sendDownloadLimit();

 private:
  QIntValidator* validator = nullptr;
  QCheckBox* uploadCheck = nullptr;
  QLineEdit* uploadInput = nullptr;
  QCheckBox* downloadCheck = nullptr;
  QLineEdit* downloadInput = nullptr;
};

class BandwidthSettingController : public WidgetController {
  Q_OBJECT

 public:
  BandwidthSettingController(configuration* dialogConfig, QWidget* parent);

  // The cap shown for a stored one: whole kibibytes, at most the largest int; 0 without a cap.
  static int shownLimit(bool limited, double bytesPerSecond);

 signals:
  void uploadLimitSet(int kibPerSecond);
  void downloadLimitSet(int kibPerSecond);

 public slots:
  void setUploadLimit(int kibPerSecond);
  void setDownloadLimit(int kibPerSecond);
  // Nothing to do: every change is already in the working copy.
  void saveChanges();

 private:
  configuration* dialogConfig = nullptr;
  // Set while the page shows the stored caps: what the fields send back then is not a change.
  bool filling = false;
};
