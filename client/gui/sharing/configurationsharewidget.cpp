/*
 * Builds a page of share settings (name, expiration, protection, download receipt, single
 * download) and passes changes on as signals. The constructor builds the form, fills in the texts,
 * hides the protection options, connects the signals and at last puts ToggleButton switches in
 * place of three plain buttons. A switch's toggled signal goes through the hidden button it
 * replaced, so the page's slots and the relays stay connected to that button. The protection
 * options follow the protection switch and setSmsProtectionAvailable, and passwordChosen remembers
 * which radio button was picked last.
 */
#include "sharing/configurationsharewidget.h"

#include <QDateTimeEdit>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include "runtime/translations.h"
#include "sharing/customdatetimedialog.h"
#include "sharing/togglebutton.h"
#include "widgets/guiresources.h"

namespace {

// Used by both text fields, so the name and the password look alike.
const char kLineEditSheet[] =
    "QLineEdit { border: 1px solid #9CA3AF; border-radius: 6px; padding: 5px; }"
    "QLineEdit:focus { border: 1px solid #185AB4; background-color: white; }";
// The radius of 11 is half the height of 22, which gives the button fully rounded ends; the colour
// follows the checked state.
const char kSwitchLookSheet[] =
    "QPushButton { min-width: 40px; max-width: 40px; min-height: 22px; max-height: 22px; border-radius: 11px;"
    " border: none; background-color: #E3E3E3; } QPushButton:checked { background-color: #185AB4; }";
const char kWarningSheet[] = "color: #991B1B; background-color: #FEE2E2; border-radius: 4px; padding: 4px 8px;";

QFont manrope(bool bold) {
  QFont font(QStringLiteral("Manrope"));
  font.setBold(bold);
  font.setWeight(bold ? 75 : 50);
  return font;
}

// Makes an empty label, which applyTexts fills later. A heading is bold and centred vertically,
// other text is grey.
QLabel* textLabel(const char* name, const char* cssClass, bool heading, QWidget* parent) {
  auto* made = new QLabel(parent);
  made->setObjectName(QString::fromLatin1(name));
  made->setProperty("class", QString::fromLatin1(cssClass));
  made->setFont(manrope(heading));
  if (heading) {
    made->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  } else {
    made->setStyleSheet(QStringLiteral("color: grey;"));
  }
  return made;
}

QFrame* sectionFrame(const char* name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setFrameShape(QFrame::NoFrame);
  frame->setFrameShadow(QFrame::Plain);
  frame->setLineWidth(1);
  // Fixed vertically, so a section takes just the height its content asks for and shrinks when its
  // rows are hidden.
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return frame;
}

QFrame* separator(const char* name, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QString::fromLatin1(name));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  // The style sheet decides the look here: its two height limits hold the line at one pixel.
  line->setStyleSheet(QStringLiteral("border: none; background-color: #E5E7EB; min-height: 1px; max-height: 1px;"));
  return line;
}

// Gives the starting look and the signal source of a switch: replaceWithToggleButton copies the
// sheet and the checked state to the switch and keeps this button, hidden.
QPushButton* switchLookButton(const char* name, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setCheckable(true);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  button->setStyleSheet(QString::fromLatin1(kSwitchLookSheet));
  return button;
}

// The layout has no parent yet; the caller must add it to another layout, which then owns it.
QFormLayout* formLayout(const char* name) {
  auto* form = new QFormLayout();
  form->setObjectName(QString::fromLatin1(name));
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  return form;
}

// A new item on each call, because the layout it is put in owns and deletes it. It fills the rest
// of a form row beside the label.
QSpacerItem* fieldSpacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

// A layout inside the frame: the frame's own, or the first of its direct sub-layouts that holds
// the widget.
QBoxLayout* boxHolding(QLayout* top, QWidget* widget) {
  if (!top) return nullptr;
  // indexOf looks only at the layout's direct items, so a button inside a nested row is found by
  // the loop below instead. The cast gives null when the layout is not a box layout.
  if (top->indexOf(widget) >= 0) return qobject_cast<QBoxLayout*>(top);
  for (int i = 0; i < top->count(); ++i) {
    QLayout* sub = top->itemAt(i)->layout();
    if (sub && sub->indexOf(widget) >= 0) return qobject_cast<QBoxLayout*>(sub);
  }
  return nullptr;
}

}  // namespace

ConfigurationShareWidget::ConfigurationShareWidget(QWidget* parent) : QWidget(parent) {
  init_gui_resources();
  buildForm();
  applyTexts();
  // The width is measured from the button's text, so the texts must be set first.
  capButtonWidth(radioButtonPasswordProtection);
  // Nothing is connected yet, so this reports nothing.
  hideProtectionOptions();

  // The page's own reaction first: the host hears protectionToggled once the options are shown
  // or hidden (and, on switching off, after the emptied password).
  connect(pushButtonProtection, &QPushButton::toggled, this, &ConfigurationShareWidget::onProtectionToggled);
  connect(pushButtonOpenCalendar, &QPushButton::clicked, this, &ConfigurationShareWidget::openCalendar);
  // Shrinks the drop-down arrow to nothing; the calendar button beside the field opens the date
  // dialog instead.
  dateTimeEditExpirationDate->setStyleSheet(
      QStringLiteral("QDateTimeEdit::drop-down {    width: 0px;    border: none;}"));
  connect(lineEditName, &QLineEdit::textChanged, this, &ConfigurationShareWidget::shareNameChanged);
  // Qt emits this for dates set by code too, so setExpirationDate and openCalendar both reach the
  // host when the value changes.
  connect(dateTimeEditExpirationDate, &QDateTimeEdit::dateTimeChanged, this,
          &ConfigurationShareWidget::expirationDateChanged);
  connect(pushButtonProtection, &QPushButton::toggled, this, &ConfigurationShareWidget::protectionToggled);
  connect(radioButtonPasswordProtection, &QRadioButton::toggled, this,
          &ConfigurationShareWidget::passwordProtectionToggled);
  connect(radioButtonSMSProtection, &QRadioButton::toggled, this, &ConfigurationShareWidget::smsProtectionToggled);
  connect(pushButtonDownloadNotification, &QPushButton::toggled, this,
          &ConfigurationShareWidget::downloadNotificationToggled);
  connect(pushButtonSingleDownload, &QPushButton::toggled, this, &ConfigurationShareWidget::singleDownloadToggled);
  connect(pushButtonMoveBack, &QPushButton::clicked, this, &ConfigurationShareWidget::moveBackClicked);
  connect(pushButtonGeneratePassword, &QPushButton::clicked, this, &ConfigurationShareWidget::randomPasswordRequested);
  // textChanged also fires when code changes the text, which is how the clearing in
  // hideProtectionOptions gets reported.
  connect(lineEditPassword, &QLineEdit::textChanged, this, &ConfigurationShareWidget::passwordChanged);

  // From here on the checked state is read from the switch, not from the button. Two pointers are
  // kept for later calls: the protection switch is asked for its state, and the single download
  // switch is enabled or disabled.
  protectionToggle = replaceWithToggleButton(pushButtonProtection);
  replaceWithToggleButton(pushButtonDownloadNotification);
  singleDownloadToggle = replaceWithToggleButton(pushButtonSingleDownload);
}

void ConfigurationShareWidget::buildForm() {
  setObjectName(QStringLiteral("ConfigurationShareWidget"));
  resize(950, 700);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The selector names this one widget, so the white background is not handed down to the fields
  // and labels.
  setStyleSheet(QStringLiteral("QWidget#ConfigurationShareWidget { background-color: white; }"));
  // A plain widget paints the style sheet's background only with this attribute.
  setAttribute(Qt::WA_StyledBackground, true);

  verticalLayoutMain = new QVBoxLayout(this);
  verticalLayoutMain->setObjectName(QStringLiteral("verticalLayoutMain"));
  verticalLayoutMain->setSpacing(8);
  verticalLayoutMain->setContentsMargins(24, 8, 24, 16);

  pushButtonMoveBack = new QPushButton(this);
  pushButtonMoveBack->setObjectName(QStringLiteral("pushButtonMoveBack"));
  pushButtonMoveBack->setFixedSize(32, 32);
  pushButtonMoveBack->setIcon(QIcon(QStringLiteral(":/icons/move_back_28")));
  pushButtonMoveBack->setIconSize(QSize(20, 20));
  pushButtonMoveBack->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: transparent; border: none; border-radius: 6px; }"
      "QPushButton:hover { background-color: #F1F1F1; } QPushButton:pressed { background-color: #E0E0E0; }"));

  // Name.
  QFrame* frameShareName = sectionFrame("frameShareName", this);
  auto* verticalLayoutShareName = new QVBoxLayout(frameShareName);
  verticalLayoutShareName->setObjectName(QStringLiteral("verticalLayoutShareName"));
  verticalLayoutShareName->setSpacing(3);
  QFormLayout* formLayoutShareName = formLayout("formLayoutShareName");
  verticalLayoutShareName->addLayout(formLayoutShareName);
  labelName = textLabel("labelName", "Heading2", true, frameShareName);
  labelNameInfo = textLabel("labelNameInfo", "Body", false, frameShareName);
  lineEditName = new QLineEdit(frameShareName);
  lineEditName->setObjectName(QStringLiteral("lineEditName"));
  lineEditName->setMaximumWidth(300);
  lineEditName->setFont(manrope(false));
  lineEditName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lineEditName->setStyleSheet(QString::fromLatin1(kLineEditSheet));
  formLayoutShareName->setWidget(0, QFormLayout::LabelRole, labelName);
  formLayoutShareName->setItem(0, QFormLayout::FieldRole, fieldSpacer());
  formLayoutShareName->setWidget(1, QFormLayout::LabelRole, labelNameInfo);
  formLayoutShareName->setItem(1, QFormLayout::FieldRole, fieldSpacer());
  // Spans both columns, so the field is not squeezed into the label column.
  formLayoutShareName->setWidget(2, QFormLayout::SpanningRole, lineEditName);

  // Expiration.
  QFrame* frameExpirationDate = sectionFrame("frameExpirationDate", this);
  auto* verticalLayoutExpirationDate = new QVBoxLayout(frameExpirationDate);
  verticalLayoutExpirationDate->setObjectName(QStringLiteral("verticalLayoutExpirationDate"));
  verticalLayoutExpirationDate->setSpacing(5);
  QFormLayout* formLayoutExpirationDate = formLayout("formLayoutExpirationDate");
  verticalLayoutExpirationDate->addLayout(formLayoutExpirationDate);
  labelExpirationDate = textLabel("labelExpirationDate", "Heading2", true, frameExpirationDate);
  labelExpirationInfo = textLabel("labelExpirationInfo", "Body", false, frameExpirationDate);
  auto* horizontalLayoutDateTimeEdit = new QHBoxLayout();
  horizontalLayoutDateTimeEdit->setObjectName(QStringLiteral("horizontalLayoutDateTimeEdit"));
  dateTimeEditExpirationDate = new QDateTimeEdit(frameExpirationDate);
  dateTimeEditExpirationDate->setObjectName(QStringLiteral("dateTimeEditExpirationDate"));
  dateTimeEditExpirationDate->setFixedSize(300, 32);
  dateTimeEditExpirationDate->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The user cannot type a date: the value changes through openCalendar or setExpirationDate.
  dateTimeEditExpirationDate->setReadOnly(true);
  dateTimeEditExpirationDate->setCalendarPopup(true);
  dateTimeEditExpirationDate->setTimeSpec(Qt::LocalTime);
  dateTimeEditExpirationDate->setProperty("class", QStringLiteral("LineInput"));
  pushButtonOpenCalendar = new QPushButton(frameExpirationDate);
  pushButtonOpenCalendar->setObjectName(QStringLiteral("pushButtonOpenCalendar"));
  pushButtonOpenCalendar->setMinimumSize(25, 25);
  pushButtonOpenCalendar->setFocusPolicy(Qt::NoFocus);
  pushButtonOpenCalendar->setFlat(true);
  pushButtonOpenCalendar->setIcon(QIcon(QStringLiteral(":/icons/calendrier")));
  pushButtonOpenCalendar->setStyleSheet(QStringLiteral("QPushButton { outline: none; }"));
  horizontalLayoutDateTimeEdit->addWidget(dateTimeEditExpirationDate);
  horizontalLayoutDateTimeEdit->addWidget(pushButtonOpenCalendar);
  formLayoutExpirationDate->setWidget(0, QFormLayout::LabelRole, labelExpirationDate);
  formLayoutExpirationDate->setItem(0, QFormLayout::FieldRole, fieldSpacer());
  formLayoutExpirationDate->setWidget(1, QFormLayout::LabelRole, labelExpirationInfo);
  formLayoutExpirationDate->setItem(1, QFormLayout::FieldRole, fieldSpacer());
  formLayoutExpirationDate->setLayout(2, QFormLayout::LabelRole, horizontalLayoutDateTimeEdit);
  formLayoutExpirationDate->setItem(2, QFormLayout::FieldRole, fieldSpacer());

  // Protection.
  frameProtection = sectionFrame("frameProtection", this);
  verticalLayoutProtection = new QVBoxLayout(frameProtection);
  verticalLayoutProtection->setObjectName(QStringLiteral("verticalLayoutProtection"));
  verticalLayoutProtection->setSpacing(3);
  auto* horizontalLayoutProtection = new QHBoxLayout();
  horizontalLayoutProtection->setObjectName(QStringLiteral("horizontalLayoutProtection"));
  label_4 = textLabel("label_4", "Heading2", true, frameProtection);
  pushButtonProtection = switchLookButton("pushButtonProtection", frameProtection);
  horizontalLayoutProtection->addWidget(label_4);
  horizontalLayoutProtection->addWidget(pushButtonProtection, 0, Qt::AlignRight);
  verticalLayoutProtection->addLayout(horizontalLayoutProtection);

  auto* verticalLayoutProtectionOptions = new QVBoxLayout();
  verticalLayoutProtectionOptions->setObjectName(QStringLiteral("verticalLayoutProtectionOptions"));
  verticalLayoutProtectionOptions->setSpacing(6);
  const QMargins defaults = verticalLayoutProtectionOptions->contentsMargins();
  verticalLayoutProtectionOptions->setContentsMargins(0, 8, defaults.right(), 4);
  horizontalLayoutProtectionOptions = new QHBoxLayout();
  horizontalLayoutProtectionOptions->setObjectName(QStringLiteral("horizontalLayoutProtectionOptions"));
  horizontalLayoutProtectionOptions->setSpacing(3);
  horizontalLayoutProtectionOptions->setContentsMargins(0, 0, 0, 0);
  // Both radio buttons have the frame as parent, which makes Qt treat them as one exclusive group:
  // checking one unchecks the other, and both then emit toggled.
  radioButtonPasswordProtection = new QRadioButton(frameProtection);
  radioButtonPasswordProtection->setObjectName(QStringLiteral("radioButtonPasswordProtection"));
  radioButtonPasswordProtection->setMinimumHeight(22);
  radioButtonPasswordProtection->setMaximumWidth(150);
  radioButtonSMSProtection = new QRadioButton(frameProtection);
  radioButtonSMSProtection->setObjectName(QStringLiteral("radioButtonSMSProtection"));
  radioButtonSMSProtection->setMinimumHeight(22);
  horizontalLayoutProtectionOptions->addWidget(radioButtonPasswordProtection);
  horizontalLayoutProtectionOptions->addWidget(radioButtonSMSProtection);
  // showProtectionOptions empties and refills this row, so a change to its content must be made
  // there as well.
  horizontalLayoutProtectionOptions->addItem(new QSpacerItem(500, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
  verticalLayoutProtectionOptions->addLayout(horizontalLayoutProtectionOptions);
  label = textLabel("label", "Body", false, frameProtection);
  verticalLayoutProtectionOptions->addWidget(label);
  auto* horizontalLayoutPassword = new QHBoxLayout();
  horizontalLayoutPassword->setObjectName(QStringLiteral("horizontalLayoutPassword"));
  horizontalLayoutPassword->setSpacing(7);
  horizontalLayoutPassword->setContentsMargins(0, 0, 0, 0);
  lineEditPassword = new QLineEdit(frameProtection);
  lineEditPassword->setObjectName(QStringLiteral("lineEditPassword"));
  lineEditPassword->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  lineEditPassword->setMinimumSize(300, 34);
  lineEditPassword->setMaximumWidth(300);
  lineEditPassword->setFont(manrope(false));
  lineEditPassword->setStyleSheet(QString::fromLatin1(kLineEditSheet));
  // Shown in clear: the user reads a generated password to pass it on.
  lineEditPassword->setEchoMode(QLineEdit::Normal);
  pushButtonGeneratePassword = new QPushButton(frameProtection);
  pushButtonGeneratePassword->setObjectName(QStringLiteral("pushButtonGeneratePassword"));
  pushButtonGeneratePassword->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pushButtonGeneratePassword->setFixedSize(34, 34);
  pushButtonGeneratePassword->setIcon(QIcon(QStringLiteral(":/icons/random_password_32")));
  pushButtonGeneratePassword->setIconSize(QSize(18, 18));
  pushButtonGeneratePassword->setStyleSheet(QStringLiteral(
      "QPushButton { border: 1px solid #9CA3AF; border-radius: 6px; background-color: white; }"
      "QPushButton:hover { background-color: #F3F4F6; } QPushButton:pressed { background-color: #E5E7EB; }"));
  horizontalLayoutPassword->addWidget(lineEditPassword, 0, Qt::AlignLeft | Qt::AlignVCenter);
  horizontalLayoutPassword->addWidget(pushButtonGeneratePassword, 0, Qt::AlignLeft | Qt::AlignVCenter);
  horizontalLayoutPassword->addItem(new QSpacerItem(500, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
  verticalLayoutProtectionOptions->addLayout(horizontalLayoutPassword);
  verticalLayoutProtectionOptions->addItem(new QSpacerItem(0, 2, QSizePolicy::Minimum, QSizePolicy::Fixed));
  // Serves both kinds of protection: the slots of the two radio buttons put in either the password
  // warning or the SMS text.
  labelPasswordInfo = new QLabel(frameProtection);
  labelPasswordInfo->setObjectName(QStringLiteral("labelPasswordInfo"));
  labelPasswordInfo->setMinimumHeight(32);
  labelPasswordInfo->setMaximumHeight(50);
  labelPasswordInfo->setWordWrap(false);
  labelPasswordInfo->setProperty("class", QStringLiteral("Body"));
  labelPasswordInfo->setStyleSheet(QString::fromLatin1(kWarningSheet));
  verticalLayoutProtectionOptions->addWidget(labelPasswordInfo);
  verticalLayoutProtection->addLayout(verticalLayoutProtectionOptions);

  // Download receipt.
  QFrame* frameDownloadNotification = sectionFrame("frameDownloadNotification", this);
  auto* verticalLayoutDownloadNotification = new QVBoxLayout(frameDownloadNotification);
  verticalLayoutDownloadNotification->setObjectName(QStringLiteral("verticalLayoutDownloadNotification"));
  verticalLayoutDownloadNotification->setSpacing(5);
  auto* horizontalLayoutDownloadNotification = new QHBoxLayout();
  horizontalLayoutDownloadNotification->setObjectName(QStringLiteral("horizontalLayoutDownloadNotification"));
  label_5 = textLabel("label_5", "Heading2", true, frameDownloadNotification);
  pushButtonDownloadNotification = switchLookButton("pushButtonDownloadNotification", frameDownloadNotification);
  horizontalLayoutDownloadNotification->addWidget(label_5);
  horizontalLayoutDownloadNotification->addWidget(pushButtonDownloadNotification, 0, Qt::AlignRight);
  verticalLayoutDownloadNotification->addLayout(horizontalLayoutDownloadNotification);
  label_2 = textLabel("label_2", "Body", false, frameDownloadNotification);
  verticalLayoutDownloadNotification->addWidget(label_2);

  // Single download.
  QFrame* frameSingleDownload = sectionFrame("frameSingleDownload", this);
  auto* verticalLayoutSingleDownload = new QVBoxLayout(frameSingleDownload);
  verticalLayoutSingleDownload->setObjectName(QStringLiteral("verticalLayoutSingleDownload"));
  verticalLayoutSingleDownload->setSpacing(3);
  const QMargins single = verticalLayoutSingleDownload->contentsMargins();
  verticalLayoutSingleDownload->setContentsMargins(single.left(), single.top(), single.right(), 0);
  auto* horizontalLayoutSingleDownload = new QHBoxLayout();
  horizontalLayoutSingleDownload->setObjectName(QStringLiteral("horizontalLayoutSingleDownload"));
  label_6 = textLabel("label_6", "Heading2", true, frameSingleDownload);
  pushButtonSingleDownload = switchLookButton("pushButtonSingleDownload", frameSingleDownload);
  // The extra rule is for setSingleDownloadAvailable, which can disable this switch. It stands
  // after the :checked rule, so it wins when the switch is both checked and disabled.
  pushButtonSingleDownload->setStyleSheet(QString::fromLatin1(kSwitchLookSheet) +
                                          QStringLiteral(" QPushButton:disabled { background-color: #F5F5F5; }"));
  horizontalLayoutSingleDownload->addWidget(label_6);
  horizontalLayoutSingleDownload->addWidget(pushButtonSingleDownload, 0, Qt::AlignRight);
  verticalLayoutSingleDownload->addLayout(horizontalLayoutSingleDownload);
  labelSingleDownloadInfo = textLabel("labelSingleDownloadInfo", "Body", false, frameSingleDownload);
  verticalLayoutSingleDownload->addWidget(labelSingleDownloadInfo);
  labelWarningDownloadOnly = new QLabel(frameSingleDownload);
  labelWarningDownloadOnly->setObjectName(QStringLiteral("labelWarningDownloadOnly"));
  labelWarningDownloadOnly->setMaximumHeight(50);
  labelWarningDownloadOnly->setProperty("class", QStringLiteral("Body"));
  labelWarningDownloadOnly->setStyleSheet(QString::fromLatin1(kWarningSheet));
  verticalLayoutSingleDownload->addWidget(labelWarningDownloadOnly);

  // The order of these calls is the order on the page from top to bottom.
  verticalLayoutMain->addWidget(pushButtonMoveBack, 0, Qt::AlignLeft);
  verticalLayoutMain->addWidget(frameShareName);
  verticalLayoutMain->addWidget(separator("line_2", this));
  verticalLayoutMain->addWidget(frameExpirationDate);
  verticalLayoutMain->addWidget(separator("line_3", this));
  verticalLayoutMain->addWidget(frameProtection);
  verticalLayoutMain->addWidget(separator("line_4", this));
  verticalLayoutMain->addWidget(frameDownloadNotification);
  verticalLayoutMain->addWidget(separator("line_5", this));
  verticalLayoutMain->addWidget(frameSingleDownload);
  // Takes the spare height, so the sections stay together at the top when the options are hidden.
  verticalLayoutMain->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void ConfigurationShareWidget::applyTexts() {
  const struct {
    QWidget* widget;
    const char* key;
  } texts[] = {
      {labelName, "CVV2_SHARE_NAME"},
      {labelNameInfo, "CVV2_SHARE_NAME_INFO"},
      {labelExpirationDate, "CVV2_EXPIRATION_DATE"},
      {labelExpirationInfo, "CVV2_EXPIRATION_DATE_INFO"},
      {label_4, "CVV2_PROTECTION"},
      {radioButtonPasswordProtection, "CVV2_PROTECTION_PASSWORD"},
      {radioButtonSMSProtection, "CVV2_PROTECTION_SMS"},
      {label, "CVV2_PROTECTION_PASSWORD_INFO"},
      {labelPasswordInfo, "CVV2_PROTECTION_PASSWORD_WARNING"},
      {label_5, "CVV2_DOWNLOAD_RECEIPT"},
      {label_2, "CVV2_DOWNLOAD_RECEIPT_INFO"},
      {label_6, "CVV2_UNIQUE_DOWNLOAD"},
      {labelSingleDownloadInfo, "CVV2_UNIQUE_DOWNLOAD_INFO"},
      {labelWarningDownloadOnly, "CVV2_UNIQUE_DOWNLOAD_WARNING"},
  };
  for (const auto& t : texts) {
    const QString text = translate_key(QString::fromLatin1(t.key));
    // Each entry in the table is a label or a radio button, so one of the two casts succeeds. A
    // widget of another type added there would get no text.
    if (auto* l = qobject_cast<QLabel*>(t.widget)) l->setText(text);
    if (auto* b = qobject_cast<QRadioButton*>(t.widget)) b->setText(text);
  }
}

// Limits the button to the width of its text plus the style's gap and some room for the round
// indicator. With a text 90 wide, a gap of 6 and a font height of 16, the limit is 90 + 6 + 16 +
// 10 = 122. The value does not follow later changes of text or font, so the call must be repeated
// after them.
void ConfigurationShareWidget::capButtonWidth(QRadioButton* button) {
  if (!button) return;
  const QFontMetrics metrics(button->font());
  button->setMaximumWidth(metrics.horizontalAdvance(button->text()) +
                          button->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button) +
                          metrics.height() + 10);
}

// Puts a switch where the button was and returns it, or null for a null button. The switch copies
// the button's geometry, text, state and sheet, then takes its place in the layout. If no box
// layout holds the button, the switch keeps just the copied geometry.
ToggleButton* ConfigurationShareWidget::replaceWithToggleButton(QPushButton* button) {
  if (!button) return nullptr;
  QWidget* parent = button->parentWidget();
  auto* toggle = new ToggleButton(parent);
  toggle->setGeometry(button->geometry());
  toggle->setText(button->text());
  // Copied before the connection below is made, so the starting state is not reported as a change.
  toggle->setChecked(button->isChecked());
  toggle->setStyleSheet(button->styleSheet());
  if (QBoxLayout* box = parent ? boxHolding(parent->layout(), button) : nullptr) {
    // Read before the removal, which would lose the position. In the protection row the title is
    // item 0 and the button item 1, so the switch goes in at 1.
    const int index = box->indexOf(button);
    box->removeWidget(button);
    box->insertWidget(index, toggle, 0, Qt::Alignment());
  }
  // Whatever listens to the button now follows the switch; the button's own state stays.
  connect(toggle, &QPushButton::toggled, button, &QPushButton::toggled);
  // Hidden, not deleted: the page's slots and the relays are connected to this button.
  button->hide();
  toggle->show();
  return toggle;
}

// Works from the inside out. The frame first announces its new size hint and its own layout is
// settled; then the page's layout drops its cached sizes and places the sections at once, without
// waiting for the event loop.
void ConfigurationShareWidget::relayout() {
  frameProtection->updateGeometry();
  verticalLayoutProtection->activate();
  verticalLayoutMain->invalidate();
  verticalLayoutMain->activate();
  verticalLayoutMain->update();
}

// Can be called again while the options are hidden: clearing an empty field emits nothing, so the
// host hears one change at most. The radio buttons and passwordChosen are left alone, so the last
// choice is still known when the options come back.
void ConfigurationShareWidget::hideProtectionOptions() {
  radioButtonSMSProtection->hide();
  radioButtonPasswordProtection->hide();
  label->hide();
  // The host hears the emptied password: no stale password travels with an unprotected link.
  lineEditPassword->clear();
  lineEditPassword->hide();
  labelPasswordInfo->hide();
  pushButtonGeneratePassword->hide();
  // Only marks the layout as out of date. The sections are placed later, or at once when the
  // caller goes on to relayout.
  verticalLayoutMain->invalidate();
  verticalLayoutMain->update();
}

// Rebuilds the row of radio buttons for the current offer, shows what belongs to the chosen
// protection and places everything anew. The row is emptied first, because a repeated call would
// otherwise add the buttons and the spacer a second time. Deleting a layout item does not delete
// its widget, so the radio buttons live on as children of the frame and keep their checked state.
void ConfigurationShareWidget::showProtectionOptions(bool smsOffered) {
  while (QLayoutItem* item = horizontalLayoutProtectionOptions->takeAt(0)) delete item;
  horizontalLayoutProtectionOptions->setSpacing(5);
  horizontalLayoutProtectionOptions->setContentsMargins(0, 0, 0, 0);

  capButtonWidth(radioButtonPasswordProtection);
  horizontalLayoutProtectionOptions->addWidget(radioButtonPasswordProtection, 0, Qt::AlignLeft);
  // After the relays made at construction: the host hears the radio button before the page
  // reacts. One connection however often the options are shown.
  connect(radioButtonPasswordProtection, &QRadioButton::toggled, this,
          &ConfigurationShareWidget::onPasswordProtectionToggled, Qt::UniqueConnection);
  radioButtonPasswordProtection->show();
  if (smsOffered) {
    capButtonWidth(radioButtonSMSProtection);
    horizontalLayoutProtectionOptions->addWidget(radioButtonSMSProtection, 0, Qt::AlignLeft);
    connect(radioButtonSMSProtection, &QRadioButton::toggled, this,
            &ConfigurationShareWidget::onSMSProtectionToggled, Qt::UniqueConnection);
    // Pushes the two buttons together at the left of the row.
    horizontalLayoutProtectionOptions->addItem(new QSpacerItem(500, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    radioButtonSMSProtection->show();
  } else {
    radioButtonSMSProtection->hide();
  }

  // With SMS offered, the password is chosen if it was picked last; otherwise SMS is checked and
  // its slot hides the password field. Without SMS only the password is possible, so it is checked
  // even after an earlier SMS choice. That check also sets passwordChosen, so the password stays
  // chosen if SMS is offered again. The show calls are needed because setChecked on a button that
  // is already checked emits nothing, and the slot then does not run.
  if (passwordChosen && smsOffered) {
    radioButtonPasswordProtection->setChecked(true);
    label->show();
    lineEditPassword->show();
    pushButtonGeneratePassword->show();
  } else if (smsOffered) {
    radioButtonSMSProtection->setChecked(true);
  } else {
    labelPasswordInfo->setText(translate_key(QStringLiteral("CVV2_PROTECTION_PASSWORD_WARNING")));
    radioButtonPasswordProtection->setChecked(true);
    label->show();
    lineEditPassword->show();
    pushButtonGeneratePassword->show();
  }
  // Shown in each case, since it carries either the password warning or the SMS text.
  labelPasswordInfo->show();
  relayout();
}

// Connected before the relay to the host, so it must leave the options in their final state. The
// closing relayout matters most when switching off, as hideProtectionOptions does not place the
// sections itself.
void ConfigurationShareWidget::onProtectionToggled(bool on) {
  if (on)
    showProtectionOptions(smsAvailable);
  else
    hideProtectionOptions();
  relayout();
}

void ConfigurationShareWidget::onPasswordProtectionToggled(bool checked) {
  // The button that loses the check reports false; the slot of the other one does the work.
  if (!checked) return;
  passwordChosen = true;
  // The SMS text lowers this limit to 40, so it is put back here.
  labelPasswordInfo->setMaximumHeight(50);
  labelPasswordInfo->setText(translate_key(QStringLiteral("CVV2_PROTECTION_PASSWORD_WARNING")));
  label->show();
  lineEditPassword->show();
  pushButtonGeneratePassword->show();
}

void ConfigurationShareWidget::onSMSProtectionToggled(bool checked) {
  if (!checked) return;
  // Makes showProtectionOptions pick SMS again the next time, as long as it is still offered.
  passwordChosen = false;
  labelPasswordInfo->setText(translate_key(QStringLiteral("CVV2_PROTECTION_SMS_INFO")));
  labelPasswordInfo->setMaximumHeight(40);
  // The password stays in its field, hidden.
  label->hide();
  lineEditPassword->hide();
  pushButtonGeneratePassword->hide();
}

// Stores the offer for the next time protection is switched on and applies it at once if it is on
// now. The state is read from the switch because the hidden button only passes the signal on and
// its own state does not change. With protection off, the options are hidden again and the
// password field is emptied.
void ConfigurationShareWidget::setSmsProtectionAvailable(bool available) {
  smsAvailable = available;
  if (protectionToggle && protectionToggle->isChecked())
    showProtectionOptions(available);
  else
    hideProtectionOptions();
}

// Changes only whether the switch can be used: its checked state stays and no toggled signal
// results. The warning is visible exactly when single download is not available.
void ConfigurationShareWidget::setSingleDownloadAvailable(bool available) {
  singleDownloadToggle->setEnabled(available);
  labelWarningDownloadOnly->setVisible(!available);
}

// Shows the date day first with a 24-hour time. A value that differs from the present one is also
// reported to the host through expirationDateChanged, just like a date picked by the user.
void ConfigurationShareWidget::setExpirationDate(const QDateTime& value) {
  dateTimeEditExpirationDate->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
  dateTimeEditExpirationDate->setDateTime(value);
}

void ConfigurationShareWidget::setGeneratePasswordIcon(const QIcon& icon) { pushButtonGeneratePassword->setIcon(icon); }

void ConfigurationShareWidget::openCalendar() {
  CustomDateTimeDialog dialog(this);
  // exec blocks until the dialog closes. Cancelling leaves the date as it was and sends nothing;
  // accepting a different date reaches the host through the field's own change signal.
  if (dialog.exec() == QDialog::Accepted) dateTimeEditExpirationDate->setDateTime(dialog.dateTime());
}
