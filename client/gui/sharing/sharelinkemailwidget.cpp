/*
 * Builds and runs the page inside the share dialog: the shared items on the left, an e-mail tab
 * and a link tab on the right, and an options page that takes their place in the same stack. One
 * link object gathers what the share will carry: generateKey sets its key, refreshUrl its access
 * and the visible address, and onMoveBackClicked the options, which wait in separate fields until
 * then. The page does not call the platform; it emits requests, and the controller answers through
 * calls such as addFileItem, setBusy and setGeneratedPassword.
 */
#include "sharing/sharelinkemailwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "api/accountinfos.h"
#include "runtime/sizetexts.h"
#include "runtime/translations.h"
#include "sharing/avatar.h"
#include "sharing/configurationsharewidget.h"
#include "sharing/linkitemwidget.h"
#include "sharing/sharingtoast.h"
#include "sharing/useritemdelegate.h"
#include "store/configurationmanager.h"
#include "widgets/guiresources.h"

namespace {

// Letters and digits only, 62 in all, so a key can stand in an address without escaping. The array
// also holds a terminating zero, which generateKey leaves out of its range.
const char kKeyAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char kBorderlessButton[] =
    "QPushButton { border: none; outline: none; } QPushButton:focus { border: none; outline: none; }";
const char kInputSheet[] =
    "QLineEdit { border: 1px solid #D3D3D3; border-radius: 5px; padding: 5px; }"
    "QLineEdit:focus { border: 1px solid #D1D5DB; background-color: white; }";
const char kBodySheet[] =
    "QTextEdit { padding: 5px; border: 1px solid #D3D3D3; border-radius: 5px; }"
    "QTextEdit:focus { border: 1px solid #D1D5DB; background-color: white; }";
// The wide left padding keeps the typed text clear of the icon, which is painted as a background
// at the left edge.
const char kReceiversSheet[] =
    "QLineEdit { padding-left: 35px; background-image: url(:/icons/destinataires); background-repeat: no-repeat;"
    " background-position: left center; border: 1px solid #D3D3D3; border-radius: 5px; padding-top: 5px;"
    " padding-bottom: 5px; }"
    "QLineEdit:focus { border: 1px solid #D1D5DB; background-color: white; }";
const char kComboSheet[] =
    "QComboBox { border: none; color: #185AB4; font: bold 14px 'Nunito Sans'; }"
    "QComboBox::drop-down { border: none; }";
const char kTabSheet[] =
    "QTabBar::tab { background: #FFFFFF; color: black; padding: 8px; border: 1px solid #A0A0A0;"
    " border-radius: 4px; margin-right: 2px; }"
    "QTabBar::tab:selected { background: #F0F0F0; }";

QString tr_key(const char* key) { return translate_key(QString::fromLatin1(key)); }

// Returns the widget with its own type, so creation, naming and assignment fit in one expression.
// The names are not decoration: style sheets here select on linkFrame and configScrollArea, and
// setGeneratedPassword finds its field by name.
template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

template <class L>
L* namedLayout(L* layout, const char* name) {
  layout->setObjectName(QString::fromLatin1(name));
  return layout;
}

// Works on a copy, because a widget hands out its font as a constant reference; the caller has to
// set the result back.
QFont boldFont(const QFont& base) {
  QFont font = base;
  font.setBold(true);
  return font;
}

}  // namespace

// One point smaller, or one pixel for a font sized in pixels.
void shrinkByOne(QFont& font) {
  // Qt reports a point size of -1 for a font sized in pixels, so such a font fails this test and
  // takes the second branch. A 10 point font becomes 9, and a font already at size 1 stays there,
  // since Qt rejects sizes of zero or less.
  if (font.pointSizeF() > 1)
    font.setPointSizeF(font.pointSizeF() - 1);
  else if (font.pixelSize() > 1)
    font.setPixelSize(font.pixelSize() - 1);
}

namespace {

// Shared by the configuration buttons of both tabs. The 16 pixel icon size set here is what
// fitButtonWidth reads until applyScreenScale sets another one, and the class property is a hook
// for a style sheet to select on.
QToolButton* configureButton(const char* name, QWidget* parent) {
  auto* button = named(new QToolButton(parent), name);
  button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  button->setFont(boldFont(button->font()));
  button->setLayoutDirection(Qt::LeftToRight);
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setProperty("class", QStringLiteral("Button link"));
  return button;
}

QComboBox* accessCombo(const char* name, QWidget* parent) {
  auto* combo = named(new QComboBox(parent), name);
  combo->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  combo->setMaximumSize(600, 40);
  combo->setProperty("class", QStringLiteral("Body Bold"));
  return combo;
}

}  // namespace

void RightAlignDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base class fills the whole option from the model, alignment included, so the override has
  // to come after it. The popup rows then line up with the right-aligned text of the closed box.
  QStyledItemDelegate::initStyleOption(option, index);
  option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
}

ShareLinkEmailWidget::ShareLinkEmailWidget(QWidget* parent, const serverconfig* config) : QWidget(parent) {
  // Comes before any widget is made, because the form loads icons from resource paths.
  init_gui_resources();
  register_share_link_meta_types();
  // These helpers exist before setupPage because the form code uses them: buildRecipientsForm
  // moves chipsContainer and smsInfoLabel into the e-mail tab, and setupPage puts optionsPage into
  // its scroll area. All start with this page as parent, so none is left without an owner.
  completer = new QCompleter(this);
  completerModel = new QStandardItemModel(this);
  chipsContainer = new QWidget(this);
  optionsPage = new ConfigurationShareWidget(this);
  selectedUsersPage = new SelectedUsersWidget(this);
  forwardButton = new QPushButton(this);
  searchTimer = new QTimer(this);
  smsInfoLabel = new QLabel(tr_key("CVV2_PROTECTION_SMS_INFO"), this);
  // A missing or unusable length would give an empty key, and a link that names no share.
  keyLength = config && config->dlink_min_length >= 1 ? config->dlink_min_length : 32;
  // Needs keyLength, since generateKey runs inside it. The signals are connected after it, so
  // filling the access boxes does not call refreshUrl while the form is still half built.
  setupPage();
  connectSignals();
  // The link field is never blank, even before the first item.
  refreshUrl();
  // Taken once, before any scaling, as the fixed base for applyScreenScale. It is -1 when the font
  // is sized in pixels.
  basePointSize = font().pointSizeF();
}

// ---- form ----------------------------------------------------------------------------------

void ShareLinkEmailWidget::buildForm() {
  setObjectName(QStringLiteral("ShareLinkEmailWidget"));
  // Qualified because this class has its own resize without arguments, which hides the base
  // class's overloads.
  QWidget::resize(950, 700);
  setMaximumSize(950, 700);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAcceptDrops(true);

  horizontalLayoutMain = namedLayout(new QHBoxLayout(this), "horizontalLayout_Main");
  horizontalLayoutMain->setSpacing(20);
  horizontalLayoutMain->setContentsMargins(16, 8, 16, 16);
  stackedWidget = named(new QStackedWidget(this), "stackedWidget");
  horizontalLayoutMain->addWidget(stackedWidget);

  // Created without a parent: addWidget on the stack takes it over. As the first page added, it is
  // also the one the stack shows at the start.
  shareLinkPage = named(new QWidget(), "shareLinkPage");
  stackedWidget->addWidget(shareLinkPage);
  auto* horizontalLayout_ShareLink = namedLayout(new QHBoxLayout(shareLinkPage), "horizontalLayout_ShareLink");
  horizontalLayout_ShareLink->setSpacing(10);
  horizontalLayout_ShareLink->setContentsMargins(10, 0, 10, 10);
  auto* verticalLayout_Left = namedLayout(new QVBoxLayout(), "verticalLayout_Left");
  verticalLayout_Left->setSpacing(8);
  auto* verticalLayout_Right = namedLayout(new QVBoxLayout(), "verticalLayout_Right");
  verticalLayout_Right->setSpacing(8);
  horizontalLayout_ShareLink->addLayout(verticalLayout_Left);
  horizontalLayout_ShareLink->addLayout(verticalLayout_Right);

  // Left column: the shared items and the pickers.
  scrollArea_DragDrop = named(new QScrollArea(shareLinkPage), "scrollArea_DragDrop");
  scrollArea_DragDrop->setMinimumSize(290, 400);
  scrollArea_DragDrop->setMaximumWidth(290);
  // Lets the contents follow the size of the scroll area, so the starting geometry given to them
  // below is only a first value.
  scrollArea_DragDrop->setWidgetResizable(true);
  scrollArea_DragDrop->setStyleSheet(QStringLiteral("border: 2px dashed #CCC; border-radius: 4px;"));
  scrollAreaWidgetContents_DragDrop = named(new QWidget(), "scrollAreaWidgetContents_DragDrop");
  scrollAreaWidgetContents_DragDrop->setGeometry(0, 0, 290, 630);
  scrollAreaWidgetContents_DragDrop->setAcceptDrops(true);
  // The sheet on the scroll area names no selector, so its dashed border would cascade to
  // everything inside. The contents widget and the labels in it switch the border off again for
  // themselves.
  scrollAreaWidgetContents_DragDrop->setStyleSheet(QStringLiteral("border: none;"));
  verticalLayout_FilesFolders =
      namedLayout(new QVBoxLayout(scrollAreaWidgetContents_DragDrop), "verticalLayout_FilesFolders");
  // Stretches above the picker buttons, with a second spacer below the hint, so both stay centred
  // while the list is empty. addItem inserts the item lines in front of this spacer, which
  // therefore has to remain the first entry after them.
  verticalLayout_FilesFolders->addItem(new QSpacerItem(10, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
  auto* horizontalLayout_FilesFoldersButtons = namedLayout(new QHBoxLayout(), "horizontalLayout_FilesFoldersButtons");
  horizontalLayout_FilesFoldersButtons->setSpacing(5);
  label_SelectFiles = named(new QLabel(scrollAreaWidgetContents_DragDrop), "label_SelectFiles");
  label_SelectFiles->setStyleSheet(QStringLiteral("border: none;"));
  button_SelectFiles = named(new QPushButton(scrollAreaWidgetContents_DragDrop), "button_SelectFiles");
  button_SelectFiles->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button_SelectFiles->setProperty("class", QStringLiteral("Button secondary"));
  label_Choice = named(new QLabel(scrollAreaWidgetContents_DragDrop), "label_Choice");
  label_Choice->setStyleSheet(QStringLiteral("border: none;"));
  button_SelectFolders = named(new QPushButton(scrollAreaWidgetContents_DragDrop), "button_SelectFolders");
  button_SelectFolders->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button_SelectFolders->setProperty("class", QStringLiteral("Button secondary"));
  horizontalLayout_FilesFoldersButtons->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  horizontalLayout_FilesFoldersButtons->addWidget(label_SelectFiles);
  horizontalLayout_FilesFoldersButtons->addWidget(button_SelectFiles);
  horizontalLayout_FilesFoldersButtons->addWidget(label_Choice);
  horizontalLayout_FilesFoldersButtons->addWidget(button_SelectFolders);
  horizontalLayout_FilesFoldersButtons->addItem(new QSpacerItem(5, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout_FilesFolders->addLayout(horizontalLayout_FilesFoldersButtons);
  label_DragDropHint = named(new QLabel(scrollAreaWidgetContents_DragDrop), "label_DragDropHint");
  label_DragDropHint->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label_DragDropHint->setStyleSheet(QStringLiteral("border: none;"));
  label_DragDropHint->setProperty("class", QStringLiteral("Body2_light"));
  label_DragDropHint->setText(tr_key("CVV2_DRAG_DROP_HINT"));
  verticalLayout_FilesFolders->addWidget(label_DragDropHint);
  verticalLayout_FilesFolders->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  scrollArea_DragDrop->setWidget(scrollAreaWidgetContents_DragDrop);
  verticalLayout_Left->addWidget(scrollArea_DragDrop);

  // Right column: the two tabs.
  tabWidget = named(new QTabWidget(shareLinkPage), "tabWidget");
  tabWidget->setMinimumSize(550, 630);
  tabWidget->setMaximumSize(550, 630);
  tabWidget->setTabPosition(QTabWidget::North);
  tabWidget->setStyleSheet(QString::fromLatin1(kTabSheet));
  verticalLayout_Right->addWidget(tabWidget);

  tab_Email = named(new QWidget(), "tab_Email");
  auto* verticalLayout_Email = namedLayout(new QVBoxLayout(tab_Email), "verticalLayout_Email");
  auto* horizontalLayout_EmailContent = namedLayout(new QVBoxLayout(), "horizontalLayout_EmailContent");
  verticalLayout_Email->addLayout(horizontalLayout_EmailContent);
  auto* horizontalLayout_ConfigEmail = namedLayout(new QHBoxLayout(), "horizontalLayout_ConfigEmail");
  horizontalLayout_ConfigEmail->setSpacing(0);
  horizontalLayout_ConfigEmail->setContentsMargins(0, 0, 0, 0);
  horizontalLayout_ConfigEmail->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  button_ConfigurationEmail = configureButton("button_ConfigurationEmail", tab_Email);
  horizontalLayout_ConfigEmail->addWidget(button_ConfigurationEmail, 0, Qt::AlignRight);
  horizontalLayout_EmailContent->addLayout(horizontalLayout_ConfigEmail);
  addReceiversLabel = named(new QLabel(tab_Email), "addReceiversLabel");
  addReceiversLabel->setFont(boldFont(addReceiversLabel->font()));
  horizontalLayout_EmailContent->addWidget(addReceiversLabel);
  // Has to exist, together with tab_Email, before buildRecipientsForm is called, as that method
  // adds its widgets to both. The call's place in this sequence also fixes the order on screen:
  // recipients first, then access, subject and body.
  verticalLayout_Receivers = namedLayout(new QVBoxLayout(), "verticalLayout_Receivers");
  verticalLayout_Receivers->setSpacing(5);
  horizontalLayout_EmailContent->addLayout(verticalLayout_Receivers);
  buildRecipientsForm();

  auto* horizontalLayout_ComboBox1 = namedLayout(new QHBoxLayout(), "horizontalLayout_ComboBox1");
  horizontalLayout_ComboBox1->addItem(new QSpacerItem(50, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  accessComboBoxEmail = accessCombo("accessComboBoxEmail", tab_Email);
  horizontalLayout_ComboBox1->addWidget(accessComboBoxEmail);
  verticalLayout_Receivers->addLayout(horizontalLayout_ComboBox1);
  emailObjectLabel = named(new QLabel(tab_Email), "emailObjectLabel");
  emailObjectLabel->setFont(boldFont(emailObjectLabel->font()));
  verticalLayout_Receivers->addWidget(emailObjectLabel);
  emailSubject = named(new QLineEdit(tab_Email), "emailSubject");
  emailSubject->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  emailSubject->setMinimumHeight(40);
  emailSubject->setStyleSheet(QString::fromLatin1(kInputSheet));
  verticalLayout_Receivers->addWidget(emailSubject);
  emailObjectNotification = named(new QLabel(tab_Email), "emailObjectNotification");
  verticalLayout_Receivers->addWidget(emailObjectNotification);
  emailBodyLabel = named(new QLabel(tab_Email), "emailBodyLabel");
  emailBodyLabel->setFont(boldFont(emailBodyLabel->font()));
  verticalLayout_Receivers->addWidget(emailBodyLabel);
  emailBody = named(new QTextEdit(tab_Email), "emailBody");
  QFont bodyFont = emailBody->font();
  bodyFont.setBold(false);
  emailBody->setFont(bodyFont);
  emailBody->setAlignment(Qt::AlignLeft);
  emailBody->setStyleSheet(QString::fromLatin1(kBodySheet));
  verticalLayout_Receivers->addWidget(emailBody);
  emailSendBtn = named(new QPushButton(tab_Email), "emailSendBtn");
  emailSendBtn->setMaximumHeight(40);
  emailSendBtn->setProperty("class", QStringLiteral("Button primary"));
  verticalLayout_Receivers->addWidget(emailSendBtn, 0, Qt::AlignRight);
  // Both tabs are added with an empty title; applyTexts looks up their positions and fills the
  // titles in.
  tabWidget->addTab(tab_Email, QString());

  tab_Link = named(new QWidget(), "tab_Link");
  auto* verticalLayout_Link = namedLayout(new QVBoxLayout(tab_Link), "verticalLayout_Link");
  auto* verticalLayout_Existing = namedLayout(new QVBoxLayout(), "verticalLayout_Existing");
  verticalLayout_Existing->setSpacing(10);
  verticalLayout_Link->addLayout(verticalLayout_Existing);
  auto* horizontalLayout_ConfigLink = namedLayout(new QHBoxLayout(), "horizontalLayout_ConfigLink");
  horizontalLayout_ConfigLink->setSpacing(0);
  horizontalLayout_ConfigLink->setContentsMargins(0, 0, 0, 0);
  horizontalLayout_ConfigLink->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  button_Configuration = configureButton("button_Configuration", tab_Link);
  horizontalLayout_ConfigLink->addWidget(button_Configuration);
  verticalLayout_Existing->addLayout(horizontalLayout_ConfigLink);
  auto* linkFrame = named(new QFrame(tab_Link), "linkFrame");
  linkFrame->setFrameShape(QFrame::Box);
  // The selector by object name confines the border to the frame itself, so the link field inside
  // does not get one too.
  linkFrame->setStyleSheet(QStringLiteral("QFrame#linkFrame { border: 1px solid #CCC; border-radius: 2px; }"));
  auto* verticalLayout_LinkTxt = namedLayout(new QVBoxLayout(linkFrame), "verticalLayout_LinkTxt");
  linkTxt = named(new QLineEdit(linkFrame), "linkTxt");
  linkTxt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  linkTxt->setMinimumHeight(25);
  linkTxt->setReadOnly(true);
  linkTxt->setEnabled(false);
  linkTxt->setProperty("class", QStringLiteral("Body"));
  verticalLayout_LinkTxt->addWidget(linkTxt);
  verticalLayout_Existing->addWidget(linkFrame);
  auto* horizontalLayout_3 = namedLayout(new QHBoxLayout(), "horizontalLayout_3");
  auto* label_3 = named(new QLabel(tab_Link), "label_3");
  label_3->setPixmap(QPixmap(QStringLiteral(":/icons/info-active")));
  label_3->setMaximumSize(24, 24);
  label_3->setScaledContents(true);
  label_3->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
  label_ShareLinkWarning = named(new QLabel(tab_Link), "label_ShareLinkWarning");
  label_ShareLinkWarning->setFont(QFont(QStringLiteral("Manrope")));
  label_ShareLinkWarning->setTextFormat(Qt::AutoText);
  label_ShareLinkWarning->setWordWrap(false);
  label_ShareLinkWarning->setProperty("class", QStringLiteral("Caption"));
  horizontalLayout_3->addWidget(label_3);
  horizontalLayout_3->addWidget(label_ShareLinkWarning);
  verticalLayout_Existing->addLayout(horizontalLayout_3);
  auto* horizontalLayout_ComboBox = namedLayout(new QHBoxLayout(), "horizontalLayout_ComboBox");
  horizontalLayout_ComboBox->addItem(new QSpacerItem(50, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  accessComboBoxLink = accessCombo("accessComboBoxLink", tab_Link);
  horizontalLayout_ComboBox->addWidget(accessComboBoxLink);
  verticalLayout_Existing->addLayout(horizontalLayout_ComboBox);
  verticalLayout_Existing->addLayout(namedLayout(new QVBoxLayout(), "verticalLayout"));
  verticalLayout_Existing->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  auto* verticalLayout_3 = namedLayout(new QVBoxLayout(), "verticalLayout_3");
  verticalLayout_3->setSpacing(8);
  auto* line = named(new QFrame(tab_Link), "line");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  verticalLayout_3->addWidget(line);
  linkCopyBtn = named(new QPushButton(tab_Link), "linkCopyBtn");
  linkCopyBtn->setMaximumHeight(40);
  linkCopyBtn->setProperty("class", QStringLiteral("Button primary"));
  verticalLayout_3->addWidget(linkCopyBtn, 0, Qt::AlignRight);
  verticalLayout_Existing->addLayout(verticalLayout_3);
  tabWidget->addTab(tab_Link, QString());
  // The e-mail tab was added first and would be the current one, so the link tab is chosen
  // explicitly.
  tabWidget->setCurrentWidget(tab_Link);
}

void ShareLinkEmailWidget::buildRecipientsForm() {
  emailReceivers = named(new QLineEdit(tab_Email), "emailReceivers");
  emailReceivers->setMinimumHeight(40);
  emailReceivers->setFocusPolicy(Qt::StrongFocus);
  emailReceivers->setStyleSheet(QString::fromLatin1(kReceiversSheet));
  verticalLayout_Receivers->addWidget(emailReceivers);

  containerLabelSearchResult = named(new QWidget(tab_Email), "containerLabelSearchResult");
  auto* verticalLayout_Container = namedLayout(new QVBoxLayout(containerLabelSearchResult), "verticalLayout_Container");
  verticalLayout_Container->setContentsMargins(0, 0, 0, 0);
  labelSearchResult = named(new QLabel(containerLabelSearchResult), "labelSearchResult");
  verticalLayout_Container->addWidget(labelSearchResult);
  // Kept in a member while the layout owns it, so the gap below the search result can be changed
  // later without searching the layout.
  searchLineSpacer = new QSpacerItem(5, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  verticalLayout_Container->addItem(searchLineSpacer);
  verticalLayout_Receivers->addWidget(containerLabelSearchResult);

  // Was created in the constructor with the page as parent. Here it moves to the e-mail tab, so it
  // appears and disappears with that tab.
  chipsContainer->setParent(tab_Email);
  usersLayout = namedLayout(new QHBoxLayout(chipsContainer), "usersLayout");
  usersLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout_Receivers->addWidget(chipsContainer);
  // No recipient is chosen yet, so the empty row takes no room in the layout.
  chipsContainer->hide();

  smsInfoLabel->setParent(tab_Email);
  QFont small = smsInfoLabel->font();
  small.setPointSize(8);
  smsInfoLabel->setFont(small);
  smsInfoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  smsInfoLabel->setMaximumHeight(30);
  smsInfoLabel->setWordWrap(true);
  smsInfoLabel->setAlignment(Qt::AlignCenter);
  smsInfoLabel->setStyleSheet(QStringLiteral(
      "color: #991B1B; background-color: #FEE2E2; border-radius: 4px; padding: 4px 8px; margin: 0px;"));
  verticalLayout_Receivers->addWidget(smsInfoLabel);
  smsInfoLabel->hide();
}

// Pairs each widget with its translation key, so a new label or button needs just one more row.
// The form must already be built, because the table copies the member pointers as they are now.
void ShareLinkEmailWidget::applyTexts() {
  const struct {
    QWidget* widget;
    const char* key;
  } texts[] = {
      {label_SelectFiles, "UI_SELECT"},
      {button_SelectFiles, "UI_TRANSFER_FILE_BTN"},
      {label_Choice, "UI_CHOICE"},
      {button_SelectFolders, "UI_TRANSFER_FOLDER_BTN"},
      {button_ConfigurationEmail, "CVV2_CONFIGURE"},
      {addReceiversLabel, "CV_GUI_ADD_RECEIVERS_LABEL"},
      {emailObjectLabel, "CV_GUI_EMAIL_OBJECT"},
      {emailObjectNotification, "CV_GUI_EMAIL_OBJECT_WARNING"},
      {emailBodyLabel, "CV_GUI_EMAIL_BODY"},
      {emailSendBtn, "CV_GUI_EMAIL_SEND"},
      {button_Configuration, "CVV2_CONFIGURE"},
      {label_ShareLinkWarning, "CVV2_SHARE_LINK_WARNING"},
      {linkCopyBtn, "CVV2_COPY_LINK"},
  };
  // Labels and buttons share no common setText, hence the two casts; a widget that is neither
  // would pass through the loop without getting a text.
  for (const auto& t : texts) {
    const QString text = tr_key(t.key);
    if (auto* l = qobject_cast<QLabel*>(t.widget)) l->setText(text);
    if (auto* b = qobject_cast<QAbstractButton*>(t.widget)) b->setText(text);
  }
  emailSubject->setPlaceholderText(tr_key("CV_GUI_EMAIL_OBJECT"));
  emailReceivers->setPlaceholderText(tr_key("CV_GUI_ADD_RECEIVERS_EDIT"));
  tabWidget->setTabText(tabWidget->indexOf(tab_Email), tr_key("CVV2_SHARE_EMAIL"));
  tabWidget->setTabText(tabWidget->indexOf(tab_Link), tr_key("CVV2_SHARE_LINK"));
}

void ShareLinkEmailWidget::setupPage() {
  buildForm();
  applyTexts();
  // Measures the button's text, so it has to come after applyTexts; before that, the width would
  // be computed for an empty label.
  fitButtonWidth(button_Configuration);
  fitButtonWidth(button_ConfigurationEmail);
  fillAccessComboBoxes();
  updateSendButtonState();
  labelSearchResult->hide();
  containerLabelSearchResult->hide();

  // Drawn at 32 by 32 although the buttons start with 16 pixel icons: the icon is scaled down at
  // first, and larger sizes set by applyScreenScale have more detail to draw on.
  const QIcon configure(tintedSvgPixmap(QStringLiteral(":/icons/configuration-40"), QColor("#185AB4"), 32, 32));
  button_Configuration->setIcon(configure);
  button_ConfigurationEmail->setIcon(configure);
  optionsPage->setGeneratePasswordIcon(
      QIcon(tintedSvgPixmap(QStringLiteral(":/icons/random_password_32"), QColor("blue"), 32, 32)));

  scrollArea_DragDrop->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  linkTxt->setEnabled(false);
  // Sets the key that refreshUrl puts into the address, so it has to run before the constructor's
  // first refreshUrl.
  generateKey();
  setAcceptDrops(true);

  // Recipients: the completer offers what the search found; the chips show who was chosen.
  completer->setModel(completerModel);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  // Keeps the rows in the order the model gives them. The completer makes no assumption that they
  // are sorted, which it would otherwise use to shorten its search.
  completer->setModelSorting(QCompleter::UnsortedModel);
  // Matches the typed text anywhere in an entry, so typing mart also keeps an entry that begins
  // with another word.
  completer->setFilterMode(Qt::MatchContains);
  completer->popup()->setItemDelegate(new UserItemDelegate(this));
  emailReceivers->setCompleter(completer);
  emailReceivers->setFocusPolicy(Qt::StrongFocus);
  forwardButton->setIcon(QIcon(QStringLiteral(":/icons/move_forward_28")));
  forwardButton->setFlat(true);
  forwardButton->setStyleSheet(QString::fromLatin1(kBorderlessButton));
  forwardButton->hide();
  searchTimer->setSingleShot(true);

  // The options can be taller than the page, so they go into a scroll area of their own;
  // onConfigureButtonClicked brings that area, not optionsPage itself, to the front.
  optionsScrollArea = named(new QScrollArea(this), "configScrollArea");
  optionsScrollArea->setWidgetResizable(true);
  optionsScrollArea->setFrameShape(QFrame::NoFrame);
  optionsScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  optionsScrollArea->setStyleSheet(
      QStringLiteral("QScrollArea#configScrollArea { background: transparent; border: none; padding: 0px; }"));
  // The scroll area takes over ownership of the options page, which until now was a direct child
  // of this widget.
  optionsScrollArea->setWidget(optionsPage);
  stackedWidget->addWidget(optionsScrollArea);
  // It is a child of the page but in no layout and not in the stack, so without this it would
  // appear on top of the form as soon as the page is shown.
  selectedUsersPage->hide();
}

// Draws keyLength characters, each one of 62. With the default length of 32 that is about 190
// bits. The finished key goes into the link at once, but the visible address follows only with the
// next refreshUrl.
void ShareLinkEmailWidget::generateKey() {
  // The key is what protects a link: it comes from the system's secure source, each character
  // drawn without bias.
  constexpr quint32 alphabet = sizeof(kKeyAlphabet) - 1;
  QString key;
  key.reserve(keyLength);
  for (int i = 0; i < keyLength; ++i)
    key += QLatin1Char(kKeyAlphabet[QRandomGenerator::system()->bounded(alphabet)]);
  link.key = key;
}

void ShareLinkEmailWidget::connectSignals() {
  // A process may have no screen, for which Qt returns null. In that case the page keeps its
  // initial sizes.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ShareLinkEmailWidget::applyScreenScale);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ShareLinkEmailWidget::adjustButtonSize);
  }
  connect(linkCopyBtn, &QPushButton::clicked, this, &ShareLinkEmailWidget::requestLinkCopy);
  connect(button_SelectFiles, &QPushButton::clicked, this, &ShareLinkEmailWidget::selectFile);
  connect(button_SelectFolders, &QPushButton::clicked, this, &ShareLinkEmailWidget::selectFolder);
  // The number tells onConfigureButtonClicked which tab asked, 1 for the link tab and 2 for the
  // e-mail tab, because the two offer different options.
  connect(button_Configuration, &QToolButton::clicked, this, [this] { onConfigureButtonClicked(1); });
  connect(button_ConfigurationEmail, &QToolButton::clicked, this, [this] { onConfigureButtonClicked(2); });
  // The address display follows the link tab's access box; the e-mail tab's box is not connected
  // here and is read when its value is needed.
  connect(accessComboBoxLink, &QComboBox::currentTextChanged, this, &ShareLinkEmailWidget::refreshUrl);
  connect(optionsPage, &ConfigurationShareWidget::moveBackClicked, this, &ShareLinkEmailWidget::onMoveBackClicked);
  connect(optionsPage, &ConfigurationShareWidget::randomPasswordRequested, this,
          &ShareLinkEmailWidget::randomPasswordRequested);
  connect(optionsPage, &ConfigurationShareWidget::shareNameChanged, this, &ShareLinkEmailWidget::handleShareNameChanged);
  connect(optionsPage, &ConfigurationShareWidget::expirationDateChanged, this,
          &ShareLinkEmailWidget::handleExpirationDateTimeChanged);
  connect(optionsPage, &ConfigurationShareWidget::downloadNotificationToggled, this,
          &ShareLinkEmailWidget::handleDownloadNotificationToggled);
  connect(optionsPage, &ConfigurationShareWidget::singleDownloadToggled, this,
          &ShareLinkEmailWidget::handleSingleDownloadToggled);
  connect(optionsPage, &ConfigurationShareWidget::protectionToggled, this,
          &ShareLinkEmailWidget::handleProtectionToggled);
  connect(optionsPage, &ConfigurationShareWidget::passwordProtectionToggled, this,
          &ShareLinkEmailWidget::handlePasswordProtectionToggled);
  connect(optionsPage, &ConfigurationShareWidget::smsProtectionToggled, this,
          &ShareLinkEmailWidget::handleSmsProtectionToggled);
  connect(optionsPage, &ConfigurationShareWidget::passwordChanged, this, &ShareLinkEmailWidget::handlePasswordChanged);

  connect(emailReceivers, &QLineEdit::textChanged, this, &ShareLinkEmailWidget::onEmailReceiversTextChanged);
  // QCompleter has two activated signals, one with the text and one with a model index; the
  // overload picks the text.
  connect(completer, QOverload<const QString&>::of(&QCompleter::activated), this,
          &ShareLinkEmailWidget::onCompleterActivated);
  connect(emailSendBtn, &QPushButton::clicked, this, &ShareLinkEmailWidget::requestEmailSend);
  connect(forwardButton, &QPushButton::clicked, this, &ShareLinkEmailWidget::showSelectedUsersWidget);
  connect(selectedUsersPage, &SelectedUsersWidget::userRemoved, this, &ShareLinkEmailWidget::removeSelectedUser);
  connect(selectedUsersPage, &SelectedUsersWidget::returnToEmailWidget, this,
          &ShareLinkEmailWidget::onReturnToEmailWidgetClicked);
  connect(emailSubject, &QLineEdit::textChanged, this, &ShareLinkEmailWidget::updateSendButtonState);
  // The text is read when the timer fires, not when it was started, so the search uses what stands
  // in the field after the typing has paused.
  connect(searchTimer, &QTimer::timeout, this, [this] { emit userSearchRequested(emailReceivers->text()); });
}

// ---- access ----------------------------------------------------------------------------------

void ShareLinkEmailWidget::fillAccessComboBoxes() {
  fillAccessComboBox(accessComboBoxLink);
  fillAccessComboBox(accessComboBoxEmail);
}

// Fills one box from a fixed table. Both boxes go through here, so a given choice has the same
// index in each, and setModifyEnabled relies on that when it looks up an index in one box and uses
// it in both.
void ShareLinkEmailWidget::fillAccessComboBox(QComboBox* combo) {
  const struct {
    const char* key;
    ShareLinkEmail::Flags value;
  } choices[] = {{"CV_GUI_COMBOBOX_RIGHT_PREVIEW_ONLY", ShareLinkEmail::PreviewOnly},
                 {"CV_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY", ShareLinkEmail::DownloadOnly},
                 {"CV_GUI_COMBOBOX_RIGHT_PREVIEW_AND_DOWNLOAD", ShareLinkEmail::PreviewAndDownload},
                 {"CV_GUI_COMBOBOX_RIGHT_MODIFY", ShareLinkEmail::Modify}};
  for (const auto& c : choices) {
    const QString text = tr_key(c.key);
    // Runs once for each box with the same texts, so the second pass writes the same entries
    // again. The map is keyed by translated text, which means the four texts have to differ in
    // every language for accessOf to tell them apart.
    accessByText.insert(text, c.value);
    combo->addItem(QIcon(), text, QVariant::fromValue<ShareLinkEmail::Flags>(c.value));
  }
  // Looked up by text instead of a fixed index, so the preset survives a change in the order of
  // the table. It has to follow the loop, as the box is empty before.
  const int preset = combo->findText(tr_key("CV_GUI_COMBOBOX_RIGHT_PREVIEW_AND_DOWNLOAD"), Qt::MatchExactly);
  if (preset >= 0) combo->setCurrentIndex(preset);
  combo->setItemDelegate(new RightAlignDelegate(this));
  // A combo box cannot align its closed text by itself; giving it a line edit makes that possible.
  // The line edit also makes the box editable, so it is set read-only to limit the user to the
  // listed choices.
  auto* editor = new QLineEdit(combo);
  combo->setLineEdit(editor);
  editor->setAlignment(Qt::AlignRight);
  editor->setReadOnly(true);
  QFont font = combo->font();
  shrinkByOne(font);
  font.setBold(true);
  font.setFamily(QStringLiteral("Manrope"));
  editor->setFont(font);
  editor->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  combo->setMinimumWidth(200);
  combo->setMinimumContentsLength(20);
  combo->setStyleSheet(QString::fromLatin1(kComboSheet));
}

ShareLinkEmail::Flags ShareLinkEmailWidget::accessOf(const QComboBox* combo) const {
  // A text that is not in the map falls back to preview and download, the same choice the boxes
  // start with.
  return accessByText.value(combo->currentText(), ShareLinkEmail::PreviewAndDownload);
}

ShareLinkEmail::Flags ShareLinkEmailWidget::currentAccessFlag() const { return accessOf(accessComboBoxLink); }

// Switches the modify entry on or off in both boxes. Disabling an entry does not deselect it in
// Qt, so a box standing on it is moved to preview and download. In the link tab that change also
// triggers refreshUrl, which updates the link's access.
void ShareLinkEmailWidget::setModifyEnabled(bool enabled) {
  const int at = accessComboBoxLink->findData(QVariant::fromValue<ShareLinkEmail::Flags>(ShareLinkEmail::Modify));
  if (at < 0) return;
  for (QComboBox* combo : {accessComboBoxLink, accessComboBoxEmail}) {
    // Individual entries can be disabled only through the item model, which is the model a combo
    // box has by default; with another model the cast gives null and the entry stays as it is.
    if (auto* model = qobject_cast<QStandardItemModel*>(combo->model()))
      if (QStandardItem* entry = model->item(at)) entry->setEnabled(enabled);
    // A choice the user can no longer make does not stay chosen.
    if (!enabled && combo->currentIndex() == at) {
      const int fallback = combo->findData(QVariant::fromValue<ShareLinkEmail::Flags>(ShareLinkEmail::PreviewAndDownload));
      if (fallback >= 0) combo->setCurrentIndex(fallback);
    }
  }
}

void ShareLinkEmailWidget::restrictModifyAccess(bool canEdit) {
  // Works in one direction only. One item without edit rights takes the choice away for the whole
  // share, and an editable item added later must not bring it back. Only refreshModifyAccess,
  // which looks at all items, may enable it again.
  if (!canEdit) setModifyEnabled(false);
}

void ShareLinkEmailWidget::refreshModifyAccess() {
  // Starts from true, so an empty list allows modifying again. A line without a canEdit property
  // counts as editable as well. For example, with one editable and one read-only item the result
  // is false, and removing the read-only one turns it back to true.
  bool allEditable = true;
  for (const auto& entry : items)
    allEditable = allEditable && entry.second->properties.value(QStringLiteral("canEdit"), true).toBool();
  setModifyEnabled(allEditable);
}

// Builds the address afresh from the stored configuration, the access box and the key, so it can
// be called after any change. With SSL on port 443 the port is left out, while port 8443 is
// written as :8443 after the host.
void ShareLinkEmailWidget::refreshUrl() {
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  QString url = config.useSsl ? QStringLiteral("https://") : QStringLiteral("http://");
  url += QString::fromStdString(config.apiHost);
  const bool defaultPort = (config.useSsl && config.port == 443) || (!config.useSsl && config.port == 80);
  if (!defaultPort) url += QLatin1Char(':') + QString::number(config.port);
  link.flags = currentAccessFlag();
  // The host setting may already end in a slash. Without this test the address would get a second
  // one, or none at all when the host has no slash or a port was appended.
  if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
  url += QStringLiteral("#share/") + link.key;
  linkTxt->setText(url);
  linkTxt->setCursorPosition(0);  // the address reads from its start
}

// ---- items -----------------------------------------------------------------------------------

void ShareLinkEmailWidget::addFileItem(const SharedItem& item, const QString& path) { addItem(item, path); }
void ShareLinkEmailWidget::addFolderItem(const SharedItem& item, const QString& path) { addItem(item, path); }

// Adds one line to the list for a file or a folder. The order inside matters at two points: the
// line gets its properties before it enters the map that refreshModifyAccess reads, and itemCount
// grows only after it has served as the insertion index.
void ShareLinkEmailWidget::addItem(const SharedItem& item, const QString& path) {
  auto* line = new LinkItemWidget(scrollAreaWidgetContents_DragDrop);
  const QString sizeText = QString::fromStdString(format_size(item.size));
  // The next file or folder picker opens at the path of the item added last.
  lastDirectory = path;
  line->setId(static_cast<std::uint64_t>(item.id));
  line->setItem(item.name, !item.isFolder, sizeText, false);
  line->properties = QVariantMap{{QStringLiteral("canEdit"), item.canEdit}};
  items[static_cast<qulonglong>(item.id)] = line;
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  scrollAreaWidgetContents_DragDrop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  scrollArea_DragDrop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  verticalLayout_FilesFolders->setSizeConstraint(QLayout::SetMinimumSize);
  // itemCount is the number of lines already at the top of the layout, so it is also the index
  // just behind them. The first line goes in at 0 and pushes the spacer to 1, the second goes in
  // at 1, and the picker buttons stay below.
  verticalLayout_FilesFolders->insertWidget(itemCount, line);
  // The line does not remove itself. Its request leaves the page as folderRemoved or fileRemoved,
  // the controller drops the item from the share, and the same signal then reaches
  // handleFolderRemoved or handleFileRemoved, which removes the line.
  if (item.isFolder)
    connect(line, &LinkItemWidget::deletionRequested, this, &ShareLinkEmailWidget::folderRemoved);
  else
    connect(line, &LinkItemWidget::deletionRequested, this, &ShareLinkEmailWidget::fileRemoved);
  ++itemCount;
  refreshUrl();
  restrictModifyAccess(item.canEdit);
}

LinkItemWidget* ShareLinkEmailWidget::itemWidget(qulonglong id) const {
  // Uses find instead of the index operator, which would insert a null entry for an unknown id and
  // later crash refreshModifyAccess.
  auto it = items.find(id);
  return it == items.end() ? nullptr : it->second;
}

void ShareLinkEmailWidget::removeItem(qulonglong id) {
  auto it = items.find(id);
  if (it != items.end()) {
    LinkItemWidget* line = it->second;
    verticalLayout_FilesFolders->removeWidget(line);
    line->hide();
    // The request comes from a signal of this very line, so deleting it at once would destroy the
    // sender while its signal is still being delivered. Hiding it first makes it vanish
    // immediately.
    line->deleteLater();
    items.erase(it);
    // Stays inside the branch: an unknown id must not lower the count, or the next line would be
    // inserted in the middle of the list.
    --itemCount;
  }
  refreshUrl();
  refreshModifyAccess();
}

void ShareLinkEmailWidget::handleFileRemoved(qulonglong id) { removeItem(id); }
void ShareLinkEmailWidget::handleFolderRemoved(qulonglong id) { removeItem(id); }

void ShareLinkEmailWidget::selectFile() {
  // Every file: a name without a dot is a file too here.
  const QStringList chosen = QFileDialog::getOpenFileNames(this, tr_key("CVV2_SELECT_FILES_TITLE"), lastDirectory,
                                                           tr_key("CVV2_ALL_FILES_FILTER") + QStringLiteral(" (*)"));
  // A cancelled picker returns an empty list, so nothing is emitted. The item is not added to the
  // list here; the controller resolves the path first and then calls addFileItem or addFolderItem.
  for (const QString& file : chosen) emit newFileAdded(QFileInfo(file).absoluteFilePath());
}

void ShareLinkEmailWidget::selectFolder() {
  const QString chosen = QFileDialog::getExistingDirectory(this, tr_key("CVV2_SELECT_FOLDER_TITLE"), lastDirectory,
                                                           QFileDialog::ShowDirsOnly);
  if (!chosen.isEmpty()) emit newFolderAdded(QFileInfo(chosen).absoluteFilePath());
}

void ShareLinkEmailWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Accepts anything that carries URLs, because at this point the user only needs to see that
  // dropping is possible. Which of them are usable is decided one by one in dropEvent.
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    event->ignore();
}

void ShareLinkEmailWidget::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    // Links dragged from a browser are URLs too, but they name nothing on this disk, so they are
    // passed over while the other entries of the same drop still count.
    if (!url.isLocalFile()) continue;
    const QFileInfo info(QFileInfo(url.toLocalFile()).absoluteFilePath());
    // A path that no longer exists is neither a directory nor a file and is left out.
    if (info.isDir())
      emit newFolderAdded(info.absoluteFilePath());
    else if (info.isFile())
      emit newFileAdded(info.absoluteFilePath());
  }
}

// ---- options ---------------------------------------------------------------------------------

QDateTime ShareLinkEmailWidget::withinLimit(const QDateTime& date) const {
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime limit = now.addDays(expirationLimitDays);
  // A date outside the range becomes the latest date allowed, not the nearest end: yesterday turns
  // into the limit, just as a date far beyond it does. A date inside the range is returned
  // unchanged.
  return date < now || date > limit ? limit : date;
}

void ShareLinkEmailWidget::setExpirationDate(const QDateTime& date) {
  optionExpiration = date;
  // The link carries the date even when the user never opens the options.
  if (date.isValid()) link.expirationDate = withinLimit(date);
  // Sends the options page's own signal to run the same path as a change made by the user:
  // handleExpirationDateTimeChanged stores the date and writes it into the options page.
  emit optionsPage->expirationDateChanged(date);
}

void ShareLinkEmailWidget::setGeneratedPassword(const QString& password) {
  // The field belongs to the options page and is found by its object name. If that name changes,
  // the lookup returns null and a generated password is dropped without an error.
  if (auto* field = optionsPage->findChild<QLineEdit*>(QStringLiteral("lineEditPassword")))
    field->setText(password);
}

void ShareLinkEmailWidget::onConfigureButtonClicked(int tab) {
  // Any other number opens the options with the availability left as it was.
  if (tab == 1 || tab == 2) {
    const QComboBox* combo = tab == 1 ? accessComboBoxLink : accessComboBoxEmail;
    const bool downloadOnly = combo->currentText().trimmed() == tr_key("CV_GUI_COMBOBOX_RIGHT_DOWNLOAD_ONLY");
    // Single download is offered only where the recipient can do nothing but download, and the SMS
    // option only for the e-mail tab, the one that has recipients.
    optionsPage->setSingleDownloadAvailable(downloadOnly);
    optionsPage->setSmsProtectionAvailable(tab == 2);
  }
  // The options page is kept between visits, so without this it would reopen at the place where it
  // was last scrolled to.
  optionsScrollArea->verticalScrollBar()->setValue(0);
  stackedWidget->setCurrentWidget(optionsScrollArea);
}

// Carries the choices made on the options page over into the link. The handlers further down only
// remember each choice; this is the step that makes it count. The signals emitted on optionsPage
// along the way return to those handlers, which store the same value again, so no loop arises.
void ShareLinkEmailWidget::onMoveBackClicked() {
  stackedWidget->setCurrentWidget(shareLinkPage);
  if (!optionExpiration.isNull()) {
    // Checked again on leaving, because the date may have been valid when it was picked and have
    // passed while the options were open.
    optionExpiration = withinLimit(optionExpiration);
    link.expirationDate = optionExpiration;
    emit optionsPage->expirationDateChanged(optionExpiration);
  }
  // Only a protected link carries a password: switching protection off empties it.
  const bool byPassword = optionProtection && optionPasswordProtection;
  // The general protection switch rules over both kinds: a password or SMS box that is still
  // ticked has no effect while the switch is off.
  const bool bySms = optionProtection && optionSmsProtection;
  if (!byPassword) {
    link.password.clear();
  } else if (!optionPassword.isEmpty()) {
    link.password = optionPassword;
    emit optionsPage->passwordChanged(optionPassword);
  }
  const ShareLinkEmail::Flags access = currentAccessFlag();
  // The access may have been changed after single download was ticked, so the tick counts only
  // while the choice is download only.
  const bool single = optionSingleDownload && access == ShareLinkEmail::DownloadOnly;
  // Assigned first to start from the access alone; the options are then added to it as separate
  // flags. Download only with password protection and a notification thus gives three values
  // joined in one field.
  link.flags = access;
  if (byPassword) link.flags |= ShareLinkEmail::PasswordProtection;
  if (bySms) link.flags |= ShareLinkEmail::SmsProtection;
  if (optionDownloadNotification) link.flags |= ShareLinkEmail::DownloadNotification;
  if (single) link.flags |= ShareLinkEmail::SingleDownload;
  if (optionDownloadNotification) {
    link.downloadNotification = true;
    emit optionsPage->downloadNotificationToggled(true);
  }
  if (single) {
    link.singleDownload = true;
    emit optionsPage->singleDownloadToggled(true);
  }
  if (!optionName.isEmpty()) {
    link.name = optionName;
    emit optionsPage->shareNameChanged(optionName);
  }
  // Sent after every field above is settled. The controller's save copies the link at this moment,
  // so a later change on this page does not reach that copy.
  emit saveRequested(link);
  rebuildRecipientChips();
}

// This handler and the toggles below only store what the user set. The link itself stays untouched
// until onMoveBackClicked weighs the choices against each other.
void ShareLinkEmailWidget::handleShareNameChanged(const QString& name) { optionName = name; }
void ShareLinkEmailWidget::handleExpirationDateTimeChanged(const QDateTime& date) {
  optionExpiration = date;
  // Writing the date into the options page could make it announce the change again and lead
  // straight back here. The blocker silences it until the end of this method.
  const QSignalBlocker quiet(optionsPage);
  optionsPage->setExpirationDate(date);
}
void ShareLinkEmailWidget::handleDownloadNotificationToggled(bool on) { optionDownloadNotification = on; }
void ShareLinkEmailWidget::handleSingleDownloadToggled(bool on) { optionSingleDownload = on; }
void ShareLinkEmailWidget::handleProtectionToggled(bool on) { optionProtection = on; }
void ShareLinkEmailWidget::handlePasswordProtectionToggled(bool on) { optionPasswordProtection = on; }
void ShareLinkEmailWidget::handleSmsProtectionToggled(bool on) { optionSmsProtection = on; }
void ShareLinkEmailWidget::handlePasswordChanged(const QString& password) { optionPassword = password; }

// The address goes along with the link because the controller puts that very text on the
// clipboard, after exchanging the key at its end if the platform chose another.
void ShareLinkEmailWidget::requestLinkCopy() { emit linkCopyRequested(link, linkTxt->text()); }

// Called with true before a platform request and with false from its answer. The copy button
// simply follows, while the send button is handed back to updateSendButtonState, which also runs
// whenever the subject changes, so the end of a request alone does not switch it on.
void ShareLinkEmailWidget::setBusy(bool on) {
  busyNow = on;
  linkCopyBtn->setEnabled(!on);
  if (on)
    emailSendBtn->setEnabled(false);
  else
    updateSendButtonState();
}

void ShareLinkEmailWidget::setDefaultEmailBody(const accountinfos* account) {
  QString text = tr_key("CV_GUI_EMAIL_DEFAULT_BODY");
  // Without account data the body ends after the translated text, with no name below it.
  if (account) text += account->firstname + QLatin1Char(' ') + account->lastname;
  emailBody->setPlainText(text);
  // Alignment in a text edit belongs to the current paragraph, so it is set again after the text
  // has been replaced.
  emailBody->setAlignment(Qt::AlignLeft);
}

// ---- scaling ---------------------------------------------------------------------------------

void ShareLinkEmailWidget::fitButtonWidth(QToolButton* button) {
  QFont font = button->font();
  font.setFamily(QStringLiteral("Nunito Sans"));
  font.setWeight(75);
  font.setPointSize(14);
  // The font is set on the button and also used for measuring; measuring with any other font would
  // cut the text off or leave a gap.
  button->setFont(font);
  const QFontMetrics metrics(font);
  button->setFixedWidth(metrics.boundingRect(button->text()).width() + button->iconSize().width() +
                        style()->pixelMetric(QStyle::PM_ToolBarItemSpacing) + 10);
}

void ShareLinkEmailWidget::adjustButtonSize() {
  fitButtonWidth(button_Configuration);
  fitButtonWidth(button_ConfigurationEmail);
}

// Scales the spacing of a widget's layout and then does the same for the widgets placed in it.
// Suppose the first spacing was 8: a factor of 1.25 gives 10, and a later factor of 1.5 gives 12,
// not 15.
void ShareLinkEmailWidget::scaleLayoutSpacing(QWidget* widget, double factor) {
  QLayout* layout = widget->layout();
  if (!layout) return;
  // From the spacing first seen, so that scale after scale never compounds.
  QVariant base = layout->property("baseSpacing");
  if (!base.isValid()) {
    base = layout->spacing();
    // Stored on the layout as a dynamic property, so the original value lives exactly as long as
    // the layout and needs no separate table.
    layout->setProperty("baseSpacing", base);
  }
  layout->setSpacing(static_cast<int>(std::lround(base.toInt() * factor)));
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* child = layout->itemAt(i)->widget()) scaleLayoutSpacing(child, factor);
}

void ShareLinkEmailWidget::applyScreenScale() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // 96 dots per inch count as a scale of 1. At 120 the factor is 1.25: icons become 40 pixels, the
  // drop area's minimum 250 by 125 and the tabs' minimum 500 by 375.
  const double s = screen->logicalDotsPerInch() / 96.0;
  QFont scaled = font();
  // Computed from the size saved in the constructor, not from the current font, so repeated screen
  // changes do not add up. A font sized in pixels has no positive base and keeps its size.
  if (basePointSize > 0) scaled.setPointSizeF(basePointSize * s);
  setFont(scaled);
  const int icon = static_cast<int>(std::lround(32 * s));
  button_Configuration->setIconSize(QSize(icon, icon));
  button_ConfigurationEmail->setIconSize(QSize(icon, icon));
  scrollArea_DragDrop->setMinimumSize(static_cast<int>(std::lround(200 * s)), static_cast<int>(std::lround(100 * s)));
  tabWidget->setMinimumSize(static_cast<int>(std::lround(400 * s)), static_cast<int>(std::lround(300 * s)));
  scaleLayoutSpacing(this, s);
  // Comes after the new icon sizes, which are part of the width it computes.
  fitButtonWidth(button_Configuration);
  fitButtonWidth(button_ConfigurationEmail);
}

void ShareLinkEmailWidget::resize() {
  QWidget* top = window();
  // adjustSize changes both dimensions, so the width is saved first and put back afterwards. The
  // window ends up with the height its contents ask for and the width the user already had.
  const int width = top->width();
  top->adjustSize();
  top->resize(width, top->height());
}

// Draws an SVG resource in a single colour. The drawing supplies only the shape, through its
// transparency; its own colours are replaced. A resource that cannot be opened gives a null
// pixmap, which makes an empty icon instead of an error.
QPixmap ShareLinkEmailWidget::tintedSvgPixmap(const QString& resource, const QColor& colour, int width, int height) {
  init_gui_resources();
  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QPixmap();
  QSvgRenderer renderer(file.readAll());
  const qreal r = qApp ? qApp->devicePixelRatio() : 1.0;
  // Drawn in real pixels: 32 by 32 on a screen with ratio 1.5 becomes an image of 48 by 48.
  // Setting the ratio on the finished pixmap makes it take up 32 by 32 again in the layout, but
  // sharp.
  const QSize pixels(static_cast<int>(std::lround(width * r)), static_cast<int>(std::lround(height * r)));
  QImage drawn(pixels, QImage::Format_ARGB32);
  drawn.fill(Qt::transparent);
  {
    // The painter lives in its own block, so it has finished with the image before the image is
    // used as a source below.
    QPainter painter(&drawn);
    renderer.render(&painter);
  }
  QImage tinted(pixels, QImage::Format_ARGB32);
  tinted.fill(Qt::transparent);
  {
    QPainter painter(&tinted);
    // Source mode copies the drawing together with its transparency instead of blending it, which
    // leaves an exact mask for the next step.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, drawn);
    // From here on the fill takes the colour from the brush and the opacity from what is already
    // there. Empty pixels stay empty, and a half-transparent edge becomes the new colour at half
    // strength, so the outline stays smooth.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), colour);
  }
  QPixmap out = QPixmap::fromImage(tinted);
  out.setDevicePixelRatio(r);
  return out;
}

// ---- toast -----------------------------------------------------------------------------------

void ShareLinkEmailWidget::showToast(const QString& text, const QColor& colour) {
  // The windows are closed before the toast is made, so the new toast is not among them. Closing
  // the share dialog also ends its controller, through the finished signal connected in
  // buildDialog.
  for (QWidget* w : QApplication::topLevelWidgets()) w->close();
  sharing_toast::show(text, colour);
}
