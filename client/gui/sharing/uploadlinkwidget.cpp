/*
 * Lays out the upload-link page and turns its buttons into signals; it makes no platform request
 * itself. The constructor builds the form with the options folded, setLink then shows either the
 * folder with its address or a refusal, and setBusy decides whether the buttons can be used. Both
 * rely on the stored link and on refusal, so setLink has to run before the busy state is lifted. A
 * changed expiration stays in the date field until requestSave copies it into the link and emits
 * it.
 */
#include "sharing/uploadlinkwidget.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "api/urljoin.h"
#include "runtime/translations.h"
#include "sharing/customdatetimedialog.h"
#include "sharing/linkitemwidget.h"
#include "sharing/sharelinkemailwidget.h"
#include "store/configurationmanager.h"
#include "widgets/guiresources.h"

namespace {

// The two link buttons sit side by side inside linkFrame: this one has square corners, and the
// copy button's sheet rounds the right-hand corners, where the row ends.
const char kEmailButtonSheet[] =
    "QToolButton { background-color: #185AB4; border: none; border-radius: 0px; border-right: 1px solid #123E7B; }"
    "QToolButton:hover { background-color: #154A93; }"
    "QToolButton:pressed { background-color: #123E7B; }"
    "QToolButton:disabled { background-color: #6E8FD7; border-right-color: #5C7BC0; }";
const char kCopyButtonSheet[] =
    "QToolButton { background-color: #185AB4; border: none; border-radius: 0px; border-top-right-radius: 6px;"
    " border-bottom-right-radius: 6px; border-left: 1px solid #123E7B; }"
    "QToolButton:hover { background-color: #154A93; }"
    "QToolButton:pressed { background-color: #123E7B; }"
    "QToolButton:disabled { background-color: #6E8FD7; border-left-color: #5C7BC0; }";
const char kCalendarButtonSheet[] =
    "QPushButton { background: transparent; border: none; border-radius: 6px; }"
    "QPushButton:hover { background-color: #F1F1F1; }"
    "QPushButton:pressed { background-color: #E0E0E0; }";
const char kSaveButtonSheet[] =
    "QPushButton { background-color: #185AB4; border: 1px solid #185AB4; color: white; border-radius: 6px;"
    " padding: 0px 14px; font-weight: 600; font-size: 14px; }"
    "QPushButton:hover { background-color: #154A93; border-color: #154A93; }"
    "QPushButton:pressed { background-color: #123E7B; border-color: #123E7B; }"
    "QPushButton:disabled { background-color: #6E8FD7; border-color: #6E8FD7; }";
// Has no selector or states, so it replaces a button's whole look, hover and pressed colours
// included. setLink uses it when there is no link.
const char kUnavailableButtonSheet[] = "background-color: #E0E0E0; color: #000000; border-radius: 5px;";

QString tr_key(const char* key) { return translate_key(QString::fromLatin1(key)); }

// Returns the object with its own type, so a widget can be created, named and assigned in one
// expression. The names matter for styling: sheets such as "#linkFrame" and "#scrollArea" find
// their widget by object name.
template <class T>
T* named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}

// The picture is scaled to the label, and the label is capped at side by side pixels, so the
// resource may have a different size.
QLabel* pictureLabel(const char* name, const QString& resource, int side, QWidget* parent) {
  auto* label = named(new QLabel(parent), name);
  label->setMaximumSize(side, side);
  label->setPixmap(QPixmap(resource));
  label->setScaledContents(true);
  return label;
}

// The icon is tinted white to stand out on the blue sheets. It is drawn at 30 by 30 and shown at
// 20 by 20, which leaves some pixels in reserve for denser screens.
QToolButton* linkButton(const char* name, const char* sheet, const QString& icon, QWidget* parent) {
  auto* button = named(new QToolButton(parent), name);
  button->setMinimumSize(42, 32);
  button->setIconSize(QSize(20, 20));
  button->setStyleSheet(QString::fromLatin1(sheet));
  button->setIcon(QIcon(ShareLinkEmailWidget::tintedSvgPixmap(icon, QColor(0xFF, 0xFF, 0xFF), 30, 30)));
  return button;
}

}  // namespace

UploadLinkWidget::UploadLinkWidget(QWidget* parent) : CustomWidget(parent) {
  // Comes before buildForm, which loads icons from the resources.
  init_gui_resources();
  // The limit is taken once, when the page is created, and serves as the maximum of the date
  // field; it does not move on while the dialog stays open.
  latest = QDateTime::currentDateTime().addDays(ShareLinkEmailWidget::expirationLimitDays);
  buildForm();

  dateTimeEdit_ExpirationDate->setMaximumDateTime(latest);
  dateTimeEdit_ExpirationDate->setDisplayFormat(QStringLiteral("dd/MM/yyyy hh:mm"));
  // No pop-up arrow: the date changes through the calendar button only.
  dateTimeEdit_ExpirationDate->setStyleSheet(QStringLiteral("QDateTimeEdit::drop-down {    width: 0px;    border: none;}"));

  connect(linkBtn, &QToolButton::clicked, this, &UploadLinkWidget::requestLinkCopy);
  connect(emailBtn, &QToolButton::clicked, this, &UploadLinkWidget::sendEmail);
  connect(saveBtn, &QPushButton::clicked, this, &UploadLinkWidget::requestSave);
  connect(pushButton_OpenCalendar, &QPushButton::clicked, this, &UploadLinkWidget::onOpenCalendarClicked);
  // Queued: the window is refitted once the frame has shown or hidden.
  if (parent) connect(optionBtn, &QToolButton::toggled, this, &UploadLinkWidget::resize, Qt::QueuedConnection);
  // The button starts unchecked, so this call changes nothing and toggled is not emitted. The
  // frame therefore has to be hidden explicitly to match.
  optionBtn->setChecked(false);
  frame->setVisible(false);
}

// Creates the widgets and nests the layouts: the address row with its warning on top, and below it
// a scroll area with the folder list, the Options header and the collapsible frame. It fills the
// members that the constructor goes on to configure and connect, so it must run before them.
void UploadLinkWidget::buildForm() {
  setObjectName(QStringLiteral("UploadLinkWidget"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setMinimumSize(pageWidth, pageHeight);
  setMaximumSize(pageWidth, pageHeight);
  // The class has its own resize without arguments, which hides the inherited one; the qualified
  // name is needed to reach the version taking a size.
  QWidget::resize(pageWidth, pageHeight);

  verticalLayout = named(new QVBoxLayout(this), "verticalLayout");
  verticalLayout->setSpacing(20);
  verticalLayout->setContentsMargins(16, 16, 16, 16);

  // The address with its two buttons, and the warning under it.
  auto* verticalLayout_2 = named(new QVBoxLayout(), "verticalLayout_2");
  verticalLayout_2->setSpacing(4);
  verticalLayout_2->setContentsMargins(0, 0, 0, 0);
  linkFrame = named(new QFrame(this), "linkFrame");
  linkFrame->setFrameShape(QFrame::Box);
  linkFrame->setStyleSheet(QStringLiteral("#linkFrame { border-radius: 2px; border: 1px solid #CCC; }"));
  auto* horizontalLayout_2 = named(new QHBoxLayout(linkFrame), "horizontalLayout_2");
  // No spacing or margins here, so the two buttons touch each other and the edge of the frame. The
  // inner layout adds a small gap around the icon and the address.
  horizontalLayout_2->setSpacing(0);
  horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
  auto* horizontalLayout_4 = named(new QHBoxLayout(), "horizontalLayout_4");
  horizontalLayout_4->setSpacing(4);
  horizontalLayout_4->setContentsMargins(4, 1, 0, 1);
  horizontalLayout_4->addWidget(pictureLabel("label", QStringLiteral(":/icons/shield"), 20, linkFrame));
  linkTxt = named(new QLineEdit(linkFrame), "linkTxt");
  // The address can be selected and copied by hand but not edited; requestLinkCopy and sendEmail
  // read it back from this field.
  linkTxt->setReadOnly(true);
  linkTxt->setStyleSheet(QStringLiteral("border:none"));
  linkTxt->setProperty("class", QStringLiteral("Body"));
  horizontalLayout_4->addWidget(linkTxt);
  horizontalLayout_2->addLayout(horizontalLayout_4);
  emailBtn = linkButton("emailBtn", kEmailButtonSheet, QStringLiteral(":/icons/email"), linkFrame);
  horizontalLayout_2->addWidget(emailBtn);
  linkBtn = linkButton("linkBtn", kCopyButtonSheet, QStringLiteral(":/icons/copy"), linkFrame);
  horizontalLayout_2->addWidget(linkBtn);
  verticalLayout_2->addWidget(linkFrame);

  auto* horizontalLayout_3 = named(new QHBoxLayout(), "horizontalLayout_3");
  QLabel* info = pictureLabel("label_3", QStringLiteral(":/icons/info-active"), 24, this);
  info->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
  horizontalLayout_3->addWidget(info);
  linkWarningLabel = named(new QLabel(tr_key("CV_GUI_CONTEXTMENU_ULINK_WARNING"), this), "linkWarningLabel");
  QFont small = linkWarningLabel->font();
  small.setPointSize(8);
  small.setWeight(QFont::Normal);
  linkWarningLabel->setFont(small);
  linkWarningLabel->setTextFormat(Qt::AutoText);
  linkWarningLabel->setWordWrap(true);
  linkWarningLabel->setProperty("class", QStringLiteral("Caption"));
  horizontalLayout_3->addWidget(linkWarningLabel);
  verticalLayout_2->addLayout(horizontalLayout_3);
  verticalLayout->addLayout(verticalLayout_2);

  // The folder (or the refusal), then the options.
  scrollArea = named(new QScrollArea(this), "scrollArea");
  scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
  scrollArea->setMinimumHeight(40);
  // Lets the scroll area stretch its content to the visible size, so the geometry set below is
  // only a starting value.
  scrollArea->setWidgetResizable(true);
  scrollArea->setStyleSheet(QStringLiteral("#scrollArea { border-radius: 2px; border: 1px solid #ECECEC; }"));
  // Created without a parent; setWidget at the end of this method hands it to the scroll area,
  // which then owns it.
  scrollAreaWidgetContents = named(new QWidget(), "scrollAreaWidgetContents");
  scrollAreaWidgetContents->setGeometry(0, 0, 452, 180);
  scrollAreaWidgetContents->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  auto* verticalLayout_4 = named(new QVBoxLayout(scrollAreaWidgetContents), "verticalLayout_4");
  verticalLayout_4->setSpacing(0);
  verticalLayout_4->setContentsMargins(0, 0, 0, 0);
  docList = named(new QVBoxLayout(), "docList");
  docList->setSpacing(0);
  verticalLayout_4->addLayout(docList);
  // The spacer takes up the spare height between the folder list and the options, which keeps the
  // options at the bottom.
  verticalLayout_4->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

  auto* verticalLayout_3 = named(new QVBoxLayout(), "verticalLayout_3");
  verticalLayout_3->setSpacing(8);
  auto* horizontalLayout = named(new QHBoxLayout(), "horizontalLayout");
  horizontalLayout->setSpacing(0);
  auto* label_4 = named(new QLabel(QStringLiteral("Options"), scrollAreaWidgetContents), "label_4");
  label_4->setProperty("class", QStringLiteral("Body"));
  horizontalLayout->addWidget(label_4);
  optionBtn = named(new QToolButton(scrollAreaWidgetContents), "optionBtn");
  optionBtn->setCheckable(true);
  optionBtn->setStyleSheet(QStringLiteral("border:none"));
  optionBtn->setText(QStringLiteral("^"));
  QIcon toggle;
  // The Off and On pictures follow the checked state, so the icon changes without any code in a
  // slot.
  toggle.addFile(QStringLiteral(":/Components/expand"), QSize(), QIcon::Normal, QIcon::Off);
  toggle.addFile(QStringLiteral(":/Components/collapse"), QSize(), QIcon::Normal, QIcon::On);
  optionBtn->setIcon(toggle);
  horizontalLayout->addWidget(optionBtn);
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout_3->addLayout(horizontalLayout);

  frame = named(new QFrame(scrollAreaWidgetContents), "frame");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  frame->setStyleSheet(QStringLiteral("#frame { border: none; border-top: 1px solid #E3E3E3; }"));
  // A direct connection: the frame is shown or hidden within the click, before the queued refit of
  // the window measures it.
  connect(optionBtn, &QToolButton::toggled, frame, &QWidget::setVisible);
  auto* verticalLayout_6 = named(new QVBoxLayout(frame), "verticalLayout_6");
  verticalLayout_6->setContentsMargins(0, 0, 0, 0);
  auto* optionLayout = named(new QFormLayout(), "optionLayout");
  optionLayout->setContentsMargins(0, 16, 0, 0);
  auto* horizontalLayout_DateTime = named(new QHBoxLayout(), "horizontalLayout_DateTime");
  horizontalLayout_DateTime->setSpacing(5);
  label_ExpirationDate =
      named(new QLabel(tr_key("CV_GUI_CONTEXTMENU_ULINK_EXPIRATION_LINK"), frame), "label_ExpirationDate");
  label_ExpirationDate->setProperty("class", QStringLiteral("Body"));
  horizontalLayout_DateTime->addWidget(label_ExpirationDate);
  dateTimeEdit_ExpirationDate = named(new QDateTimeEdit(frame), "dateTimeEdit_ExpirationDate");
  dateTimeEdit_ExpirationDate->setMinimumWidth(150);
  dateTimeEdit_ExpirationDate->setMaximumWidth(300);
  QFont editFont = dateTimeEdit_ExpirationDate->font();
  editFont.setPointSize(9);
  editFont.setWeight(QFont::Normal);
  dateTimeEdit_ExpirationDate->setFont(editFont);
  // Read-only blocks typing in the field, while setDateTime still works from code, as setLink and
  // onOpenCalendarClicked need.
  dateTimeEdit_ExpirationDate->setReadOnly(true);
  dateTimeEdit_ExpirationDate->setCalendarPopup(true);
  // Drawn as the program's other fields, without the spin box's empty button area: the date
  // changes through the calendar button only.
  dateTimeEdit_ExpirationDate->setButtonSymbols(QAbstractSpinBox::NoButtons);
  dateTimeEdit_ExpirationDate->setProperty("class", QStringLiteral("LineInput small"));
  horizontalLayout_DateTime->addWidget(dateTimeEdit_ExpirationDate);
  pushButton_OpenCalendar = named(new QPushButton(frame), "pushButton_OpenCalendar");
  pushButton_OpenCalendar->setFixedSize(25, 25);
  // Without focus, a click on the calendar button leaves the keyboard focus where it was.
  pushButton_OpenCalendar->setFocusPolicy(Qt::NoFocus);
  pushButton_OpenCalendar->setFlat(true);
  pushButton_OpenCalendar->setIcon(QIcon(QStringLiteral(":/icons/calendrier")));
  pushButton_OpenCalendar->setStyleSheet(QString::fromLatin1(kCalendarButtonSheet));
  horizontalLayout_DateTime->addWidget(pushButton_OpenCalendar);
  optionLayout->setLayout(1, QFormLayout::FieldRole, horizontalLayout_DateTime);
  verticalLayout_6->addLayout(optionLayout);
  saveBtn = named(new QPushButton(tr_key("CV_GUI_CONTEXTMENU_ULINK_SAVE"), frame), "saveBtn");
  saveBtn->setMinimumSize(120, 32);
  saveBtn->setProperty("class", QStringLiteral("Button primary"));
  saveBtn->setStyleSheet(QString::fromLatin1(kSaveButtonSheet));
  verticalLayout_6->addWidget(saveBtn, 0, Qt::AlignRight);
  verticalLayout_3->addWidget(frame);
  verticalLayout_4->addLayout(verticalLayout_3);

  // The content gets its layout before it is handed over; a layout added after setWidget could
  // leave it invisible.
  scrollArea->setWidget(scrollAreaWidgetContents);
  // The stretch factor gives the scroll area the height that the address part does not use.
  verticalLayout->addWidget(scrollArea, 1);
}

// The configuration is read on each call and nothing is cached, so a changed platform address is
// picked up the next time.
QString UploadLinkWidget::platformAddress() {
  return QString::fromStdString(base_url(configurationmanager::getInstance()->getConfiguration()));
}

// Gives the name of the folder a path leads to. cleanPath first removes trailing slashes and
// resolves "..", so an existing folder "/a/b/" gives "b". A path that is not an existing folder is
// treated as a file in one: "/a/b/c.txt" gives "b" as well.
QString UploadLinkWidget::folderName(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  const QFileInfo info(clean);
  if (info.isDir()) return QDir(clean).dirName();
  return info.dir().dirName();
}

// Shows the platform's answer, where an empty key means that no link was granted. Each call adds a
// line or a refusal box to docList without removing earlier ones, so it fits one call per page.
void UploadLinkWidget::setLink(const UploadLink& record) {
  // The key is the last part of the address: key "k1" gives the platform address followed by
  // "/ul/k1". With an empty key the text is built but not used.
  const QString url = platformAddress() + QStringLiteral("/ul/") + record.key;
  const QString name = folderName(record.path);
  if (!record.key.isEmpty()) {
    auto* line = new LinkItemWidget(scrollAreaWidgetContents);
    line->setItem(name, false, QString(), true);
    line->setRemoveButtonVisible(false);
    docList->addWidget(line);
    linkTxt->setText(url);
    linkTxt->setCursorPosition(0);  // the address reads from its start
    // The field limits the date to its maximum, so what it shows, and what requestSave later
    // sends, can be earlier than the date in the record.
    dateTimeEdit_ExpirationDate->setDateTime(record.expirationDate);
  } else {
    // Besides being shown, this pointer records the refusal: setBusy tests it and keeps the
    // buttons disabled from then on.
    refusal = named(new QWidget(scrollAreaWidgetContents), "refusalBox");
    // A plain QWidget paints the background of its style sheet only with this attribute; without
    // it the red box would not appear.
    refusal->setAttribute(Qt::WA_StyledBackground);
    refusal->setStyleSheet(QStringLiteral("background-color: #FFE6E6; border-radius: 5px; padding: 10px;"));
    auto* box = new QVBoxLayout(refusal);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(5);
    auto* message = new QLabel(tr_key("CV_GUI_CONTEXTMENU_ULINK_NO_RECEIVE_PERMISSION"), refusal);
    message->setStyleSheet(
        QStringLiteral("color: #CC0000; font-size: 14px; font-weight: bold; text-align: center;"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    box->addWidget(message);
    docList->addWidget(refusal);
    // Without a link there is nothing to copy, mail or update.
    for (QWidget* button : {static_cast<QWidget*>(linkBtn), static_cast<QWidget*>(emailBtn),
                            static_cast<QWidget*>(saveBtn)}) {
      button->setEnabled(false);
      button->setStyleSheet(QString::fromLatin1(kUnavailableButtonSheet));
    }
  }
  // Kept whole, so that requestSave sends back the same record with only the expiration changed,
  // and so that setBusy can see the key.
  link = record;
  // The new line or refusal box alters the height needed, so the window is refitted.
  resize();
}

// The buttons are usable only when the page is idle, was not refused and holds a key. That keeps
// them off before the first setLink too, and setBusy(false) does not bring them back after a
// refusal.
void UploadLinkWidget::setBusy(bool on) {
  busyNow = on;
  // A placeholder is visible only while the field is empty, so the loading text appears during the
  // first request; during a save the address stays in view.
  linkTxt->setPlaceholderText(on ? tr_key("CV_GUI_WIZARD_LOADING") : QString());
  const bool usable = !on && !refusal && !link.key.isEmpty();
  for (QWidget* button :
       {static_cast<QWidget*>(linkBtn), static_cast<QWidget*>(emailBtn), static_cast<QWidget*>(saveBtn)})
    button->setEnabled(usable);
}

void UploadLinkWidget::requestLinkCopy() { emit linkCopyRequested(linkTxt->text()); }

// The platform address goes first and the link second, the order in which the controller's
// sendEmail takes them.
void UploadLinkWidget::sendEmail() { emit sendEmailRequested(platformAddress(), linkTxt->text()); }

void UploadLinkWidget::requestSave() {
  if (link.key.isEmpty()) return;  // no link to update
  // The stored link takes over the date before the signal is emitted, so the listener receives the
  // updated record.
  link.expirationDate = dateTimeEdit_ExpirationDate->dateTime();
  // Unchecking the button folds the options through toggled, which hides the frame and queues the
  // refit.
  optionBtn->setChecked(false);
  emit saveRequested(link);
}

// exec blocks here until the calendar dialog closes, and cancelling leaves the field alone. An
// accepted date only changes the field; nothing is sent until the save button is pressed.
void UploadLinkWidget::onOpenCalendarClicked() {
  CustomDateTimeDialog dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  const QDateTime chosen = dialog.dateTime();
  // A moment already gone would end the link at once: the field keeps its value. A later one
  // is capped by the field's maximum.
  if (chosen < QDateTime::currentDateTime()) return;
  dateTimeEdit_ExpirationDate->setDateTime(chosen);
}

// Fits the window's height to its content and keeps its width. If a window 500 wide becomes 480 by
// 300 through adjustSize, it is set to 500 by 300, so folding the options does not make it jump
// sideways.
void UploadLinkWidget::resize() {
  QWidget* top = window();
  const int width = top->width();
  top->adjustSize();
  top->QWidget::resize(width, top->height());
}
