/*
 * Builds a frameless modal dialog from a definition and turns a click into its result. Both
 * constructors end in build(), the short form by first composing a definition of one or two
 * buttons. build() stores each button it creates in entries, and the index there is what the
 * signal mapper passes to button_clicked(), which asks the callback and then closes the dialog by
 * role. exec() goes through execModal(), which pauses the window focus listener while the dialog's
 * event loop runs.
 */
#include "widgets/corvanemessagebox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalMapper>
#include <QVBoxLayout>
#include <QVariant>

#include "runtime/translations.h"
#include "widgets/appfonts.h"
#include "widgets/desktopurls.h"
#include "widgets/focusresetter.h"
#include "widgets/windowfocuslistener.h"

namespace {

// Scoped to the one widget: a rule without selector would reach the buttons too and hide the
// primary one's colour.
QString white(const char* selector) { return QString::fromLatin1("%1 { background-color: white; }").arg(QLatin1String(selector)); }

// Cancel goes in first, so it is index 0 and accept index 1; with acceptOnly, accept is index 0.
// Both have a null callback, so their role alone closes the box.
MessageBoxDefinition shortDefinition(const std::string& title, const std::string& text, bool acceptOnly,
                                     int minimumWidth, int maximumWidth, const std::string& acceptText) {
  MessageBoxDefinition d;
  d.title = title;
  d.text = text;
  d.minimumWidth = minimumWidth;
  d.maximumWidth = maximumWidth;
  if (!acceptOnly)
    d.buttons.push_back({get_message("CV_GUI_CANCEL_BUTTON"), MessageBoxButton::Secondary, nullptr,
                         MessageBoxButton::RejectRole});
  d.buttons.push_back({acceptText.empty() ? get_message("CV_GUI_ACCEPT_BUTTON") : acceptText,
                       MessageBoxButton::Primary, nullptr, MessageBoxButton::AcceptRole});
  return d;
}

}  // namespace

CorvaneMessageBox::CorvaneMessageBox(const MessageBoxDefinition& definition, QWidget* parent) : QDialog(parent) {
  build(definition);
}

CorvaneMessageBox::CorvaneMessageBox(const std::string& title, const std::string& text, bool acceptOnly,
                                     QWidget* parent, int minimumWidth, int maximumWidth,
                                     const std::string& acceptText)
    : QDialog(parent) {
  build(shortDefinition(title, text, acceptOnly, minimumWidth, maximumWidth, acceptText));
}

CorvaneMessageBox::~CorvaneMessageBox() = default;

void CorvaneMessageBox::build(const MessageBoxDefinition& definition) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("CorvaneMessageBox"));
  resize(350, 190);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setMinimumSize(0, 0);
  setWindowTitle(QString());
  setStyleSheet(white("CorvaneMessageBox"));

  outerLayout = new QVBoxLayout();
  gridLayout = new QGridLayout();
  buttonLayout = new QHBoxLayout();

  auto* background = new QWidget(this);
  background->setObjectName(QStringLiteral("MessageBoxBackground"));
  background->setStyleSheet(white("#MessageBoxBackground"));

  titleLabel = new QLabel(QString::fromStdString(definition.title), this);
  titleLabel->setObjectName(QStringLiteral("MessageBoxTitle"));
  titleLabel->setFont(appfonts::font4());
  titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  titleLabel->setContentsMargins(0, 0, 0, 0);
  outerLayout->addWidget(titleLabel);

  auto* focusCatcher = new FocusResetter(background);
  focusCatcher->setFixedSize(10, 10);
  gridLayout->addWidget(focusCatcher, 1, 0);

  textLabel = new QLabel(QString::fromStdString(definition.text), background);
  textLabel->setObjectName(QStringLiteral("MessageBoxText"));
  textLabel->setFont(appfonts::font2());
  textLabel->setWordWrap(true);
  textLabel->setMaximumSize(1000, 1000);
  textLabel->setTextFormat(Qt::RichText);
  // Links go to the desktop opener, and only web addresses: a message may quote outside text.
  textLabel->setOpenExternalLinks(false);
  textLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
  connect(textLabel, &QLabel::linkActivated, this, [](const QString& link) { open_web_address(link); });
  gridLayout->addWidget(textLabel, 2, 1, 1, 4);

  mapper = new QSignalMapper(this);
  connect(mapper, &QSignalMapper::mappedInt, this, &CorvaneMessageBox::button_clicked);

  int height = 0;
  for (const MessageBoxButton& b : definition.buttons) {
    // Skipped buttons take no index: if the second of three has another style, the third becomes
    // index 1, and that is the number its callback receives.
    if (b.style != MessageBoxButton::Primary && b.style != MessageBoxButton::Secondary) continue;
    auto* button = new QPushButton(QString::fromStdString(b.text), this);
    button->setProperty("class", QString::fromLatin1(b.style == MessageBoxButton::Primary ? "Button primary"
                                                                                          : "Button secondary"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then click
    // one that does not have the focus.
    button->setAutoDefault(false);
    entries.push_back({button, b});
    mapper->setMapping(button, static_cast<int>(entries.size() - 1));
    connect(button, &QPushButton::clicked, mapper, QOverload<>::of(&QSignalMapper::map));
    height = std::max(height, button->sizeHint().height());
  }
  // A second pass, because the tallest size hint is known only once the buttons exist: hints of 28
  // and 34 give both a minimum of 34.
  for (Entry& e : entries) {
    e.button->setMinimumHeight(height);
    buttonLayout->addWidget(e.button);
  }
  buttonLayout->setSpacing(10);
  buttonLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->addLayout(buttonLayout, 3, 1, 2, 5, Qt::AlignRight | Qt::AlignBottom);

  background->setLayout(gridLayout);
  outerLayout->addWidget(background);
  setLayout(outerLayout);

  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  if (definition.minimumWidth != 0) setMinimumWidth(definition.minimumWidth);
  if (definition.maximumWidth != 0) setMaximumWidth(definition.maximumWidth);
  // Comes after the width limits, so that the wrapped text's height is worked out for a permitted
  // width; the result replaces the initial 350 by 190.
  adjustSize();
  giveFocus(focusCatcher);
}

std::vector<QPushButton*> CorvaneMessageBox::buttons() const {
  std::vector<QPushButton*> out;
  for (const Entry& e : entries) out.push_back(e.button);
  return out;
}

void CorvaneMessageBox::button_clicked(int index) {
  if (index < 0 || index >= static_cast<int>(entries.size())) return;
  const MessageBoxButton b = entries[static_cast<std::size_t>(index)].definition;
  // A callback that returns false keeps the box open. With no callback, or one that returns true,
  // the role decides; a role other than accept or reject leaves the box open too.
  if (b.callback && *b.callback && !(*b.callback)(index)) return;
  if (b.role == MessageBoxButton::AcceptRole)
    accept();
  else if (b.role == MessageBoxButton::RejectRole)
    reject();
}

int CorvaneMessageBox::exec() { return execModal(this, false); }

int execModal(QDialog* dialog, bool keepListener) {
  // The qualified call avoids virtual dispatch: dialog->exec() on a message box would come back
  // here through CorvaneMessageBox::exec() and recurse without end.
  if (keepListener) return dialog->QDialog::exec();
  // Started again only when it was listening: a box shown before the main windows exist must
  // not turn the listener on.
  const bool wasListening = windowfocuslistener::stop();
  // With nested boxes the inner one finds the listener already stopped and leaves it so; the outer
  // one restarts it after its own loop ends.
  const int result = dialog->QDialog::exec();
  if (wasListening) windowfocuslistener::start();
  return result;
}
