/*
 * Edits the upload and download speed caps, shown in KiB/s and kept in bytes per second. The page
 * turns box and field into one number per direction, 0 meaning no cap, and signals it; the
 * controller writes it into the working configuration at once. At the start the way is reversed:
 * the controller signals the stored caps and the page fills its boxes and fields. The filling flag
 * stops these from coming back as edits.
 */
#include "settings/bandwidthsettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "runtime/translations.h"
#include "settings/settingforms.h"

namespace {

// Both widgets belong to the panel's frame; this only hands them back for the page to wire up.
struct direction_widgets {
  QCheckBox* check;
  QLineEdit* input;
};

// One direction's panel: the box with its caption, and under it the field with its unit.
direction_widgets directionPanel(QVBoxLayout* into, bool upload, const QString& boxName,
                                 const QString& captionName, const char* captionKey, const QString& inputName,
                                 const QString& unitName, QWidget* parent) {
  QFrame* frame = settingforms::panel(upload ? QStringLiteral("frame") : QStringLiteral("frame_2"), parent, true);
  auto* form = new QFormLayout(frame);
  form->setObjectName(upload ? QStringLiteral("formLayout") : QStringLiteral("formLayout_2"));
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(10);
  form->setContentsMargins(0, 5, 0, 0);

  auto* head = new QHBoxLayout();
  head->setObjectName(upload ? QStringLiteral("uploadLayout") : QStringLiteral("downloadLayout"));
  head->setSpacing(20);
  auto* check = new QCheckBox(frame);
  check->setObjectName(boxName);
  check->setMaximumSize(16, 16);
  head->addWidget(check);
  QLabel* caption = settingforms::label(captionName, "Body", translate_key(QLatin1String(captionKey)), frame);
  caption->setMaximumHeight(16);
  head->addWidget(caption);
  form->setLayout(0, QFormLayout::SpanningRole, head);

  auto* row = new QHBoxLayout();
  row->setObjectName(upload ? QStringLiteral("horizontalLayout") : QStringLiteral("horizontalLayout_2"));
  row->setSpacing(7);
  QLineEdit* input = settingforms::lineInput(inputName, QStringLiteral("1"), frame);
  // Disabled to match the unchecked box: toggled comes only with a change, so nothing else would
  // set the first state.
  input->setEnabled(false);
  input->setMaximumSize(80, 24);
  input->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(input);
  // The unit in the language's own abbreviation: "KB/s", "Ko/s".
  QLabel* unit = settingforms::label(unitName, "Body", translate_key(QStringLiteral("CV_GUI_KILOBYTES")) + QStringLiteral("/s"),
                                     frame);
  unit->setEnabled(false);
  row->addWidget(unit);
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  form->setLayout(1, QFormLayout::FieldRole, row);
  into->addWidget(frame);

  // A field can be typed in only while its box is checked.
  QObject::connect(check, &QCheckBox::toggled, input, &QWidget::setEnabled);
  QObject::connect(check, &QCheckBox::toggled, unit, &QWidget::setEnabled);
  return {check, input};
}

// The direction's cap: 0 while the box is off or the text is no positive int.
int limitOf(const QCheckBox* check, const QLineEdit* input) {
  // Both an unchecked box and an unusable text give 0. The validator still lets an empty field
  // through while typing, so the text is tested here: "" gives 0, "200" gives 200.
  if (!check->isChecked()) return 0;
  bool ok = false;
  const int value = input->text().toInt(&ok, 10);
  return ok && value > 0 ? value : 0;
}

}  // namespace

BandwidthSettingWidget::BandwidthSettingWidget(QWidget* parent) : CustomWidget(parent) {
  setObjectName(QStringLiteral("BandwidthSettingWidget"));
  resize(400, 320);
  // In the page frame the other pages have.
  auto* page = new QVBoxLayout(this);
  page->setObjectName(QStringLiteral("pageLayout"));
  page->setContentsMargins(0, 0, 0, 0);
  QFrame* frame = settingforms::panel(QStringLiteral("pageFrame"), this);
  page->addWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setSpacing(24);
  layout->setContentsMargins(32, 24, 32, 24);
  const direction_widgets up =
      directionPanel(layout, true, QStringLiteral("uploadCheck"), QStringLiteral("uploadLimit"),
                     "BANDWIDTH_SETTINGS_LIMIT_UPLOAD", QStringLiteral("uploadInput"), QStringLiteral("label_3"), frame);
  const direction_widgets down = directionPanel(layout, false, QStringLiteral("downloadCheck"),
                                                QStringLiteral("dowloadLimit"), "BANDWIDTH_SETTINGS_LIMIT_DOWNLOAD",
                                                QStringLiteral("downloadInput"), QStringLiteral("label_4"), frame);
  layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  uploadCheck = up.check;
  uploadInput = up.input;
  downloadCheck = down.check;
  downloadInput = down.input;

  // One validator serves both fields; its parent, the page, deletes it.
  validator = new QIntValidator(1, INT_MAX, this);
  uploadInput->setValidator(validator);
  downloadInput->setValidator(validator);
  // clicked comes only from the user, unlike toggled, so ticking the box from setUploadLimit sends
  // nothing; textChanged comes from setText as well, and sends.
  connect(uploadCheck, &QCheckBox::clicked, this, &BandwidthSettingWidget::sendUploadLimit);
  connect(uploadInput, &QLineEdit::textChanged, this, &BandwidthSettingWidget::sendUploadLimit);
  connect(downloadCheck, &QCheckBox::clicked, this, &BandwidthSettingWidget::sendDownloadLimit);
  connect(downloadInput, &QLineEdit::textChanged, this, &BandwidthSettingWidget::sendDownloadLimit);
}

// Box and field are read together, so whichever changed, the signal carries the cap now in force.
void BandwidthSettingWidget::sendUploadLimit() { emit uploadLimitChanged(limitOf(uploadCheck, uploadInput)); }
void BandwidthSettingWidget::sendDownloadLimit() { emit downloadLimitChanged(limitOf(downloadCheck, downloadInput)); }

void BandwidthSettingWidget::setUploadLimit(int kibPerSecond) {
  // The box goes first: setText makes textChanged send the cap at once, and with the box still off
  // that would be 0. A cap of 0 leaves the old number in the field, ready for the next tick.
  uploadCheck->setChecked(kibPerSecond != 0);
  if (kibPerSecond != 0) uploadInput->setText(QString::number(kibPerSecond));
}

void BandwidthSettingWidget::setDownloadLimit(int kibPerSecond) {
  downloadCheck->setChecked(kibPerSecond != 0);
  if (kibPerSecond != 0) downloadInput->setText(QString::number(kibPerSecond));
}

// working is kept, not owned, and must outlive the controller.
BandwidthSettingController::BandwidthSettingController(configuration* working, QWidget* parent)
    : WidgetController(new BandwidthSettingWidget(parent)), dialogConfig(working) {
  auto* page = static_cast<BandwidthSettingWidget*>(widget());
  // Connected before the first signals below, which would otherwise reach no one.
  connect(this, &BandwidthSettingController::uploadLimitSet, page, &BandwidthSettingWidget::setUploadLimit);
  connect(this, &BandwidthSettingController::downloadLimitSet, page, &BandwidthSettingWidget::setDownloadLimit);
  connect(page, &BandwidthSettingWidget::uploadLimitChanged, this, &BandwidthSettingController::setUploadLimit);
  connect(page, &BandwidthSettingWidget::downloadLimitChanged, this, &BandwidthSettingController::setDownloadLimit);
  connect(page, &CustomWidget::closed, this, &BandwidthSettingController::saveChanges);
  // Showing the stored caps is no change: a cap that is not a whole number of kibibytes stays
  // as stored until the user edits it.
  filling = true;
  // Stored 1536 is shown as 1; setText then sends 1 back through the page, and without the flag
  // setUploadLimit would store 1024. All of this runs inside the emit, as page and controller
  // share a thread.
  emit uploadLimitSet(shownLimit(working->uploadLimited, working->maxUpload));
  emit downloadLimitSet(shownLimit(working->downloadLimited, working->maxDownload));
  filling = false;
}

int BandwidthSettingController::shownLimit(bool limited, double bytesPerSecond) {
  // Written as a negated test so that NaN gives 0 too.
  if (!limited || !(bytesPerSecond > 0)) return 0;
  const double kib = std::floor(bytesPerSecond / 1024.0);
  // Compared before the cast, since converting a double beyond int's range is undefined.
  return kib >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(kib);
}

void BandwidthSettingController::setUploadLimit(int kibPerSecond) {
  if (filling) return;
  // 0 only clears the flag and keeps the former maxUpload; 200 sets the flag and stores 204800
  // bytes per second.
  dialogConfig->uploadLimited = kibPerSecond != 0;
  // In double: a large int times 1024 does not fit an int.
  if (kibPerSecond != 0) dialogConfig->maxUpload = static_cast<double>(kibPerSecond) * 1024.0;
}

void BandwidthSettingController::setDownloadLimit(int kibPerSecond) {
  if (filling) return;
  dialogConfig->downloadLimited = kibPerSecond != 0;
  if (kibPerSecond != 0) dialogConfig->maxDownload = static_cast<double>(kibPerSecond) * 1024.0;
}

// Closing has nothing left to write, as each edit is already in the working configuration.
void BandwidthSettingController::saveChanges() {}
