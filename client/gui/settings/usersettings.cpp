/*
 * Shows the platform and user of the working record in two read-only fields and runs the two
 * maintenance actions. The widget only builds the form and passes its button clicks on as signals;
 * the controller fills the fields once and answers those signals. Each action first asks a modal
 * question and calls configurationrepair only after OK. Neither action uses the working record.
 */
#include "settings/usersettings.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "configurationrepair.h"
#include "main/messagedialog.h"
#include "runtime/translations.h"
#include "settings/settingforms.h"

namespace {

// The two fields' frames: a caption over a read-only field.
QLineEdit* captionedField(QVBoxLayout* into, const QString& frameName, const QString& layoutName,
                          const QString& captionName, const char* captionKey, const QString& fieldName,
                          const QString& placeholder, QWidget* parent) {
  QFrame* frame = settingforms::panel(frameName, parent, true);
  frame->setFrameShape(QFrame::NoFrame);
  // Maximum keeps the frame from growing past its size hint, so spare height goes to the spacer
  // below the fields.
  frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* layout = new QVBoxLayout(frame);
  layout->setObjectName(layoutName);
  layout->setSpacing(6);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(settingforms::label(captionName, "Body2_sb", translate_key(QLatin1String(captionKey)), frame));
  QLineEdit* field = settingforms::lineInput(fieldName, placeholder, frame);
  field->setReadOnly(true);
  field->setMaximumHeight(24);
  layout->addWidget(field);
  into->addWidget(frame);
  return field;
}

// Asks the question; true when the user confirmed with OK.
bool confirmed(const char* key) {
  // The dialog deletes itself once answered.
  auto* dialog =
      new MessageDialog(MessageDialog::Info, MessageDialog::Ok | MessageDialog::Cancel, translate_key(QLatin1String(key)));
  // Blocks until the question is answered; any result other than Accepted counts as a refusal.
  return dialog->exec() == QDialog::Accepted;
}

}  // namespace

UserSettingWidget::UserSettingWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("UserSettingWidget"));
  resize(400, 320);

  const settingforms::framed_page form =
      settingforms::framedPage(this, QStringLiteral("verticalLayout_3"), QStringLiteral("verticalLayout"), 12, 24);
  QFrame* frame = form.frame;
  QVBoxLayout* fields = form.content;
  addrInput = captionedField(fields, QStringLiteral("frame_2"), QStringLiteral("verticalLayout_4"),
                             QStringLiteral("platform"), "USER_SETTINGS_PLATFORM", QStringLiteral("addrInput"),
                             QStringLiteral("https://platform.example.com"), frame);
  idInput = captionedField(fields, QStringLiteral("frame_3"), QStringLiteral("verticalLayout_5"), QStringLiteral("id"),
                           "USER_SETTINGS_ID", QStringLiteral("idInput"), QStringLiteral("Jane Doe"), frame);
  // Takes the height the two fields leave over, which keeps them at the top of the page.
  fields->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  QPushButton* reset = settingforms::button(QStringLiteral("resetBtn"), "Button primary",
                                            translate_key(QStringLiteral("USER_SETTINGS_RESET")), frame);
  QPushButton* repair = settingforms::button(QStringLiteral("repairBtn"), "Button secondary",
                                             translate_key(QStringLiteral("USER_SETTINGS_REPAIR")), frame);
  form.buttons->addWidget(reset);
  form.buttons->addWidget(repair);
  connect(reset, &QPushButton::clicked, this, &UserSettingWidget::resetButtonClicked);
  connect(repair, &QPushButton::clicked, this, &UserSettingWidget::repairButtonClicked);
}

void UserSettingWidget::setPlatform(const QString& address) { addrInput->setText(address); }
void UserSettingWidget::setUser(const QString& name) { idInput->setText(name); }

// The record is read once, here, and the pointer is not kept: a later change to it does not reach
// the fields.
UserSettingController::UserSettingController(const configuration* working, QWidget* parent)
    : WidgetController(new UserSettingWidget(parent)) {
  // The cast holds because the base was given a UserSettingWidget just above.
  auto* page = static_cast<UserSettingWidget*>(widget());
  page->setPlatform(QString::fromStdString(working->apiHost));
  page->setUser(QString::fromStdString(working->username));
  connect(page, &UserSettingWidget::resetButtonClicked, this, &UserSettingController::resetConfig);
  connect(page, &UserSettingWidget::repairButtonClicked, this, &UserSettingController::repairConfig);
}

// Runs apart from the dialog's own save: the working copy is not passed on, and a refusal does
// nothing.
void UserSettingController::resetConfig() {
  if (confirmed("RESET_CONFIG")) configurationrepair::resetConfiguration();
}

// Same gate as resetConfig(), with its own question; the repair starts only on OK.
void UserSettingController::repairConfig() {
  if (confirmed("REPAIR_CONFIG")) configurationrepair::repairConfiguration();
}
