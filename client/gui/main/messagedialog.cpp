/*
 * Builds the program's message box and offers it to other code through an interface with a
 * non-blocking and a blocking call. The constructor creates every widget first, then fills in
 * texts by type, hides the buttons not asked for and folds the details away. Whether the details
 * show hangs on the checked state of their button, which both a click and setDetails() change
 * before updateDetails() applies it. The dialog deletes itself on closing, so callers must not
 * keep a plain pointer to it.
 */
#include "main/messagedialog.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSvgWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "api/messagedialogs.h"
#include "runtime/translations.h"

MessageDialog::MessageDialog(int type, int buttons, const QString& text, QWidget* parent)
    : StyleSheetDialog(parent, {Qt::WA_DeleteOnClose}) {
  setupUi();
  // The system's title bar and border go; the styled frame from setupUi() draws the border
  // instead. Changing window flags hides a visible window, so this belongs before the first show.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setModal(true);
  setWindowTitle(QStringLiteral("  "));
  brandLogo->load(QStringLiteral(":/icons/logo"));
  message->setText(text);
  // Both tables are indexed by the type's value and must keep the order of the Info to Error
  // constants.
  static const char* const kTitles[] = {"POPUP_INFO", "POPUP_ALERT", "POPUP_ERROR"};
  static const char* const kIcons[] = {":/icons/info", ":/icons/warning", ":/icons/error"};
  // A type outside the range loads no icon and leaves the title label as setupUi() set it.
  if (type >= Info && type <= Error) {
    icon->load(QLatin1String(kIcons[type]));
    title->setText(translate_key(QLatin1String(kTitles[type])));
  }
  okBtn->setText(translate_key(QStringLiteral("MSGBOX_OK")));
  cancelBtn->setText(translate_key(QStringLiteral("MSGBOX_CANCEL")));
  continueBtn->setText(translate_key(QStringLiteral("MSGBOX_CONTINUE")));
  detailBtn->setText(translate_key(QStringLiteral("MSGBOX_DETAILS")));
  // The buttons argument is a bit mask: Ok | Cancel leaves those two and hides the continue
  // button.
  if (!(buttons & Ok)) okBtn->hide();
  if (!(buttons & Cancel)) cancelBtn->hide();
  if (!(buttons & Continue)) continueBtn->hide();
  // Slots run in the order they were connected, so the scroll area has already followed the click,
  // through the connection made in setupUi(), when updateDetails() hides the button and fits the
  // size.
  connect(detailBtn, &QPushButton::clicked, this, &MessageDialog::updateDetails);
  // Starts with no details: this hides the details button and the scroll area until a caller
  // supplies text.
  setDetails(QString());
  adjustSize();
}

// Creates the widgets and their fixed connections. It must run before the rest of the constructor,
// which uses the widget pointers it sets. Object names and the "class" property are what Qt style
// sheet selectors can match, so renaming one may lose its styling.
void MessageDialog::setupUi() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("MessageBox"));
  resize(360, 287);
  setMinimumWidth(360);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setStyleSheet(QString());

  gridLayout = new QGridLayout(this);
  gridLayout->setObjectName(QStringLiteral("gridLayout"));
  gridLayout->setContentsMargins(0, 0, 0, 0);
  frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setStyleSheet(
      QStringLiteral("QFrame#frame { background-color: #FFFFFF; border: 1px solid #D1D5DB; border-radius: 8px; }"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  gridLayout->addWidget(frame, 0, 0);

  verticalLayout_2 = new QVBoxLayout(frame);
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(12);
  verticalLayout_2->setContentsMargins(20, 20, 20, 20);

  brandLayout = new QHBoxLayout();
  brandLayout->setObjectName(QStringLiteral("brandLayout"));
  brandLayout->setSpacing(8);
  brandLogo = new QSvgWidget(frame);
  brandLogo->setObjectName(QStringLiteral("brandLogo"));
  brandLogo->setFixedSize(22, 22);
  brandLayout->addWidget(brandLogo);
  brandName = new QLabel(QStringLiteral("Quelt Dadaz"), frame);
  brandName->setObjectName(QStringLiteral("brandName"));
  brandName->setProperty("class", QStringLiteral("Body2_sb"));
  brandLayout->addWidget(brandName);
  // The expanding spacer takes the spare width and keeps the logo and name on the left.
  brandLayout->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout_2->addLayout(brandLayout);

  brandSeparator = new QFrame(frame);
  brandSeparator->setObjectName(QStringLiteral("brandSeparator"));
  brandSeparator->setFrameShape(QFrame::HLine);
  brandSeparator->setStyleSheet(
      QStringLiteral("QFrame { border: none; background-color: #ECECEC; min-height: 1px; max-height: 1px; }"));
  verticalLayout_2->addWidget(brandSeparator);

  horizontalLayout_3 = new QHBoxLayout();
  horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
  icon = new QSvgWidget(frame);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setFixedSize(30, 30);
  horizontalLayout_3->addWidget(icon, 0, Qt::AlignVCenter);
  title = new QLabel(QStringLiteral("title"), frame);
  title->setObjectName(QStringLiteral("title"));
  title->setProperty("class", QStringLiteral("Heading2"));
  horizontalLayout_3->addWidget(title, 0, Qt::AlignVCenter);
  horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout_2->addLayout(horizontalLayout_3);

  message = new QLabel(frame);
  message->setObjectName(QStringLiteral("message"));
  message->setWordWrap(true);
  message->setProperty("class", QStringLiteral("Body"));
  // Messages carry file names: never read as markup.
  message->setTextFormat(Qt::PlainText);
  verticalLayout_2->addWidget(message, 1);

  scrollArea = new QScrollArea(frame);
  scrollArea->setObjectName(QStringLiteral("scrollArea"));
  scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea->setWidgetResizable(true);
  scrollAreaWidgetContents = new QWidget();
  scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
  scrollAreaWidgetContents->setMinimumSize(0, 0);
  verticalLayout = new QVBoxLayout(scrollAreaWidgetContents);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  detailText = new QTextBrowser(scrollAreaWidgetContents);
  detailText->setObjectName(QStringLiteral("detailText"));
  detailText->setFrameShape(QFrame::NoFrame);
  detailText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  detailText->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  verticalLayout->addWidget(detailText);
  scrollArea->setWidget(scrollAreaWidgetContents);
  // Against the message's stretch of 1, this factor gives practically all spare height to the
  // details while they are open. Hidden, the area takes no part in the layout.
  verticalLayout_2->addWidget(scrollArea, 999999999);

  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // Buttons appear from left to right in the order of these calls, between two expanding spacers
  // that centre them.
  const auto button = [&](const char* name, const char* cls) {
    auto* b = new QPushButton(frame);
    b->setObjectName(QLatin1String(name));
    b->setProperty("class", QLatin1String(cls));
    horizontalLayout->addWidget(b);
    return b;
  };
  detailBtn = button("detailBtn", "Button link");
  // Checkable, so that a click carries the new checked state to the scroll area and
  // updateDetails() can read it.
  detailBtn->setCheckable(true);
  cancelBtn = button("cancelBtn", "Button secondary");
  continueBtn = button("continueBtn", "Button primary");
  okBtn = button("okBtn", "Button primary");
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  verticalLayout_2->addLayout(horizontalLayout);

  connect(okBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // Continue ends the dialog with the same result as OK, so a caller showing both can't tell them
  // apart by the result.
  connect(continueBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(detailBtn, &QPushButton::clicked, scrollArea, &QWidget::setVisible);
}

void MessageDialog::showEvent(QShowEvent* event) { StyleSheetDialog::showEvent(event); }

// Replaces the title chosen by type; an empty text leaves the heading blank.
void MessageDialog::setTitle(const QString& text) { title->setText(text); }

// Empty details hide both the button and the text, whatever `shown` says. Otherwise `shown`
// decides whether they start open.
void MessageDialog::setDetails(const QString& details, bool shown) {
  detailText->setPlainText(details);
  detailBtn->setChecked(shown && !details.isEmpty());
  detailBtn->setVisible(!details.isEmpty());
  // Called by hand because setChecked() does not emit clicked, the signal that leads here when a
  // user presses the button.
  updateDetails();
}

// Opening is one-way for the user: the button disappears once the details show, and only another
// setDetails() folds them again.
void MessageDialog::updateDetails() {
  if (detailBtn->isChecked()) {
    scrollArea->show();
    detailBtn->hide();
  } else {
    scrollArea->hide();
  }
  // Refits the window to what is now visible, so it grows with the details and shrinks without
  // them.
  adjustSize();
}

namespace {
// Nothing is shown before the application object exists.
class ProgramMessageDialogs final : public MessageDialogs {
 public:
  // Returns at once with the open dialog, or null without a QApplication, as under a plain
  // QCoreApplication. The dialog goes when it is closed or when its parent, the window active now,
  // is destroyed. Details given here start unfolded.
  QObject* open(int type, int buttons, const QString& text, const QString& details) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    auto* dialog = new MessageDialog(type, buttons, text, QApplication::activeWindow());
    if (!details.isEmpty()) dialog->setDetails(details, true);
    dialog->show();
    return dialog;
  }
  // Blocks in a nested event loop until the dialog is answered and returns its result, or -1 when
  // there is no QApplication to show it.
  int run(int type, int buttons, const QString& text, const QString& heading) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return -1;
    QPointer<MessageDialog> dialog = new MessageDialog(type, buttons, text, QApplication::activeWindow());
    dialog->setTitle(heading);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // As the dialog deletes itself on closing, exec() destroys it before returning; nothing may
    // touch it after this call.
    return dialog->exec();
  }
};
}  // namespace

// Made on the first call and never deleted, so the reference stays valid even while other statics
// are being destroyed at exit.
MessageDialogs& program_message_dialogs() {
  static ProgramMessageDialogs* const dialogs = new ProgramMessageDialogs();
  return *dialogs;
}
